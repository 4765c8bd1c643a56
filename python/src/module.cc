// pelorin._pelorin: the native half of the Python package. It drives the one
// engine client (pelorin/engine_client.h), reads answers with the one answer
// reader (pelorin/engine_answer.h) and hands plain tuples to the Python half,
// which makes the typed results. Files are read, pictures recognised and
// answers parsed with the GIL released.
#include <dlfcn.h>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pelorin/engine_answer.h"
#include "pelorin/engine_client.h"
#include "pelorin/file_reader.h"

namespace py = pybind11;

namespace pelorin::python {
namespace {

// No configuration lets the engine take more than 1024 megapixels; a strided
// array beyond that is refused before it is copied, so a broadcast view
// cannot make us allocate without bound.
constexpr int64_t kMaxCopiedPixels = int64_t{1024} * 1000000;
// The whole picture, clipped by the engine, as pelorin-read asks for it.
constexpr TAlprCRegionOfInterest kWholePicture{0, 0, INT32_MAX, INT32_MAX};

// Owned for the life of the process: a py::object would be released after
// the interpreter has gone.
PyObject* g_picture_error = nullptr;  // pelorin.PictureError (a ValueError)
PyObject* g_engine_error = nullptr;   // pelorin.EngineError (a RuntimeError)

// What went wrong while the GIL was released, raised once it is back.
struct Failure {
  // From kErrno on, Raise turns these into OSError, ValueError, PictureError, MemoryError and
  // EngineError, in this order.
  enum class Kind { kNone, kErrno, kValue, kPicture, kMemory, kRuntime };
  Kind kind = Kind::kNone;
  int error_number = 0;
  std::string message;
  std::string answer;  // the engine's answer, for PictureError

  // True means that something failed, so callers go on with if (!failure) and raise with if
  // (failure).
  explicit operator bool() const { return kind != Kind::kNone; }
};

// Needs the GIL, since it builds Python objects, and leaves by a C++ exception that pybind11 turns
// into the Python one. Only kErrno uses file_name, so a caller without a file passes None.
[[noreturn]] void Raise(const Failure& failure, const py::object& file_name) {
  switch (failure.kind) {
    case Failure::Kind::kErrno: {
      // Set right before the call that reads it, as whatever ran since the failure may have
      // changed errno. Python picks the subclass from the number: ENOENT gives FileNotFoundError,
      // EISDIR gives IsADirectoryError.
      errno = failure.error_number;
      PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, file_name.ptr());
      throw py::error_already_set();
    }
    case Failure::Kind::kPicture: {
      // The exception object is made first, so that its answer attribute can be attached before it
      // is raised. Failures from ReadFile happen before the engine is asked and carry no answer,
      // which becomes None.
      py::object error = py::handle(g_picture_error)(failure.message);
      error.attr("answer") = failure.answer.empty() ? py::object(py::none()) : py::object(py::str(failure.answer));
      PyErr_SetObject(g_picture_error, error.ptr());
      throw py::error_already_set();
    }
    case Failure::Kind::kMemory:
      // pybind11 translates this into MemoryError.
      throw std::bad_alloc();
    case Failure::Kind::kRuntime:
      PyErr_SetString(g_engine_error, failure.message.c_str());
      throw py::error_already_set();
    case Failure::Kind::kValue:
    case Failure::Kind::kNone:
      break;
  }
  throw py::value_error(failure.message);
}

// A whole picture file, by the binding's rules (pelorin/file_reader.h):
// regular files only, at most kMaxPictureFileBytes. The system's errors
// become OSError with the file name, as Python's own open() gives them.
Failure ReadFile(const std::string& path, std::vector<unsigned char>* bytes) {
  // Runs with the GIL released, so a fault is recorded here and raised later by the caller. The
  // switch has no default: a new FileFault without a case would leave kind at kNone and pass for
  // success.
  const FileStatus status = ReadWholeFile(path, kMaxPictureFileBytes, bytes);
  Failure failure;
  switch (status.fault) {
    case FileFault::kNone:
      break;
    case FileFault::kCannotOpen:
    case FileFault::kCannotRead:
      failure.kind = Failure::Kind::kErrno;
      failure.error_number = status.system_error;
      break;
    case FileFault::kDirectory:
      failure.kind = Failure::Kind::kErrno;
      // This case supplies its own error number instead of taking system_error, so that Python
      // raises IsADirectoryError.
      failure.error_number = EISDIR;
      break;
    case FileFault::kNotRegular:
      failure.kind = Failure::Kind::kPicture;
      failure.message = path + ": not a regular file";
      break;
    case FileFault::kTooLarge:
      failure.kind = Failure::Kind::kPicture;
      // The shift by 20 divides by 1048576: a cap of 67108864 bytes would read as 64 MiB.
      failure.message = path + ": larger than " + std::to_string(kMaxPictureFileBytes >> 20) + " MiB";
      break;
  }
  return failure;
}

// Holds a buffer export, so that the object can be neither resized nor freed
// while the engine reads it. Released with the GIL held.
class BufferExport {
 public:
  BufferExport(PyObject* object, int flags) {
    // On failure Python has already set its error. The constructor then throws, so the destructor
    // does not run and an export that was never obtained is not released.
    if (PyObject_GetBuffer(object, &view_, flags) != 0) throw py::error_already_set();
  }
  ~BufferExport() { PyBuffer_Release(&view_); }
  // A copy would release the same export a second time.
  BufferExport(const BufferExport&) = delete;
  BufferExport& operator=(const BufferExport&) = delete;
  // The pointers inside are valid only while this object lives.
  const Py_buffer& view() const { return view_; }

