// A shared library loaded at run time: dlopen on Open, dlclose on Close or
// destruction. Move-only; never throws.
#ifndef PELORIN_PELORIN_DYNAMIC_LIBRARY_H_
#define PELORIN_PELORIN_DYNAMIC_LIBRARY_H_

#include <string>

namespace pelorin {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary() { Close(); }
  DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads by name through the system's ordinary search; false on failure.
  bool Open(const std::string& name);
  void Close() noexcept;
  bool IsOpen() const { return handle_ != nullptr; }
  // Address of an exported symbol, or null.
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace pelorin

#endif  // PELORIN_PELORIN_DYNAMIC_LIBRARY_H_
