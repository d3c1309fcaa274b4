// The expected tables under tests/golden, written out by hand from what the product must do and
// not from its code, so that a wrong row in the product shows. The Wine end-to-end scenarios read
// the same files (tests/e2e/wine-e2e-lib.sh).
// Format: UTF-8, tab-separated, `#` comment lines, one header line naming the columns; "{version}"
// stands for the version in the file VERSION.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestu {

class GoldenTable {
 public:
  // Reads tests/golden/<file>; throws std::runtime_error when it cannot.
  explicit GoldenTable(const std::string& file);

  const std::vector<std::vector<std::string>>& Rows() const { return rows_; }
  // The field of a row under the named column; throws std::out_of_range for an unknown column.
  const std::string& At(size_t row, const std::string& column) const;

 private:
  std::string file_;
  std::map<std::string, size_t> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// `pattern` with every "{dir}" replaced by the install folder.
std::string WithInstallDir(const std::string& pattern, const std::string& installDir);

struct GoldenLink {
  bool onDesktop;           // else in the all-users Start-menu programs
  std::string group;        // empty for none
  std::string link;         // under its all-users folder
  std::string target;       // with the install folder filled in
  std::string working;
  std::string description;
};
// links.tsv, in creation order, for an install into `installDir`.
std::vector<GoldenLink> GoldenLinks(const std::string& installDir);

struct GoldenValue {
  std::string key;   // under HKEY_LOCAL_MACHINE
  std::string name;  // empty for the key's default value
  uint32_t type;     // kRegSz or kRegExpandSz
  std::string data;  // with the install folder filled in
  bool onlyWhenAbsent;
};
// registry.tsv, in the order written, for an install into `installDir`.
std::vector<GoldenValue> GoldenRegistry(const std::string& installDir);

struct GoldenCaption {
  std::string control;  // StatusLabel or OrderLabel
  std::string caption;
  int bar;              // the progress bar's position when the caption is set
};
// captions.tsv: every caption of a complete install run, in order.
std::vector<GoldenCaption> GoldenCaptions();

}  // namespace kestu
