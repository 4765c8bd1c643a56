// What the window tests share: an application object without a display, and
// frames and answers made to order.
#ifndef PELORIN_TESTS_VIDEO_WINDOW_WINDOW_TEST_SUPPORT_H_
#define PELORIN_TESTS_VIDEO_WINDOW_WINDOW_TEST_SUPPORT_H_

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QByteArray>

using namespace pelorin::window;

// One application object for the whole test program, on the offscreen
// platform unless the environment names another. It is never destroyed: at
// exit Qt's own statics may already be gone.
inline QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "Pelorin";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

struct PlateAnswer {
  std::string text;
  double confidence;
  int x0, y0, x1, y1, x2, y2, x3, y3;
};

// A JSON number, with a full stop whatever the locale.
inline std::string Num(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// An engine answer holding the given plates.
inline std::string Answer(double processing_time_ms, const std::vector<PlateAnswer>& plates) {
  std::string json = R"({"data_type":"alpr_results","processing_time_ms":)" + Num(processing_time_ms) +
                     R"(,"results":[)";
  for (size_t i = 0; i < plates.size(); ++i) {
    const PlateAnswer& p = plates[i];
    if (i != 0) json += ',';
    json += R"({"plate":")" + p.text + R"(","confidence":)" + Num(p.confidence) +
            R"(,"matches_template":0,"plate_index":)" + std::to_string(i) +
            R"(,"region":"","region_confidence":0,"processing_time_ms":1,"coordinates":[)" +
            R"({"x":)" + std::to_string(p.x0) + R"(,"y":)" + std::to_string(p.y0) + "}," +
            R"({"x":)" + std::to_string(p.x1) + R"(,"y":)" + std::to_string(p.y1) + "}," +
            R"({"x":)" + std::to_string(p.x2) + R"(,"y":)" + std::to_string(p.y2) + "}," +
            R"({"x":)" + std::to_string(p.x3) + R"(,"y":)" + std::to_string(p.y3) + "}" +
            R"(],"candidates":[]})";
  }
  return json + "]}";
}

#endif  // PELORIN_TESTS_VIDEO_WINDOW_WINDOW_TEST_SUPPORT_H_
