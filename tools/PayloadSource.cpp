#include "tools/PayloadSource.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace kestu {
namespace {

// The key under which Windows would find a path: each name folded to its upper case.
Text FoldedPath(const std::string& relative) {
  Text path = FromUtf8(relative);
  for (char16_t& c : path) c = FoldCase(c);
  return path;
}

}  // namespace

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += "\n  " + name;
  return out;
}

std::string ExpectedRelativePath(TextView entry) {
  std::string path = ToUtf8(PayloadFolder(entry)).substr(1) + ToUtf8(PayloadFileName(entry));
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

PayloadSourcePlan MatchPayloadSource(const std::vector<FoundFile>& found) {
  std::map<Text, std::vector<const FoundFile*>> byKey;
  for (const FoundFile& file : found) byKey[FoldedPath(file.relative)].push_back(&file);

  PayloadSourcePlan plan;
  std::vector<std::string> missing, tooLarge, ambiguous;
  std::vector<bool> carried(found.size(), false);
  for (std::size_t i = 0; i < kPayloadCount; ++i) {
    const std::string expected = ExpectedRelativePath(PayloadNames[i]);
    auto it = byKey.find(FoldedPath(expected));
    if (it == byKey.end()) {
      missing.push_back(expected);
      continue;
    }
    const std::vector<const FoundFile*>& matches = it->second;
    for (const FoundFile* match : matches) carried[match - found.data()] = true;
    if (matches.size() > 1) {
      std::string names;
      for (const FoundFile* match : matches) names += (names.empty() ? "" : ", ") + match->relative;
      ambiguous.push_back(expected + " (" + names + ")");
      continue;
    }
    if (matches.front()->size > kLargestRecordSize) {
      tooLarge.push_back(matches.front()->relative + " (" + std::to_string(matches.front()->size) + " bytes)");
      continue;
    }
    plan.files[i] = matches.front()->relative;
  }
  for (std::size_t i = 0; i < found.size(); ++i)
    if (!carried[i]) plan.extras.push_back(found[i].relative);
  std::sort(plan.extras.begin(), plan.extras.end());

  std::string problems;
  if (!missing.empty())
    problems += "missing " + std::to_string(missing.size()) + " of the " + std::to_string(kPayloadCount) +
                " files:" + JoinNames(missing) + "\n";
  if (!tooLarge.empty())
    problems += "too large for a payload record (at most " + std::to_string(kLargestRecordSize) +
                " bytes):" + JoinNames(tooLarge) + "\n";
  if (!ambiguous.empty())
    problems += "more than one file for one name (Windows ignores case):" + JoinNames(ambiguous) + "\n";
  if (!problems.empty()) {
    problems.pop_back();
    throw PayloadSourceError(problems);
  }
  return plan;
}

std::vector<FoundFile> ListFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(folder, error))
    throw PayloadSourceError("the payload folder " + folder + " is not a folder that can be read");
  std::vector<FoundFile> found;
  fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink, error), end;
  for (; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    const uint64_t size = it->file_size(error);
    if (error) break;
    found.push_back({it->path().lexically_relative(folder).generic_string(), size});
  }
  if (error) throw PayloadSourceError("the payload folder " + folder + " cannot be read: " + error.message());
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.relative < b.relative; });
  return found;
}

}  // namespace kestu