 private:
  Py_buffer view_{};
};

TAlprCRegionOfInterest Region(const std::optional<std::tuple<int64_t, int64_t, int64_t, int64_t>>& roi,
                              TAlprCRegionOfInterest whole) {
  // The default depends on the caller: kWholePicture for encoded pictures, whose sides are not
  // known before decoding, and the exact sides for pixel arrays.
  if (!roi) return whole;
  const auto [x, y, width, height] = *roi;
  auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  // Checked on the 64-bit values, before the casts below could wrap: a width of 4294967297 would
  // otherwise become 1. Negative x and y pass; only the sides must be positive.
  if (!fits(x) || !fits(y) || !fits(width) || !fits(height)) {
    throw py::value_error("roi values must fit in 32 bits");
  }
  if (width <= 0 || height <= 0) throw py::value_error("roi width and height must be positive");
  return {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(width),
          static_cast<int32_t>(height)};
}

// The engine's answer checked and read, without the GIL.
struct ReadAnswer {
  std::string text;
  EngineAnswer answer;
};

// Sorts an answer into the caller's kind of exception, without touching Python. The order matters:
// each test relies on the ones before it, and the picture is blamed for a missing size only once
// the answer is known to be a well-formed recognition answer.
Failure CheckAnswer(const EngineResponse& response, ReadAnswer* read) {
  Failure failure;
  if (response.is_null()) {
    failure.kind = Failure::Kind::kMemory;
    return failure;
  }
  // Taken out of the response because the text is needed after the response is gone, for the
  // Python result or for the error's answer.
  read->text = response.text();
  read->answer = ReadEngineAnswer(read->text);
  const EngineAnswer& answer = read->answer;
  if (!answer.is_object) {
    failure.kind = Failure::Kind::kRuntime;
    failure.message = "the engine's answer is not a JSON object";
    return failure;
  }
  if (answer.error) {
    const std::string& why = *answer.error;
    // The engine reports its own troubles in the same error field as the picture's, so these two
    // exact texts are picked out first; every other text counts as the picture's fault.
    if (why == "out of memory") {
      failure.kind = Failure::Kind::kMemory;
    } else if (why == "engine not loaded") {
      failure.kind = Failure::Kind::kRuntime;
      failure.message = why;
    } else {
      failure.kind = Failure::Kind::kPicture;
      failure.message = why.empty() ? "the engine could not read the picture" : why;
      failure.answer = read->text;
    }
    return failure;
  }
  if (!answer.recognition) {
    failure.kind = Failure::Kind::kRuntime;
    failure.message = "the engine's answer is no recognition answer";
  } else if (!answer.problem.empty()) {
    failure.kind = Failure::Kind::kRuntime;
    failure.message = "the engine's answer is malformed: " + answer.problem;
  } else if (answer.img_width <= 0) {
    // Engines that say nothing leave the picture's size at zero.
    failure.kind = Failure::Kind::kPicture;
    failure.message = "the picture could not be decoded";
    failure.answer = read->text;
  }
  return failure;
}

// (json, width, height, processing_time_ms | None, regions, plates): each
// plate (text, confidence, matches_template, index, region, region_confidence,
// processing_time_ms, corners, candidates).
py::tuple ToPython(const ReadAnswer& read) {
  // Needs the GIL. The Python half reads these tuples by position, so a field added, dropped or
  // moved here has to change there too.
  const EngineAnswer& answer = read.answer;
  py::tuple regions(answer.regions_of_interest.size());
  for (size_t i = 0; i < answer.regions_of_interest.size(); ++i) {
    const AnswerRegion& r = answer.regions_of_interest[i];
    regions[i] = py::make_tuple(r.x, r.y, r.width, r.height);
  }
  py::tuple plates(answer.plates.size());
  for (size_t i = 0; i < answer.plates.size(); ++i) {
    const AnswerPlate& plate = answer.plates[i];
    py::tuple corners(plate.coordinates.size());
    for (size_t j = 0; j < plate.coordinates.size(); ++j) {
      corners[j] = py::make_tuple(plate.coordinates[j].x, plate.coordinates[j].y);
    }
    py::tuple candidates(plate.candidates.size());
    for (size_t j = 0; j < plate.candidates.size(); ++j) {
      const AnswerCandidate& c = plate.candidates[j];
      candidates[j] = py::make_tuple(c.plate, c.confidence, c.matches_template);
    }
    plates[i] = py::make_tuple(plate.plate, plate.confidence, plate.matches_template, plate.plate_index,
                               plate.region, plate.region_confidence, plate.processing_time_ms, corners,
                               candidates);
  }
  // A time the engine did not give becomes None, which keeps it apart from a measured 0.0.
  py::object time = answer.processing_time_ms ? py::object(py::float_(*answer.processing_time_ms)) : py::none();
  return py::make_tuple(py::str(read.text), answer.img_width, answer.img_height, time, regions, plates);
}

// The packed rows of a strided picture: `bytes_per_pixel` bytes per pixel.
void PackRows(const Py_buffer& view, int64_t height, int64_t width, int64_t bytes_per_pixel,
              std::vector<unsigned char>* packed) {
  // Strides are byte steps and may be negative: in a view with its channels reversed, buf points
  // at the last stored channel and channel_stride is -1, so c = 0, 1, 2 reads offsets 0, -1, -2.
  // All offsets therefore count from buf, in signed arithmetic.
  const auto* base = static_cast<const unsigned char*>(view.buf);
  const Py_ssize_t row_stride = view.strides[0];
  const Py_ssize_t pixel_stride = view.strides[1];
  // A 2-D picture has no third stride; its one byte per pixel means c stays 0, so the 0 here has
  // no effect.
  const Py_ssize_t channel_stride = view.ndim == 3 ? view.strides[2] : 0;
  // The caller must have sized packed to height * width * bytes_per_pixel; nothing is checked
  // while writing.
  unsigned char* out = packed->data();
  for (int64_t y = 0; y < height; ++y) {
    // For a 100 pixel wide BGR crop of a 640 pixel wide picture, row_stride is 1920 and
    // pixel_stride 3: the pixel at x = 2, y = 1 is read at offset 1926 and lands at 306 in the
    // packed rows.
    const unsigned char* row = base + y * row_stride;
    for (int64_t x = 0; x < width; ++x) {
      const unsigned char* pixel = row + x * pixel_stride;
      for (int64_t c = 0; c < bytes_per_pixel; ++c) *out++ = pixel[c * channel_stride];
    }
  }
}

// One engine instance, with the mask it was given kept alive beside it.
struct Session {
  Session(const EngineLibrary& library, const std::string& country, const std::string& config,
          const std::string& runtime)
      : instance(library, country, config, runtime) {}

