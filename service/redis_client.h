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
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::service {

// redis://[[user]:password@]host[:port][/db]; host may be [v6]. Throws
// std::invalid_argument naming what is wrong.
struct RedisAddress {
  std::string host = "127.0.0.1";
  int port = 6379;
  std::string password;
  int db = 0;

  static RedisAddress Parse(std::string_view url);
  std::string ToString() const;  // without the password
};

class RedisUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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

  // Connects now if not connected; throws RedisUnavailable.
  void Connect();
  bool connected() const { return context_ != nullptr; }
  void Disconnect();
  const RedisAddress& address() const { return address_; }

 private:
  Reply Run(int argc, const char** argv, const size_t* lengths);

  RedisAddress address_;
  int io_timeout_ms_;
  redisContext* context_ = nullptr;
};

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_REDIS_CLIENT_H_
