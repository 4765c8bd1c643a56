#include "model_conf.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <stdexcept>

namespace alpr {
namespace {

std::string Trim(const std::string& s) {
  const char* space = " \t\r\n";
  size_t begin = s.find_first_not_of(space);
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(space);
  return s.substr(begin, end - begin + 1);
}

}  // namespace

ModelConf ReadModelConf(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(path + ": cannot be opened");
  ModelConf values;
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) throw std::runtime_error(path + ": line without '=': " + line);
    values[Trim(line.substr(0, eq))] = Trim(line.substr(eq + 1));
  }
  return values;
}

int ReadConfInt(const ModelConf& conf, const std::string& key, int lo, int hi, const std::string& path) {
  auto it = conf.find(key);
  if (it == conf.end()) throw std::runtime_error(path + ": " + key + " is missing");
  const std::string& text = it->second;
  bool digits = !text.empty() && text.size() <= 6 &&
                std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  int value = digits ? std::stoi(text) : lo - 1;
  if (value < lo || value > hi) {
    throw std::runtime_error(path + ": " + key + " is not " + std::to_string(lo) + ".." + std::to_string(hi) +
                             ": " + text);
  }
  return value;
}

float ReadConfFloat(const ModelConf& conf, const std::string& key, float lo, float hi, const std::string& path) {
  auto it = conf.find(key);
  if (it == conf.end()) throw std::runtime_error(path + ": " + key + " is missing");
  const std::string& text = it->second;
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !(value >= lo && value <= hi)) {
    throw std::runtime_error(path + ": " + key + " is not a number in " + std::to_string(lo) + ".." +
                             std::to_string(hi) + ": " + text);
  }
  return value;
}

cv::dnn::Net LoadConfNetwork(const ModelConf& conf, const std::string& model_dir, const std::string& conf_path) {
  auto model = conf.find("model");
  if (model == conf.end() || model->second.empty()) throw std::runtime_error(conf_path + ": model is missing");
  const std::string model_path = model_dir + "/" + model->second;
  cv::dnn::Net net;
  try {
    net = cv::dnn::readNetFromONNX(model_path);
  } catch (const cv::Exception& e) {
    throw std::runtime_error(model_path + ": cannot be loaded as a network: " + e.what());
  }
  if (net.empty()) throw std::runtime_error(model_path + ": cannot be loaded as a network");
  return net;
}

}  // namespace alpr