  // Held across handing over a mask and storing it, so that the engine's address and the mask
  // member belong to the same call.
  std::mutex mask_mutex;
  std::vector<unsigned char> mask;  // destroyed after the instance
  EngineInstance instance;
};

// Binds one Session to a Python object. The GIL guards session_ itself: each call copies the
// shared pointer while holding it, then releases the GIL for the engine's work, so close() in
// another thread cannot destroy the instance under a running call. Argument checks and raising
// happen with the GIL held.
class NativeEngine {
 public:
  NativeEngine(const std::string& library, const std::string& country, const std::string& config,
               const std::string& runtime) {
    // Declared outside the try because the library's name and entry points are needed after the
    // GIL is back.
    std::optional<EngineLibrary> loaded;
    try {
      // Scoped inside the try, so that unwinding takes the GIL back before the handler sets the
      // Python error.
      py::gil_scoped_release unlocked;
      loaded.emplace(library);
      // Setting session_ without the GIL is fine only here: no other thread can reach the object
      // until the constructor has returned.
      session_ = std::make_shared<Session>(*loaded, country, config, runtime);
    } catch (const std::runtime_error& e) {
      PyErr_SetString(g_engine_error, e.what());
      throw py::error_already_set();
    }
    library_file_ = loaded->name();
    // The file the system's search chose, for messages about its data.
    Dl_info info{};
    // Any address within the library will do for the lookup. dladdr returns 0 when it finds
    // nothing, and the loaded name set above then stays.
    if (dladdr(reinterpret_cast<void*>(loaded->entry_points().init), &info) != 0 && info.dli_fname != nullptr) {
      library_file_ = info.dli_fname;
    }
  }

