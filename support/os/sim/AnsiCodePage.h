// The system's ANSI code page for the simulated Windows (936 by default): the bytes of
// private-profile files without a byte-order mark and the ANSI strings of shell links.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/Text.h"

namespace kestu::sim {

// WideCharToMultiByte: characters the code page lacks become '?'.
std::string ToAnsi(TextView text, uint32_t codePage);
// MultiByteToWideChar: byte sequences the code page does not define become U+FFFD.
Text FromAnsi(std::string_view bytes, uint32_t codePage);

}  // namespace kestu::sim
