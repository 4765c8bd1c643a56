// Reads one straightened line of plate characters with Tesseract's LSTM
// engine, keeping for each character the alternatives and their weights.
#ifndef PELORIN_RECOGNIZER_READ_TESSERACT_READER_H_
#define PELORIN_RECOGNIZER_READ_TESSERACT_READER_H_

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "recognizer/plate_types.h"

namespace tesseract {
class TessBaseAPI;
}

namespace pelorin::recognizer {

class TesseractReader {
 public:
  // Throws std::runtime_error when the language data cannot be loaded.
  // single_thread: keep Tesseract from starting threads (see the .cc).
  TesseractReader(const std::string& tessdata_dir, bool single_thread);
  ~TesseractReader();
  TesseractReader(const TesseractReader&) = delete;
  TesseractReader& operator=(const TesseractReader&) = delete;

  // line: CV_8UC1, dark characters on a light ground, one row of text.
  std::vector<PositionChoices> Read(const cv::Mat& line);

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
  void* openmp_ = nullptr;  // dlopen handle of the OpenMP runtime, if loaded
  void (*set_max_active_levels_)(int) = nullptr;
  bool single_thread_ = true;
};

}  // namespace pelorin::recognizer

#endif  // PELORIN_RECOGNIZER_READ_TESSERACT_READER_H_
