// pelorin-server's HTTP side: POST /v1/read, GET /healthz, GET /metrics and
// the web page at /, over cpp-httplib, with the limits that keep a bad or
// slow client from hurting the others.
#ifndef PELORIN_SERVER_HTTP_SERVER_H_
#define PELORIN_SERVER_HTTP_SERVER_H_

#include <map>
#include <memory>
#include <string>

#include "server/engine_pool.h"
#include "server/server_config.h"

namespace pelorin::server {

// The page's files, read once at start: name ("/", "/app.js") to type and
// bytes.
struct WebFile {
  std::string type;
  std::string bytes;
};
using WebFiles = std::map<std::string, WebFile>;

// index.html, app.js and style.css of `folder`; throws std::runtime_error
// naming a file that cannot be read.
WebFiles LoadWebFiles(const std::string& folder);

class HttpServer {
 public:
  // `config` is resolved (server_config.h); `pool` outlives the server.
  HttpServer(const ServerConfig& config, EnginePool* pool, WebFiles web);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listening socket; the port bound (port 0 takes a free one).
  // Throws std::runtime_error when it cannot.
  int Bind();
  // Serves until Stop(); then finishes the requests it has taken.
  void Run();
  // From any thread; also before Run() starts (Run then returns at once).
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelorin::server

#endif  // PELORIN_SERVER_HTTP_SERVER_H_
