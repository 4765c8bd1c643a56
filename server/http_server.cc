/*
 * Serves the picture reading API, the health and metrics answers and the web page over httplib.
 * Wire registers the handlers; a POST to /v1/read runs HandleRead, which collects the body through
 * BodyReader, checks the fields, leases an engine, and sends its answer with the times added. A
 * thread-local RequestContext is started before routing, filled by HandleRead and used up by Log,
 * which also ends connections whose body was not read to its end. Connections are served by the
 * threads of ConnectionPool. Bind has to come before Run, which blocks until Stop.
 */
#include "server/http_server.h"

#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "pelorin/engine_answer.h"
#include "pelorin/file_reader.h"
#include "server/access_log.h"
#include "server/metrics.h"
#include "server/read_fields.h"

namespace pelorin::server {
namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// httplib's own pool queues accepted connections without bound. This one
// stops accepting while as many connections wait as there are threads; the
// rest wait in the kernel's backlog.
class ConnectionPool final : public httplib::TaskQueue {
 public:
  // The threads start in the constructor's body, when the mutex, conditions and queue they use
  // already exist. max_pending must be at least 1, as enqueue waits for fewer jobs than that.
  ConnectionPool(size_t threads, size_t max_pending) : max_pending_(max_pending) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~ConnectionPool() override { shutdown(); }

  void enqueue(std::function<void()> job) override {
    std::unique_lock lock(mutex_);
    // This blocks the thread that accepts connections, which is what holds further ones back. A
    // worker makes room as soon as it takes a job, not when it has finished it.
    room_.wait(lock, [&] { return jobs_.size() < max_pending_; });
    jobs_.push_back(std::move(job));
    lock.unlock();
    ready_.notify_one();
  }

  // Runs what was accepted, then ends the threads.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_) {
      // The destructor calls shutdown again after httplib may have done so; threads already joined
      // are passed over.
      if (thread.joinable()) thread.join();
    }
  }

 private:
  void Work() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
        // Stopping alone does not end a worker: it leaves only once the queue is empty, so queued
        // connections are still served.
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Signalled before the job runs, as a connection may last long and its place in the queue is
      // already free.
      room_.notify_one();
      job();
    }
  }

  const size_t max_pending_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// What the access log and the figures need to know of the request the
// thread serves; httplib runs a request's handlers and its logger on one
// thread.
struct RequestContext {
  bool started = false;
  Clock::time_point start;
  size_t bytes_in = 0;
  bool reached_engine = false;
  bool close_connection = false;  // the body was not read to its end
};
// A thread serves one request after another, so Log clears this at the end of each; otherwise the
// next would inherit its sizes and flags.
thread_local RequestContext t_request;

void StartRequest() { t_request = RequestContext{true, Clock::now(), 0, false, false}; }

// Both ends are turned into numeric text without name lookups, to be compared with the address and
// port httplib gives for the request.
bool SameEnd(const sockaddr_storage& address, socklen_t size, const std::string& host, int port) {
  char text[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, text, sizeof text, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return false;
  }
  return host == text && std::to_string(port) == service;
}

// The connected socket that carries `req`, found by its two ends; -1 when
// none does. httplib does not hand its sockets to handlers.
int SocketOf(const httplib::Request& req) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are no descriptor numbers.
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    const int socket = static_cast<int>(fd);
    // Files and pipes fail the first call and listening sockets the second, so what remains is
    // connected sockets.
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    if (SameEnd(local, local_size, req.local_addr, req.local_port) &&
        SameEnd(peer, peer_size, req.remote_addr, req.remote_port)) {
      found = socket;
      break;
    }
  }
  closedir(folder);
  return found;
}

