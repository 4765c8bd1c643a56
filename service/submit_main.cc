// pelorin-submit: sends every picture under a folder to the job stream and
// prints the answers in the folder's order, one JSON line per picture.
// Answers come at least once; later copies of a job's answer are dropped.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/folder_walk.h"
#include "base/json_text.h"
#include "base/options.h"
#include "pelorin/file_reader.h"
#include "service/job_client.h"
#include "service/log.h"
#include "service/redis_client.h"

namespace pelorin::service {
namespace {

struct SubmitConfig {
  std::string redis_url = "redis://127.0.0.1:6379";
  std::string redis_password_file;
  std::string jobs_stream = "pelorin:jobs";
  std::string results_stream = "pelorin:results";
  std::string country;
  std::string region;
  int64_t top_n = 10;
  bool send_bytes = true;
  bool send_paths = false;
  int64_t timeout_s = 600;
};

// Redis takes no string longer than 512 MiB.
constexpr uint64_t kMaxPictureBytes = uint64_t{512} << 20;

// outcome: the answer; else entry: the job's place in the stream, if it was
// queued (cancelled: deleted from there); else not_queued: why it was not.
std::string Line(const std::string& file, const std::string& job, const JobAnswer* outcome, const std::string& entry,
                 bool cancelled, const std::string& not_queued) {
  using pelorin::JsonString;
  // File names are bytes: the one escaper keeps the line valid UTF-8.
  std::string line = "{\"file\":" + JsonString(file);
  if (!job.empty()) line += ",\"job\":" + JsonString(job);
  if (outcome == nullptr && entry.empty()) {
    line += ",\"error\":" + JsonString("not queued: " + not_queued);
  } else if (outcome == nullptr) {
    line += ",\"entry\":" + JsonString(entry) + ",\"error\":" +
            JsonString(cancelled ? "no answer in time; cancelled" : "no answer in time");
  } else {
    line += ",\"worker\":" + JsonString(outcome->worker);
    // The engine's answer goes out as it came, as a JSON value.
    if (!outcome->answer.empty()) line += ",\"answer\":" + outcome->answer;
    if (!outcome->error.empty()) line += ",\"error\":" + JsonString(outcome->error);
  }
  return line + "}";
}

int Main(int argc, char** argv) {
  // Before the settings are read, so that a broken one does not hide it.
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    if (std::string_view(argv[i]) == "--version") {
      std::cout << "pelorin-submit (Pelorin) " PELORIN_VERSION "\n";
      return 0;
    }
  }
  SubmitConfig config;
  OptionTable table;
  table.Text("redis", "PELORIN_REDIS_URL",
             "Redis of the workers, redis://[user@]host[:port][/db]; a password only through the variable or "
             "--redis-password-file",
             &config.redis_url);
  table.Text("redis-password-file", "PELORIN_REDIS_PASSWORD_FILE", "file whose first line is the Redis password",
             &config.redis_password_file);
  table.Text("jobs-stream", "PELORIN_JOBS_STREAM", "stream of photo jobs", &config.jobs_stream);
  table.Text("results-stream", "PELORIN_RESULTS_STREAM", "stream of answers", &config.results_stream);
  table.Text("country", "PELORIN_COUNTRY", "country of the plates", &config.country, "the workers'");
  table.Text("region", "PELORIN_REGION", "region whose plate layouts come first", &config.region);
  table.Number("topn", "PELORIN_TOPN", "candidates per plate", &config.top_n, 1, 100);
  table.Switch("bytes", "PELORIN_SUBMIT_BYTES", "send the pictures' bytes (workers read no paths unless allowed)",
               &config.send_bytes);
  table.Switch("paths", "PELORIN_SUBMIT_PATHS",
               "send the pictures' absolute paths instead; the workers must see the same files under an --allow-root",
               &config.send_paths);
  table.Number("timeout-s", "PELORIN_SUBMIT_TIMEOUT_S", "give up waiting for answers after this", &config.timeout_s, 1,
               86400);
  bool help = false;
  std::vector<std::string> folders;
  std::vector<std::string> pictures;
  try {
    folders = table.Parse(std::vector<std::string>(argv + 1, argv + argc),
                          [](const char* name) { return std::getenv(name); }, &help);
    if (help) {
      std::cout << "Usage: pelorin-submit [options] FOLDER\n"
                   "Sends the pictures under FOLDER and its subfolders (jpg, jpeg, jpe, png, bmp; in name\n"
                   "order) as jobs to the workers and prints one JSON line per picture, in that order: file,\n"
                   "job, worker, and the engine's answer or an error. The pictures' bytes are sent, or with\n"
                   "--paths their absolute paths, which the workers must see under an --allow-root of theirs.\n"
                   "When --timeout-s runs out, the jobs still unanswered are deleted from the job stream\n"
                   "(cancelled): no worker takes them up any more.\n\n"
                   "Exit status: 0 every picture was answered without an error; 1 some picture was not:\n"
                   "unreadable, not queued, unanswered in time or answered with an error (its line says\n"
                   "which), or Redis failed; 2 a wrong setting or command line, or a folder that is missing\n"
                   "or cannot be read.\n\n"
                << table.Help()
                << "  --help\n      this text\n"
                   "  --version\n      the version of pelorin-submit\n";
      return 0;
    }
    if (folders.size() != 1) throw std::invalid_argument("give exactly one folder (see --help)");
    RefusePasswordOnCommandLine(argc, argv);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folders.front(), error);
    if (!std::filesystem::exists(status)) throw std::invalid_argument("no such folder: " + folders.front());
    if (!std::filesystem::is_directory(status)) throw std::invalid_argument(folders.front() + " is not a folder");
    // pelorin-read's walk, so that both take the same pictures.
    for (const pelorin::InputPath& input : pelorin::ExpandInputs({folders.front()})) {
      if (!input.error.empty()) throw std::invalid_argument(input.path + ": " + input.error);
      if (!input.video) pictures.push_back(std::filesystem::absolute(input.path).string());
    }
  } catch (const std::exception& error) {
    std::cerr << "pelorin-submit: " << error.what() << "\n";
    return 2;
  }
  SetLogName("pelorin-submit");
  try {
    // A picture that cannot be read is said on its line; the rest go.
    std::vector<JobRequest> jobs;
    std::vector<std::string> unreadable(pictures.size());
    std::vector<size_t> job_of(pictures.size(), SIZE_MAX);
    for (size_t i = 0; i < pictures.size(); ++i) {
      JobRequest job;
      if (config.send_bytes && !config.send_paths) {
        const pelorin::FileStatus status = pelorin::ReadWholeFile(pictures[i], kMaxPictureBytes, &job.image);
        if (!status.ok()) {
          unreadable[i] = "cannot read: " + status.Reason();
          continue;
        }
      } else {
        job.path = pictures[i];
      }
      job.country = config.country;
      job.region = config.region;
      job.top_n = static_cast<int>(config.top_n);
      job_of[i] = jobs.size();
      jobs.push_back(std::move(job));
    }
    RedisClient redis(ResolveRedisAddress(config.redis_url, config.redis_password_file), 5000);
    const BatchOutcome outcome = SubmitAndCollect(&redis, config.jobs_stream, config.results_stream, jobs,
                                                  std::chrono::seconds(config.timeout_s));
    // Jobs queued but unanswered: nobody waits for them any more.
    std::vector<std::string> waiting;
    for (size_t j = 0; j < outcome.queued; ++j) {
      if (!outcome.answers[j]) waiting.push_back(outcome.entries[j]);
    }
    size_t cancelled = 0;
    std::string cancel_trouble;
    try {
      cancelled = CancelJobs(&redis, config.jobs_stream, waiting);
    } catch (const std::exception& error) {
      cancel_trouble = error.what();
    }
    size_t answered = 0;
    size_t errors = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      if (!unreadable[i].empty()) {
        ++errors;
        std::cout << Line(pictures[i], "", nullptr, "", false, unreadable[i]) << "\n";
        continue;
      }
      const size_t j = job_of[i];
      const JobAnswer* answer = outcome.answers[j] ? &*outcome.answers[j] : nullptr;
      if (answer != nullptr) ++answered;
      if (answer != nullptr && !answer->error.empty()) ++errors;
      const std::string entry = j < outcome.entries.size() ? outcome.entries[j] : std::string();
      std::cout << Line(pictures[i], outcome.batch + ":" + std::to_string(j), answer, entry,
                        cancel_trouble.empty(), outcome.not_queued)
                << "\n";
    }
    std::cout.flush();
    std::string summary;
    if (outcome.queued < jobs.size()) {
      summary = std::to_string(outcome.queued) + " of " + std::to_string(jobs.size()) + " queued (the rest not: " +
                outcome.not_queued + "); ";
    }
    summary += std::to_string(answered) + " of " + std::to_string(pictures.size()) + " answered, " +
               std::to_string(errors) + " with an error, " + std::to_string(outcome.duplicates) +
               " repeated answers dropped";
    if (!waiting.empty()) {
      summary += "; " + std::to_string(cancelled) + " of the " + std::to_string(waiting.size()) +
                 " jobs unanswered in time cancelled (deleted from " + config.jobs_stream + ")";
      if (!cancel_trouble.empty()) summary += " (" + cancel_trouble + ")";
    }
    Log(summary);
    return answered == pictures.size() && errors == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "pelorin-submit: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace pelorin::service

int main(int argc, char** argv) { return pelorin::service::Main(argc, argv); }
