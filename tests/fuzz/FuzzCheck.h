// What a fuzz target does when a property breaks: print why and abort, so that libFuzzer
// keeps the input as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/Text.h"

namespace kestu::fuzz {

[[noreturn]] inline void Fail(const std::string& why) {
  std::fprintf(stderr, "property broken: %s\n", why.c_str());
  std::abort();
}

inline void Check(bool holds, const std::string& why) {
  if (!holds) Fail(why);
}

inline std::string Show(TextView text) { return "\"" + ToUtf8(text) + "\""; }

}  // namespace kestu::fuzz