// After an answer sent before the body was read to its end: the answer is
// followed by the end of our side, the rest of the body is read and dropped
// for a while (so that the client sees the answer, not a reset), and the
// connection ends. httplib then finds no further request on it.
void CloseAfterAnswer(const httplib::Request& req, std::chrono::milliseconds limit) {
  const int socket = SocketOf(req);
  if (socket < 0) return;
  ::shutdown(socket, SHUT_WR);
  // One deadline covers the whole loop, so a client that sends a byte now and then cannot prolong
  // it. With a limit of 2000 ms and 1500 ms gone, the next poll waits at most 500 ms.
  const Clock::time_point deadline = Clock::now() + limit;
  size_t dropped = 0;
  char buffer[16384];
  // The second bound is on size: about 64 MiB are dropped at most, however fast the client sends.
  while (dropped < (size_t{64} << 20)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd wait{socket, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    // 0 means the client has ended its side, a negative value an error; either way nothing is left
    // to wait for.
    if (got <= 0) break;
    dropped += static_cast<size_t>(got);
  }
  ::shutdown(socket, SHUT_RD);
}

std::string ErrorBody(const std::string& reason) {
  return "{\"error\":" + JsonString(reason) + "}\n";
}

void SetError(httplib::Response& res, int status, const std::string& reason) {
  res.status = status;
  res.set_content(ErrorBody(reason), "application/json");
}

// The request body as it arrives: the picture, or a form's parts.
class BodyReader {
 public:
  enum class Fault { kNone, kTooLarge, kTooSlow, kFieldTooLong, kTooManyFields };

  // With `keep` false the bytes are counted and checked against the limits but not stored; this
  // serves bodies of an unsupported type.
  BodyReader(size_t max_bytes, Clock::time_point deadline, bool keep)
      : max_bytes_(max_bytes), deadline_(deadline), keep_(keep), last_data_(Clock::now()) {}

  // Called at the head of each form part; the Take calls that follow belong to that part.
  // Returning false makes httplib stop reading.
  bool StartPart(const std::string& name) {
    part_is_image_ = name == "image";
    if (part_is_image_) {
      ++images_;
      picture_.clear();  // a second image is refused later; keep the memory bounded now
    } else {
      // The 17th field is refused before it is stored. Image parts do not count here; `images_`
      // counts them.
      if (fields_.size() >= kMaxFields) return Fail(Fault::kTooManyFields);
      fields_.emplace_back(name, "");
    }
    return true;
  }

  bool Take(const char* data, size_t size, bool multipart) {
    // Counted before the checks, so received() includes the piece that went over the limit. A body
    // of exactly max_bytes_ still passes.
    received_ += size;
    last_data_ = Clock::now();
    if (received_ > max_bytes_) return Fail(Fault::kTooLarge);
    // Bounds the arrival of the whole body. The socket's own timeout starts anew with every piece,
    // so a slow trickle would never reach it.
    if (Clock::now() > deadline_) return Fail(Fault::kTooSlow);
    if (!keep_) return true;
    // Outside a form the entire body is the picture.
    if (!multipart || part_is_image_) {
      picture_.append(data, size);
    } else if (!fields_.empty()) {
      fields_.back().second.append(data, size);
      // Checked after appending, so a field exceeds 256 bytes by no more than one piece before
      // reading stops.
      if (fields_.back().second.size() > kMaxFieldBytes) return Fail(Fault::kFieldTooLong);
    }
    return true;
  }

  Fault fault() const { return fault_; }
  size_t received() const { return received_; }
  Clock::time_point last_data() const { return last_data_; }
  int images() const { return images_; }
  const std::string& picture() const { return picture_; }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

  static constexpr size_t kMaxFields = 16;
  static constexpr size_t kMaxFieldBytes = 256;

 private:
  // Always returns false, so that a callback can note the cause and stop the read in one
  // statement.
  bool Fail(Fault fault) {
    fault_ = fault;
    return false;
  }

  const size_t max_bytes_;
  const Clock::time_point deadline_;
  const bool keep_;
  size_t received_ = 0;
  // Starts at construction, so a client that sends nothing at all is also measured as silent.
  Clock::time_point last_data_;
  bool part_is_image_ = false;
  int images_ = 0;
  std::string picture_;
  std::vector<std::pair<std::string, std::string>> fields_;
  Fault fault_ = Fault::kNone;
};

// The engine's answer object with the server's times put first.
std::string WithServerTiming(std::string_view answer, double body_ms, double queue_ms, double engine_ms,
                             double total_ms) {
  char timing[200];
  // The outer brace stays open here; the engine's own members and closing brace follow. {"a":1}
  // becomes {"server_timing":{...},"a":1}.
  std::snprintf(timing, sizeof timing,
                "{\"server_timing\":{\"body_ms\":%.3f,\"queue_ms\":%.3f,\"engine_ms\":%.3f,\"total_ms\":%.3f}", body_ms,
                queue_ms, engine_ms, total_ms);
  std::string out = timing;
  // The caller has already checked that the answer is a JSON object, so an opening brace is there.
  const size_t open = answer.find('{');
  std::string_view rest = answer.substr(open + 1);
  const size_t first = rest.find_first_not_of(" \t\r\n");
  // An empty object has no member to separate, and a comma before its closing brace would be
  // invalid JSON.
  if (first != std::string_view::npos && rest[first] != '}') out += ",";
  out += rest;
  if (out.empty() || out.back() != '\n') out += "\n";
  return out;
}

// The page's files, read once at start through the one file reader.
std::string ReadFile(const std::string& path) {
  std::string bytes;
  if (!ReadWholeFile(path, uint64_t{64} << 20, &bytes).ok()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

}  // namespace

// The keys are the URL paths served. Requests are answered from these bytes and never open a file;
// one that cannot be read throws here, before the server exists.
WebFiles LoadWebFiles(const std::string& folder) {
  WebFiles files;
  files["/"] = {"text/html; charset=utf-8", ReadFile(folder + "/index.html")};
  files["/app.js"] = {"text/javascript; charset=utf-8", ReadFile(folder + "/app.js")};
  files["/style.css"] = {"text/css; charset=utf-8", ReadFile(folder + "/style.css")};
  return files;
}

// Holds all that the handlers use. They capture `this`, so the object must stay where it is;
// HttpServer keeps it behind a pointer for that reason.
struct HttpServer::Impl {
  Impl(const ServerConfig& config_in, EnginePool* pool_in, WebFiles web_in)
      : config(config_in),
        countries(ParseCountryList(config_in.countries)),
        pool(*pool_in),
        web(std::move(web_in)) {
    defaults.country = config.country;
    defaults.topn = static_cast<int>(config.topn);
    Wire();
  }

  void Wire();
  void HandleRead(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void Log(const httplib::Request& req, const httplib::Response& res);

  const ServerConfig config;
  const std::vector<std::string> countries;
  ReadFields defaults;
  EnginePool& pool;
  const WebFiles web;
  Metrics metrics;
  // Declared after the pool reference, the page's files and the metrics, so it is destroyed before
  // them and no handler outlives what it refers to.
  httplib::Server http;
  // Guards stop_asked, which Stop may set from another thread than the one in Run.
  std::mutex run_mutex;
  bool stop_asked = false;
};

void HttpServer::Impl::Wire() {
  const auto read_timeout = std::chrono::milliseconds(config.read_timeout_ms);
  const auto write_timeout = std::chrono::milliseconds(config.write_timeout_ms);
  http.set_read_timeout(read_timeout);
  http.set_write_timeout(write_timeout);
  http.set_keep_alive_timeout(static_cast<time_t>(config.keep_alive_seconds));
  http.set_keep_alive_max_count(static_cast<size_t>(config.keep_alive_requests));
  http.set_payload_max_length(static_cast<size_t>(config.max_body_bytes));
  http.set_tcp_nodelay(true);
  const size_t threads = static_cast<size_t>(config.http_threads);
  // The thread count is also the queue's bound: with 8 threads, 8 connections are served and 8
  // wait before accepting pauses. httplib owns and deletes the pool.
  http.new_task_queue = [threads] { return new ConnectionPool(threads, threads); };
  http.set_default_headers({{"X-Content-Type-Options", "nosniff"}});

  http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    StartRequest();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that waits for "100 Continue" learns of a refusal before it
  // sends its picture.
  http.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response&) {
    StartRequest();
    if (req.method == "POST" && req.path == "/v1/read") {
      // Only a declared length can be judged this early. A chunked body has none, so it goes on
      // and is measured by BodyReader as it arrives.
      if (req.get_header_value_count("Content-Length") > 0 &&
          req.get_header_value<uint64_t>("Content-Length") > static_cast<uint64_t>(config.max_body_bytes)) {
        return 413;
      }
      if (KindOfBody(req.get_header_value("Content-Type")) == BodyKind::kUnsupported) return 415;
    }
    return 100;
  });
  http.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req,
                                                                     httplib::Response& res) {
    // Handlers that called SetError already have a body with a precise reason, which must not be
    // overwritten. The texts below are for statuses httplib set by itself.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    switch (res.status) {
      case 404: SetError(res, 404, "no such resource"); break;
      case 408: SetError(res, 408, "the request took too long to arrive"); break;
      case 413:
        SetError(res, 413, "the request body is larger than " + std::to_string(config.max_body_bytes) + " bytes");
        break;
      case 414: SetError(res, 414, "the request line is too long"); break;
      case 415:
        SetError(res, 415, "content type '" + req.get_header_value("Content-Type") +
                               "' is not image/jpeg, image/png, image/bmp or multipart/form-data");
        break;
      case 500: SetError(res, 500, "internal error"); break;
      default: SetError(res, res.status, "bad request"); break;
    }
    return httplib::Server::HandlerResponse::Handled;
  }));
  http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    std::string what = "internal error";
    try {
      // The client gets one of two fixed texts; the exception's own message is not sent.
      if (error) std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
      what = "out of memory";
    } catch (...) {
    }
    SetError(res, 500, what);
  });
  http.set_logger([this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });

  http.Post("/v1/read", [this](const httplib::Request& req, httplib::Response& res,
                               const httplib::ContentReader& reader) { HandleRead(req, res, reader); });
  http.Get("/v1/read", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", "POST");
    SetError(res, 405, "POST the picture to /v1/read");
  });
  http.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
    const PoolFigures figures = pool.Figures();
    // A single instance without its data is enough for 503: 3 loaded of 4 is not ok. Busy
    // instances do not matter here.
    const bool ok = figures.loaded == figures.engines && figures.engines > 0;
    res.status = ok ? 200 : 503;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string("{\"status\":") + (ok ? "\"ok\"" : "\"engines not loaded\"") +
                        ",\"engines\":" + std::to_string(figures.engines) +
                        ",\"loaded\":" + std::to_string(figures.loaded) + ",\"busy\":" + std::to_string(figures.busy) +
                        ",\"waiting\":" + std::to_string(figures.waiting) + "}\n",
                    "application/json");
  });
  http.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    res.set_content(metrics.Render(pool.Figures()), "text/plain; version=0.0.4; charset=utf-8");
  });
  for (const auto& [path, file] : web) {
    // Routes are regular expressions, so this one pattern serves both "/" and "/index.html".
    http.Get(path == "/" ? std::string("/(index\\.html)?") : path,
             [&file = file](const httplib::Request&, httplib::Response& res) {
               // Nothing from other hosts, ever: the page works offline.
               res.set_header("Content-Security-Policy",
                              "default-src 'self'; img-src 'self' blob: data:; object-src 'none'; "
                              "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
               res.set_header("Cache-Control", "no-cache");
               res.set_content(file.bytes, file.type);
             });
  }
}