  const std::string& library_file() const { return library_file_; }

  bool is_loaded() const {
    // The copy keeps the instance alive through the unlocked call below. A closed engine answers
    // false here, where the setters and readers raise.
    std::shared_ptr<Session> session = session_;
    if (!session) return false;
    py::gil_scoped_release unlocked;
    return session->instance.IsLoaded();
  }

  bool closed() const { return !session_; }

  // The engine instance's address, for the benchmark's C++ client to read
  // through the same instance; 0 once closed.
  uintptr_t instance_handle() const {
    // A bare address that keeps nothing alive: whoever uses it must see to it that the engine is
    // not closed meanwhile.
    return session_ ? reinterpret_cast<uintptr_t>(session_->instance.handle()) : 0;
  }

  // Calls that are running keep the instance until they end.
  void close() {
    // Moving empties session_ while the GIL is held, so closed() is true at once and later calls
    // are refused. A second close() moves a null pointer and does nothing.
    std::shared_ptr<Session> session = std::move(session_);
    py::gil_scoped_release unlocked;
    // Reset before the GIL is taken back, so that tearing down the instance does not hold up other
    // Python threads. If a running call still has a copy, this drops one reference and the last
    // holder destroys the instance.
    session.reset();
  }

  void set_country(const std::string& country) {
    Call([&](EngineInstance& instance) { instance.SetCountry(country); });
  }
  void set_prewarp(const std::string& prewarp) {
    Call([&](EngineInstance& instance) { instance.SetPrewarp(prewarp); });
  }
  void set_detect_region(bool detect) {
    Call([&](EngineInstance& instance) { instance.SetDetectRegion(detect); });
  }
  void set_top_n(int64_t top_n) {
    // Tested before narrowing to 32 bits, where 4294967297 would become 1.
    if (top_n < 1 || top_n > INT32_MAX) throw py::value_error("top_n must be a positive number");
    Call([&](EngineInstance& instance) { instance.SetTopN(static_cast<int32_t>(top_n)); });
  }
  void set_default_region(const std::string& region) {
    Call([&](EngineInstance& instance) { instance.SetDefaultRegion(region); });
  }

