#include "service/redis_client.h"

#include "pelorin/file_reader.h"

#include <sys/time.h>

#include <charconv>
#include <cstring>
#include <utility>

namespace pelorin::service {
namespace {

timeval Milliseconds(int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

int ParseNumber(std::string_view text, const char* what, int low, int high) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw std::invalid_argument(std::string("bad ") + what + " in Redis URL: '" + std::string(text) + "'");
  }
  return value;
}

}  // namespace

RedisAddress RedisAddress::Parse(std::string_view url) {
  constexpr std::string_view kScheme = "redis://";
  if (url.substr(0, kScheme.size()) != kScheme) {
    throw std::invalid_argument("Redis URL must start with redis://: '" + std::string(url) + "'");
  }
  RedisAddress address;
  std::string_view rest = url.substr(kScheme.size());
  const size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    const std::string_view db = rest.substr(slash + 1);
    if (!db.empty()) address.db = ParseNumber(db, "database", 0, 1 << 20);
    rest = rest.substr(0, slash);
  }
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    const size_t colon = credentials.find(':');
    if (colon == std::string_view::npos) {
      address.user = std::string(credentials);
    } else {
      address.user = std::string(credentials.substr(0, colon));
      address.password = std::string(credentials.substr(colon + 1));
    }
    rest = rest.substr(at + 1);
  }
  std::string_view port;
  bool has_port = false;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("unclosed [ in Redis URL");
    address.host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw std::invalid_argument("junk after ] in Redis URL");
      port = rest.substr(1);
      has_port = true;
    }
  } else {
    const size_t colon = rest.find(':');
    address.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      has_port = true;
    }
  }
  if (address.host.empty()) throw std::invalid_argument("no host in Redis URL: '" + std::string(url) + "'");
  if (has_port) address.port = ParseNumber(port, "port", 1, 65535);
  return address;
}

std::string RedisAddress::ToString() const {
  const bool v6 = host.find(':') != std::string::npos;
  return "redis://" + (user.empty() ? std::string() : user + "@") + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port) + "/" + std::to_string(db);
}

bool UrlHasPassword(std::string_view url) {
  const RedisAddress address = RedisAddress::Parse(url);
  return !address.password.empty();
}

void RefusePasswordOnCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string url = arg == "--redis" && i + 1 < argc ? argv[i + 1]
                            : arg.rfind("--redis=", 0) == 0  ? arg.substr(8)
                                                             : std::string();
    if (!url.empty() && UrlHasPassword(url)) {
      throw std::invalid_argument(
          "a password in --redis shows in the process list: put the URL in PELORIN_REDIS_URL or the password "
          "in a file named by --redis-password-file");
    }
  }
}

RedisAddress ResolveRedisAddress(std::string_view url, const std::string& password_file) {
  RedisAddress address = RedisAddress::Parse(url);
  if (password_file.empty()) return address;
  // Through the one file reader: a FIFO or a device named here must not
  // block or fill the worker at start.
  std::string text;
  if (!ReadWholeFile(password_file, 64 * 1024, &text).ok()) {
    throw std::invalid_argument("cannot read the Redis password file " + password_file);
  }
  std::string password = text.substr(0, text.find('\n'));
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) throw std::invalid_argument("the Redis password file " + password_file + " is empty");
  address.password = std::move(password);
  return address;
}

bool IsError(const redisReply* reply) { return reply != nullptr && reply->type == REDIS_REPLY_ERROR; }

std::string ErrorText(const redisReply* reply) {
  return IsError(reply) ? std::string(reply->str, reply->len) : std::string();
}

std::string Text(const redisReply* reply) {
  if (reply == nullptr || (reply->type != REDIS_REPLY_STRING && reply->type != REDIS_REPLY_STATUS)) return {};
  return std::string(reply->str, reply->len);
}

std::optional<int64_t> Integer(const redisReply* reply) {
  if (reply == nullptr) return std::nullopt;
  if (reply->type == REDIS_REPLY_INTEGER) return static_cast<int64_t>(reply->integer);
  if (reply->type == REDIS_REPLY_STRING) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(reply->str, reply->str + reply->len, value);
    if (error == std::errc() && end == reply->str + reply->len) return value;
  }
  return std::nullopt;
}

const redisReply* Element(const redisReply* reply, size_t i) {
  if (reply == nullptr || reply->type != REDIS_REPLY_ARRAY || i >= reply->elements) return nullptr;
  return reply->element[i];
}

const redisReply* Field(const redisReply* pairs, std::string_view name) {
  if (pairs == nullptr || pairs->type != REDIS_REPLY_ARRAY) return nullptr;
  for (size_t i = 0; i + 1 < pairs->elements; i += 2) {
    const redisReply* key = pairs->element[i];
    if (key->type == REDIS_REPLY_STRING || key->type == REDIS_REPLY_STATUS) {
      if (std::string_view(key->str, key->len) == name) return pairs->element[i + 1];
    }
  }
  return nullptr;
}

