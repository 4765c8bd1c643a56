// _pelorin_reference: what the Python package is measured and checked
// against, from C++ — the engine client as a C++ program drives it (timed
// within C++, so that Python's share shows), and the recognition service's
// passage tracker. Built into the build tree only; never installed.
#include <pybind11/pybind11.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelorin/engine_answer.h"
#include "pelorin/engine_client.h"
#include "pelorin/file_reader.h"
#include "service/engine_answer.h"
#include "service/passages.h"

namespace py = pybind11;

namespace pelorin::python {
namespace {

using Clock = std::chrono::steady_clock;

// What a C++ program does for one photo: read the file, recognise it, read
// the answer into plates. On an instance of its own, or on the Python
// engine's instance (its handle), so that both are timed on the same one.
class CxxClient {
 public:
  CxxClient(const std::string& library, const std::string& country, const std::string& config, int top_n,
            bool detect_region)
      : library_(library), own_(std::in_place, library_, country, config, "") {
    if (!own_->IsLoaded()) throw std::runtime_error("the engine did not load");
    own_->SetTopN(top_n);
    own_->SetDetectRegion(detect_region);
    handle_ = own_->handle();
  }
  // The instance stays the caller's, who must keep it open meanwhile.
  CxxClient(const std::string& library, uintptr_t handle)
      : library_(library), handle_(reinterpret_cast<void*>(handle)) {
    if (handle_ == nullptr) throw std::invalid_argument("no engine instance");
  }

  // (nanoseconds, plates found, answer text)
  py::tuple ReadFile(const std::string& path) {
    std::string text;
    int64_t elapsed = 0;
    size_t plates = 0;
    {
      py::gil_scoped_release unlocked;
      const Clock::time_point start = Clock::now();
      std::vector<unsigned char> bytes;
      const FileStatus status = ReadWholeFile(path, kMaxPictureFileBytes, &bytes);
      if (!status.ok()) throw std::runtime_error("cannot open " + path + ": " + status.Reason());
      EngineResponse response(library_, library_.entry_points().recognize_encodedimage(
                                            handle_, bytes.data(), static_cast<int64_t>(bytes.size()),
                                            TAlprCRegionOfInterest{0, 0, INT32_MAX, INT32_MAX}));
      plates = ReadEngineAnswer(response.view()).plates.size();
      elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      text = response.text();
    }
    return py::make_tuple(elapsed, plates, text);
  }

  // The same for packed BGR pixels (H x W x 3, C-contiguous).
  py::tuple ReadPixels(const py::buffer& pixels) {
    const py::buffer_info info = pixels.request();
    if (info.ndim != 3 || info.shape[2] != 3 || info.itemsize != 1 ||
        info.strides[0] != info.shape[1] * 3 || info.strides[1] != 3) {
      throw std::invalid_argument("expected packed H x W x 3 uint8 pixels");
    }
    std::string text;
    int64_t elapsed = 0;
    size_t plates = 0;
    {
      py::gil_scoped_release unlocked;
      const Clock::time_point start = Clock::now();
      const auto width = static_cast<int32_t>(info.shape[1]);
      const auto height = static_cast<int32_t>(info.shape[0]);
      EngineResponse response(library_, library_.entry_points().recognize_rawimage(
                                            handle_, static_cast<unsigned char*>(info.ptr), 3, width, height,
                                            TAlprCRegionOfInterest{0, 0, width, height}));
      plates = ReadEngineAnswer(response.view()).plates.size();
      elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      text = response.text();
    }
    return py::make_tuple(elapsed, plates, text);
  }

 private:
  EngineLibrary library_;
  std::optional<EngineInstance> own_;
  void* handle_ = nullptr;
};

py::list Passages(const std::vector<service::Passage>& passages) {
  py::list list;
  for (const service::Passage& p : passages) {
    py::list candidates;
    for (const service::Reading& r : p.candidates) candidates.append(py::make_tuple(r.plate, r.confidence));
    list.append(py::make_tuple(p.plate, p.confidence, p.region, py::tuple(candidates),
                               py::make_tuple(p.box.x, p.box.y, p.box.width, p.box.height), p.first_seen_ms,
                               p.last_seen_ms, p.best_frame_ms, p.frames));
  }
  return list;
}

}  // namespace
}  // namespace pelorin::python

PYBIND11_MODULE(_pelorin_reference, m) {
  using pelorin::python::CxxClient;
  namespace service = pelorin::service;
  py::class_<CxxClient>(m, "CxxClient")
      .def(py::init<const std::string&, const std::string&, const std::string&, int, bool>(), py::arg("library"),
           py::arg("country"), py::arg("config"), py::arg("top_n"), py::arg("detect_region"))
      .def(py::init<const std::string&, uintptr_t>(), py::arg("library"), py::arg("handle"))
      .def("read_file", &CxxClient::ReadFile)
      .def("read_pixels", &CxxClient::ReadPixels);

  // Passages as (plate, confidence, region, candidates, box, first_ms,
  // last_ms, best_ms, frames), fed with the engine's answer texts.
  py::class_<service::PassageTracker>(m, "ServicePassageTracker")
      .def(py::init([](int64_t gap_ms, double min_confidence, double min_overlap) {
        return service::PassageTracker(service::PassageOptions{gap_ms, min_confidence, min_overlap});
      }))
      .def("update",
           [](service::PassageTracker& tracker, const std::string& answer, int64_t now_ms) {
             return pelorin::python::Passages(tracker.Update(service::ReadSightings(answer).plates, now_ms));
           })
      .def("flush", [](service::PassageTracker& tracker) { return pelorin::python::Passages(tracker.Flush()); });
  const service::PassageOptions defaults;
  m.attr("PASSAGE_DEFAULTS") = py::make_tuple(defaults.gap_ms, defaults.min_confidence, defaults.min_overlap);
}
