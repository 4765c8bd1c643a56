#include "service/worker_config.h"

namespace pelorin::service {

void AddWorkerOptions(OptionTable* t, WorkerConfig* c) {
  t->Text("redis", "PELORIN_REDIS_URL",
          "Redis to work with, redis://[user@]host[:port][/db]; a password only through the variable "
          "(redis://[user]:password@host...) or --redis-password-file, never on the command line",
          &c->redis_url);
  t->Text("redis-password-file", "PELORIN_REDIS_PASSWORD_FILE",
          "file whose first line is the Redis password (of the URL's user, or the default user)",
          &c->redis_password_file);
  t->Text("worker-name", "PELORIN_WORKER_NAME", "this worker's consumer name; unique per worker",
          &c->worker_name, "the host name, '-', the process id");
  t->Text("group", "PELORIN_GROUP", "consumer group on the job stream", &c->group);
  t->Text("jobs-stream", "PELORIN_JOBS_STREAM", "stream of photo jobs", &c->jobs_stream);
  t->Text("results-stream", "PELORIN_RESULTS_STREAM", "stream of answers to photo jobs", &c->results_stream);
  t->Text("dead-stream", "PELORIN_DEAD_STREAM", "dead-letter stream of jobs that failed max-tries times",
          &c->dead_stream);
  t->Text("events-stream", "PELORIN_EVENTS_STREAM", "stream of plate passages seen by cameras", &c->events_stream);
  t->Text("cameras-key", "PELORIN_CAMERAS_KEY", "hash of cameras: name -> URL (rtsp://, http://, file path)",
          &c->cameras_key);
  t->Text("key-prefix", "PELORIN_KEY_PREFIX", "prefix of lease, camera status, camera settings (<prefix>camera:NAME:settings: once, roi, mask) and "
          "metrics keys", &c->key_prefix);
  t->Number("job-threads", "PELORIN_JOB_THREADS", "threads taking photo jobs, one engine each (0: no jobs)",
            &c->job_threads, 0, 64);
  t->Number("batch", "PELORIN_BATCH", "jobs a thread reads at once", &c->batch, 1, 1000);
  t->Number("capacity", "PELORIN_CAPACITY", "cameras this worker reads at once, one engine each (0: no cameras)",
            &c->capacity, 0, 1000);
  t->Number("lease-ms", "PELORIN_LEASE_MS", "camera lease; renewed every third of it", &c->lease_ms, 300, 3600000);
  t->Number("claim-idle-ms", "PELORIN_CLAIM_IDLE_MS",
            "a job pending this long at another worker is claimed: how long a dead worker's jobs wait. A live "
            "worker renews its claim on the jobs it holds every third of this, however long one takes, so a "
            "short time takes nothing from a busy worker",
            &c->claim_idle_ms, 100, 86400000);
  t->Number("forget-consumer-ms", "PELORIN_FORGET_CONSUMER_MS",
            "a consumer of the group idle this long and holding no job (a worker gone) is deleted from it",
            &c->forget_consumer_ms, 1000, int64_t{30} * 86400000);
  t->Number("max-tries", "PELORIN_MAX_TRIES", "deliveries of a job before it goes to the dead-letter stream",
            &c->max_tries, 1, 1000);
  t->Number("metrics-interval-ms", "PELORIN_METRICS_INTERVAL_MS", "how often the worker's figures go to Redis",
            &c->metrics_interval_ms, 100, 3600000);
  t->Number("passage-gap-ms", "PELORIN_PASSAGE_GAP_MS", "a plate unseen this long has passed the camera",
            &c->passage_gap_ms, 50, 600000);
  t->Number("min-confidence", "PELORIN_MIN_CONFIDENCE", "passages whose best reading is less sure are not published",
            &c->min_confidence, 0, 100);
  t->Number("results-maxlen", "PELORIN_RESULTS_MAXLEN", "results and events streams are trimmed to about this",
            &c->results_maxlen, 1000, int64_t{1} << 40);
  t->Number("max-picture-bytes", "PELORIN_MAX_PICTURE_BYTES",
            "larger pictures are refused, sent as bytes or by path; a job thread holds up to about twice this",
            &c->max_picture_bytes, 1024, int64_t{1} << 32);
  t->Number("max-field-bytes", "PELORIN_MAX_FIELD_BYTES",
            "a job whose other fields (id, path, country...) are larger is refused; so is a camera's name or URL",
            &c->max_field_bytes, 64, 1 << 20);
  t->List("allow-root", "PELORIN_ALLOW_ROOTS",
          "folder whose files jobs (path) and cameras (a path or file://) may name, symbolic links resolved; "
          "repeat the flag or separate with ':'; none: jobs carry their bytes",
          &c->allow_roots, ':');
  t->Number("idle-poll-ms", "PELORIN_IDLE_POLL_MS", "an idle job thread looks for new jobs this often",
            &c->idle_poll_ms, 5, 10000);
  t->Number("camera-retry-ms", "PELORIN_CAMERA_RETRY_MS",
            "a camera that would not open is tried again here after this, or a lease if longer", &c->camera_retry_ms,
            100, 3600000);
  t->Number("stop-grace-ms", "PELORIN_STOP_GRACE_MS",
            "on SIGTERM, a camera still opening after this is given up and the worker exits", &c->stop_grace_ms,
            100, 600000);
  t->Text("country", "PELORIN_COUNTRY", "country of jobs that name none, and of cameras unless --camera-country",
          &c->country);
  t->Text("camera-country", "PELORIN_CAMERA_COUNTRY", "country of the plates the cameras see", &c->camera_country,
          "as --country");
  t->Text("config", "PELORIN_ENGINE_CONFIG", "the engine's configuration file", &c->config_file,
          "the engine's installed one");
  t->Text("runtime-data", "PELORIN_RUNTIME_DATA", "the engine's data folder", &c->runtime_dir,
          "the engine's installed one");
  t->Number("opencv-threads", "PELORIN_OPENCV_THREADS",
            "threads one OpenCV call may use in this process (0: as many as cores); throughput comes from "
            "job threads, cameras and workers, each busy on a core of its own",
            &c->opencv_threads, 0, 256);
  t->Text("mqtt", "PELORIN_MQTT_URL",
          "MQTT broker that also gets each passage, mqtt://[user@]host[:port]; a password only "
          "through the variable (mqtt://user:password@host...) or --mqtt-password-file",
          &c->mqtt_url);
  t->Text("mqtt-password-file", "PELORIN_MQTT_PASSWORD_FILE", "file whose first line is the MQTT user's password",
          &c->mqtt_password_file);
  t->Text("mqtt-prefix", "PELORIN_MQTT_PREFIX",
          "passages go to <prefix>/<camera>/passages at QoS 1 ('+', '#', '/', '%' and other bytes of a camera "
          "name are written %XX)",
          &c->mqtt_prefix);
  t->Number("mqtt-queue", "PELORIN_MQTT_QUEUE",
            "messages kept while the broker is away; beyond, the oldest are dropped and counted", &c->mqtt_queue, 1,
            1000000);
  t->Switch("mqtt-crops", "PELORIN_MQTT_CROPS",
            "also send the best frame's plate as JPEG to <prefix>/<camera>/passages/crop/<passage id>",
            &c->mqtt_crops);
  t->Text("webhook", "PELORIN_WEBHOOK_URL",
          "URL that also gets each passage as a JSON POST, http:// or https://", &c->webhook_url);
  t->Number("webhook-tries", "PELORIN_WEBHOOK_TRIES", "posts of one passage before it is counted as missed",
            &c->webhook_tries, 1, 20);
  t->Number("webhook-retry-ms", "PELORIN_WEBHOOK_RETRY_MS", "wait before the second post; doubled after each",
            &c->webhook_retry_ms, 10, 60000);
  t->Number("webhook-timeout-ms", "PELORIN_WEBHOOK_TIMEOUT_MS", "a post that takes longer to connect or answer fails",
            &c->webhook_timeout_ms, 100, 120000);
  t->Number("webhook-queue", "PELORIN_WEBHOOK_QUEUE",
            "passages kept while the receiver lags; beyond, the oldest are missed and counted", &c->webhook_queue, 1,
            1000000);
  t->Switch("webhook-crops", "PELORIN_WEBHOOK_CROPS", "put the best frame's plate in the POST as base64 JPEG (crop_jpeg)",
            &c->webhook_crops);
  t->Switch("events-crops", "PELORIN_EVENTS_CROPS",
            "add the passage's id and its plate's JPEG (crop_jpeg) to each entry of the events stream",
            &c->events_crops);
  t->Number("crop-max-bytes", "PELORIN_CROP_MAX_BYTES",
            "a plate's JPEG is made smaller until it fits in this, or left out", &c->crop_max_bytes, 1024, 1 << 20);
  t->Text("engine", "PELORIN_ENGINE", "engine library", &c->engine_library, "libopenalpr.so beside this program");
}

}  // namespace pelorin::service
