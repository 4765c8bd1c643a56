#include "service/job_loop.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <thread>
#include <vector>

#include "base/file_reader.h"
#include "service/engine_answer.h"
#include "service/log.h"

namespace pelorin::service {
namespace {

constexpr int kBlockMs = 1000;

// Adds the answer, then acknowledges the job: one round trip, and a failed
// XADD stops the script before the XACK, so no job is acknowledged without
// its answer. KEYS: results, jobs. ARGV: maxlen, group, entry id, fields...
constexpr const char* kAnswerScript =
    "redis.call('XADD', KEYS[1], 'MAXLEN', '~', ARGV[1], '*', unpack(ARGV, 4))\n"
    "return redis.call('XACK', KEYS[2], ARGV[2], ARGV[3])";

struct Picture {
  std::string bytes;
  std::string transient;  // why this worker cannot read it now: another may
  std::string error;      // why no worker ever will
};

Picture ReadPath(const std::string& path, int64_t max_bytes) {
  Picture picture;
  const FileStatus status = ReadWholeFile(path, static_cast<uint64_t>(std::max<int64_t>(max_bytes, 0)), &picture.bytes);
  switch (status.fault) {
    case FileFault::kNone:
      break;
    // Another machine may see the path, or see it readable.
    case FileFault::kCannotOpen:
      picture.transient = "cannot open " + path + ": " + status.Reason();
      break;
    case FileFault::kCannotRead:
      picture.transient = "cannot read " + path + ": " + status.Reason();
      break;
    // A FIFO or a device is what the path names, wherever it is read: no
    // worker may block on it or read it without end.
    case FileFault::kDirectory:
      picture.error = path + " is a directory";
      break;
    case FileFault::kNotRegular:
      picture.error = path + " is not a regular file";
      break;
    case FileFault::kTooLarge:
      picture.error = path + " is larger than " + std::to_string(max_bytes) + " bytes";
      break;
  }
  return picture;
}

}  // namespace

JobLoop::JobLoop(const WorkerConfig& config, const EngineLibrary& library, WorkerCounters* counters)
    : config_(config),
      counters_(counters),
      engine_(library, config.country, config.config_file, config.runtime_dir),
      redis_(RedisAddress::Parse(config.redis_url), kBlockMs + 10000) {}

void JobLoop::EnsureGroup() {
  if (group_ready_) return;
  // From the stream's start: jobs added before the first worker came count.
  Reply reply = redis_.Command({"XGROUP", "CREATE", config_.jobs_stream, config_.group, "0", "MKSTREAM"});
  if (IsError(reply.get()) && ErrorText(reply.get()).rfind("BUSYGROUP", 0) != 0) {
    throw std::runtime_error("cannot create group " + config_.group + ": " + ErrorText(reply.get()));
  }
  group_ready_ = true;
}

int64_t JobLoop::Deliveries(const std::string& entry_id) {
  Reply reply = redis_.Command({"XPENDING", config_.jobs_stream, config_.group, entry_id, entry_id, "1"});
  const redisReply* row = Element(reply.get(), 0);
  return Integer(Element(row, 3)).value_or(1);
}

void JobLoop::ClaimStale(const std::atomic<bool>& stop) {
  const int64_t now = EpochMs();
  if (now < next_claim_ms_) return;
  Reply reply = redis_.Command({"XAUTOCLAIM", config_.jobs_stream, config_.group, config_.worker_name,
                                std::to_string(config_.claim_idle_ms), claim_cursor_, "COUNT",
                                std::to_string(config_.batch)});
  if (IsError(reply.get())) {
    if (ErrorText(reply.get()).rfind("NOGROUP", 0) == 0) group_ready_ = false;
    throw std::runtime_error("XAUTOCLAIM: " + ErrorText(reply.get()));
  }
  claim_cursor_ = Text(Element(reply.get(), 0));
  if (claim_cursor_.empty()) claim_cursor_ = "0-0";
  // Scan on at once while the cursor says there is more; otherwise look
  // again a little before the next job could have gone stale.
  if (claim_cursor_ == "0-0") next_claim_ms_ = now + std::max<int64_t>(50, config_.claim_idle_ms / 2);
  for (const StreamEntry& entry : ParseEntries(Element(reply.get(), 1))) {
    if (stop) return;  // claimed but not started: pending again after claim_idle_ms
    if (entry.fields.empty()) {
      redis_.Command({"XACK", config_.jobs_stream, config_.group, entry.id});
      continue;
    }
    const int64_t deliveries = Deliveries(entry.id);
    Log("claimed job " + entry.id + " left idle by another worker (delivery " + std::to_string(deliveries) + ")");
    Handle(entry, deliveries);
  }
}

void JobLoop::Answer(const StreamEntry& entry, const std::string& job_id, int64_t deliveries,
                     const std::string& answer, const std::string& error) {
  std::vector<std::string> command = {"EVAL", kAnswerScript, "2", config_.results_stream, config_.jobs_stream,
                                      std::to_string(config_.results_maxlen), config_.group, entry.id,
                                      "job", job_id, "entry", entry.id, "worker", config_.worker_name,
                                      "status", error.empty() ? "ok" : "error", "tries", std::to_string(deliveries)};
  if (!answer.empty()) {
    command.push_back("answer");
    command.push_back(answer);
  }
  if (!error.empty()) {
    command.push_back("error");
    command.push_back(error);
  }
  Reply reply = redis_.Command(command);
  if (IsError(reply.get())) throw std::runtime_error("answering " + job_id + ": " + ErrorText(reply.get()));
  ++counters_->jobs;
}

void JobLoop::DeadLetter(const StreamEntry& entry, const std::string& job_id, int64_t deliveries) {
  std::vector<std::string> command = {"XADD", config_.dead_stream, "*", "entry", entry.id, "worker",
                                      config_.worker_name, "tries", std::to_string(deliveries)};
  // The job's own fields go along, so that it can be looked at or sent again.
  for (const auto& [key, value] : entry.fields) {
    command.push_back(key);
    command.push_back(value);
  }
  if (entry.Find("id") == nullptr) {
    command.push_back("id");
    command.push_back(job_id);
  }
  Reply added = redis_.Command(command);
  if (IsError(added.get())) throw std::runtime_error("XADD " + config_.dead_stream + ": " + ErrorText(added.get()));
  Log("job " + job_id + " (" + entry.id + ") failed " + std::to_string(deliveries - 1) +
      " times: moved to " + config_.dead_stream);
  Answer(entry, job_id, deliveries, "",
         "gave up after " + std::to_string(deliveries - 1) + " tries; the job is in " + config_.dead_stream);
}

void JobLoop::Handle(const StreamEntry& entry, int64_t deliveries) {
  const std::string* id_field = entry.Find("id");
  const std::string job_id = id_field != nullptr && !id_field->empty() ? *id_field : entry.id;
  if (deliveries > config_.max_tries) {
    DeadLetter(entry, job_id, deliveries);
    return;
  }
  const std::string* country = entry.Find("country");
  const std::string* region = entry.Find("region");
  int top_n = 10;
  if (const std::string* text = entry.Find("topn"); text != nullptr && !text->empty()) {
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), top_n);
    if (error != std::errc() || end != text->data() + text->size() || top_n < 1 || top_n > 100) {
      Answer(entry, job_id, deliveries, "", "topn must be a whole number from 1 to 100, not '" + *text + "'");
      return;
    }
  }
  Picture picture;
  if (const std::string* image = entry.Find("image"); image != nullptr) {
    picture.bytes = *image;
  } else if (const std::string* path = entry.Find("path"); path != nullptr && !path->empty()) {
    picture = ReadPath(*path, config_.max_picture_bytes);
  } else {
    picture.error = "the job has neither an image nor a path";
  }
  if (!picture.error.empty()) {
    Answer(entry, job_id, deliveries, "", picture.error);
    return;
  }
  if (!picture.transient.empty()) {
    // Not acknowledged: claimed again after claim_idle_ms, here or elsewhere.
    Log("job " + job_id + " (" + entry.id + ") left for another try: " + picture.transient);
    return;
  }
  const std::string job_country = country != nullptr && !country->empty() ? *country : config_.country;
  engine_.Configure(job_country, top_n, region != nullptr ? *region : std::string());
  if (!engine_.loaded()) {
    Answer(entry, job_id, deliveries, "", "the engine has no data for country '" + job_country + "'");
    return;
  }
  const std::optional<std::string> answer = engine_.Encoded(picture.bytes);
  if (!answer) {
    Log("job " + job_id + " (" + entry.id + ") left for another try: the engine gave no answer");
    return;
  }
  const Sightings read = ReadSightings(*answer);
  if (!read.error.empty()) Log("job " + job_id + " (" + entry.id + "): " + read.error);
  Answer(entry, job_id, deliveries, *answer, read.error);
}

