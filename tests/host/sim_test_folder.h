// A fresh, empty host folder for a simulated machine, removed with the test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kestu {

class SimTestFolder {
 public:
  SimTestFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestu-sim-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a test folder");
    path_ = pattern;
  }
  ~SimTestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SimTestFolder(const SimTestFolder&) = delete;
  SimTestFolder& operator=(const SimTestFolder&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kestu
