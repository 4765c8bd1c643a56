// pelorin-submit: sends every picture of a folder to the job stream and
// prints the answers in the folder's order, one JSON line per picture.
// Answers come at least once; later copies of a job's answer are dropped.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "log.h"
#include "options.h"
#include "redis_client.h"

namespace {

using namespace pelorin::service;

struct SubmitConfig {
  std::string redis_url = "redis://127.0.0.1:6379";
  std::string jobs_stream = "pelorin:jobs";
  std::string results_stream = "pelorin:results";
  std::string country;
  std::string region;
  int64_t top_n = 10;
  bool send_bytes = false;
  int64_t timeout_s = 600;
};

bool IsPicture(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  return extension == ".jpg" || extension == ".jpeg" || extension == ".png" || extension == ".bmp";
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Ids of stream entries compare as two numbers.
bool IdAfter(const std::string& a, const std::string& b) {
  auto split = [](const std::string& id) {
    const size_t dash = id.find('-');
    return std::pair<unsigned long long, unsigned long long>(
        std::strtoull(id.c_str(), nullptr, 10), dash == std::string::npos ? 0 : std::strtoull(id.c_str() + dash + 1, nullptr, 10));
  };
  return split(a) > split(b);
}

// Unique among clients: the host, the process and the moment.
std::string DefaultBatchName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return std::string(host) + "-" + std::to_string(getpid()) + "-" + std::to_string(EpochMs());
}

struct Outcome {
  std::string worker;
  std::string status;
  std::string answer;
  std::string error;
};

std::string Line(const std::string& file, const std::string& job, const Outcome* outcome) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("file");
  writer.String(file.c_str());
  writer.Key("job");
  writer.String(job.c_str());
  if (outcome == nullptr) {
    writer.Key("error");
    writer.String("no answer in time");
  } else {
    writer.Key("worker");
    writer.String(outcome->worker.c_str());
    if (!outcome->answer.empty()) {
      writer.Key("answer");
      // The engine's answer goes out as it came, as a JSON value.
      writer.RawValue(outcome->answer.c_str(), outcome->answer.size(), rapidjson::kObjectType);
    }
    if (!outcome->error.empty()) {
      writer.Key("error");
      writer.String(outcome->error.c_str());
    }
  }
  writer.EndObject();
  return buffer.GetString();
}

}  // namespace

