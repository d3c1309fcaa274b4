/*
 * Checks a folder of product files and decides which found file serves each catalogue entry.
 * ListFolder walks the folder and returns a sorted list of files; MatchPayloadSource takes such a
 * list and works on names and sizes alone, without touching the disk. Both gather faults by kind
 * and throw them as one PayloadSourceError, while a folder that cannot be read ends the walk at
 * once. Names are compared by their folded form but reported and carried as found.
 */
#include "tools/payload/PayloadSource.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace kestu {
namespace {

// The key under which Windows would find a path: each name folded to its upper case.
Text FoldedPath(const std::string& relative) {
  // Separators are not changed here, so both sides of a comparison must already use '/', as
  // ExpectedRelativePath and FolderWalk do.
  Text path = FromUtf8(relative);
  for (char16_t& c : path) c = FoldCase(c);
  return path;
}

// Programs and libraries: an empty one cannot run, so an install of it is broken.
bool IsProgramOrLibrary(const std::string& relative) {
  const Text folded = FoldedPath(relative);
  auto endsWith = [&](std::u16string_view suffix) {
    // The length test comes first: for a shorter name the subtraction would wrap round and compare
    // would throw.
    return folded.size() >= suffix.size() && folded.compare(folded.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  return endsWith(u".EXE") || endsWith(u".DLL");
}

}  // namespace

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += "\n  " + name;
  return out;
}

std::string ExpectedRelativePath(TextView entry) {
  // The first character of PayloadFolder is dropped to make the path relative. The folder must
  // have at least one character, or substr throws std::out_of_range.
  std::string path = ToUtf8(PayloadFolder(entry)).substr(1) + ToUtf8(PayloadFileName(entry));
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

PayloadSourcePlan MatchPayloadSource(const std::vector<FoundFile>& found) {
  // The lists point into `found`, which must stay in place until the matching is done. "A.txt" and
  // "a.txt" share one key and so end up in one list.
  std::map<Text, std::vector<const FoundFile*>> byKey;
  for (const FoundFile& file : found) byKey[FoldedPath(file.relative)].push_back(&file);

  PayloadSourcePlan plan;
  std::vector<std::string> missing, tooLarge, ambiguous, emptyPrograms;
  std::vector<bool> carried(found.size(), false);
  // An entry that is skipped with `continue` leaves its plan.files slot empty, but also adds to a
  // fault list, so the throw below keeps such a plan from the caller.
  for (std::size_t i = 0; i < kPayloadCount; ++i) {
    const std::string expected = ExpectedRelativePath(PayloadNames[i]);
    auto it = byKey.find(FoldedPath(expected));
    if (it == byKey.end()) {
      missing.push_back(expected);
      continue;
    }
    const std::vector<const FoundFile*>& matches = it->second;
    // The pointer's distance from the start of `found` is the file's index, which ties the match
    // back to its place in `carried`.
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
    // An empty program is a fault, while any other empty file is noted and still falls through to
    // be carried.
    if (matches.front()->size == 0) {
      (IsProgramOrLibrary(expected) ? emptyPrograms : plan.emptyFiles).push_back(matches.front()->relative);
      if (IsProgramOrLibrary(expected)) continue;
    }
    // The name as found is kept, not the expected one, because a host that minds case opens the
    // file only by its real name.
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
  if (!emptyPrograms.empty())
    problems += "empty programs or libraries (0 bytes):" + JoinNames(emptyPrograms) + "\n";
  if (!problems.empty()) {
    // Each section ends with a line break; the last one is taken off so that the message does not
    // end in an empty line.
    problems.pop_back();
    throw PayloadSourceError(problems);
  }
  return plan;
}

namespace {

namespace fs = std::filesystem;

// The walk of one payload folder: the files found and every fault met on the way.
class FolderWalk {
 public:
  explicit FolderWalk(const std::string& folder) : folder_(folder) {
    std::error_code error;
    // The root is resolved once, so that Inside compares it with link targets that are resolved
    // too.
    root_ = fs::canonical(folder, error);
    if (error || !fs::is_directory(root_, error))
      throw PayloadSourceError("the payload folder " + folder + " is not a folder that can be read");
  }

  std::vector<FoundFile> Run() {
    std::vector<fs::path> inside{root_};
    Walk(root_, "", inside);
    // A directory is listed in no set order; sorting makes the message the same on every run.
    for (std::vector<std::string>* names : {&leaving_, &loops_, &broken_, &unusual_}) std::sort(names->begin(), names->end());
    std::string problems;
    auto add = [&](const char* what, const std::vector<std::string>& names) {
      if (!names.empty()) problems += std::string(what) + JoinNames(names) + "\n";
    };
    add("links that lead out of the payload folder (not followed):", leaving_);
    add("links that lead back into a folder they lie in (a loop):", loops_);
    add("links that lead to nothing:", broken_);
    add("neither files nor folders:", unusual_);
    if (!problems.empty()) {
      problems.pop_back();
      throw PayloadSourceError("the payload folder " + folder_ + " cannot be used as it is:\n" + problems);
    }
    std::sort(found_.begin(), found_.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.relative < b.relative; });
    return found_;
  }

 private:
  bool Inside(const fs::path& target) const {
    const fs::path relative = target.lexically_relative(root_);
    // The first name of the relative path decides: with root /p, the target /p/a/b gives "a/b" and
    // is inside, while /q gives "../q" and is not. Whole names are compared, so a folder called
    // "..x" still counts as inside.
    return !relative.empty() && *relative.begin() != "..";
  }

  void Unreadable(const fs::path& path, const std::error_code& error) const {
    throw PayloadSourceError("the payload folder " + folder_ + " cannot be read: " + path.string() + ": " +
                             error.message());
  }

  // `real` is the folder's resolved path; `inside` the resolved folders from the top down to it.
  void Walk(const fs::path& real, const std::string& shown, std::vector<fs::path>& inside) {
    std::error_code error;
    std::vector<fs::directory_entry> entries;
    // The entries are collected before any is handled, so the directory is closed again before
    // Walk goes deeper.
    for (fs::directory_iterator it(real, error), end; !error && it != end; it.increment(error)) entries.push_back(*it);
    if (error) Unreadable(real, error);
    for (const fs::directory_entry& entry : entries) {
      // `shown` follows the names as the user sees them, links included, while `real` follows the
      // resolved folders. A file reached through a link is therefore listed under the link's path.
      const std::string name = shown + entry.path().filename().string();
      const fs::file_status own = entry.symlink_status(error);
      if (error) Unreadable(entry.path(), error);
      fs::path target = entry.path();
      if (fs::is_symlink(own)) {
        const std::string link = name + " -> " + fs::read_symlink(entry.path(), error).string();
        // The error of read_symlink, which serves only the message, is overwritten here; the test
        // below judges canonical alone. Links that only lead to each other count as a loop, other
        // failures as broken.
        target = fs::canonical(entry.path(), error);
        if (error) {
          (error == std::errc::too_many_symbolic_link_levels ? loops_ : broken_).push_back(link);
          continue;
        }
        if (!Inside(target) && target != root_) {
          leaving_.push_back(link);
          continue;
        }
        // Only the folders on the current way down count. A link to a folder beside it is walked,
        // and its files may be listed twice under different paths; a link to a folder above would
        // never end.
        if (std::find(inside.begin(), inside.end(), target) != inside.end()) {
          loops_.push_back(link);
          continue;
        }
      }
      const fs::file_status status = fs::status(target, error);
      if (error) Unreadable(target, error);
      if (fs::is_directory(status)) {
        // The push and pop must stay paired round the call, or later folders would be checked
        // against ones already left.
        inside.push_back(target);
        Walk(target, name + "/", inside);
        inside.pop_back();
      } else if (fs::is_regular_file(status)) {
        const uint64_t size = fs::file_size(target, error);
        if (error) Unreadable(target, error);
        found_.push_back({name, size});
      } else {
        unusual_.push_back(name);
      }
    }
  }

  std::string folder_;
  fs::path root_;
  std::vector<FoundFile> found_;
  std::vector<std::string> leaving_, loops_, broken_, unusual_;
};

}  // namespace

std::vector<FoundFile> ListFolder(const std::string& folder) { return FolderWalk(folder).Run(); }

}  // namespace kestu
