// pelorin-worker: answers photo jobs and reads cameras, coordinated with
// other workers through one Redis. See --help.
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "service/engine.h"
#include "service/log.h"
#include "base/options.h"
#include "service/passage_publishers.h"
#include "service/path_policy.h"
#include "service/redis_client.h"
#include "service/worker.h"
#include "service/worker_config.h"

namespace pelorin::service {
namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnSignal(int) { g_stop = true; }

std::string DefaultWorkerName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) std::snprintf(host, sizeof host, "worker");
  return std::string(host) + "-" + std::to_string(getpid());
}

int Main(int argc, char** argv) {
  // Before the settings are read, so that a broken one does not hide it.
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::cout << "pelorin-worker (Pelorin) " PELORIN_VERSION "\n";
      return 0;
    }
  }
  WorkerConfig config;
  OptionTable table;
  AddWorkerOptions(&table, &config);
  bool help = false;
  try {
    const std::vector<std::string> rest =
        table.Parse(std::vector<std::string>(argv + 1, argv + argc), [](const char* name) { return std::getenv(name); },
                    &help);
    if (help) {
      std::cout << "Usage: pelorin-worker [options]\n"
                   "Answers photo jobs from a Redis stream and reads the cameras registered in Redis,\n"
                   "side by side with other workers on this or other machines.\n\n"
                   "Options (a flag beats its environment variable):\n"
                << table.Help()
                << "  --help\n      this text\n"
                   "  --version\n      the version of pelorin-worker\n";
      return 0;
    }
    if (!rest.empty()) throw std::invalid_argument("unexpected argument '" + rest.front() + "' (see --help)");
    RefusePasswordOnCommandLine(argc, argv);
    RefuseMqttPasswordOnCommandLine(argc, argv);
    config.redis = ResolveRedisAddress(config.redis_url, config.redis_password_file);
    ResolvePublishSettings(&config);
    AllowedRoots check(config.allow_roots);
  } catch (const std::exception& error) {
    std::cerr << "pelorin-worker: " << error.what() << "\n";
    return 2;
  }
  if (config.worker_name.empty()) config.worker_name = DefaultWorkerName();
  if (config.engine_library.empty()) config.engine_library = pelorin::DefaultEngineLibrary();
  SetLogName("pelorin-worker " + config.worker_name);

  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // OpenCV's and FFmpeg's own warnings would come at every camera retry,
  // in formats of their own; the reader says once what went wrong. Set
  // before any thread opens a camera; an operator's own choice stands.
  setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 0);
  if (std::getenv("OPENCV_LOG_LEVEL") == nullptr) {
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  }
  // The engine shares this process's OpenCV: one setting serves both.
  cv::setNumThreads(static_cast<int>(config.opencv_threads == 0 ? -1 : config.opencv_threads));

  try {
    pelorin::EngineLibrary library(config.engine_library);
    {
      // Refuse to start with an engine that cannot read: better than
      // taking jobs only to answer each with an error.
      Engine probe(library, config.country, config.config_file, config.runtime_dir);
      if (!probe.loaded()) {
        Log("the engine did not load with " + config.EngineFiles() + " for country " + config.country);
        return 1;
      }
    }
    // Wrong credentials are said at once, not retried for ever; a Redis not
    // up yet is waited for, as after a restart.
    try {
      RedisClient probe(config.redis, 5000);
      Reply reply = probe.Command({"PING"});
      const std::string error = ErrorText(reply.get());
      if (error.rfind("NOAUTH", 0) == 0 || error.rfind("WRONGPASS", 0) == 0) throw RedisLoginRefused(error);
    } catch (const RedisLoginRefused& error) {
      Log(std::string("Redis refused this worker's login: ") + error.what() +
          " (password from PELORIN_REDIS_URL or --redis-password-file)");
      return 1;
    } catch (const RedisUnavailable& error) {
      Log(std::string("Redis not reachable yet: ") + error.what() + "; trying on");
    }
    Log("started against " + config.redis.ToString());
    RunWorker(config, library, g_stop);
  } catch (const std::exception& error) {
    Log(error.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace pelorin::service

int main(int argc, char** argv) { return pelorin::service::Main(argc, argv); }
