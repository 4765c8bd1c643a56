// A synchronous Redis connection for one thread (hiredis underneath). It
// connects on first use and again after any failure, so a caller that loops
// over its work survives a Redis restart: a command that fails on the wire
// throws RedisUnavailable and drops the connection; the next command dials
// anew. Error replies (WRONGTYPE, NOGROUP, ...) are not failures of the
// connection: they come back as replies of type REDIS_REPLY_ERROR.
#ifndef PELORIN_SERVICE_REDIS_CLIENT_H_
#define PELORIN_SERVICE_REDIS_CLIENT_H_

#include <hiredis/hiredis.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::service {

// redis://[[user]:password@]host[:port][/db]; host may be [v6]. Throws
// std::invalid_argument naming what is wrong. A user without a password
// (redis://user@host) logs in with the password given apart.
struct RedisAddress {
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string user;  // empty: the default user
  std::string password;
  int db = 0;

  static RedisAddress Parse(std::string_view url);
  std::string ToString() const;  // without the password
};

// The address to use: the URL's, with the password read from
// password_file when one is named (its first line; the file's rest and a
// trailing newline are ignored). Throws std::invalid_argument when the URL
// is wrong or the file cannot be read.
RedisAddress ResolveRedisAddress(std::string_view url, const std::string& password_file);

// True when the URL carries a password, which must not be given where
// others can read it (a command line shows in the process list).
bool UrlHasPassword(std::string_view url);
// Throws std::invalid_argument when a --redis argument carries a password:
// anyone on the machine can read a command line.
void RefusePasswordOnCommandLine(int argc, char** argv);

class RedisUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Redis turned our login down (wrong password or user, or none given where
// one is asked for): retrying the same credentials will not help.
class RedisLoginRefused : public RedisUnavailable {
 public:
  using RedisUnavailable::RedisUnavailable;
};

// A reply larger than the connection's bound: the connection is dropped
// before the rest of it is read.
class RedisReplyTooLarge : public RedisUnavailable {
 public:
  using RedisUnavailable::RedisUnavailable;
};

struct ReplyDeleter {
  void operator()(redisReply* reply) const {
    if (reply != nullptr) freeReplyObject(reply);
  }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// Reading replies without repeating type checks at every call site.
bool IsError(const redisReply* reply);
std::string ErrorText(const redisReply* reply);
// The text of a string or status reply; empty for anything else.
std::string Text(const redisReply* reply);
// An integer reply, or a string reply holding one.
std::optional<int64_t> Integer(const redisReply* reply);
// The array's element i, or null when it has none.
const redisReply* Element(const redisReply* reply, size_t i);
// A flat field/value array (HGETALL, a stream entry's fields) looked up.
const redisReply* Field(const redisReply* pairs, std::string_view name);

// One stream entry: its id and its field/value pairs in order.
struct StreamEntry {
  std::string id;
  std::vector<std::pair<std::string, std::string>> fields;
  const std::string* Find(std::string_view name) const;
};
// The entries of an XRANGE/XCLAIM reply (an array of [id, fields]); entries
// whose data is gone (nil fields) keep their id with no fields.
std::vector<StreamEntry> ParseEntries(const redisReply* entries);

class RedisClient {
 public:
  // io_timeout_ms bounds every command on the wire; blocking commands need
  // it longer than their own BLOCK time.
  RedisClient(RedisAddress address, int io_timeout_ms);
  ~RedisClient();
  RedisClient(const RedisClient&) = delete;
  RedisClient& operator=(const RedisClient&) = delete;

  // Throws RedisUnavailable when no connection can be had or it breaks.
  Reply Command(const std::vector<std::string>& args);
  Reply Command(std::initializer_list<std::string_view> args);
  // As Command, but an error reply throws std::runtime_error with its text.
  Reply Checked(std::initializer_list<std::string_view> args);
  // Runs a Lua script by its digest, loading it first (and again when Redis
  // has forgotten it, after a restart). `script` must outlive the client.
  Reply Eval(const char* script, const std::vector<std::string>& keys, const std::vector<std::string>& args);

  // Connects now if not connected; throws RedisUnavailable, or
  // RedisLoginRefused when the credentials are refused.
  void Connect();
  // Replies longer than this many bytes on the wire throw
  // RedisReplyTooLarge (0: no bound). What a reply holds is in this
  // process's memory about twice while it is read and parsed.
  void set_max_reply_bytes(size_t bytes) { max_reply_bytes_ = bytes; }
  bool connected() const { return context_ != nullptr; }
  void Disconnect();
  const RedisAddress& address() const { return address_; }

 private:
  Reply Run(int argc, const char** argv, const size_t* lengths);

  RedisAddress address_;
  int io_timeout_ms_;
  size_t max_reply_bytes_ = 0;
  std::map<const char*, std::string> script_digests_;
  redisContext* context_ = nullptr;
};

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_REDIS_CLIENT_H_
