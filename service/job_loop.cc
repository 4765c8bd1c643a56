#include "service/job_loop.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "pelorin/file_reader.h"
#include "service/engine_answer.h"
#include "service/log.h"

namespace pelorin::service {
namespace {

// A job with more fields than this is refused whole.
constexpr int kMaxFields = 64;

// Hands jobs over one at a time, each field within its bound; a job with a
// field past it comes with the refusal and its id alone, so its bytes never
// leave Redis. Stops after `count` jobs or once their bytes reach the
// budget. KEYS: jobs. ARGV: group, consumer, mode ("new" or "claim"), count,
// budget, largest image, largest other field, most fields, claim idle ms,
// claim cursor. Returns {cursor, {{id, deliveries, refusal, fields}...}}.
constexpr const char* kReadScript = R"lua(
local group, consumer, mode = ARGV[1], ARGV[2], ARGV[3]
local count, budget = tonumber(ARGV[4]), tonumber(ARGV[5])
local max_image, max_field, max_fields = tonumber(ARGV[6]), tonumber(ARGV[7]), tonumber(ARGV[8])
local cursor = ARGV[10]
local out, total = {}, 0
local function take(id, fields, deliveries)
  if not fields then
    out[#out + 1] = {id, deliveries, '', {}}
    return
  end
  local refusal, size = '', 0
  if #fields > 2 * max_fields then
    refusal = 'the job has ' .. (#fields / 2) .. ' fields, more than ' .. max_fields
  else
    for i = 1, #fields, 2 do
      local name, value = fields[i], fields[i + 1]
      local limit = max_field
      if name == 'image' then limit = max_image end
      if #name > max_field then
        refusal = 'a field name is ' .. #name .. ' bytes long, more than ' .. max_field
        break
      end
      if #value > limit then
        refusal = 'the field ' .. name .. ' is ' .. #value .. ' bytes long, more than ' .. limit
        break
      end
      size = size + #name + #value
    end
  end
  if refusal == '' then
    total = total + size
    out[#out + 1] = {id, deliveries, '', fields}
    return
  end
  local kept = {}
  for i = 1, #fields, 2 do
    if fields[i] == 'id' then
      if #fields[i + 1] <= max_field then kept = {'id', fields[i + 1]} end
      break
    end
  end
  out[#out + 1] = {id, deliveries, refusal, kept}
end
local rounds = 0
while #out < count and total < budget and rounds < count + 10 do
  rounds = rounds + 1
  if mode == 'new' then
    local read = redis.call('XREADGROUP', 'GROUP', group, consumer, 'COUNT', 1, 'STREAMS', KEYS[1], '>')
    if not read then break end
    local entry = read[1][2][1]
    take(entry[1], entry[2], 1)
  else
    local claimed = redis.call('XAUTOCLAIM', KEYS[1], group, consumer, ARGV[9], cursor, 'COUNT', 1)
    cursor = claimed[1]
    local entry = claimed[2][1]
    if entry then
      local pending = redis.call('XPENDING', KEYS[1], group, entry[1], entry[1], 1)
      local deliveries = 1
      if pending[1] then deliveries = pending[1][4] end
      take(entry[1], entry[2], deliveries)
    end
    if cursor == '0-0' then break end
  end
end
return {cursor, out}
)lua";

// Deletes the consumers idle longer than the limit that hold no job, this
// one spared; in one script, so that none gets a job between the look and
// the deletion (which would drop the job from the pending list). A dead
// worker's jobs are claimed first, after which it holds none. KEYS: jobs.
// ARGV: group, this consumer, idle limit ms. Returns the names deleted.
constexpr const char* kForgetConsumersScript = R"lua(
local gone = {}
for _, consumer in ipairs(redis.call('XINFO', 'CONSUMERS', KEYS[1], ARGV[1])) do
  local info = {}
  for i = 1, #consumer, 2 do info[consumer[i]] = consumer[i + 1] end
  if info['name'] ~= ARGV[2] and info['pending'] == 0 and info['idle'] > tonumber(ARGV[3]) then
    redis.call('XGROUP', 'DELCONSUMER', KEYS[1], ARGV[1], info['name'])
    gone[#gone + 1] = info['name']
  end
end
return gone
)lua";

// Adds the answer, then acknowledges the job: one round trip, and a failed
// XADD stops the script before the XACK, so no job is acknowledged without
// its answer. KEYS: results, jobs. ARGV: maxlen, group, entry id, fields...
constexpr const char* kAnswerScript =
    "redis.call('XADD', KEYS[1], 'MAXLEN', '~', ARGV[1], '*', unpack(ARGV, 4))\n"
    "return redis.call('XACK', KEYS[2], ARGV[2], ARGV[3])";

// The same with the job's copy added to the dead-letter stream first.
// KEYS: dead, results, jobs. ARGV: maxlen, group, entry id, n, n fields of
// the dead letter, the answer's fields.
constexpr const char* kDeadLetterScript =
    "local n = tonumber(ARGV[4])\n"
    "redis.call('XADD', KEYS[1], '*', unpack(ARGV, 5, 4 + n))\n"
    "redis.call('XADD', KEYS[2], 'MAXLEN', '~', ARGV[1], '*', unpack(ARGV, 5 + n))\n"
    "return redis.call('XACK', KEYS[3], ARGV[2], ARGV[3])";

// Answers that Redis refuses are tried again after this, doubling to the
// longest wait.
constexpr int64_t kFirstRetryMs = 100;
constexpr int64_t kLongestRetryMs = 2000;

void SleepUnlessStopped(int64_t ms, const std::atomic<bool>& stop) {
  for (int64_t slept = 0; slept < ms && !stop; slept += 25) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(25, ms - slept)));
  }
}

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

// A batch's claims renewed while it is worked on, and let go of however its
// handling ends: a job held for ever would never reach another worker.
class JobLoop::HeldJobs {
 public:
  HeldJobs(ClaimKeeper* keeper, const std::vector<Job>& jobs) : keeper_(keeper), jobs_(jobs) {
    for (const Job& job : jobs_) keeper_->Hold(job.entry.id);
  }
  ~HeldJobs() {
    for (const Job& job : jobs_) keeper_->Release(job.entry.id);
  }
  HeldJobs(const HeldJobs&) = delete;
  HeldJobs& operator=(const HeldJobs&) = delete;

