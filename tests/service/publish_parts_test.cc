// The pieces of passage publishing that need no server: topics from camera
// names, the settings' checks, the JSON event, the plate crop and the
// hand-over queue.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <rapidjson/document.h>

#include "service/passage_event.h"
#include "service/passage_publishers.h"
#include "service/passages.h"
#include "service/publish_mqtt.h"
#include "service/publish_queue.h"
#include "service/publish_webhook.h"

namespace pelorin::service {
namespace {

TEST(TopicLevel, NoCameraNameWidensOrSplitsATopic) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gate", "gate"},
      {"north-2.lane_1", "north-2.lane_1"},
      {"+", "%2B"},
      {"#", "%23"},
      {"a/b", "a%2Fb"},
      {"lane+1/#east", "lane%2B1%2F%23east"},
      {"50%", "50%25"},
      {"%2B", "%252B"},  // not taken for an encoded '+'
      {"two words", "two%20words"},
      {std::string("a\0b", 3), "a%00b"},
      {"Z\xC3\xBCrich", "Z%C3%BCrich"},
      {"\x7f", "%7F"},
      {"", "%"},
  };
  std::set<std::string> levels;
  for (const auto& [name, level] : cases) {
    EXPECT_EQ(TopicLevel(name), level) << name;
    levels.insert(TopicLevel(name));
  }
  EXPECT_EQ(levels.size(), cases.size()) << "two names share a topic";
  EXPECT_EQ(PassagePublishers::Topic("pelorin/cameras", "a/+"), "pelorin/cameras/a%2F%2B/passages");
}

TEST(TopicPrefix, RefusesWhatCannotStartATopic) {
  for (const std::string good : {"pelorin/cameras", "site-1", "a/b/c", "$share-free/x"}) {
    EXPECT_NO_THROW(CheckTopicPrefix(good)) << good;
  }
  for (const std::string& bad : std::vector<std::string>{"", "pelorin/+/x", "pelorin/#", "/pelorin", "pelorin/",
                                                         "a//b", std::string("a\0b", 3), "a\nb"}) {
    EXPECT_THROW(CheckTopicPrefix(bad), std::invalid_argument) << bad;
  }
}

TEST(MqttAddress, ParsesWhatTheOptionTakes) {
  struct Case {
    std::string url;
    std::string host;
    int port;
    std::string user;
    std::string password;
  };
  const std::vector<Case> good = {
      {"mqtt://broker", "broker", 1883, "", ""},
      {"mqtt://127.0.0.1:18830", "127.0.0.1", 18830, "", ""},
      {"mqtt://cam@broker:1", "broker", 1, "cam", ""},
      {"mqtt://cam:s3:cr@t@broker/", "broker", 1883, "cam", "s3:cr@t"},
      {"mqtt://[::1]:1884", "::1", 1884, "", ""},
  };
  for (const Case& c : good) {
    const MqttAddress address = MqttAddress::Parse(c.url);
    EXPECT_EQ(address.host, c.host) << c.url;
    EXPECT_EQ(address.port, c.port) << c.url;
    EXPECT_EQ(address.user, c.user) << c.url;
    EXPECT_EQ(address.password, c.password) << c.url;
    EXPECT_EQ(address.ToString().find(c.password.empty() ? "\x01" : c.password), std::string::npos)
        << "the password never shows";
  }
  for (const std::string bad : {"", "broker", "mqtts://broker", "http://broker", "mqtt://", "mqtt://:1883",
                                "mqtt://broker:", "mqtt://broker:0", "mqtt://broker:65536", "mqtt://broker:12x",
                                "mqtt://broker/topic", "mqtt://@broker", "mqtt://[::1", "mqtt://[::1]x",
                                "mqtt://bro ker"}) {
    EXPECT_THROW(MqttAddress::Parse(bad), std::invalid_argument) << bad;
  }
}

