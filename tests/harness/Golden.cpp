#include "tests/harness/Golden.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/os/WindowsServices.h"

namespace kestu {

namespace {

std::string SourcePath(const std::string& relative) {
#ifdef _WIN32
  // Under Wine the source tree is the host's, on drive Z:.
  return std::string("Z:") + KESTU_SOURCE_DIR + "/" + relative;
#else
  return std::string(KESTU_SOURCE_DIR) + "/" + relative;
#endif
}

std::string GoldenPath(const std::string& file) { return SourcePath("tests/golden/" + file); }

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// The version as the release writes it, once, in VERSION at the top of the source tree.
std::string Version() {
  std::ifstream in(SourcePath("VERSION"), std::ios::binary);
  std::string version;
  if (!std::getline(in, version) || version.empty()) throw std::runtime_error("cannot read " + SourcePath("VERSION"));
  if (version.back() == '\r') version.pop_back();
  return version;
}

std::string WithVersion(std::string field) {
  static const std::string kMark = "{version}";
  for (size_t at; (at = field.find(kMark)) != std::string::npos;) field.replace(at, kMark.size(), Version());
  return field;
}

}  // namespace

GoldenTable::GoldenTable(const std::string& file) : file_(file) {
  std::ifstream in(GoldenPath(file), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + GoldenPath(file));
  bool header = true;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = Fields(WithVersion(line));
    if (header) {
      for (size_t i = 0; i < fields.size(); ++i) columns_[fields[i]] = i;
      header = false;
      continue;
    }
    if (fields.size() != columns_.size())
      throw std::runtime_error(file + ": a row of " + std::to_string(fields.size()) + " fields under " +
                               std::to_string(columns_.size()) + " columns: " + line);
    rows_.push_back(std::move(fields));
  }
}

const std::string& GoldenTable::At(size_t row, const std::string& column) const {
  const auto found = columns_.find(column);
  if (found == columns_.end()) throw std::out_of_range(file_ + " has no column " + column);
  return rows_.at(row).at(found->second);
}

std::string WithInstallDir(const std::string& pattern, const std::string& installDir) {
  static const std::string kMark = "{dir}";
  std::string out;
  size_t from = 0;
  for (size_t at; (at = pattern.find(kMark, from)) != std::string::npos; from = at + kMark.size())
    out += pattern.substr(from, at - from) + installDir;
  return out + pattern.substr(from);
}

std::vector<GoldenLink> GoldenLinks(const std::string& installDir) {
  const GoldenTable table("links.tsv");
  std::vector<GoldenLink> links;
  for (size_t i = 0; i < table.Rows().size(); ++i) {
    const std::string& group = table.At(i, "group");
    links.push_back({table.At(i, "location") == "desktop", group == "-" ? std::string() : group, table.At(i, "link"),
                     WithInstallDir(table.At(i, "target"), installDir),
                     WithInstallDir(table.At(i, "working"), installDir), table.At(i, "description")});
  }
  return links;
}

std::vector<GoldenValue> GoldenRegistry(const std::string& installDir) {
  const GoldenTable table("registry.tsv");
  std::vector<GoldenValue> values;
  for (size_t i = 0; i < table.Rows().size(); ++i) {
    const std::string& name = table.At(i, "name");
    const std::string& type = table.At(i, "type");
    if (type != "REG_SZ" && type != "REG_EXPAND_SZ") throw std::runtime_error("registry.tsv: unknown type " + type);
    values.push_back({table.At(i, "key"), name == "@" ? std::string() : name,
                      type == "REG_SZ" ? uint32_t{kRegSz} : uint32_t{kRegExpandSz},
                      WithInstallDir(table.At(i, "data"), installDir), table.At(i, "written") == "absent"});
  }
  return values;
}

std::vector<GoldenCaption> GoldenCaptions() {
  const GoldenTable table("captions.tsv");
  std::vector<GoldenCaption> captions;
  for (size_t i = 0; i < table.Rows().size(); ++i)
    captions.push_back({table.At(i, "control"), table.At(i, "caption"), std::stoi(table.At(i, "bar"))});
  return captions;
}

}  // namespace kestu
