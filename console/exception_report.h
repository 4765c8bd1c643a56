// The line that tells which exception ended the program.
#ifndef PELORIN_CONSOLE_EXCEPTION_REPORT_H_
#define PELORIN_CONSOLE_EXCEPTION_REPORT_H_

#include <exception>
#include <string>

namespace pelorin::console {

// "Exception <class>: <message>" for an exception derived from
// std::exception, "Exception <type>" for anything else; the class is the
// readable (demangled) name of the object's dynamic type. Never throws but
// std::bad_alloc.
std::string DescribeException(const std::exception_ptr& exception);

// The readable name of a type from its mangled name, without ABI tags.
std::string ReadableTypeName(const char* mangled);

}  // namespace pelorin::console

#endif  // PELORIN_CONSOLE_EXCEPTION_REPORT_H_
