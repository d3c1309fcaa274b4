/*
 * Stands in for the Windows shell by recording what it is asked to do. Starts go to a list and a
 * log line, message boxes to a list, and their results come from constants or from public fields
 * set beforehand. Shell links are the part with a real effect: each collects its fields and writes
 * a file through the shared file system. Links report failures through the error variable that the
 * shell holds by reference, so the shell must outlive its links.
 */
#include "support/os/sim/SimShell.h"

#include <cstdio>
#include <fstream>

#include "support/os/ShellLinkErrors.h"
#include "support/os/SystemErrors.h"
#include "support/os/sim/ShellLinkFile.h"

namespace kestu::sim {

namespace {

constexpr char kShellExecuteLog[] = "shell-execute.log";
// ShellExecute reports success with a value above 32, so callers take 42 as a start that worked.
constexpr intptr_t kShellExecuteDone = 42;

struct SpecialFolder {
  int csidl;
  const char16_t* path;
};
constexpr SpecialFolder kSpecialFolders[] = {
    {kCsidlCommonDesktopDirectory, u"C:\\Users\\Public\\Desktop"},
    {kCsidlCommonPrograms, u"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
};

// A null argument is logged as (null) and an empty one as "", so the two stay apart in the log.
std::string Quoted(const char16_t* text) { return text ? "\"" + ToUtf8(text) + "\"" : "(null)"; }

}  // namespace

// The shell link object: keeps the three fields until Save writes them as a .lnk file.
class Shell::Link : public ShellLink {
 public:
  explicit Link(Shell& shell) : shell_(shell) { ++shell_.liveLinks_; }
  ~Link() override { --shell_.liveLinks_; }
  // A copy would lower liveLinks_ when destroyed without having raised it.
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  void SetPath(const Text& target) override { link_.target = target; }
  void SetWorkingDirectory(const Text& folder) override { link_.workingDirectory = folder; }
  void SetDescription(const Text& description) override { link_.description = description; }

  bool Save(const Text& linkPath) override {
    // The fault comes first, so a planned failure leaves the disk as it was.
    if (shell_.faults_.Next(&shell_.lastError_)) return false;
    FileSystem& files = shell_.files_;
    // Works on a copy: what is learned about the target stays out of link_, and a second Save
    // looks at the target afresh.
    ShellLinkData link = link_;
    if (!link.target.empty()) {
      FileSystem::Target target = files.Locate(link.target);
      // A target that is missing or cannot be located does not stop the save; the link then keeps
      // the default attributes and size.
      if (!target.error && target.exists) {
        link.targetAttributes = files.AttributesOf(target);
        // The link format has 32 bits for the size, so only the low part is kept: 0x140000000
        // bytes (5 GiB) is stored as 0x40000000.
        link.targetSize = target.directory ? 0 : static_cast<uint32_t>(target.size);
      }
    }
    std::vector<uint8_t> bytes = EncodeShellLink(link, shell_.settings_.codePage);
    uint32_t error = files.WriteWholeFile(files.Locate(linkPath), std::string(bytes.begin(), bytes.end()));
    if (!error) return true;
    shell_.lastError_ = error;
    return false;
  }

 private:
  Shell& shell_;
  ShellLinkData link_;
};

// An id outside the table gives the same empty text as folders that are unavailable.
Text Shell::SpecialFolderPath(int csidl) const {
  if (specialFoldersAvailable)
    for (const auto& f : kSpecialFolders)
      if (f.csidl == csidl) return f.path;
  return {};
}

// Failure is an exception here, not a null pointer, and the fault plan is not asked; it comes in
// at Save.
std::unique_ptr<ShellLink> Shell::CreateShellLink() {
  switch (shellLinkAvailability) {
    case ShellLinkAvailability::ClassNotRegistered:
      throw ShellLinkNotCreated(FindSystemError(kClassNotRegistered)->text);
    case ShellLinkAvailability::NoLinkInterface:
      throw ShellLinkInterfaceMissing();
    case ShellLinkAvailability::Available:
      break;
  }
  return std::make_unique<Link>(*this);
}

void Shell::RecordStart(StartWay way, WindowHandle owner, const char16_t* verb, const Text& file,
                        const char16_t* parameters, const char16_t* directory, int showCommand) {
  // A Text cannot be built from a null pointer, so null is kept as nullopt.
  auto optional = [](const char16_t* s) { return s ? std::optional<Text>(s) : std::nullopt; };
  starts_.push_back({way, owner, optional(verb), file, optional(parameters), optional(directory), showCommand});
  char ownerText[32];
  std::snprintf(ownerText, sizeof ownerText, "0x%llx", static_cast<unsigned long long>(owner));
  // Opened for appending and closed again within each call, so lines of earlier runs stay and a
  // new line is in the file when the call returns.
  std::ofstream log(root_ + "/" + kShellExecuteLog, std::ios::binary | std::ios::app);
  log << "way=" << (way == StartWay::DesktopShell ? "desktop-user" : "direct") << " owner=" << ownerText
      << " verb=" << Quoted(verb) << " file=" << Quoted(file.c_str()) << " parameters=" << Quoted(parameters)
      << " directory=" << Quoted(directory) << " show=" << showCommand << "\n";
}

intptr_t Shell::ShellExecute(WindowHandle owner, const char16_t* verb, const Text& file, const char16_t* parameters,
                             const char16_t* directory, int showCommand) {
  RecordStart(StartWay::Direct, owner, verb, file, parameters, directory, showCommand);
  return kShellExecuteDone;
}

DesktopStart Shell::ShellExecuteAsDesktopUser(const char16_t* verb, const Text& file, const char16_t* parameters,
                                              const char16_t* directory, int showCommand) {
  // An absent shell wins over whatever outcome was set. Neither case leaves a record, as no shell
  // received the start.
  if (desktopShell == DesktopShell::Absent || desktopStartOutcome == DesktopStart::NotHandedOver)
    return DesktopStart::NotHandedOver;
  RecordStart(StartWay::DesktopShell, 0, verb, file, parameters, directory, showCommand);
  return desktopStartOutcome;
}

// Answers are used up from the front: with 6 and 7 queued, three boxes return 6, 7 and then kIdOk.
// The box is recorded whether or not an answer was waiting.
int Shell::MessageBox(WindowHandle owner, const Text& text, const Text& caption, uint32_t type) {
  messageBoxes_.push_back({owner, text, caption, type});
  if (messageBoxAnswers.empty()) return kIdOk;
  int answer = messageBoxAnswers.front();
  messageBoxAnswers.erase(messageBoxAnswers.begin());
  return answer;
}

}  // namespace kestu::sim