  void set_mask(const py::object& pixels) {
    std::shared_ptr<Session> session = Open();
    std::vector<unsigned char> packed;
    int32_t width = 0, height = 0, bytes_per_pixel = 0;
    {
      // Asks for shape, strides and format, and accepts read-only memory, so sliced and reversed
      // arrays are welcome.
      BufferExport exported(pixels.ptr(), PyBUF_RECORDS_RO);
      const Picture picture = CheckPicture(exported.view());
      if (picture.width * picture.height == 0) throw py::value_error("the mask is empty");
      // A mask is copied even when its rows are packed already, so the cap applies to each mask,
      // unlike in Pixels.
      if (picture.width * picture.height > kMaxCopiedPixels) throw py::value_error("the mask is too large");
      width = static_cast<int32_t>(picture.width);
      height = static_cast<int32_t>(picture.height);
      bytes_per_pixel = static_cast<int32_t>(picture.bytes_per_pixel);
      // Declared after the export, hence destroyed before it: the GIL is back when the buffer is
      // released.
      py::gil_scoped_release unlocked;
      // Multiplied in 64 bits: the largest mask allowed, 1024000000 pixels of 4 bytes, takes
      // 4096000000 bytes, which 32 bits cannot hold.
      packed.resize(static_cast<size_t>(picture.width * picture.height * picture.bytes_per_pixel));
      PackRows(exported.view(), picture.height, picture.width, picture.bytes_per_pixel, &packed);
    }
    py::gil_scoped_release unlocked;
    // Without the lock, two threads could hand over masks a and b in that order but store b and
    // then a. The engine would hold the address of b while b is freed.
    std::lock_guard<std::mutex> lock(session->mask_mutex);
    session->instance.SetMask(packed.data(), bytes_per_pixel, width, height);
    // The engine may keep the address until the next mask replaces it.
    std::swap(session->mask, packed);
  }

  py::tuple read_file(const py::object& path, const std::string& file_name,
                      const std::optional<std::tuple<int64_t, int64_t, int64_t, int64_t>>& roi) {
    std::shared_ptr<Session> session = Open();
    // Done before any reading, so a bad roi is reported without opening the file.
    const TAlprCRegionOfInterest region = Region(roi, kWholePicture);
    ReadAnswer read;
    Failure failure;
    {
      py::gil_scoped_release unlocked;
      std::vector<unsigned char> bytes;
      failure = ReadFile(file_name, &bytes);
      if (!failure) {
        // An empty vector may have a null data(); an empty file is sent as a real address with
        // length 0, leaving the verdict to the engine.
        static unsigned char no_bytes = 0;
        EngineResponse response = session->instance.RecognizeEncoded(bytes.empty() ? &no_bytes : bytes.data(),
                                                                     static_cast<int64_t>(bytes.size()), region);
        failure = CheckAnswer(response, &read);
      }
    }
    // Outside the block, because raising needs the GIL. The exception names the path object the
    // caller passed, while file_name is the string that was opened.
    if (failure) Raise(failure, path);
    return ToPython(read);
  }

  py::tuple read_buffer(const py::object& source,
                        const std::optional<std::tuple<int64_t, int64_t, int64_t, int64_t>>& roi) {
    std::shared_ptr<Session> session = Open();
    // Tested here to name the accepted types; the export's own error would speak only of buffers.
    if (!PyObject_CheckBuffer(source.ptr())) {
      throw py::type_error("expected a path, the bytes of an encoded picture or a NumPy array, not " +
                           std::string(Py_TYPE(source.ptr())->tp_name));
    }
    ReadAnswer read;
    Failure failure;
    {
      BufferExport exported(source.ptr(), PyBUF_RECORDS_RO);
      const Py_buffer& view = exported.view();
      // The number of dimensions alone decides: a 1-D uint8 array is taken as the bytes of a
      // picture file, not as a row of pixels.
      if (view.ndim <= 1) {
        failure = Encoded(*session, view, Region(roi, kWholePicture), &read);
      } else {
        failure = Pixels(*session, view, roi, &read);
      }
    }
    // No file is involved, and CheckAnswer never reports kErrno, so the file name is not used.
    if (failure) Raise(failure, py::none());
    return ToPython(read);
  }

 private:
  struct Picture {
    int64_t height = 0;
    int64_t width = 0;
    int64_t bytes_per_pixel = 0;
  };

