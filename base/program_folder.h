// Where the running program lives: programs find the engine library and
// their shipped files from there, installed or in the build tree.
#ifndef PELORIN_BASE_PROGRAM_FOLDER_H_
#define PELORIN_BASE_PROGRAM_FOLDER_H_

#include <filesystem>

namespace pelorin {

// The folder of the running executable, its links resolved; empty when the
// system does not say (no /proc).
std::filesystem::path ProgramFolder();

}  // namespace pelorin

#endif  // PELORIN_BASE_PROGRAM_FOLDER_H_