// Refusals come in a fixed order: faults while reading the body, its type, the fields, the
// picture, a full queue, the engine's setup, its answer. An engine is leased only once everything
// about the request itself is in order, so a bad request never takes one.
void HttpServer::Impl::HandleRead(const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
  res.set_header("Cache-Control", "no-store");
  if (!t_request.started) StartRequest();
  const Clock::time_point start = t_request.start;
  const BodyKind kind = KindOfBody(req.get_header_value("Content-Type"));

  // The body is read in every case, so that the connection stays usable.
  BodyReader body(static_cast<size_t>(config.max_body_bytes), start + std::chrono::milliseconds(config.read_timeout_ms),
                  kind != BodyKind::kUnsupported);
  bool read = true;
  if (kind == BodyKind::kMultipart) {
    // httplib calls the first function at the start of each part and the second for its data;
    // false from either one ends the read.
    read = reader([&](const httplib::MultipartFormData& part) { return body.StartPart(part.name); },
                  [&](const char* data, size_t size) { return body.Take(data, size, true); });
  } else {
    read = reader([&](const char* data, size_t size) { return body.Take(data, size, false); });
  }
  // Set before any return below, so that the log shows the size of refused bodies too.
  t_request.bytes_in = body.received();
  const Clock::time_point received = Clock::now();
  if (!read || body.fault() != BodyReader::Fault::kNone) {
    // What is left of the body cannot be told from a next request.
    res.set_header("Connection", "close");
    t_request.close_connection = true;
    // A fault noted by BodyReader names the cause. With kNone the read failed in httplib itself,
    // and the cause has to be told from the status and the time.
    switch (body.fault()) {
      case BodyReader::Fault::kTooLarge:
        return SetError(res, 413,
                        "the request body is larger than " + std::to_string(config.max_body_bytes) + " bytes");
      case BodyReader::Fault::kTooSlow:
        return SetError(res, 408, "the request body took longer than " + std::to_string(config.read_timeout_ms) +
                                      " ms to arrive");
      case BodyReader::Fault::kFieldTooLong:
        return SetError(res, 400, "a form field is longer than " + std::to_string(BodyReader::kMaxFieldBytes) +
                                      " bytes");
      case BodyReader::Fault::kTooManyFields:
        return SetError(res, 400, "the form has more than " + std::to_string(BodyReader::kMaxFields) + " fields");
      case BodyReader::Fault::kNone:
        break;
    }
    if (res.status == 413) {
      return SetError(res, 413,
                      "the request body is larger than " + std::to_string(config.max_body_bytes) + " bytes");
    }
    // A read that waited out its time limit: the client stopped sending.
    if (Clock::now() - body.last_data() >= std::chrono::milliseconds(config.read_timeout_ms * 9 / 10)) {
      return SetError(res, 408, "the request body stopped arriving for " + std::to_string(config.read_timeout_ms) +
                                    " ms");
    }
    return SetError(res, 400, "the request body could not be read");
  }
  if (kind == BodyKind::kUnsupported) {
    const std::string type = req.get_header_value("Content-Type");
    return SetError(res, 415, "content type '" + (type.empty() ? std::string("none") : type) +
                                  "' is not image/jpeg, image/png, image/bmp or multipart/form-data");
  }

  ReadFieldParser fields(countries, defaults);
  // Options may come in the URL's query as well as in the form; both go through the same parser,
  // the query's first.
  for (const auto& [name, value] : req.params) fields.Add(name, value);
  for (const auto& [name, value] : body.fields()) fields.Add(name, value);
  if (!fields.error().empty()) return SetError(res, 400, fields.error());
  if (body.images() > 1) return SetError(res, 400, "field 'image' given twice");
  if (body.picture().empty()) {
    return SetError(res, 400, kind == BodyKind::kMultipart ? "the form has no picture in a field 'image'"
                                                           : "the request body is empty: send the picture's bytes");
  }

  EnginePool::Lease lease;
  // May block until this request's turn comes. The country is passed along so that an instance
  // already on it is preferred.
  if (pool.Acquire(fields.fields().country, &lease) == EnginePool::Outcome::kQueueFull) {
    res.set_header("Retry-After", "1");
    return SetError(res, 429, "all engines are busy and the queue is full; try again shortly");
  }
  const Clock::time_point leased = Clock::now();
  // Any return from here on gives the instance back through the lease's destructor.
  if (const std::string problem = lease.Configure(fields.fields()); !problem.empty()) {
    res.set_header("Retry-After", "10");
    return SetError(res, 503, problem);
  }
  // Set only now, so that the read times in the metrics leave out requests refused earlier.
  t_request.reached_engine = true;
  const EngineResponse response = lease.Read(body.picture().data(), body.picture().size(), fields.fields().region);
  // Given back before the answer is parsed, so that the next request need not wait for work that
  // no longer needs the engine.
  lease.Release();
  const Clock::time_point read_done = Clock::now();
  if (response.is_null()) return SetError(res, 500, "the engine gave no answer (out of memory?)");
  const EngineAnswer answer = ReadEngineAnswer(response.view());
  if (!answer.is_object) return SetError(res, 500, "the engine's answer is no JSON object");
  // The engine answered properly but reported an error about this picture, hence 422 and not a
  // server error.
  if (answer.error) {
    return SetError(res, 422, "the engine refused the picture: " + (answer.error->empty() ? "no reason given" : *answer.error));
  }
  res.status = 200;
  // With the start at 0, body received at 20, lease at 50, reading done at 170 and now 171 ms,
  // this reports 20, 30, 120 and 171. engine_ms includes Configure, so a country switch shows
  // there.
  res.set_content(WithServerTiming(response.view(), Milliseconds(received - start), Milliseconds(leased - received),
                                   Milliseconds(read_done - leased), Milliseconds(Clock::now() - start)),
                  "application/json");
}

