#include "service/publish_mqtt.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "pelorin/file_reader.h"
#include "service/log.h"

namespace pelorin::service {
namespace {

// Handed to the client but not yet acknowledged: bounds what the client
// holds beyond our queue while the broker is slow or away.
constexpr int kMaxUnacknowledged = 200;

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

MqttAddress MqttAddress::Parse(std::string_view url) {
  constexpr std::string_view kScheme = "mqtt://";
  if (url.substr(0, kScheme.size()) != kScheme) {
    throw std::invalid_argument("an MQTT URL starts with mqtt:// (TLS is not supported)");
  }
  std::string_view rest = url.substr(kScheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find('/') != std::string_view::npos || rest.find('?') != std::string_view::npos) {
    throw std::invalid_argument("an MQTT URL is mqtt://[user[:password]@]host[:port], without a path");
  }
  MqttAddress address;
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    const std::string_view login = rest.substr(0, at);
    rest = rest.substr(at + 1);
    const size_t colon = login.find(':');
    address.user = std::string(login.substr(0, colon));
    if (colon != std::string_view::npos) address.password = std::string(login.substr(colon + 1));
    if (address.user.empty()) throw std::invalid_argument("the MQTT URL names an empty user");
  }
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) throw std::invalid_argument("the MQTT URL's host lacks its ']'");
    address.host = std::string(rest.substr(1, close - 1));
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') throw std::invalid_argument("the MQTT URL's host is followed by junk");
    if (!rest.empty()) port = rest.substr(1);
  } else {
    const size_t colon = rest.find(':');
    address.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port = rest.substr(colon + 1);
  }
  if (address.host.empty()) throw std::invalid_argument("the MQTT URL names no host");
  for (const char c : address.host) {
    if (static_cast<unsigned char>(c) <= 0x20) throw std::invalid_argument("the MQTT URL's host holds a space");
  }
  if (!port.empty() || (rest.find(':') != std::string_view::npos)) {
    int value = 0;
    if (port.empty() || port.size() > 5) throw std::invalid_argument("the MQTT URL's port is not a number");
    for (const char c : port) {
      if (c < '0' || c > '9') throw std::invalid_argument("the MQTT URL's port is not a number");
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) throw std::invalid_argument("the MQTT URL's port is not in 1..65535");
    address.port = value;
  }
  return address;
}

std::string MqttAddress::ToString() const {
  const bool v6 = host.find(':') != std::string::npos;
  return "mqtt://" + (user.empty() ? std::string() : user + "@") + (v6 ? "[" + host + "]" : host) + ":" +
         std::to_string(port);
}

MqttAddress ResolveMqttAddress(std::string_view url, const std::string& password_file) {
  MqttAddress address = MqttAddress::Parse(url);
  if (password_file.empty()) return address;
  std::string text;
  if (!ReadWholeFile(password_file, 64 * 1024, &text).ok()) {
    throw std::invalid_argument("cannot read the MQTT password file " + password_file);
  }
  std::string password = text.substr(0, text.find('\n'));
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) throw std::invalid_argument("the MQTT password file " + password_file + " is empty");
  if (address.user.empty()) throw std::invalid_argument("an MQTT password needs a user: mqtt://user@host");
  address.password = std::move(password);
  return address;
}

void RefuseMqttPasswordOnCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    const std::string url = arg == "--mqtt" && i + 1 < argc ? argv[i + 1]
                            : arg.rfind("--mqtt=", 0) == 0  ? arg.substr(7)
                                                            : std::string();
    if (url.empty()) continue;
    // Judged leniently: an unparsable URL is refused later with its reason.
    const size_t at = url.rfind('@');
    const std::string login = at == std::string::npos ? std::string() : url.substr(0, at);
    if (login.find(':', 7) != std::string::npos) {
      throw std::invalid_argument(
          "a password in --mqtt shows in the process list: put the URL in PELORIN_MQTT_URL or the password in a "
          "file named by --mqtt-password-file");
    }
  }
}

MqttPublisher::MqttPublisher(MqttAddress address, std::string client_id, size_t queue_size, MqttCounters* counters)
    : address_(std::move(address)), counters_(counters), queue_(queue_size) {
  InitLibrary();
  client_ = mosquitto_new(client_id.c_str(), true, this);
  if (client_ == nullptr) throw std::runtime_error("cannot make an MQTT client");
  mosquitto_connect_callback_set(client_, &MqttPublisher::OnConnect);
  mosquitto_disconnect_callback_set(client_, &MqttPublisher::OnDisconnect);
  mosquitto_publish_callback_set(client_, &MqttPublisher::OnPublish);
  if (!address_.user.empty()) {
    mosquitto_username_pw_set(client_, address_.user.c_str(),
                              address_.password.empty() ? nullptr : address_.password.c_str());
  }
  // From 1 s, doubling, to 30 s between tries while the broker is away.
  mosquitto_reconnect_delay_set(client_, 1, 30, true);
  started_ = Connect(true);
  sender_ = std::thread([this] { Send(); });
}

