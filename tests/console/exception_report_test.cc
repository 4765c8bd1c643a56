#include "console/exception_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ios>
#include <stdexcept>
#include <string>
#include <system_error>

using namespace pelorin::console;

namespace product_errors {
struct OpenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace product_errors

namespace {

template <typename E>
std::exception_ptr Thrown(E error) {
  try {
    throw error;
  } catch (...) {
    return std::current_exception();
  }
}

TEST(DescribeException, NamesDynamicClassAndMessage) {
  struct Row {
    const char* name;
    std::exception_ptr exception;
    std::string expected;
  };
  const Row rows[] = {
      {"RuntimeError", Thrown(std::runtime_error("Unable to load libopenalpr.so library")),
       "Exception std::runtime_error: Unable to load libopenalpr.so library"},
      {"DerivedClassSeenThroughBase", Thrown(product_errors::OpenError("Cannot open file \"image.jpg\"")),
       "Exception product_errors::OpenError: Cannot open file \"image.jpg\""},
      {"SystemError", Thrown(std::system_error(EIO, std::generic_category(), "Cannot write to standard output")),
       "Exception std::system_error: Cannot write to standard output: Input/output error"},
      {"AbiTagDropped", Thrown(std::ios_base::failure("stream")),
       "Exception std::ios_base::failure: stream: iostream error"},
      {"NotAStdException", Thrown(42), "Exception int"},
      {"Nothing", std::exception_ptr(), "Exception unknown"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DescribeException(row.exception), row.expected);
  }
}

}  // namespace
