/*
 * Turns a captured exception into one line of text. DescribeException rethrows it to reach the
 * object's dynamic type and passes the mangled name to ReadableTypeName.
 */
#include "console/exception_report.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace pelorin::console {

std::string ReadableTypeName(const char* mangled) {
  if (mangled == nullptr) return "unknown";
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                        &std::free);
  std::string name = status == 0 && demangled != nullptr ? demangled.get() : mangled;
  // libstdc++ tags some classes, e.g. std::ios_base::failure[abi:cxx11].
  for (size_t tag = name.find("[abi:"); tag != std::string::npos; tag = name.find("[abi:", tag)) {
    const size_t end = name.find(']', tag);
    // An unclosed tag is left in place; nothing could be erased, and the search would find it
    // again forever.
    if (end == std::string::npos) break;
    name.erase(tag, end - tag + 1);
  }
  return name;
}

std::string DescribeException(const std::exception_ptr& exception) {
  if (!exception) return "Exception unknown";
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return "Exception " + ReadableTypeName(typeid(e).name()) + ": " + e.what();
  } catch (...) {
    // catch (...) gives no object, so the type comes from the C++ runtime; for a thrown int the
    // line is "Exception int".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return "Exception " + ReadableTypeName(type != nullptr ? type->name() : nullptr);
  }
}

}  // namespace pelorin::console