MqttPublisher::~MqttPublisher() { Stop(0); }

void MqttPublisher::OnConnect(mosquitto*, void* self, int rc) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  {
    std::lock_guard<std::mutex> lock(publisher->mutex_);
    publisher->connected_ = rc == 0;
  }
  publisher->changed_.notify_all();
  // Each state said once: a broker refusing the login is retried at every
  // backoff step, quietly.
  const int said = rc == 0 ? 0 : 1;
  if (publisher->last_said_ == said) return;
  publisher->last_said_ = said;
  if (rc == 0) {
    Log("MQTT broker " + publisher->address_.ToString() + " connected");
  } else {
    Log("MQTT broker " + publisher->address_.ToString() + " refused this worker: " + mosquitto_connack_string(rc));
  }
}

void MqttPublisher::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  bool was_connected = false;
  {
    std::lock_guard<std::mutex> lock(publisher->mutex_);
    was_connected = publisher->connected_;
    publisher->connected_ = false;
  }
  if (was_connected && rc != 0 && !publisher->closing_) {
    publisher->last_said_ = 2;
    Log("MQTT broker " + publisher->address_.ToString() + " lost; reconnecting");
  }
}

void MqttPublisher::OnPublish(mosquitto*, void* self, int) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  {
    std::lock_guard<std::mutex> lock(publisher->mutex_);
    if (publisher->unacknowledged_ > 0) --publisher->unacknowledged_;
  }
  ++publisher->counters_->published;
  publisher->changed_.notify_all();
}

void MqttPublisher::Offer(MqttMessage message) {
  if (queue_.Push(std::move(message))) ++counters_->dropped;
}

bool MqttPublisher::Connect(bool first) {
  const int rc = mosquitto_connect_async(client_, address_.host.c_str(), address_.port, 30);
  if (rc != MOSQ_ERR_SUCCESS) {
    if (first) {
      Log("MQTT broker " + address_.ToString() + " not reachable yet (" +
          (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno)) : std::string(mosquitto_strerror(rc))) +
          "); trying on");
    }
    return false;
  }
  if (const int started = mosquitto_loop_start(client_); started != MOSQ_ERR_SUCCESS) {
    Log(std::string("cannot start the MQTT client: ") + mosquitto_strerror(started));
    return false;
  }
  return true;
}

void MqttPublisher::Send() {
  bool said_failure = false;
  // The client reconnects by itself only once it has been connected; until
  // then it is tried here, with the same backoff.
  for (int64_t wait_ms = 1000; !started_; wait_ms = std::min<int64_t>(wait_ms * 2, 30000)) {
    if (queue_.SleepUnlessClosed(std::chrono::milliseconds(wait_ms))) return;
    started_ = Connect(false);
  }
  while (!closing_) {
    if (!queue_.WaitForItem(std::chrono::milliseconds(200))) continue;
    std::optional<MqttMessage> message;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(200),
                        [&] { return closing_ || (connected_ && unacknowledged_ < kMaxUnacknowledged); });
      if (closing_) return;
      if (!connected_ || unacknowledged_ >= kMaxUnacknowledged) continue;
      // Taken and counted as one unit, so that Stop never sees it in neither.
      message = queue_.Pop(std::chrono::milliseconds(0));
      if (!message) continue;
      ++unacknowledged_;
    }
    const int rc = mosquitto_publish(client_, nullptr, message->topic.c_str(),
                                     static_cast<int>(message->payload.size()), message->payload.data(), 1, false);
    if (rc != MOSQ_ERR_SUCCESS) {
      std::lock_guard<std::mutex> lock(mutex_);
      --unacknowledged_;
      if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) connected_ = false;
    }
    if (rc == MOSQ_ERR_SUCCESS) continue;
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) {
      // Not sent: it waits for the connection, unless the queue filled meanwhile.
      if (!queue_.PushFront(std::move(*message))) ++counters_->dropped;
      continue;
    }
    ++counters_->dropped;
    if (!said_failure) Log("MQTT message to " + Quoted(message->topic) + " refused: " + mosquitto_strerror(rc));
    said_failure = true;
  }
}

void MqttPublisher::Stop(int64_t grace_ms) {
  if (stopped_) return;
  stopped_ = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (unacknowledged_ == 0 && queue_.size() == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  closing_ = true;
  queue_.Close();
  changed_.notify_all();
  sender_.join();
  if (started_) {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
  }
  int64_t left = static_cast<int64_t>(queue_.TakeAll().size());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left += unacknowledged_;
    unacknowledged_ = 0;
  }
  counters_->dropped += left;
  if (left > 0) Log("MQTT: " + std::to_string(left) + " messages not delivered at the stop");
  mosquitto_destroy(client_);
  client_ = nullptr;
}

}  // namespace pelorin::service