TEST(MqttAddress, PasswordNeverOnTheCommandLine) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"--mqtt", "mqtt://cam:secret@broker"}, true},
      {{"--mqtt=mqtt://cam:secret@broker:1883"}, true},
      {{"--mqtt", "mqtt://cam@broker:1883"}, false},
      {{"--mqtt", "mqtt://broker:1883"}, false},
      {{"--mqtt-prefix", "mqtt://cam:secret@broker"}, false},
      {{"--", "--mqtt", "mqtt://cam:secret@broker"}, false},
  };
  for (const auto& [args, refused] : cases) {
    std::vector<std::string> all = {"pelorin-worker"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    if (refused) {
      EXPECT_THROW(RefuseMqttPasswordOnCommandLine(static_cast<int>(argv.size()), argv.data()),
                   std::invalid_argument)
          << args.back();
    } else {
      EXPECT_NO_THROW(RefuseMqttPasswordOnCommandLine(static_cast<int>(argv.size()), argv.data())) << args.back();
    }
  }
}

TEST(WebhookTarget, SplitsOriginAndPath) {
  const std::vector<std::tuple<std::string, std::string, std::string>> good = {
      {"http://127.0.0.1:8080/hooks/plates?key=1", "http://127.0.0.1:8080", "/hooks/plates?key=1"},
      {"http://receiver", "http://receiver", "/"},
      {"https://receiver.example/in", "https://receiver.example", "/in"},
  };
  for (const auto& [url, origin, path] : good) {
    const WebhookTarget target = WebhookTarget::Parse(url);
    EXPECT_EQ(target.origin, origin) << url;
    EXPECT_EQ(target.path, path) << url;
  }
  for (const std::string bad : {"", "receiver/in", "ftp://receiver/in", "http://", "http:///in",
                                "http://user:pw@receiver/in", "http://receiver/a b", "http://receiver/\n"}) {
    EXPECT_THROW(WebhookTarget::Parse(bad), std::invalid_argument) << bad;
  }
}

TEST(Base64, KnownVectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xd8\x00", 3), "/9gA"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Base64(bytes), text);
}

Passage SamplePassage() {
  Passage passage;
  passage.plate = "AB\"12\\3";
  passage.confidence = 91.5;
  passage.region = "eu";
  passage.candidates = {{"AB\"12\\3", 91.5}, {"A8\"12\\3", 80.25}};
  passage.box = {10, 20, 130, 31};
  passage.first_seen_ms = 1700000000000;
  passage.last_seen_ms = 1700000001500;
  passage.best_frame_ms = 1700000000700;
  passage.frames = 12;
  return passage;
}

TEST(PassageJson, CarriesThePassageWithTheCropOnlyWhenAsked) {
  Passage passage = SamplePassage();
  for (const bool with_crop : {false, true}) {
    for (const std::string& crop : {std::string(), std::string("\xff\xd8jpeg", 6)}) {
      passage.crop_jpeg = crop;
      rapidjson::Document json;
      json.Parse(PassageJson("0123abcd", "lane/1", "w1", passage, with_crop).c_str());
      ASSERT_TRUE(json.IsObject());
      EXPECT_STREQ(json["id"].GetString(), "0123abcd");
      EXPECT_STREQ(json["camera"].GetString(), "lane/1");
      EXPECT_STREQ(json["worker"].GetString(), "w1");
      EXPECT_STREQ(json["plate"].GetString(), "AB\"12\\3");
      EXPECT_DOUBLE_EQ(json["confidence"].GetDouble(), 91.5);
      EXPECT_STREQ(json["region"].GetString(), "eu");
      ASSERT_EQ(json["candidates"].Size(), 2u);
      EXPECT_STREQ(json["candidates"][1]["plate"].GetString(), "A8\"12\\3");
      EXPECT_DOUBLE_EQ(json["candidates"][1]["confidence"].GetDouble(), 80.25);
      EXPECT_EQ(json["first_seen_ms"].GetInt64(), 1700000000000);
      EXPECT_EQ(json["last_seen_ms"].GetInt64(), 1700000001500);
      EXPECT_EQ(json["best_frame_ms"].GetInt64(), 1700000000700);
      EXPECT_EQ(json["frames"].GetInt(), 12);
      EXPECT_EQ(json["box"]["x"].GetInt(), 10);
      EXPECT_EQ(json["box"]["y"].GetInt(), 20);
      EXPECT_EQ(json["box"]["width"].GetInt(), 130);
      EXPECT_EQ(json["box"]["height"].GetInt(), 31);
      EXPECT_EQ(json["crop"].GetBool(), !crop.empty());
      if (with_crop && !crop.empty()) {
        EXPECT_STREQ(json["crop_jpeg"].GetString(), Base64(crop).c_str());
      } else {
        EXPECT_FALSE(json.HasMember("crop_jpeg"));
      }
    }
  }
}