  // Shape and type of a picture array, in OpenCV's layout.
  static Picture CheckPicture(const Py_buffer& view) {
    // In the buffer protocol a null format stands for unsigned bytes.
    const char* format = view.format != nullptr ? view.format : "B";
    // Byte order means nothing for single bytes, so the prefixed forms are accepted too. The item
    // size alone would let signed bytes and booleans through.
    if (view.itemsize != 1 || (std::strcmp(format, "B") != 0 && std::strcmp(format, "=B") != 0 &&
                               std::strcmp(format, "<B") != 0 && std::strcmp(format, ">B") != 0)) {
      throw py::type_error(std::string("pictures are arrays of uint8, not of '") + format + "'");
    }
    if (view.ndim != 2 && view.ndim != 3) {
      throw py::value_error("a picture array is H x W (grey) or H x W x C (BGR, BGRA), not " +
                            std::to_string(view.ndim) + "-dimensional");
    }
    Picture picture;
    picture.height = view.shape[0];
    picture.width = view.shape[1];
    picture.bytes_per_pixel = view.ndim == 3 ? view.shape[2] : 1;
    if (picture.bytes_per_pixel != 1 && picture.bytes_per_pixel != 3 && picture.bytes_per_pixel != 4) {
      throw py::value_error("a picture has 1, 3 or 4 channels (grey, BGR, BGRA), not " +
                            std::to_string(picture.bytes_per_pixel));
    }
    // Bounds the bytes of a row, not just its pixels: 600000000 pixels of 4 bytes are refused
    // although the width fits in 32 bits. Callers rely on this for their casts to int32_t and for
    // width * height to fit in 64 bits.
    if (picture.height > INT32_MAX || picture.width * picture.bytes_per_pixel > INT32_MAX) {
      throw py::value_error("picture too large: " + std::to_string(picture.width) + " x " +
                            std::to_string(picture.height) + " pixels");
    }
    return picture;
  }

  static Failure Encoded(Session& session, const Py_buffer& view, TAlprCRegionOfInterest region, ReadAnswer* read) {
    if (view.itemsize != 1) throw py::type_error("encoded pictures are bytes; this buffer has wider items");
    // A buffer without dimensions may have no shape or strides, so ndim is tested first. A slice
    // with step 2 is refused; with one byte or none the stride does not matter.
    if (view.ndim == 1 && view.strides != nullptr && view.shape[0] > 1 && view.strides[0] != 1) {
      throw py::value_error("encoded picture bytes must be contiguous");
    }
    py::gil_scoped_release unlocked;
    static unsigned char no_bytes = 0;
    const auto* bytes = view.len > 0 ? static_cast<const unsigned char*>(view.buf) : &no_bytes;
    // The answer is also checked and parsed before the return gives the GIL back.
    return CheckAnswer(session.instance.RecognizeEncoded(bytes, static_cast<int64_t>(view.len), region), read);
  }

  static Failure Pixels(Session& session, const Py_buffer& view,
                        const std::optional<std::tuple<int64_t, int64_t, int64_t, int64_t>>& roi, ReadAnswer* read) {
    const Picture picture = CheckPicture(view);
    const auto width = static_cast<int32_t>(picture.width);
    const auto height = static_cast<int32_t>(picture.height);
    const auto bytes_per_pixel = static_cast<int32_t>(picture.bytes_per_pixel);
    const TAlprCRegionOfInterest region = Region(roi, TAlprCRegionOfInterest{0, 0, width, height});
    // Packed pixels are passed in place, without a copy; the caller's BufferExport keeps the
    // memory there for the call.
    const bool packed = PyBuffer_IsContiguous(&view, 'C') != 0;
    // One pixel broadcast to 40000 x 40000 occupies a few bytes but would need 1600000000 pixels
    // when copied, over the cap. A packed array of that size passes, since it needs no new memory.
    if (!packed && picture.width * picture.height > kMaxCopiedPixels) {
      throw py::value_error("picture too large: " + std::to_string(picture.width) + " x " +
                            std::to_string(picture.height) + " pixels, more than " +
                            std::to_string(kMaxCopiedPixels));
    }
    py::gil_scoped_release unlocked;
    std::vector<unsigned char> copy;
    const unsigned char* pixels = static_cast<const unsigned char*>(view.buf);
    if (!packed && picture.width * picture.height > 0) {
      copy.resize(static_cast<size_t>(picture.width * picture.height * picture.bytes_per_pixel));
      PackRows(view, picture.height, picture.width, picture.bytes_per_pixel, &copy);
      // Points into copy, which therefore has to outlive the engine call below.
      pixels = copy.data();
    }
    return CheckAnswer(session.instance.RecognizeRaw(pixels, bytes_per_pixel, width, height, region), read);
  }