const std::string* StreamEntry::Find(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::vector<StreamEntry> ParseEntries(const redisReply* entries) {
  std::vector<StreamEntry> parsed;
  if (entries == nullptr || entries->type != REDIS_REPLY_ARRAY) return parsed;
  for (size_t i = 0; i < entries->elements; ++i) {
    const redisReply* entry = entries->element[i];
    if (entry == nullptr || entry->type != REDIS_REPLY_ARRAY) continue;
    StreamEntry item;
    item.id = Text(Element(entry, 0));
    if (item.id.empty()) continue;
    const redisReply* fields = Element(entry, 1);
    if (fields != nullptr && fields->type == REDIS_REPLY_ARRAY) {
      for (size_t f = 0; f + 1 < fields->elements; f += 2) {
        item.fields.emplace_back(Text(fields->element[f]), Text(fields->element[f + 1]));
      }
    }
    parsed.push_back(std::move(item));
  }
  return parsed;
}

RedisClient::RedisClient(RedisAddress address, int io_timeout_ms)
    : address_(std::move(address)), io_timeout_ms_(io_timeout_ms) {}

RedisClient::~RedisClient() { Disconnect(); }

void RedisClient::Disconnect() {
  if (context_ != nullptr) redisFree(context_);
  context_ = nullptr;
}

void RedisClient::Connect() {
  if (context_ != nullptr) return;
  redisContext* context = redisConnectWithTimeout(address_.host.c_str(), address_.port, Milliseconds(2000));
  if (context == nullptr) throw RedisUnavailable("cannot connect to " + address_.ToString() + ": out of memory");
  if (context->err != 0) {
    const std::string reason = context->errstr;
    redisFree(context);
    throw RedisUnavailable("cannot connect to " + address_.ToString() + ": " + reason);
  }
  redisSetTimeout(context, Milliseconds(io_timeout_ms_));
  redisEnableKeepAlive(context);
  context_ = context;
  // Login and database selection belong to the connection: done at each dial.
  if (!address_.password.empty()) {
    Reply reply = address_.user.empty() ? Command({"AUTH", address_.password})
                                        : Command({"AUTH", address_.user, address_.password});
    if (IsError(reply.get())) {
      Disconnect();
      throw RedisLoginRefused("Redis refused the password" +
                              (address_.user.empty() ? std::string() : " of user " + address_.user) + ": " +
                              ErrorText(reply.get()));
    }
  }
  if (address_.db != 0) {
    Reply reply = Command({"SELECT", std::to_string(address_.db)});
    if (IsError(reply.get())) {
      Disconnect();
      const std::string error = ErrorText(reply.get());
      // A server that wants a password says so at the first command.
      if (error.rfind("NOAUTH", 0) == 0) throw RedisLoginRefused("Redis asks for a password: " + error);
      throw RedisUnavailable("Redis refused database " + std::to_string(address_.db) + ": " + error);
    }
  }
}

Reply RedisClient::Run(int argc, const char** argv, const size_t* lengths) {
  Connect();
  const auto lost = [&] {
    const std::string reason = context_->errstr;
    Disconnect();
    return RedisUnavailable("lost " + address_.ToString() + ": " + reason);
  };
  if (redisAppendCommandArgv(context_, argc, argv, lengths) != REDIS_OK) throw lost();
  for (int done = 0; !done;) {
    if (redisBufferWrite(context_, &done) != REDIS_OK) throw lost();
  }
  // hiredis would read a reply of any length whole; reading it here chunk
  // by chunk lets a bound stop it early.
  void* reply = nullptr;
  size_t received = 0;
  for (;;) {
    if (redisGetReplyFromReader(context_, &reply) != REDIS_OK) throw lost();
    if (reply != nullptr) break;
    const size_t before = context_->reader->len;
    if (redisBufferRead(context_) != REDIS_OK) throw lost();
    received += context_->reader->len - before;
    if (max_reply_bytes_ != 0 && received > max_reply_bytes_) {
      Disconnect();
      throw RedisReplyTooLarge("a reply from " + address_.ToString() + " is larger than " +
                               std::to_string(max_reply_bytes_) + " bytes");
    }
  }
  // The read buffer keeps its largest size until the next reply; a reader
  // with nothing left in it is swapped for a fresh one instead.
  if (context_->reader->pos == context_->reader->len && sdsalloc(context_->reader->buf) > (1 << 20)) {
    redisReader* fresh = redisReaderCreate();
    if (fresh != nullptr) {
      redisReaderFree(context_->reader);
      context_->reader = fresh;
    }
  }
  return Reply(static_cast<redisReply*>(reply));
}

Reply RedisClient::Command(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  argv.reserve(args.size());
  lengths.reserve(args.size());
  for (const std::string& arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  return Run(static_cast<int>(argv.size()), argv.data(), lengths.data());
}

Reply RedisClient::Command(std::initializer_list<std::string_view> args) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (std::string_view arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  return Run(static_cast<int>(argv.size()), argv.data(), lengths.data());
}

Reply RedisClient::Eval(const char* script, const std::vector<std::string>& keys,
                        const std::vector<std::string>& args) {
  for (int attempt = 0;; ++attempt) {
    std::string& digest = script_digests_[script];
    if (digest.empty()) {
      Reply loaded = Command({"SCRIPT", "LOAD", script});
      if (IsError(loaded.get())) return loaded;
      digest = Text(loaded.get());
    }
    std::vector<std::string> command = {"EVALSHA", digest, std::to_string(keys.size())};
    command.insert(command.end(), keys.begin(), keys.end());
    command.insert(command.end(), args.begin(), args.end());
    Reply reply = Command(command);
    if (attempt == 0 && ErrorText(reply.get()).rfind("NOSCRIPT", 0) == 0) {
      digest.clear();
      continue;
    }
    return reply;
  }
}

Reply RedisClient::Checked(std::initializer_list<std::string_view> args) {
  Reply reply = Command(args);
  if (IsError(reply.get())) {
    throw std::runtime_error("Redis " + std::string(*args.begin()) + ": " + ErrorText(reply.get()));
  }
  return reply;
}

}  // namespace pelorin::service