// Camera and worker names are any bytes a Redis client wrote: the event is
// valid UTF-8 JSON whatever they hold, with U+FFFD for what is no UTF-8.
TEST(PassageJson, NamesThatAreNoUtf8StillGiveValidJson) {
  const struct {
    std::string name, expected;
  } cases[] = {
      {"gate\xff" "1", "gate\xef\xbf\xbd" "1"},
      {std::string("lane\0" "2", 6), std::string("lane\0" "2", 6)},
      {"\xc3\xa9tage \xe2\x82", "\xc3\xa9tage \xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    const std::string event = PassageJson("0123abcd", c.name, c.name, SamplePassage(), false);
    rapidjson::Document json;
    json.Parse<rapidjson::kParseValidateEncodingFlag>(event.c_str());
    ASSERT_FALSE(json.HasParseError()) << event;
    for (const char* key : {"camera", "worker"}) {
      EXPECT_EQ(std::string(json[key].GetString(), json[key].GetStringLength()), c.expected) << key;
    }
    EXPECT_STREQ(json["plate"].GetString(), "AB\"12\\3");
  }
}

TEST(PassageId, HexAndDistinct) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = NewPassageId();
    ASSERT_EQ(id.size(), 32u);
    ASSERT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 1000u);
}

// A frame with a plate-like pattern: dark characters on white at `box`.
cv::Mat FrameWithPlate(const Box& box, cv::Size size = {1920, 1080}) {
  cv::Mat frame(size, CV_8UC3);
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(255));  // noise compresses badly
  cv::rectangle(frame, cv::Rect(box.x, box.y, box.width, box.height), cv::Scalar::all(255), cv::FILLED);
  cv::putText(frame, "AB123CD", {box.x + 4, box.y + box.height - 6}, cv::FONT_HERSHEY_SIMPLEX,
              box.height / 40.0, cv::Scalar::all(0), 2);
  return frame;
}

