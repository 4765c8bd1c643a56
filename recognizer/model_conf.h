// The small `key = value` files that describe a shipped network (which file,
// what input it takes). Shared by the plate reader and the plate finder.
#ifndef PELORIN_RECOGNIZER_MODEL_CONF_H_
#define PELORIN_RECOGNIZER_MODEL_CONF_H_

#include <string>

#include <opencv2/dnn.hpp>

#include "recognizer/config.h"

namespace pelorin::recognizer {

using ModelConf = Settings;

// Read by the one `key = value` reader (base/settings.h). Throws
// std::runtime_error naming the file when it cannot be read or a line is
// not `key = value`.
ModelConf ReadModelConf(const std::string& path);

// A whole number lo..hi under key; throws naming the file and key otherwise.
int ReadConfInt(const ModelConf& conf, const std::string& key, int lo, int hi, const std::string& path);

// A decimal number lo..hi under key, read the same in every locale; throws
// naming the file and key otherwise.
float ReadConfFloat(const ModelConf& conf, const std::string& key, float lo, float hi, const std::string& path);

// The ONNX network that conf's "model" key names, beside the conf file.
// Throws naming the file when the key is missing or the file does not load.
cv::dnn::Net LoadConfNetwork(const ModelConf& conf, const std::string& model_dir, const std::string& conf_path);

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_MODEL_CONF_H_