void JobLoop::Run(const std::atomic<bool>& stop) {
  if (!engine_.loaded()) {
    Log("the engine did not load with " + config_.EngineFiles() + " for country " + config_.country +
        ": no jobs taken");
    return;
  }
  ++counters_->job_threads;
  bool reported_down = false;
  while (!stop) {
    try {
      EnsureGroup();
      ClaimStale(stop);
      Reply reply = redis_.Command({"XREADGROUP", "GROUP", config_.group, config_.worker_name, "COUNT",
                                    std::to_string(config_.batch), "BLOCK", std::to_string(kBlockMs), "STREAMS",
                                    config_.jobs_stream, ">"});
      if (reported_down) {
        Log("job stream reachable again");
        reported_down = false;
      }
      if (IsError(reply.get())) {
        if (ErrorText(reply.get()).rfind("NOGROUP", 0) == 0) {
          group_ready_ = false;
          continue;
        }
        throw std::runtime_error("XREADGROUP: " + ErrorText(reply.get()));
      }
      const redisReply* stream = Element(reply.get(), 0);
      // The whole batch is finished even when asked to stop: each job is short.
      for (const StreamEntry& entry : ParseEntries(Element(stream, 1))) Handle(entry, 1);
    } catch (const RedisUnavailable& error) {
      if (!reported_down) Log(std::string("jobs: ") + error.what() + "; retrying");
      reported_down = true;
      group_ready_ = false;
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } catch (const std::exception& error) {
      Log(std::string("jobs: ") + error.what());
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  --counters_->job_threads;
}

}  // namespace pelorin::service
