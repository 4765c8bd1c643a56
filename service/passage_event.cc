#include "service/passage_event.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "base/json_text.h"

namespace pelorin::service {

std::string NewPassageId() {
  thread_local std::mt19937_64 random(std::random_device{}());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int half = 0; half < 2; ++half) {
    uint64_t bits = random();
    for (int i = 0; i < 16; ++i, bits >>= 4) id.push_back(kHex[bits & 15]);
  }
  return id;
}

std::string PassageJson(const std::string& id, const std::string& camera, const std::string& worker,
                        const Passage& passage, bool with_crop_bytes) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  const auto text = [&](const char* key, std::string_view value) {
    writer.Key(key);
    // Names come from Redis as any bytes, which rapidjson's writer passes on
    // as they are: the one escaper writes what is no UTF-8 as U+FFFD.
    const std::string literal = JsonString(value);
    writer.RawValue(literal.data(), literal.size(), rapidjson::kStringType);
  };
  writer.StartObject();
  text("id", id);
  text("camera", camera);
  text("worker", worker);
  text("plate", passage.plate);
  writer.Key("confidence");
  writer.Double(passage.confidence);
  text("region", passage.region);
  writer.Key("candidates");
  WriteCandidates(writer, passage.candidates);
  writer.Key("first_seen_ms");
  writer.Int64(passage.first_seen_ms);
  writer.Key("last_seen_ms");
  writer.Int64(passage.last_seen_ms);
  writer.Key("best_frame_ms");
  writer.Int64(passage.best_frame_ms);
  writer.Key("frames");
  writer.Int(passage.frames);
  writer.Key("box");
  WriteBox(writer, passage.box);
  writer.Key("crop");
  writer.Bool(!passage.crop_jpeg.empty());
  if (with_crop_bytes && !passage.crop_jpeg.empty()) text("crop_jpeg", Base64(passage.crop_jpeg));
  writer.EndObject();
  return buffer.GetString();
}

std::string TopicLevel(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // An empty name as a lone '%', which no other name gives ('%' is %25).
  if (name.empty()) return "%";
  std::string level;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && c != '+' && c != '#' && c != '/' && c != '%') {
      level.push_back(c);
    } else {
      level += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return level;
}

void CheckTopicPrefix(std::string_view prefix) {
  if (prefix.empty()) throw std::invalid_argument("the MQTT topic prefix is empty");
  if (prefix.size() > 1024) throw std::invalid_argument("the MQTT topic prefix is longer than 1024 bytes");
  for (const char c : prefix) {
    if (c == '+' || c == '#') throw std::invalid_argument("the MQTT topic prefix holds a wildcard ('+' or '#')");
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw std::invalid_argument("the MQTT topic prefix holds a control character");
    }
  }
  if (prefix.front() == '/' || prefix.back() == '/' || prefix.find("//") != std::string_view::npos) {
    throw std::invalid_argument("the MQTT topic prefix has an empty level (a leading, trailing or double '/')");
  }
}

std::string CropJpeg(const cv::Mat& frame, const Box& box, size_t max_bytes) {
  if (frame.empty() || frame.type() != CV_8UC3 || box.width <= 0 || box.height <= 0 || max_bytes == 0) return {};
  // A margin of a fifth of the plate's height all round: the plate's edges
  // and a little of the car, as a person checking the reading wants it.
  const int margin = std::max(2, box.height / 5);
  const cv::Rect wanted(box.x - margin, box.y - margin, box.width + 2 * margin, box.height + 2 * margin);
  const cv::Rect inside = wanted & cv::Rect(0, 0, frame.cols, frame.rows);
  if (inside.area() <= 0) return {};
  cv::Mat crop = frame(inside);
  constexpr int kMaxWidth = 480;
  if (crop.cols > kMaxWidth) {
    cv::Mat smaller;
    cv::resize(crop, smaller, cv::Size(), double(kMaxWidth) / crop.cols, double(kMaxWidth) / crop.cols,
               cv::INTER_AREA);
    crop = smaller;
  }
  std::vector<uint8_t> bytes;
  for (int step = 0; step < 8; ++step) {
    const int quality = step % 2 == 0 ? 85 : 50;
    if (!cv::imencode(".jpg", crop, bytes, {cv::IMWRITE_JPEG_QUALITY, quality})) return {};
    if (bytes.size() <= max_bytes) return std::string(bytes.begin(), bytes.end());
    if (step % 2 == 1) {
      if (crop.cols < 16 || crop.rows < 8) break;
      cv::Mat smaller;
      cv::resize(crop, smaller, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
      crop = smaller;
    }
  }
  return {};
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], kDigits[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], '='};
  }
  return out;
}

}  // namespace pelorin::service
