#include "recognizer/model_conf.h"

#include <optional>
#include <stdexcept>
#include <vector>

namespace pelorin::recognizer {

ModelConf ReadModelConf(const std::string& path) {
  std::vector<int> malformed;
  std::optional<Settings> values = ReadSettingsFile(path, &malformed);
  if (!values) throw std::runtime_error(path + ": cannot be opened");
  if (!malformed.empty()) {
    throw std::runtime_error(path + ": line " + std::to_string(malformed.front()) + " is not key = value");
  }
  return std::move(*values);
}

int ReadConfInt(const ModelConf& conf, const std::string& key, int lo, int hi, const std::string& path) {
  auto it = conf.find(key);
  if (it == conf.end()) throw std::runtime_error(path + ": " + key + " is missing");
  const std::optional<int> value = ParseIntValue(it->second);
  if (!value || *value < lo || *value > hi) {
    throw std::runtime_error(path + ": " + key + " is not " + std::to_string(lo) + ".." + std::to_string(hi) +
                             ": " + it->second);
  }
  return *value;
}

float ReadConfFloat(const ModelConf& conf, const std::string& key, float lo, float hi, const std::string& path) {
  auto it = conf.find(key);
  if (it == conf.end()) throw std::runtime_error(path + ": " + key + " is missing");
  const std::optional<double> value = ParseDoubleValue(it->second);
  if (!value || !(*value >= lo && *value <= hi)) {
    throw std::runtime_error(path + ": " + key + " is not a number in " + std::to_string(lo) + ".." +
                             std::to_string(hi) + ": " + it->second);
  }
  return static_cast<float>(*value);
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

}  // namespace pelorin::recognizer