TEST(CropJpeg, ThePlateWithAMarginWithinTheBound) {
  struct Case {
    Box box;
    size_t max_bytes;
    int width;   // of the decoded crop; 0: any
    int height;  // 0: any
  };
  const std::vector<Case> cases = {
      {{800, 500, 200, 50}, 1 << 20, 200 + 2 * 10, 50 + 2 * 10},   // a margin of a fifth of the height
      {{0, 0, 200, 50}, 1 << 20, 200 + 10, 50 + 10},               // clipped at the corner
      {{1800, 1050, 400, 100}, 1 << 20, 120 + 20, 30 + 20},        // clipped at the far edges
      {{100, 100, 1500, 400}, 1 << 20, 480, 0},                    // wide: scaled to 480 pixels
      {{100, 100, 1500, 400}, 4096, 0, 0},                         // made smaller until it fits
  };
  for (const Case& c : cases) {
    const cv::Mat frame = FrameWithPlate(c.box);
    const std::string jpeg = CropJpeg(frame, c.box, c.max_bytes);
    ASSERT_FALSE(jpeg.empty()) << c.box.x << "," << c.box.y;
    EXPECT_LE(jpeg.size(), c.max_bytes);
    const cv::Mat decoded = cv::imdecode(std::vector<uint8_t>(jpeg.begin(), jpeg.end()), cv::IMREAD_COLOR);
    ASSERT_FALSE(decoded.empty());
    if (c.width != 0) {
      EXPECT_EQ(decoded.cols, c.width) << c.box.x << "," << c.box.y;
    }
    if (c.height != 0) {
      EXPECT_EQ(decoded.rows, c.height) << c.box.x << "," << c.box.y;
    }
  }
  const cv::Mat frame = FrameWithPlate({10, 10, 100, 30}, {640, 480});
  EXPECT_EQ(CropJpeg(frame, {700, 500, 100, 30}, 1 << 20), "") << "outside the frame";
  EXPECT_EQ(CropJpeg(frame, {10, 10, 0, 30}, 1 << 20), "") << "an empty box";
  EXPECT_EQ(CropJpeg(frame, {10, 10, 100, 30}, 10), "") << "cannot fit in ten bytes";
  EXPECT_EQ(CropJpeg(cv::Mat(), {10, 10, 100, 30}, 1 << 20), "");
  EXPECT_EQ(CropJpeg(cv::Mat(480, 640, CV_8UC1), {10, 10, 100, 30}, 1 << 20), "") << "not BGR";
}

TEST(PassageTracker, KeepsTheCropOfTheSurestFrame) {
  PassageTracker tracker({.gap_ms = 500, .min_confidence = 80});
  const Box box{100, 300, 120, 30};
  int crops_made = 0;
  const auto crop_named = [&](const std::string& name) {
    return [&, name](const Box& b) {
      ++crops_made;
      EXPECT_EQ(b, box);
      return name;
    };
  };
  tracker.Update({PlateSighting{"AB123CD", 85, "eu", {{"AB123CD", 85}}, box}}, 1000);
  tracker.KeepCrops(1000, crop_named("first"));
  tracker.Update({PlateSighting{"AB123CD", 95, "eu", {{"AB123CD", 95}}, box}}, 1040);
  tracker.KeepCrops(1040, crop_named("surest"));
  tracker.Update({PlateSighting{"AB123CD", 90, "eu", {{"AB123CD", 90}}, box}}, 1080);
  tracker.KeepCrops(1080, crop_named("less sure"));
  tracker.Update({}, 1120);
  tracker.KeepCrops(1120, crop_named("not seen"));
  EXPECT_EQ(crops_made, 2) << "a crop only when the reading improves";
  const std::vector<Passage> ended = tracker.Flush();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].crop_jpeg, "surest");
}

TEST(PublishQueue, TheOldestGivesWayAndNothingBlocks) {
  PublishQueue<int> queue(2);
  EXPECT_EQ(queue.Push(1), std::nullopt);
  EXPECT_EQ(queue.Push(2), std::nullopt);
  EXPECT_EQ(queue.Push(3), 1) << "full: 1 gives way";
  EXPECT_FALSE(queue.PushFront(0)) << "no room to put one back";
  EXPECT_EQ(queue.Pop(std::chrono::milliseconds(0)), 2);
  EXPECT_TRUE(queue.PushFront(2));
  EXPECT_EQ(queue.size(), 2u);
  queue.Close();
  EXPECT_TRUE(queue.SleepUnlessClosed(std::chrono::hours(1))) << "a closed queue does not sleep";
  EXPECT_EQ(queue.Pop(std::chrono::hours(1)), 2) << "what is queued still comes out after the close";
  EXPECT_EQ(queue.TakeAll(), std::deque<int>{3});
  EXPECT_EQ(queue.Pop(std::chrono::hours(1)), std::nullopt) << "closed and empty: no wait";
}

}  // namespace
}  // namespace pelorin::service
