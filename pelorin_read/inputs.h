// The work named on the command line: files as given, folders searched
// recursively for pictures and videos in name order.
#ifndef PELORIN_PELORIN_READ_INPUTS_H_
#define PELORIN_PELORIN_READ_INPUTS_H_

#include <string>
#include <vector>

namespace pelorin::read_tool {

struct Input {
  std::string path;
  bool video = false;
  std::string error;  // set when the input cannot be read at all
};

bool IsVideoName(const std::string& path);

// Every argument gives at least one Input, so nothing named is lost: a
// missing path or an unreadable folder gives one with `error` set.
std::vector<Input> ExpandInputs(const std::vector<std::string>& arguments);

}  // namespace pelorin::read_tool

#endif  // PELORIN_PELORIN_READ_INPUTS_H_
