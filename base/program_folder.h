// Where the running program and a loaded library live: programs find the
// engine library and their shipped files beside themselves, and the engine
// its data beside its library, installed or in the build tree.
#ifndef PELORIN_BASE_PROGRAM_FOLDER_H_
#define PELORIN_BASE_PROGRAM_FOLDER_H_

#include <filesystem>

namespace pelorin {

// The folder of the running executable, its links resolved; empty when the
// system does not say (no /proc).
std::filesystem::path ProgramFolder();

// The folder of the real file (links resolved) of the loaded library or
// program that holds `address`; empty when it cannot be found.
std::filesystem::path LibraryFolder(const void* address);

}  // namespace pelorin

#endif  // PELORIN_BASE_PROGRAM_FOLDER_H_
