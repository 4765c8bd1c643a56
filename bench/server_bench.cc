// server_bench: pelorin-server's throughput and latency against the C++
// client in one process, on the same photos.
//
//   server_bench [--photos DIR] [--engines N] [--clients 1,2,4] [--server PATH]  (see --help)
//
// For each concurrency c: the C++ client reads every photo with c threads,
// one engine instance each; then c HTTP clients (one kept-alive connection
// each) POST every photo to a pelorin-server started with --engines N.
// Prints photos per second, p50 and p99 latency, and HTTP's share of the
// C++ client's throughput.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "base/program_folder.h"
#include "bench/bench_options.h"
#include "pelorin/engine_client.h"
#include "pelorin/file_reader.h"

// Passed to posix_spawn, so the server inherits the benchmark's own environment, PELORIN_DATA
// included.
extern char** environ;

namespace pelorin::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The result of one Run. The zeros stay when nothing was processed, and Main checks for a zero
// rate before it divides.
struct Figures {
  double per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  int failed = 0;
};

// Takes the latencies by value because sorting reorders them. Failed photos are among them, so the
// rate counts attempts and belongs next to the failed column.
Figures Summarise(std::vector<double> latencies_ms, double seconds, int failed) {
  Figures figures;
  figures.failed = failed;
  // Without this return, size() - 1 below would wrap around and the lookup would read an empty
  // vector.
  if (latencies_ms.empty()) return figures;
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const auto at = [&](double q) {
    // The index is q times the count, rounded down: with 10 latencies p50 takes index 5, the sixth
    // smallest, and p99 takes index 9, the largest. The min keeps the index inside the vector.
    return latencies_ms[std::min(latencies_ms.size() - 1, static_cast<size_t>(q * static_cast<double>(latencies_ms.size())))];
  };
  figures.per_second = static_cast<double>(latencies_ms.size()) / seconds;
  figures.p50_ms = at(0.50);
  figures.p99_ms = at(0.99);
  return figures;
}

// Runs `work(thread, index)` over every photo on `threads` threads.
template <typename Work>
Figures Run(size_t photos, int threads, Work&& work) {
  // Shared by the threads: each increment hands out one index, so no photo is taken twice and a
  // faster thread simply takes more of them.
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  // One list per thread, sized before the threads start, so they append without a lock.
  std::vector<std::vector<double>> latencies(threads);
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    // t is copied because the loop changes it while threads run. The references stay valid because
    // the threads are joined before Run returns.
    pool.emplace_back([&, t] {
      for (size_t i; (i = next++) < photos;) {
        const Clock::time_point begin = Clock::now();
        if (!work(t, i)) ++failed;
        latencies[t].push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      }
    });
  }
  // Joining comes first: the lists and the failure count are complete only once every thread has
  // ended.
  for (std::thread& thread : pool) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& some : latencies) all.insert(all.end(), some.begin(), some.end());
  return Summarise(std::move(all), seconds, failed);
}

// Empty when the file cannot be read (the server's log may not exist yet).
std::string ReadFile(const fs::path& path) {
  std::string bytes;
  ReadWholeFile(path.string(), uint64_t{512} << 20, &bytes);
  return bytes;
}

