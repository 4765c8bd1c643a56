// pelorin-server: licence plates read over HTTP, for any program that can
// POST a picture, and a web page for people. See --help.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/program_folder.h"
#include "pelorin/engine_client.h"
#include "server/access_log.h"
#include "server/engine_pool.h"
#include "server/http_server.h"
#include "server/server_config.h"

namespace pelorin::server {
namespace {

// share/pelorin/web of the tree the program lives in: installed, or the
// build tree's mirror of it.
std::string DefaultWebRoot() {
  const std::filesystem::path folder = ProgramFolder();
  if (folder.empty()) return "share/pelorin/web";
  return (folder.parent_path() / "share" / "pelorin" / "web").string();
}

int Run(const ServerConfig& config) {
  WebFiles web = LoadWebFiles(config.web_root.empty() ? DefaultWebRoot() : config.web_root);
  const EngineLibrary library(config.engine_library.empty() ? DefaultEngineLibrary() : config.engine_library);

  PoolSettings settings;
  settings.engines = static_cast<size_t>(config.engines);
  settings.max_waiting = static_cast<size_t>(config.queue);
  settings.country = config.country;
  settings.config_file = config.config_file;
  settings.runtime_dir = config.runtime_dir;
  EnginePool pool(library, settings);
  const PoolFigures figures = pool.Figures();
  if (figures.loaded < figures.engines) {
    WriteLogLine("pelorin-server: " + std::to_string(figures.engines - figures.loaded) + " of " +
                 std::to_string(figures.engines) + " engines did not load country " + config.country + " (" +
                 (config.config_file.empty() ? std::string("installed configuration") : config.config_file) + ", " +
                 (config.runtime_dir.empty() ? std::string("installed data") : config.runtime_dir) +
                 "); /healthz says so and reads get 503\n");
  }

  HttpServer server(config, &pool, std::move(web));
  const int port = server.Bind();

  // SIGTERM and SIGINT are taken by one thread, so that no handler runs in
  // the middle of a request; the other threads inherit the blocked mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  std::atomic<bool> finished{false};
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    if (finished) return;
    WriteLogLine(std::string("pelorin-server: ") + (signal == SIGTERM ? "SIGTERM" : "SIGINT") +
                 ": finishing the requests in flight\n");
    // Until Run() has begun, a stop is not seen by the HTTP library: ask again.
    while (!finished) {
      server.Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  const ListenAddress address = ParseListenAddress(config.listen);
  const std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  WriteLogLine("pelorin-server: listening on http://" + host + ":" + std::to_string(port) + " (" +
               std::to_string(figures.engines) + " engines on " + config.country + ", queue " +
               std::to_string(config.queue) + ", " + std::to_string(config.http_threads) + " connections)\n");
  server.Run();
  finished = true;
  pthread_kill(stopper.native_handle(), SIGTERM);  // wakes sigwait when no signal came
  stopper.join();
  WriteLogLine("pelorin-server: stopped\n");
  return 0;
}

int Main(int argc, char** argv) {
  // A client that goes away mid-answer must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Before the settings are read, so that a broken one does not hide it.
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::cout << "pelorin-server (Pelorin) " PELORIN_VERSION "\n";
      return 0;
    }
  }
  ServerConfig config;
  OptionTable table;
  AddServerOptions(&table, &config);
  bool help = false;
  try {
    const std::vector<std::string> rest = table.Parse(std::vector<std::string>(argv + 1, argv + argc),
                                                      [](const char* name) { return std::getenv(name); }, &help);
    if (help) {
      std::cout << "Usage: pelorin-server [options]\n"
                   "Reads licence plates in pictures POSTed over HTTP, and serves a web page to try it.\n\n"
                   "  POST /v1/read    the picture as the body (image/jpeg, image/png, image/bmp) or as the\n"
                   "                   multipart field 'image'; query or form fields country, topn,\n"
                   "                   detect_region, default_region, roi=x,y,width,height\n"
                   "  GET  /healthz    whether the engines are loaded\n"
                   "  GET  /metrics    figures in the Prometheus text format\n"
                   "  GET  /           the web page\n\n"
                   "Options (a flag beats its environment variable):\n"
                << table.Help()
                << "  --help\n      this text\n"
                   "  --version\n      the version of pelorin-server\n";
      return 0;
    }
    if (!rest.empty()) throw std::invalid_argument("unexpected argument '" + rest.front() + "' (see --help)");
    config = Resolve(config, std::thread::hardware_concurrency());
  } catch (const std::exception& error) {
    std::cerr << "pelorin-server: " << error.what() << "\n";
    return 2;
  }
  try {
    return Run(config);
  } catch (const std::exception& error) {
    std::cerr << "pelorin-server: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace pelorin::server

int main(int argc, char** argv) { return pelorin::server::Main(argc, argv); }