  // Call with the GIL held. The returned copy, not session_, is what a method may use once it has
  // released the GIL.
  std::shared_ptr<Session> Open() const {
    if (!session_) throw py::value_error("the engine is closed");
    return session_;
  }

  // The common path of the setters: refuse a closed engine, keep the session alive, then run the
  // call without the GIL. The callable must not touch Python objects.
  template <typename F>
  void Call(F&& call) {
    std::shared_ptr<Session> session = Open();
    py::gil_scoped_release unlocked;
    call(session->instance);
  }

  // Touched only with the GIL held; a running call holds its own copy.
  std::shared_ptr<Session> session_;
  std::string library_file_;
};

}  // namespace
}  // namespace pelorin::python

PYBIND11_MODULE(_pelorin, m) {
  using pelorin::python::NativeEngine;
  m.doc() = "Native half of the pelorin package; use the names in pelorin instead.";

  // Both exceptions are made before the class is registered, as its constructor and readers use
  // these globals. With ValueError as the base, code that catches ValueError also catches this
  // one.
  pelorin::python::g_picture_error = PyErr_NewExceptionWithDoc("pelorin.PictureError",
                                "The engine could not read the picture (undecodable, truncated, too large...); "
                                "the message is the engine's reason and `answer` its JSON answer, if any.",
                                PyExc_ValueError, nullptr);
  // Python has set the error already; throwing makes the import fail with it.
  if (pelorin::python::g_picture_error == nullptr) throw py::error_already_set();
  // The module takes a reference of its own, so the global keeps its own even if the attribute is
  // deleted.
  m.attr("PictureError") = py::handle(pelorin::python::g_picture_error);
  pelorin::python::g_engine_error = PyErr_NewExceptionWithDoc("pelorin.EngineError",
                                "The engine library, its configuration or its data could not be loaded, or the "
                                "engine failed in a way that is not the picture's fault.",
                                PyExc_RuntimeError, nullptr);
  if (pelorin::python::g_engine_error == nullptr) throw py::error_already_set();
  m.attr("EngineError") = py::handle(pelorin::python::g_engine_error);

  // No binding releases the GIL by a call guard: the methods do it themselves, after their checks
  // and before any raising.
  py::class_<NativeEngine>(m, "NativeEngine", "One engine instance of one engine library.")
      .def(py::init<const std::string&, const std::string&, const std::string&, const std::string&>(),
           py::arg("library"), py::arg("country"), py::arg("config"), py::arg("runtime"))
      .def_property_readonly("library_file", &NativeEngine::library_file)
      .def_property_readonly("closed", &NativeEngine::closed)
      .def_property_readonly("_instance_handle", &NativeEngine::instance_handle)
      .def("is_loaded", &NativeEngine::is_loaded)
      .def("close", &NativeEngine::close)
      .def("set_country", &NativeEngine::set_country)
      .def("set_prewarp", &NativeEngine::set_prewarp)
      .def("set_detect_region", &NativeEngine::set_detect_region)
      .def("set_top_n", &NativeEngine::set_top_n)
      .def("set_default_region", &NativeEngine::set_default_region)
      .def("set_mask", &NativeEngine::set_mask)
      .def("read_file", &NativeEngine::read_file, py::arg("path"), py::arg("file_name"), py::arg("roi"))
      .def("read_buffer", &NativeEngine::read_buffer, py::arg("source"), py::arg("roi"));

}