int main(int argc, char** argv) {
  SubmitConfig config;
  OptionTable table;
  table.Text("redis", "PELORIN_REDIS_URL", "Redis of the workers", &config.redis_url);
  table.Text("jobs-stream", "PELORIN_JOBS_STREAM", "stream of photo jobs", &config.jobs_stream);
  table.Text("results-stream", "PELORIN_RESULTS_STREAM", "stream of answers", &config.results_stream);
  table.Text("country", "PELORIN_COUNTRY", "country of the plates (default: the workers')", &config.country);
  table.Text("region", "PELORIN_REGION", "region whose plate layouts come first", &config.region);
  table.Number("topn", "PELORIN_TOPN", "candidates per plate", &config.top_n, 1, 100);
  table.Switch("bytes", "PELORIN_SUBMIT_BYTES", "send the pictures' bytes rather than their paths", &config.send_bytes);
  table.Number("timeout-s", "PELORIN_SUBMIT_TIMEOUT_S", "give up waiting for answers after this", &config.timeout_s, 1,
               86400);
  bool help = false;
  std::vector<std::string> folders;
  try {
    folders = table.Parse(std::vector<std::string>(argv + 1, argv + argc),
                          [](const char* name) { return std::getenv(name); }, &help);
    if (help) {
      std::cout << "Usage: pelorin-submit [options] FOLDER\n"
                   "Sends the pictures of FOLDER (jpg, png, bmp; by name) as jobs to the workers and prints\n"
                   "one JSON line per picture, in that order: file, job, worker, and the engine's answer\n"
                   "or an error. Paths are sent absolute: the workers must see the same files,\n"
                   "unless --bytes is given. Exit status 1 when an answer did not come in time.\n\n"
                << table.Help();
      return 0;
    }
    if (folders.size() != 1) throw std::invalid_argument("give exactly one folder (see --help)");
  } catch (const std::exception& error) {
    std::cerr << "pelorin-submit: " << error.what() << "\n";
    return 2;
  }
  SetLogName("pelorin-submit");
  try {
    std::vector<std::filesystem::path> pictures;
    for (const auto& item : std::filesystem::directory_iterator(folders.front())) {
      if (item.is_regular_file() && IsPicture(item.path())) pictures.push_back(std::filesystem::absolute(item.path()));
    }
    std::sort(pictures.begin(), pictures.end());
    RedisClient redis(RedisAddress::Parse(config.redis_url), 5000);
    // Answers are read from here on: the stream's end before the first job.
    Reply last = redis.Checked({"XREVRANGE", config.results_stream, "+", "-", "COUNT", "1"});
    std::string cursor = "0-0";
    if (const redisReply* entry = Element(last.get(), 0)) cursor = Text(Element(entry, 0));

    const std::string batch = DefaultBatchName();
    std::vector<std::string> job_ids;
    std::map<std::string, size_t> index_of;
    for (size_t i = 0; i < pictures.size(); ++i) {
      const std::string job_id = batch + ":" + std::to_string(i);
      std::vector<std::string> command = {"XADD", config.jobs_stream, "*", "id", job_id, "topn",
                                          std::to_string(config.top_n)};
      if (config.send_bytes) {
        command.insert(command.end(), {"image", ReadFile(pictures[i])});
      } else {
        command.insert(command.end(), {"path", pictures[i].string()});
      }
      if (!config.country.empty()) command.insert(command.end(), {"country", config.country});
      if (!config.region.empty()) command.insert(command.end(), {"region", config.region});
      Reply added = redis.Command(command);
      if (IsError(added.get())) throw std::runtime_error("XADD " + config.jobs_stream + ": " + ErrorText(added.get()));
      job_ids.push_back(job_id);
      index_of[job_id] = i;
    }
    Log("submitted " + std::to_string(pictures.size()) + " pictures as batch " + batch);

    std::vector<std::optional<Outcome>> outcomes(pictures.size());
    size_t answered = 0;
    size_t duplicates = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(config.timeout_s);
    while (answered < pictures.size() && std::chrono::steady_clock::now() < deadline) {
      try {
        Reply reply = redis.Command({"XREAD", "COUNT", "1000", "BLOCK", "1000", "STREAMS", config.results_stream, cursor});
        const redisReply* stream = Element(reply.get(), 0);
        for (const StreamEntry& entry : ParseEntries(Element(stream, 1))) {
          if (IdAfter(entry.id, cursor)) cursor = entry.id;
          const std::string* job = entry.Find("job");
          if (job == nullptr) continue;
          const auto it = index_of.find(*job);
          if (it == index_of.end()) continue;
          if (outcomes[it->second]) {
            ++duplicates;
            continue;
          }
          Outcome outcome;
          if (const std::string* value = entry.Find("worker")) outcome.worker = *value;
          if (const std::string* value = entry.Find("status")) outcome.status = *value;
          if (const std::string* value = entry.Find("answer")) outcome.answer = *value;
          if (const std::string* value = entry.Find("error")) outcome.error = *value;
          outcomes[it->second] = std::move(outcome);
          ++answered;
        }
      } catch (const RedisUnavailable& error) {
        Log(std::string(error.what()) + "; retrying");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
      }
    }
    size_t errors = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
      const Outcome* outcome = outcomes[i] ? &*outcomes[i] : nullptr;
      if (outcome != nullptr && !outcome->error.empty()) ++errors;
      std::cout << Line(pictures[i].string(), job_ids[i], outcome) << "\n";
    }
    std::cout.flush();
    Log(std::to_string(answered) + " of " + std::to_string(pictures.size()) + " answered, " + std::to_string(errors) +
        " with an error, " + std::to_string(duplicates) + " repeated answers dropped");
    return answered == pictures.size() ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "pelorin-submit: " << error.what() << "\n";
    return 1;
  }
}
