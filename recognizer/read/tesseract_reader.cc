#include "recognizer/read/tesseract_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <dlfcn.h>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>


namespace pelorin::recognizer {
namespace {

constexpr float kCostScale = 10.0f;

}  // namespace

TesseractReader::TesseractReader(const std::string& tessdata_dir, bool single_thread)
    : api_(std::make_unique<tesseract::TessBaseAPI>()), single_thread_(single_thread) {
  std::vector<std::string> names = {"load_system_dawg", "load_freq_dawg", "load_punc_dawg",
                                    "load_number_dawg", "load_unambig_dawg", "load_bigram_dawg"};
  std::vector<std::string> values(names.size(), "0");
  // Set before Init, which reports a missing language file by printing.
  api_->SetVariable("debug_file", "/dev/null");
  if (api_->Init(tessdata_dir.c_str(), "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values,
                 false) != 0) {
    throw std::runtime_error("cannot load the OCR language data from " + tessdata_dir);
  }
  api_->SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  api_->SetVariable("tessedit_char_whitelist", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  api_->SetVariable("lstm_choice_mode", "2");
  // Tesseract's LSTM starts an OpenMP team per line with a fixed thread
  // count, which costs five times more than it saves on lines this short;
  // only the nesting limit overrides that count. It is process-wide in
  // libgomp, so this is applied only when single_thread is asked for
  // (our programs use OpenMP nowhere else). libgomp is already loaded when
  // Tesseract uses it.
  openmp_ = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (openmp_ != nullptr) {
    set_max_active_levels_ = reinterpret_cast<void (*)(int)>(dlsym(openmp_, "omp_set_max_active_levels"));
  }
}

TesseractReader::~TesseractReader() {
  if (api_) api_->End();
  if (openmp_ != nullptr) dlclose(openmp_);
}

std::vector<PositionChoices> TesseractReader::Read(const cv::Mat& line) {
  std::vector<PositionChoices> positions;
  if (line.empty() || line.type() != CV_8UC1) return positions;
  if (single_thread_ && set_max_active_levels_ != nullptr) set_max_active_levels_(0);
  cv::Mat contiguous = line.isContinuous() ? line : line.clone();
  api_->SetImage(contiguous.data, contiguous.cols, contiguous.rows, 1, static_cast<int>(contiguous.step));
  if (api_->Recognize(nullptr) != 0) return positions;
  std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
  if (!it) return positions;
  do {
    // Points into the iterator's word; not ours to free.
    const auto* choices = it->GetBestLSTMSymbolChoices();
    if (!choices) continue;
    for (const auto& symbol : *choices) {
      PositionChoices position;
      for (const auto& [text, weight] : symbol) {
        if (text == nullptr || std::strlen(text) != 1) continue;
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        if (!std::isalnum(static_cast<unsigned char>(c))) continue;
        auto same = std::find_if(position.begin(), position.end(),
                                 [c](const CharChoice& x) { return x.symbol == c; });
        // The engine gives a cost per alternative (about 1 for a sure best
        // choice, tens for unlikely ones); turn it into a weight in 0..1.
        float w = std::exp(-std::max(weight, 0.0f) / kCostScale);
        if (same != position.end()) {
          same->weight = std::max(same->weight, w);
        } else {
          position.push_back({c, w});
        }
      }
      if (position.empty()) continue;
      std::sort(position.begin(), position.end(),
                [](const CharChoice& a, const CharChoice& b) { return a.weight > b.weight; });
      positions.push_back(std::move(position));
    }
  } while (it->Next(tesseract::RIL_WORD));
  api_->Clear();
  return positions;
}

}  // namespace pelorin::recognizer
