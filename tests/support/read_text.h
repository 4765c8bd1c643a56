// A file a test made or ships (a program's output, a shipped configuration,
// a fixture) as bytes. Empty when it cannot be read: the expectations on its
// content then fail and say so. Not for anything a product reads.
#ifndef PELORIN_TESTS_SUPPORT_READ_TEXT_H_
#define PELORIN_TESTS_SUPPORT_READ_TEXT_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace pelorin::test_support {

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace pelorin::test_support

#endif  // PELORIN_TESTS_SUPPORT_READ_TEXT_H_