// Returns 2 for bad arguments, 1 when there are no photos or the server does not come up, and 0
// otherwise. Failed recognitions show in the table but leave the status at 0.
int Main(int argc, char** argv) {
  std::string photos_text = (fs::path(ALPR_SHARED_DATA) / "us").string();
  // Only replaces the default; --photos is parsed later and overrides both.
  if (const char* data = std::getenv("PELORIN_DATA")) photos_text = (fs::path(data) / "us").string();
  std::string server_path = (pelorin::ProgramFolder() / "pelorin-server").string();
  std::vector<std::string> clients_text = {"1", "2", "4"};
  int64_t engines = 2;
  std::vector<int> concurrency;
  try {
    OptionTable table;
    table.Text("photos", "", "a folder of .jpg photos; by default us/ of the shared data, or of PELORIN_DATA when set",
               &photos_text);
    table.Number("engines", "", "engine instances of pelorin-server", &engines, 1, 256);
    table.List("clients", "", "the concurrencies to measure, one run each", &clients_text, ',');
    table.Text("server", "", "the pelorin-server to start", &server_path);
    ParseArguments(table, argc, argv, "usage: server_bench [options]\n");
    for (const std::string& item : clients_text) {
      int clients = 0;
      const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), clients);
      // from_chars stops at the first character that is no digit, so "4x" yields 4 with end at the
      // x. Comparing end with the item's end rejects it.
      if (error != std::errc() || end != item.data() + item.size() || clients < 1 || clients > 1024) {
        throw std::invalid_argument("--clients: '" + item + "' is not a number of clients from 1 to 1024");
      }
      concurrency.push_back(clients);
    }
    if (concurrency.empty()) throw std::invalid_argument("--clients names no concurrency");
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "server_bench: %s\n", error.what());
    return 2;
  }
  const fs::path photos_dir = photos_text;

  std::vector<std::string> photos;
  if (fs::is_directory(photos_dir)) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(photos_dir)) {
      if (entry.path().extension() == ".jpg") paths.push_back(entry.path());
    }
    // Directory order is unspecified. Sorting makes runs over the same folder use the same
    // sequence, and the same photos for the warm-up.
    std::sort(paths.begin(), paths.end());
    // Loaded before any timing, so disk reads stay out of the latencies and both ways get
    // identical bytes.
    for (const fs::path& path : paths) photos.push_back(ReadFile(path));
  }
  if (photos.empty()) {
    std::fprintf(stderr, "server_bench: no photos in %s\n", photos_dir.c_str());
    return 1;
  }

  // The server, its log in a file (a pipe left unread would stall it).
  const std::string log_path = (fs::temp_directory_path() / ("server_bench_" + std::to_string(getpid()) + ".log")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The server's standard error goes to the log, where the port is looked up below. The process id
  // in the name keeps simultaneous benchmarks apart, and O_TRUNC drops old content that could hold
  // an outdated port.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string engines_text = std::to_string(engines);
  // Port 0 lets the system pick a free port; the one chosen is learnt from the log.
  std::vector<std::string> args = {server_path, "--listen", "127.0.0.1:0", "--engines", engines_text, "--queue", "64"};
  std::vector<char*> argv_server;
  // These pointers refer to the strings in args, so args must stay unchanged until the spawn. The
  // closing null marks the end of the list.
  for (std::string& arg : args) argv_server.push_back(arg.data());
  argv_server.push_back(nullptr);
  pid_t server = 0;
  if (posix_spawn(&server, server_path.c_str(), &actions, nullptr, argv_server.data(), environ) != 0) {
    std::fprintf(stderr, "server_bench: cannot start %s\n", server_path.c_str());
    return 1;
  }
  int port = 0;
  const std::regex listening("listening on http://127\\.0\\.0\\.1:([0-9]+)");
  // At most 1200 tries with pauses of 100 ms, about 120 seconds. The whole log is read again each
  // time.
  for (int tries = 0; tries < 1200 && port == 0; ++tries) {
    std::smatch match;
    const std::string log = ReadFile(log_path);
    // match points into log, so the port is extracted while that string still exists.
    if (std::regex_search(log, match, listening)) port = std::stoi(match[1]);
    else std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (port == 0) {
    std::fprintf(stderr, "server_bench: the server did not start:\n%s", ReadFile(log_path).c_str());
    kill(server, SIGKILL);
    return 1;
  }

  const EngineLibrary library(DefaultEngineLibrary());
  std::printf("%zu photos from %s; pelorin-server with %d engines; %u cores\n", photos.size(), photos_dir.c_str(),
              static_cast<int>(engines), std::thread::hardware_concurrency());
  std::printf("%-8s %-12s %10s %9s %9s %7s\n", "clients", "way", "photos/s", "p50 ms", "p99 ms", "failed");
  for (const int c : concurrency) {
    // Thread t uses only instances[t], so no engine instance is shared between threads.
    std::vector<std::unique_ptr<EngineInstance>> instances;
    for (int t = 0; t < c; ++t) {
      instances.push_back(std::make_unique<EngineInstance>(library, "us", "", ""));
      instances.back()->SetTopN(10);
    }
    // The photos are handed over still encoded and their dimensions are not known here, so the
    // largest int32 values stand for the full extent.
    const TAlprCRegionOfInterest whole{0, 0, INT32_MAX, INT32_MAX};
    const auto direct_work = [&](int t, size_t i) {
      return !instances[t]->RecognizeEncoded(photos[i].data(), static_cast<int64_t>(photos[i].size()), whole).is_null();
    };
    // Up to four photos per client, with the figures discarded: 2 clients warm up on 8 photos, or
    // on all of them if there are fewer.
    Run(std::min<size_t>(photos.size(), 4 * static_cast<size_t>(c)), c, direct_work);  // warm up
    const Figures direct = Run(photos.size(), c, direct_work);
    // Releases these engines before HTTP is measured, so they do not take up memory beside the
    // server's.
    instances.clear();

    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int t = 0; t < c; ++t) {
      clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", port));
      clients.back()->set_keep_alive(true);
      // A read that waits longer than 120 seconds gives an empty result, which http_work counts as
      // a failure.
      clients.back()->set_read_timeout(120, 0);
    }
    const auto http_work = [&](int t, size_t i) {
      const auto result = clients[t]->Post("/v1/read", photos[i], "image/jpeg");
      // The result is tested first because it holds no response after a connection error. Status
      // 422 counts as an answer just like 200; any other status is a failure.
      return result && (result->status == 200 || result->status == 422);
    };
    Run(std::min<size_t>(photos.size(), 4 * static_cast<size_t>(c)), c, http_work);
    const Figures http = Run(photos.size(), c, http_work);

    std::printf("%-8d %-12s %10.2f %9.1f %9.1f %7d\n", c, "C++ client", direct.per_second, direct.p50_ms, direct.p99_ms,
                direct.failed);
    std::printf("%-8d %-12s %10.2f %9.1f %9.1f %7d\n", c, "HTTP", http.per_second, http.p50_ms, http.p99_ms,
                http.failed);
    // For example, 18 photos/s over HTTP against 20 direct prints 0.900.
    std::printf("%-8d HTTP / C++ client throughput: %.3f\n", c,
                direct.per_second > 0 ? http.per_second / direct.per_second : 0.0);
    std::fflush(stdout);
  }
  // SIGTERM asks the server to end, and waitpid reaps it, so the log is removed only after its
  // writer is gone.
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
  fs::remove(log_path);
  return 0;
}

}  // namespace
}  // namespace pelorin::bench

int main(int argc, char** argv) { return pelorin::bench::Main(argc, argv); }