 private:
  ClaimKeeper* keeper_;
  const std::vector<Job>& jobs_;
};

JobLoop::JobLoop(const WorkerConfig& config, const EngineLibrary& library, WorkerCounters* counters)
    : config_(config),
      counters_(counters),
      engine_(library, config.country, config.config_file, config.runtime_dir),
      redis_(config.redis, 10000),
      keeper_(config),
      roots_(config.allow_roots) {
  // The read script keeps every job within its bounds; this only guards
  // against a script that does not.
  redis_.set_max_reply_bytes(static_cast<size_t>(2 * config.max_picture_bytes + 2 * kMaxFields * config.max_field_bytes +
                                                 (1 << 20)));
}

void JobLoop::EnsureGroup() {
  if (group_ready_) return;
  // From the stream's start: jobs added before the first worker came count.
  Reply reply = redis_.Command({"XGROUP", "CREATE", config_.jobs_stream, config_.group, "0", "MKSTREAM"});
  const std::string error = ErrorText(reply.get());
  // A full Redis refuses even to say the group exists; reading will tell.
  if (!error.empty() && error.rfind("BUSYGROUP", 0) != 0 && error.rfind("OOM", 0) != 0) {
    throw std::runtime_error("cannot create group " + config_.group + ": " + error);
  }
  group_ready_ = true;
}

std::vector<JobLoop::Job> JobLoop::Read(bool claim) {
  Reply reply = redis_.Eval(kReadScript, {config_.jobs_stream},
                            {config_.group, config_.worker_name, claim ? "claim" : "new",
                             std::to_string(config_.batch), std::to_string(config_.max_picture_bytes),
                             std::to_string(config_.max_picture_bytes), std::to_string(config_.max_field_bytes),
                             std::to_string(kMaxFields), std::to_string(config_.claim_idle_ms), claim_cursor_});
  if (IsError(reply.get())) {
    const std::string error = ErrorText(reply.get());
    if (error.find("NOGROUP") != std::string::npos) group_ready_ = false;
    throw std::runtime_error("reading jobs: " + error);
  }
  if (claim) {
    claim_cursor_ = Text(Element(reply.get(), 0));
    if (claim_cursor_.empty()) claim_cursor_ = "0-0";
  }
  std::vector<Job> jobs;
  const redisReply* list = Element(reply.get(), 1);
  for (size_t i = 0; list != nullptr && i < list->elements; ++i) {
    const redisReply* item = list->element[i];
    Job job;
    job.entry.id = Text(Element(item, 0));
    if (job.entry.id.empty()) continue;
    job.deliveries = Integer(Element(item, 1)).value_or(1);
    job.refusal = Text(Element(item, 2));
    const redisReply* fields = Element(item, 3);
    for (size_t f = 0; fields != nullptr && f + 1 < fields->elements; f += 2) {
      job.entry.fields.emplace_back(Text(fields->element[f]), Text(fields->element[f + 1]));
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

void JobLoop::ClaimStale(const std::atomic<bool>& stop) {
  const int64_t now = EpochMs();
  if (now < next_claim_ms_) return;
  const std::vector<Job> jobs = Read(true);
  // Scan on at once while the cursor says there is more; otherwise look
  // again soon: a dead worker's jobs are taken within a second of going
  // stale.
  if (claim_cursor_ == "0-0") next_claim_ms_ = now + std::clamp<int64_t>(config_.claim_idle_ms / 4, 50, 1000);
  HeldJobs held(&keeper_, jobs);
  for (const Job& job : jobs) {
    // Claimed but not started: pending again after claim_idle_ms.
    if (stop) break;
    if (job.entry.fields.empty() && job.refusal.empty()) {
      redis_.Command({"XACK", config_.jobs_stream, config_.group, job.entry.id});
    } else {
      Log("claimed job " + job.entry.id + " left idle by another worker (delivery " +
          std::to_string(job.deliveries) + ")");
      Handle(job);
    }
    keeper_.Release(job.entry.id);
  }
}

void JobLoop::ForgetGoneConsumers() {
  const int64_t now = EpochMs();
  if (now < next_forget_ms_) return;
  next_forget_ms_ = now + std::min<int64_t>(60000, config_.forget_consumer_ms / 2);
  Reply reply = redis_.Eval(kForgetConsumersScript, {config_.jobs_stream},
                            {config_.group, config_.worker_name, std::to_string(config_.forget_consumer_ms)});
  if (IsError(reply.get())) {
    // Tried again at the next round; the jobs go on meanwhile.
    Log("cannot delete gone consumers: " + ErrorText(reply.get()));
    return;
  }
  for (size_t i = 0; reply->type == REDIS_REPLY_ARRAY && i < reply->elements; ++i) {
    Log("consumer " + Quoted(Text(reply->element[i])) + " idle over " +
        std::to_string(config_.forget_consumer_ms) + " ms with no job: deleted from group " + config_.group);
  }
}

bool JobLoop::Write(Unwritten write) {
  if (unwritten_.empty()) {
    std::string refused;
    try {
      Reply reply = redis_.Eval(write.script, write.keys, write.args);
      if (!IsError(reply.get())) {
        ++counters_->jobs;
        return true;
      }
      refused = ErrorText(reply.get());
    } catch (const RedisUnavailable& error) {
      refused = error.what();
    }
    // Said once for as long as Redis refuses, not once per job.
    Log("cannot write answers: " + refused + "; keeping them, and their jobs, until Redis takes them");
    refused_since_ = refused;
    refused_from_ms_ = EpochMs();
    retry_delay_ms_ = kFirstRetryMs;
    next_retry_ms_ = refused_from_ms_ + retry_delay_ms_;
    next_hold_ms_ = 0;
  }
  unwritten_.push_back(std::move(write));
  return false;
}

bool JobLoop::WriteKept() {
  if (unwritten_.empty()) return true;
  const int64_t now = EpochMs();
  if (now < next_retry_ms_) return false;
  size_t written = 0;
  bool refused = false;
  try {
    for (; written < unwritten_.size(); ++written) {
      const Unwritten& write = unwritten_[written];
      Reply reply = redis_.Eval(write.script, write.keys, write.args);
      if (IsError(reply.get())) {
        refused = true;
        break;
      }
      ++counters_->jobs;
    }
  } catch (const RedisUnavailable&) {
    refused = true;
  }
  unwritten_.erase(unwritten_.begin(), unwritten_.begin() + static_cast<std::ptrdiff_t>(written));
  if (refused) {
    retry_delay_ms_ = std::min(kLongestRetryMs, retry_delay_ms_ * 2);
    next_retry_ms_ = EpochMs() + retry_delay_ms_;
    return false;
  }
  Log("answers written again after " + std::to_string((EpochMs() - refused_from_ms_ + 500) / 1000) +
      " s of refusal (" + refused_since_ + ")");
  refused_since_.clear();
  return true;
}

void JobLoop::KeepHeldJobs() {
  // Claimed again by this consumer, their idle time starts anew and no
  // other worker takes them; JUSTID leaves their delivery count alone.
  const int64_t now = EpochMs();
  if (now < next_hold_ms_) return;
  next_hold_ms_ = now + std::max<int64_t>(50, config_.claim_idle_ms / 3);
  std::vector<std::string> command = {"XCLAIM", config_.jobs_stream, config_.group, config_.worker_name, "0"};
  std::set<std::string> ids;
  for (const Unwritten& write : unwritten_) {
    if (ids.insert(write.entry_id).second) command.push_back(write.entry_id);
  }
  command.push_back("JUSTID");
  try {
    redis_.Command(command);
  } catch (const RedisUnavailable&) {
    // Tried again at the next round.
  }
}

void JobLoop::Answer(const StreamEntry& entry, const std::string& job_id, int64_t deliveries,
                     const std::string& answer, const std::string& error) {
  Unwritten write{entry.id, kAnswerScript, {config_.results_stream, config_.jobs_stream},
                  {std::to_string(config_.results_maxlen), config_.group, entry.id,
                   "job", job_id, "entry", entry.id, "worker", config_.worker_name,
                   "status", error.empty() ? "ok" : "error", "tries", std::to_string(deliveries)}};
  if (!answer.empty()) {
    write.args.push_back("answer");
    write.args.push_back(answer);
  }
  if (!error.empty()) {
    write.args.push_back("error");
    write.args.push_back(error);
  }
  Write(std::move(write));
}

void JobLoop::DeadLetter(const Job& job, const std::string& job_id) {
  const StreamEntry& entry = job.entry;
  std::vector<std::string> letter = {"entry", entry.id, "worker", config_.worker_name, "tries",
                                     std::to_string(job.deliveries)};
  // The job's own fields go along, so that it can be looked at or sent again.
  for (const auto& [key, value] : entry.fields) {
    letter.push_back(key);
    letter.push_back(value);
  }
  if (entry.Find("id") == nullptr) {
    letter.push_back("id");
    letter.push_back(job_id);
  }
  const std::string error = "gave up after " + std::to_string(job.deliveries - 1) + " tries; the job is in " +
                            config_.dead_stream;
  Unwritten write{entry.id, kDeadLetterScript, {config_.dead_stream, config_.results_stream, config_.jobs_stream},
                  {std::to_string(config_.results_maxlen), config_.group, entry.id, std::to_string(letter.size())}};
  write.args.insert(write.args.end(), letter.begin(), letter.end());
  for (const std::string& field : {std::string("job"), job_id, std::string("entry"), entry.id, std::string("worker"),
                                   config_.worker_name, std::string("status"), std::string("error"),
                                   std::string("tries"), std::to_string(job.deliveries), std::string("error"),
                                   error}) {
    write.args.push_back(field);
  }
  Log("job " + Quoted(job_id) + " (" + entry.id + ") failed " + std::to_string(job.deliveries - 1) +
      " times: moved to " + config_.dead_stream);
  Write(std::move(write));
}

void JobLoop::Handle(const Job& job) {
  const StreamEntry& entry = job.entry;
  const std::string* id_field = entry.Find("id");
  const std::string job_id = id_field != nullptr && !id_field->empty() ? *id_field : entry.id;
  if (!job.refusal.empty()) {
    Log("job " + Quoted(job_id) + " (" + entry.id + ") refused: " + job.refusal);
    Answer(entry, job_id, job.deliveries, "", job.refusal);
    return;
  }
  if (job.deliveries > config_.max_tries) {
    DeadLetter(job, job_id);
    return;
  }
  const int64_t deliveries = job.deliveries;
  const std::string* country = entry.Find("country");
  const std::string* region = entry.Find("region");
  int top_n = 10;
  if (const std::string* text = entry.Find("topn"); text != nullptr && !text->empty()) {
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), top_n);
    if (error != std::errc() || end != text->data() + text->size() || top_n < 1 || top_n > 100) {
      Answer(entry, job_id, deliveries, "", "topn must be a whole number from 1 to 100, not '" + Quoted(*text) + "'");
      return;
    }
  }
  Picture picture;
  const std::string* bytes = &picture.bytes;
  if (const std::string* image = entry.Find("image"); image != nullptr) {
    bytes = image;  // within max_picture_bytes: the read script saw to it
  } else if (const std::string* path = entry.Find("path"); path != nullptr && !path->empty()) {
    const std::optional<std::string> admitted = roots_.Admit(*path);
    if (!admitted) {
      Answer(entry, job_id, deliveries, "", PathRefusal(roots_, *path));
      return;
    }
    picture = ReadPath(*admitted, config_.max_picture_bytes);
  } else {
    picture.error = "the job has neither an image nor a path";
  }
  if (!picture.error.empty()) {
    Answer(entry, job_id, deliveries, "", picture.error);
    return;
  }
  if (!picture.transient.empty()) {
    // Not acknowledged: claimed again after claim_idle_ms, here or elsewhere.
    Log("job " + Quoted(job_id) + " (" + entry.id + ") left for another try: " + picture.transient);
    return;
  }
  const std::string job_country = country != nullptr && !country->empty() ? *country : config_.country;
  engine_.Configure(job_country, top_n, region != nullptr ? *region : std::string());
  if (!engine_.loaded()) {
    Answer(entry, job_id, deliveries, "", "the engine has no data for country '" + Quoted(job_country) + "'");
    return;
  }
  const std::optional<std::string> answer = engine_.Encoded(*bytes);
  if (!answer) {
    Log("job " + Quoted(job_id) + " (" + entry.id + ") left for another try: the engine gave no answer");
    return;
  }
  const Sightings read = ReadSightings(*answer);
  if (!read.error.empty()) Log("job " + Quoted(job_id) + " (" + entry.id + "): " + read.error);
  Answer(entry, job_id, deliveries, *answer, read.error);
}

void JobLoop::Run(const std::atomic<bool>& stop) {
  if (!engine_.loaded()) {
    Log("the engine did not load with " + config_.EngineFiles() + " for country " + config_.country +
        ": no jobs taken");
    return;
  }
  ++counters_->job_threads;
  std::string reported;  // the trouble last logged, until the work goes on
  while (!stop) {
    try {
      if (!unwritten_.empty()) {
        // No new jobs while answers wait: they would only wait too.
        KeepHeldJobs();
        if (!WriteKept()) {
          SleepUnlessStopped(std::clamp<int64_t>(next_retry_ms_ - EpochMs(), 10, kLongestRetryMs), stop);
          continue;
        }
      }
      EnsureGroup();
      ForgetGoneConsumers();
      ClaimStale(stop);
      if (!unwritten_.empty()) continue;
      const std::vector<Job> jobs = Read(false);
      if (!reported.empty()) {
        Log("job stream reachable again");
        reported.clear();
      }
      // The whole batch is finished even when asked to stop: each job is short.
      HeldJobs held(&keeper_, jobs);
      for (const Job& job : jobs) {
        Handle(job);
        keeper_.Release(job.entry.id);
      }
      if (jobs.empty()) SleepUnlessStopped(config_.idle_poll_ms, stop);
    } catch (const RedisUnavailable& error) {
      if (reported != error.what()) Log(std::string("jobs: ") + error.what() + "; retrying");
      reported = error.what();
      group_ready_ = false;
      SleepUnlessStopped(500, stop);
    } catch (const std::exception& error) {
      if (reported != error.what()) Log(std::string("jobs: ") + error.what() + "; retrying");
      reported = error.what();
      SleepUnlessStopped(500, stop);
    }
  }
  if (!unwritten_.empty()) {
    next_retry_ms_ = 0;
    WriteKept();
    if (!unwritten_.empty()) {
      Log(std::to_string(unwritten_.size()) + " answers could not be written (" + refused_since_ +
          "); their jobs stay pending and will be claimed");
    }
  }
  --counters_->job_threads;
}

}  // namespace pelorin::service
