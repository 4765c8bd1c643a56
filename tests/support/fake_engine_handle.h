// The test's own handle on a fake engine library: keeps it loaded while the
// test runs (so its log outlives the binding) and reaches its controls.
#ifndef PELORIN_TESTS_SUPPORT_FAKE_ENGINE_HANDLE_H_
#define PELORIN_TESTS_SUPPORT_FAKE_ENGINE_HANDLE_H_

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fake_engine/fake_alpr_control.h"

namespace pelorin::test_support {

// Holds one dlopen reference to the library and turns its exported control functions into typed
// calls. The constructor loads the library, looks up each control by name and then resets the
// fake, so a test starts from the reset state; the destructor resets it again before giving the
// reference back. The state lives in the library, not in this object, so two handles on the same
// path steer the same fake. The free functions below check whether a library is loaded and compute
// hashes to compare with the log.
class FakeEngineHandle {
 public:
  explicit FakeEngineHandle(const char* path = FAKE_ALPR_PATH) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load the fake engine: ") + dlerror());
    reset_ = Bind<Tfnfake_alpr_reset>("fake_alpr_reset");
    set_init_null_ = Bind<Tfnfake_alpr_set_init_null>("fake_alpr_set_init_null");
    set_loaded_ = Bind<Tfnfake_alpr_set_loaded>("fake_alpr_set_loaded");
    set_answer_ = Bind<Tfnfake_alpr_set_answer>("fake_alpr_set_answer");
    set_recognize_ms_ = Bind<Tfnfake_alpr_set_recognize_ms>("fake_alpr_set_recognize_ms");
    log_ = Bind<Tfnfake_alpr_log>("fake_alpr_log");
    given_ = Bind<Tfnfake_alpr_answers_given>("fake_alpr_answers_given");
    freed_ = Bind<Tfnfake_alpr_answers_freed>("fake_alpr_answers_freed");
    live_ = Bind<Tfnfake_alpr_live_instances>("fake_alpr_live_instances");
    last_data_ = Bind<Tfnfake_alpr_last_data>("fake_alpr_last_data");
    reset_();
  }
  ~FakeEngineHandle() {
    // Must come before dlclose: once the last reference is gone, the code behind the bound
    // pointers may be unmapped.
    reset_();
    dlclose(handle_);
  }
  FakeEngineHandle(const FakeEngineHandle&) = delete;
  FakeEngineHandle& operator=(const FakeEngineHandle&) = delete;

  void SetInitNull(bool init_null) { set_init_null_(init_null); }
  void SetLoaded(bool loaded) { set_loaded_(loaded); }
  void SetAnswer(const char* json_or_null) { set_answer_(json_or_null); }
  void SetRecognizeMs(int ms) { set_recognize_ms_(ms); }
  std::string Log() const { return log_(); }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::string log = Log();
    size_t start = 0;
    // Each newline closes one line, so "a\nb\n" gives "a" and "b", an empty log gives no lines,
    // and text after the last newline is left out.
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(log.substr(start, end - start));
    }
    return lines;
  }
  int64_t AnswersGiven() const { return given_(); }
  int64_t AnswersFreed() const { return freed_(); }
  int64_t LiveInstances() const { return live_(); }
  const void* LastData() const { return last_data_(); }

 private:
  template <typename Fn>
  Fn Bind(const char* name) {
    // The caller's Fn must match the symbol's real signature, since dlsym returns an untyped
    // address and the cast below checks nothing.
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("fake engine lacks ") + name);
    return reinterpret_cast<Fn>(symbol);
  }

  void* handle_;
  Tfnfake_alpr_reset reset_;
  Tfnfake_alpr_set_init_null set_init_null_;
  Tfnfake_alpr_set_loaded set_loaded_;
  Tfnfake_alpr_set_answer set_answer_;
  Tfnfake_alpr_set_recognize_ms set_recognize_ms_;
  Tfnfake_alpr_log log_;
  Tfnfake_alpr_answers_given given_;
  Tfnfake_alpr_answers_freed freed_;
  Tfnfake_alpr_live_instances live_;
  Tfnfake_alpr_last_data last_data_;
};

// Whether the library at `path` is loaded in this process now.
inline bool LibraryLoaded(const char* path) {
  // RTLD_NOLOAD never loads the library, but a hit does add a reference, which the dlclose below
  // gives back so that asking does not keep it loaded.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// FNV-1a, as the fake logs it.
inline std::string Fnv8(const std::string& bytes) {
  uint32_t hash = 2166136261u;
  // Taking bytes as unsigned char keeps those from 0x80 up from being sign-extended into the high
  // bits; the multiplication wraps modulo 2^32. Empty input leaves the start value, "811c9dc5".
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 16777619u;
  }
  // Eight zero-padded hex digits and the terminator.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", hash);
  return text;
}

}  // namespace pelorin::test_support

#endif  // PELORIN_TESTS_SUPPORT_FAKE_ENGINE_HANDLE_H_