// httplib calls this once the answer has been written, which makes it the place to finish a
// request: count it, log it, clear the context and close the connection if need be.
void HttpServer::Impl::Log(const httplib::Request& req, const httplib::Response& res) {
  LogEntry entry;
  entry.remote = req.remote_port < 0 ? "-" : req.remote_addr + ":" + std::to_string(req.remote_port);
  entry.method = req.method;
  entry.path = req.path;
  entry.status = res.status;
  // Without a started context, as when a request failed before routing, the size comes from the
  // body httplib holds.
  entry.bytes_in = t_request.started ? t_request.bytes_in : req.body.size();
  entry.bytes_out = res.body.size();
  if (t_request.started) {
    const double seconds = std::chrono::duration<double>(Clock::now() - t_request.start).count();
    entry.milliseconds = seconds * 1000;
    if (t_request.reached_engine) metrics.ObserveRead(seconds);
  }
  metrics.CountRequest(res.status);
  WriteLogLine(FormatLogLine(entry));
  // Copied out because the next line clears the context.
  const bool close = t_request.close_connection;
  t_request = RequestContext{};
  // Comes last because it may hold the thread for up to two seconds; a shorter read timeout, say
  // 500 ms, shortens that.
  if (close) CloseAfterAnswer(req, std::chrono::milliseconds(std::min<int64_t>(config.read_timeout_ms, 2000)));
}

