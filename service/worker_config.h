// What one worker process is told: where Redis is, the names of its streams
// and keys, how much work it takes on, and its times.
#ifndef PELORIN_SERVICE_WORKER_CONFIG_H_
#define PELORIN_SERVICE_WORKER_CONFIG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/options.h"
#include "service/passages.h"
#include "service/publish_mqtt.h"
#include "service/redis_client.h"

namespace pelorin::service {

struct WorkerConfig {
  std::string redis_url = "redis://127.0.0.1:6379";
  std::string redis_password_file;  // its first line is the password
  RedisAddress redis;               // the two above, resolved once at the start
  std::string worker_name;  // default: host name and process id
  std::string group = "pelorin";
  std::string jobs_stream = "pelorin:jobs";
  std::string results_stream = "pelorin:results";
  std::string dead_stream = "pelorin:dead";
  std::string events_stream = "pelorin:events";
  std::string cameras_key = "pelorin:cameras";
  std::string key_prefix = "pelorin:";  // leases, camera status, metrics
  int64_t job_threads = 1;
  int64_t batch = 4;                    // jobs read at once per thread
  int64_t capacity = 2;                 // cameras read at once
  int64_t lease_ms = 10000;
  // A live worker renews the claim on the jobs it holds every third of
  // this, so only a dead worker's jobs ever reach it.
  int64_t claim_idle_ms = 5000;
  int64_t forget_consumer_ms = 3600000;  // an idle consumer holding no job leaves the group
  int64_t max_tries = 3;
  int64_t metrics_interval_ms = 5000;
  int64_t passage_gap_ms = 1500;        // a plate unseen this long has passed
  // Passages below this are not published.
  int64_t min_confidence = static_cast<int64_t>(PassageOptions{}.min_confidence);
  int64_t results_maxlen = 1000000;     // results and events streams trimmed near this
  int64_t max_picture_bytes = 64 << 20;  // a job's image, or the file its path names
  int64_t max_field_bytes = 4096;        // every other field of a job, and a camera's name and URL
  // Folders whose files jobs and cameras may name; none: jobs carry bytes
  // and cameras are network streams.
  std::vector<std::string> allow_roots;
  int64_t idle_poll_ms = 100;            // an idle job thread looks for jobs this often
  int64_t camera_retry_ms = 5000;        // a camera that would not open waits this long (or a lease)
  int64_t stop_grace_ms = 2000;          // a camera still opening after a stop is left behind
  std::string country = "us";
  std::string camera_country;  // empty: country
  std::string config_file;  // empty: the engine's installed one
  std::string runtime_dir;  // empty: the engine's installed one
  std::string engine_library;           // default: libopenalpr.so beside the program
  int64_t opencv_threads = 1;           // per OpenCV call; 0: OpenCV's own choice
  // Passages also to MQTT and a webhook (passage_publishers.h); off when empty.
  std::string mqtt_url;            // mqtt://[user@]host[:port]; a password only through the variable
  std::string mqtt_password_file;  // its first line is the password
  MqttAddress mqtt;                // the two above, resolved once at the start
  std::string mqtt_prefix = "pelorin/cameras";
  int64_t mqtt_queue = 1000;       // messages waiting for the broker
  bool mqtt_crops = false;
  std::string webhook_url;
  int64_t webhook_tries = 4;
  int64_t webhook_retry_ms = 250;  // the first wait; doubled after each failure
  int64_t webhook_timeout_ms = 5000;
  int64_t webhook_queue = 1000;
  bool webhook_crops = false;
  bool events_crops = false;       // the events stream as it always was unless asked
  int64_t crop_max_bytes = 32768;

  const std::string& CameraCountry() const { return camera_country.empty() ? country : camera_country; }
  // Keys derived from key_prefix.
  std::string LeaseKey(const std::string& camera) const { return key_prefix + "camera:" + camera + ":lease"; }
  std::string CameraStatusKey(const std::string& camera) const {
    return key_prefix + "camera:" + camera + ":status";
  }
  std::string CameraSettingsKey(const std::string& camera) const {
    return key_prefix + "camera:" + camera + ":settings";
  }
  std::string MetricsKey() const { return key_prefix + "metrics:" + worker_name; }
  // The engine's files as a log line names them.
  std::string EngineFiles() const {
    return (config_file.empty() ? std::string("the installed configuration") : config_file) + " and " +
           (runtime_dir.empty() ? std::string("the installed data") : runtime_dir);
  }
};

// Binds every field of *config to a flag and a PELORIN_* variable.
void AddWorkerOptions(OptionTable* table, WorkerConfig* config);

}  // namespace pelorin::service

#endif  // PELORIN_SERVICE_WORKER_CONFIG_H_
