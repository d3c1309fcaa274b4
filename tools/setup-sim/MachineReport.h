// What an install left on a simulated Windows machine folder, as text for a person: the install
// tree with sizes, the shell links with target, working folder and description, the registry
// values under Kestu keys, and what the shell was asked to open.
#pragma once

#include <cstdio>
#include <string>

namespace kestu {

// Prints the report of the machine at `machineFolder`, which must already be a machine
// (it is only read). Throws MachineFolderError when the folder is not one.
void PrintMachineReport(const std::string& machineFolder, std::FILE* out);

}  // namespace kestu