HttpServer::HttpServer(const ServerConfig& config, EnginePool* pool, WebFiles web)
    : impl_(std::make_unique<Impl>(config, pool, std::move(web))) {}

HttpServer::~HttpServer() = default;

// Returns the port really bound, which for a configured port 0 is one the system picked. Throws
// when the address cannot be taken.
int HttpServer::Bind() {
  const ListenAddress address = ParseListenAddress(impl_->config.listen);
  int port = address.port;
  if (port == 0) {
    port = impl_->http.bind_to_any_port(address.host);
    if (port <= 0) throw std::runtime_error("cannot listen on " + impl_->config.listen);
  } else if (!impl_->http.bind_to_port(address.host, port)) {
    throw std::runtime_error("cannot listen on " + impl_->config.listen + " (address in use or not ours?)");
  }
  return port;
}

void HttpServer::Run() {
  {
    std::lock_guard lock(impl_->run_mutex);
    // A Stop that came before Run is remembered in this flag, so Run returns without listening.
    if (impl_->stop_asked) return;
  }
  // Runs outside the lock: it blocks while the server serves, and Stop needs the mutex to end it.
  impl_->http.listen_after_bind();
}

void HttpServer::Stop() {
  std::lock_guard lock(impl_->run_mutex);
  impl_->stop_asked = true;
  impl_->http.stop();
}

}  // namespace pelorin::server
