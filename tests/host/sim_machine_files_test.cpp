// The simulated machine's own files are never lost or hidden: a registry.reg it cannot read is
// refused and left alone, a registry or profile write that cannot be saved fails with the
// Windows error and leaves the earlier file whole, and big profile files are read correctly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/Errors.h"
#include "support/Ini.h"
#include "support/Records.h"
#include "support/Reg.h"
#include "support/os/sim/SimWindows.h"
#include "tests/harness/HostTestFiles.h"
#include "tests/harness/TestBytes.h"

namespace kestu {
namespace {

namespace fs = std::filesystem;

// The bytes come back as they are on disk, with no decoding and no change of line ends. So an
// `EXPECT_EQ` against an earlier `Slurp` means "not one byte changed", for UTF-16 files with their
// zero bytes as well.
std::string Slurp(const std::string& path) { return ReadHostBytes(path); }

// Replaces the whole content when the file exists. Binary mode keeps CR LF and zero bytes as
// given. The stream is a temporary, so it is flushed and closed at the end of the statement and a
// machine opened on the next line reads the full content. The parent folder has to exist, since a
// stream makes none.
void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The files next to registry.reg that are meant to replace it.
std::vector<std::string> RegistryReplacements(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // `rfind` with position 0 tests the start of the name only. The dot at the end of the prefix
    // keeps `registry.reg` itself out of the list, and `registry.journal` does not match either.
    // The names come in directory order, which is unspecified, so callers compare a count,
    // emptiness or a single name.
    if (name.rfind("registry.reg.", 0) == 0) names.push_back(name);
  }
  return names;
}

// Adds the terminator that string data in the registry carries: "first" is 5 characters plus the
// zero, 6 UTF-16 units, so 12 bytes. Tests that call `RegSetValue` directly need it.
// `RegWriteString` takes the text itself.
std::vector<uint8_t> Utf16Z(TextView text) { return Utf16LeBytes(Text(text) + u'\0'); }

// The journal's text: UTF-16LE with the byte-order mark, CR LF breaks.
std::string JournalText(const std::string& utf8) {
  std::string crlf;
  for (char c : utf8) {
    // The input has to use bare LF. A CR LF already in it would come out as CR CR LF.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return Utf16LeFile(FromUtf8(crlf));
}
// 82 bytes: the 2-byte mark, then 36 characters and two CR LF pairs, 40 units of 2 bytes. The mark
// may stand only at the start of the journal, so text that is added after this header drops its
// own with `.substr(2)`.
const std::string kJournalHeader = JournalText("Windows Registry Editor Version 5.00\n\n");

// Runs `work` on the machine at `folder` in a child process that then ends at once (_exit):
// the machine is never closed, as when the process is killed. False when the child did not
// get to its end.
bool InAProcessThatIsKilledAfter(const std::string& folder, const std::function<void(SimWindows&)>& work) {
  // Empties the stdio buffers first. The child gets a copy of them at the fork, and pending test
  // output could be printed twice if the child flushed its copy.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    // The child has its own copy of memory, so only what `work` does to files reaches the test. An
    // expectation that fails inside `work` is not counted in the parent either, so results are
    // checked afterwards from the files or from a new machine. With no delete, the destructor that
    // folds the journal does not run.
    work(*new SimWindows(folder));  // never deleted
    // `_exit` runs no exit handlers and no static destructors, so nothing tidies up behind the
    // machine. The code 7 stands apart from the usual 0 and 1, so the parent can tell this line
    // was reached.
    _exit(7);
  }
  int status = 0;
  // The order matters: when `fork` fails, `child` is -1 and the short circuit answers false
  // without waiting for anything.
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 7;
}

// Tests rely on two habits of this read. A value or key that is missing gives empty text, so `u""`
// means "not there", and an expandable string comes back as stored, `%TEMP%` and not the folder it
// stands for.
Text ReadText(SimWindows& machine, const Text& name) {
  return RegReadString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", false, name);
}

// Host writes beyond `bytes` fail (EFBIG) while it lives: a disk that fills up under the sim.
class FileSizeLimit {
 public:
  // The limit counts for each file the process writes, by its size, and holds for the whole
  // process. Keep the scope of an object down to the calls that must fail, or other writes of the
  // test hit it too.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process. Only when it is ignored does the write come back with
    // EFBIG for the machine to handle, so this has to be in place before the limit is lowered.
    previous_ = signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit goes down. The hard limit stays, because an ordinary process could not
    // raise it again and the destructor could then not restore the earlier state.
    rlimit limit{bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Goes back in the opposite order: the limit is lifted while the signal is still ignored, so
  // there is no moment when a write could meet the low limit with the deadly default in force.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  // A copy would restore the limit a second time, at the end of its own life, perhaps in the
  // middle of another object's scope.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// --- registry.reg that cannot be read.

struct UnreadableRegistry {
  const char* name;
  // A `std::string` with an explicit length where needed, because several cases hold zero bytes
  // that would end a C string early.
  std::string bytes;
  const char* reason;  // part of the message
};

TEST(SimMachineFiles, RegistryFileThatIsNoExportIsRefusedAndLeftAlone) {
  const std::string good = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu]\r\n";
  const UnreadableRegistry cases[] = {
      {"empty file", "", "line 1: not the header"},
      {"wrong header", "Windows Registry Editor Version 9.99\r\n", "line 1: not the header"},
      {"UTF-16 header missing", std::string("\xFF\xFE" "A\0B\0", 6), "line 1: not the header"},
      {"odd UTF-16 length", std::string("\xFF\xFE", 2) + std::string("W\0", 2) + "x", "odd number of bytes"},
      {"bad UTF-8", good + "\"Name\"=\"\xC3\x28\"\r\n", "nor UTF-8"},
      {"garbage line", good + "this is not a registry line\r\n", "line 4: neither a key, a value nor a comment"},
      {"bad data", good + "\"Count\"=dword:xyz\r\n", "line 4: value data that cannot be read"},
      {"unknown root", good + "[HKEY_NOWHERE\\Kestu]\r\n", "line 4: a key line that names no key"},
      {"value outside a key", "REGEDIT4\r\n\"Orphan\"=\"x\"\r\n", "line 2: a value outside any key"},
      {"binary noise", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "nor UTF-8"},
      {"UTF-16 noise", std::string("\xFF\xFE\x01\xD8\x00\x00", 6), "line 1: not the header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostTempFolder folderFolder("kestu-files-badreg");
    const std::string& folder = folderFolder.Path();
    Put(folder + "/registry.reg", c.bytes);
    try {
      SimWindows machine(folder);
      // Reached only when the constructor returned, that is when the bad file was taken. An
      // exception of another type is not caught here and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const MachineFolderError& error) {
      const std::string message = error.what();
      // The message has to name the file by its full path and give the reason, since it is all a
      // user gets to find the bad line.
      EXPECT_NE(std::string::npos, message.find(folder + "/registry.reg")) << message;
      EXPECT_NE(std::string::npos, message.find(c.reason)) << message;
    }
    EXPECT_EQ(c.bytes, Slurp(folder + "/registry.reg")) << "the file must stay as it was";
    // The registry has to be read before anything is written. If machine.ini were made first, a
    // refused folder would be left half turned into a machine.
    EXPECT_FALSE(fs::exists(folder + "/machine.ini")) << "nothing is made on a refused machine";
  }
}

TEST(SimMachineFiles, RegistryFolderIsRefused) {
  const HostTempFolder folderFolder("kestu-files-regdir");
  const std::string& folder = folderFolder.Path();
  fs::create_directories(folder + "/registry.reg/inside");
  // The variable needs its name. `SimWindows(folder);` alone would declare a new variable called
  // `folder` and not open the machine. The inner folder makes the directory non-empty, so a plain
  // rename or remove could not push it aside, and its survival shows that nothing was deleted
  // recursively.
  EXPECT_THROW(SimWindows machine(folder), MachineFolderError);
  EXPECT_TRUE(fs::is_directory(folder + "/registry.reg/inside"));
}

TEST(SimMachineFiles, MissingRegistryFileIsAFreshMachineAndAGoodOneLoads) {
  const HostTempFolder folderFolder("kestu-files-freshreg");
  const std::string& folder = folderFolder.Path();
  { SimWindows machine(folder); }
  ASSERT_TRUE(fs::exists(folder + "/registry.reg"));
  // Taken after the first machine has closed, so this is its finished export. `again` is still
  // open at the last comparison, which shows that loading, opening a key and closing it write
  // nothing.
  const std::string saved = Slurp(folder + "/registry.reg");
  SimWindows again(folder);  // its own export loads without complaint
  KeyHandle key = 0;
  EXPECT_EQ(kErrorSuccess, again.RegOpenKey(RegRoot::LocalMachine, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", &key));
  again.RegCloseKey(key);
  EXPECT_EQ(saved, Slurp(folder + "/registry.reg"));
}

// --- Registry saves that fail.

TEST(SimMachineFiles, ReadOnlyRegistryFileRefusesTheWriteAndKeepsItsContent) {
  const HostTempFolder folderFolder("kestu-files-roreg");
  const std::string& folder = folderFolder.Path();
  SimWindows machine(folder);
  const std::string file = folder + "/registry.reg";
  const std::string before = Slurp(file);
  // The machine is already open and has loaded the file. The refusal below therefore comes from
  // looking at the file's mode at the time of the write, not from something noted when the machine
  // opened.
  chmod(file.c_str(), 0444);
  KeyHandle key = 0;
  // Making the key succeeds though it cannot be saved: it exists in the open machine and waits.
  // The refusal shows at the next calls that must keep something, `RegSetValue` and then
  // `RegCloseKey`.
  ASSERT_EQ(kErrorSuccess, machine.RegCreateKey(RegRoot::LocalMachine, u"SOFTWARE\\Kestu", &key));
  const std::vector<uint8_t> data = Utf16Z(u"C:\\Kestu");
  EXPECT_EQ(uint32_t{kErrorAccessDenied},
            machine.RegSetValue(key, u"Install_Dir", kRegSz, data.data(), static_cast<uint32_t>(data.size())));
  // With a null buffer the query asks for type and size only, which is enough to learn whether the
  // value exists. A refused value must not stay in memory, or this machine would answer
  // differently from the next one opened on the folder.
  uint32_t type = 0, size = 0;
  EXPECT_EQ(uint32_t{kErrorFileNotFound}, machine.RegQueryValue(key, u"Install_Dir", &type, nullptr, &size))
      << "a value that was not saved is not there";
  EXPECT_EQ(uint32_t{kErrorAccessDenied}, machine.RegCloseKey(key)) << "the new key is still unsaved";
  EXPECT_EQ(before, Slurp(file));
  // Through support/Reg: the write error of the unit.
  try {
    RegWriteString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, u"Install_Dir", u"C:\\Kestu");
    ADD_FAILURE() << "no error";
  } catch (const ERegistryException& error) {
    EXPECT_EQ(Text(u"Failed to set data for 'Install_Dir'"), error.Message());
  }
  EXPECT_EQ(before, Slurp(file));
  EXPECT_TRUE(RegistryReplacements(folder).empty());
  // Writable again: the pending key and the next value are saved.
  chmod(file.c_str(), 0644);
  RegWriteString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, u"Install_Dir", u"C:\\Kestu");
  EXPECT_EQ(0u, machine.SaveRegistry());
  // Looks for `Kestu]`, the end of the key line, in UTF-16LE: 6 characters, 12 bytes. The length
  // is given because the literal is full of zero bytes and would otherwise stop after the `K`.
  EXPECT_NE(std::string::npos, Slurp(file).find(std::string("K\0e\0s\0t\0u\0]\0", 12)));
  EXPECT_TRUE(RegistryReplacements(folder).empty());
}

TEST(SimMachineFiles, RegistrySaveOnAFullDiskFailsWithDiskFullAndKeepsTheEarlierFile) {
  const HostTempFolder folderFolder("kestu-files-fullreg");
  const std::string& folder = folderFolder.Path();
  SimWindows machine(folder);
  const std::string file = folder + "/registry.reg";
  KeyHandle key = 0;
  ASSERT_EQ(kErrorSuccess, machine.RegCreateKey(RegRoot::LocalMachine, u"SOFTWARE\\Kestu", &key));
  const std::vector<uint8_t> small = Utf16Z(u"first");
  ASSERT_EQ(kErrorSuccess, machine.RegSetValue(key, u"Value", kRegSz, small.data(), static_cast<uint32_t>(small.size())));
  // Folds now, so that the test starts from a known state: "first" is in registry.reg and there is
  // no journal. Later checks need both, since they tell a journal begun by the refused value from
  // one that was there before.
  ASSERT_EQ(0u, machine.SaveRegistry());
  const std::string before = Slurp(file);
  const std::string journal = folder + "/registry.journal";
  ASSERT_FALSE(fs::exists(journal));
  // 65536 bytes of data. Written as hex text each byte takes a form like `41,`, 3 characters or 6
  // bytes in UTF-16, so the record comes to some 393,000 bytes, far past the 1024 bytes of room
  // the limits leave.
  const std::vector<uint8_t> big(64 * 1024, 0x41);
  auto expectEarlierValue = [&] {
    uint32_t type = 0;
    uint8_t data[64] = {};
    // Goes in as the room in `data` and comes back as the number of bytes read, 12 for "first". It
    // is local to the lambda so that each call starts again from 64. The `ASSERT` leaves only the
    // lambda, not the test.
    uint32_t size = sizeof data;
    ASSERT_EQ(kErrorSuccess, machine.RegQueryValue(key, u"Value", &type, data, &size));
    EXPECT_EQ(uint32_t{kRegSz}, type) << "the earlier value stays";
    EXPECT_EQ(small, std::vector<uint8_t>(data, data + size));
  };
  // The journal the refused value would have begun is not left behind.
  {
    FileSizeLimit limit(before.size() + 1024);
    EXPECT_EQ(uint32_t{kErrorDiskFull}, machine.RegSetValue(key, u"Value", kRegBinary, big.data(), 65536));
  }
  EXPECT_EQ(before, Slurp(file)) << "the earlier file is whole";
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_TRUE(RegistryReplacements(folder).empty());
  expectEarlierValue();
  // A journal with records keeps them, and nothing of the refused value.
  ASSERT_EQ(kErrorSuccess, machine.RegSetValue(key, u"Second", kRegSz, small.data(), static_cast<uint32_t>(small.size())));
  // Unlike the first round, the journal now exists and holds a good record. The failed append has
  // to take back whatever part it wrote and no more: deleting the journal would lose "Second", and
  // leaving the part would change these bytes.
  const std::string records = Slurp(journal);
  {
    FileSizeLimit limit(records.size() + 1024);
    EXPECT_EQ(uint32_t{kErrorDiskFull}, machine.RegSetValue(key, u"Value", kRegBinary, big.data(), 65536));
  }
  EXPECT_EQ(records, Slurp(journal));
  expectEarlierValue();
  // A fold that finds no room leaves both files as they were; the changes wait in the journal.
  {
    // 64 bytes do not even hold the first line of an export, 36 characters or 72 bytes in UTF-16,
    // so the replacement file fails at once. The journal may go only after registry.reg has been
    // replaced, otherwise "Second" would be lost here.
    FileSizeLimit limit(64);
    EXPECT_EQ(uint32_t{kErrorDiskFull}, machine.SaveRegistry());
  }
  EXPECT_EQ(before, Slurp(file));
  EXPECT_EQ(records, Slurp(journal));
  EXPECT_TRUE(RegistryReplacements(folder).empty());
  EXPECT_EQ(kErrorSuccess, machine.RegCloseKey(key));
  // The same call works once there is room, with no new change made in between: the failed fold
  // left the machine still owing it.
  EXPECT_EQ(0u, machine.SaveRegistry());
  EXPECT_FALSE(fs::exists(journal));
  SimWindows again(folder);
  EXPECT_EQ(u"first", ReadText(again, u"Second"));
  EXPECT_EQ(u"first", ReadText(again, u"Value"));
}

// Each change is kept in the journal by the call that makes it; registry.reg is written once,
// when the machine closes, with the journal folded into it.
TEST(SimMachineFiles, RegistryChangesAreKeptAtTheCallAndFoldedWhenTheMachineCloses) {
  const HostTempFolder folderFolder("kestu-files-journal");
  const std::string& folder = folderFolder.Path();
  const std::string file = folder + "/registry.reg";
  const std::string journal = folder + "/registry.journal";
  { SimWindows fresh(folder); }
  EXPECT_FALSE(fs::exists(journal)) << "a new machine's first value is folded when it closes";
  const std::string before = Slurp(file);
  struct stat earlier {};
  // Notes the inode as well as the content. A replacement moved over registry.reg could hold the
  // very same bytes, but it would have another inode.
  stat(file.c_str(), &earlier);
  {
    SimWindows machine(folder);
    // A record is a key line, its value lines and a blank line that ends it. The first
    // `RegWriteString` has to make the key, which is a record of its own with no value. Later
    // calls find the key there and add only their value.
    std::string expected = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu]\n\n";
    for (int i = 0; i < 20; ++i) {
      const std::string name = "Value" + std::to_string(i);
      RegWriteString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, FromUtf8(name), u"C:\\some \"text\"");
      // Inside quotes a backslash and a quote each get a backslash, so `C:\some "text"` is stored
      // as `C:\\some \"text\"`. The key line is repeated for each value, so a record can be read
      // without the ones before it.
      expected += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu]\n\"" + name + "\"=\"C:\\\\some \\\"text\\\"\"\n\n";
      ASSERT_EQ(JournalText(expected), Slurp(journal)) << "after " << name;
    }
    RegWriteExpandString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, u"Value0", u"%TEMP%");
    // `%TEMP%` is 6 characters plus the zero, 7 units, so 14 bytes are listed, low byte first:
    // `25,00` is the percent sign. The record goes to the end and the first record for Value0
    // stays in the journal. On reading, the later one wins.
    expected += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu]\n\"Value0\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00\n\n";
    EXPECT_EQ(JournalText(expected), Slurp(journal));
    EXPECT_EQ(before, Slurp(file)) << "nothing written to registry.reg before the machine closes";
    struct stat now {};
    stat(file.c_str(), &now);
    EXPECT_EQ(earlier.st_ino, now.st_ino) << "registry.reg not replaced yet";
    EXPECT_TRUE(RegistryReplacements(folder).empty());

    // Another machine opened now reads the journal, and changes nothing by reading.
    SimWindows reader(folder);
    // `reader` is declared after `machine`, so it closes first. It made no change and therefore
    // folds nothing. The fold seen below comes from `machine`.
    EXPECT_EQ(u"C:\\some \"text\"", ReadText(reader, u"Value19"));
    EXPECT_EQ(u"%TEMP%", ReadText(reader, u"Value0"));
    EXPECT_EQ(JournalText(expected), Slurp(journal));
  }
  EXPECT_FALSE(fs::exists(journal)) << "folded into registry.reg";
  EXPECT_TRUE(RegistryReplacements(folder).empty());
  const std::string folded = Slurp(file);
  EXPECT_NE(std::string::npos, folded.find(Utf16Le(u"\"Value19\"=\"C:\\\\some \\\"text\\\"\"\r\n")));
  SimWindows again(folder);
  // Starts at 1 because Value0 was overwritten with the expandable string and is checked on its
  // own below.
  for (int i = 1; i < 20; ++i)
    EXPECT_EQ(u"C:\\some \"text\"", ReadText(again, FromUtf8("Value" + std::to_string(i)))) << i;
  EXPECT_EQ(u"%TEMP%", ReadText(again, u"Value0"));
}

// A value whose set call returned is there after the process is killed; the next machine that
// changes the registry folds what the killed one left with its own change.
TEST(SimMachineFiles, AValueSetOutlivesAProcessKilledRightAfter) {
  const HostTempFolder folderFolder("kestu-files-killed");
  const std::string& folder = folderFolder.Path();
  const std::string file = folder + "/registry.reg";
  { SimWindows fresh(folder); }
  const std::string before = Slurp(file);
  ASSERT_TRUE(InAProcessThatIsKilledAfter(folder, [&](SimWindows& machine) {
    RegWriteString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, u"Install_Dir", u"C:\\Kestu");
    RegWriteString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, u"Install_Dir", u"D:\\Kestu");
    KeyHandle key = 0;
    // The handle stays open on purpose: the key has to be in the journal from this call on, not
    // only once `RegCloseKey` runs. The two writes to Install_Dir above check in the same way that
    // the later record wins.
    machine.RegCreateKey(RegRoot::LocalMachine, u"SOFTWARE\\Kestu\\Empty", &key);  // never closed
  }));
  EXPECT_EQ(before, Slurp(file));
  // Kept to compare after `reader` has closed. Were a machine to fold merely because it found a
  // journal, opening a folder to look at it would rewrite its files.
  const std::string left = Slurp(folder + "/registry.journal");
  {
    SimWindows reader(folder);
    EXPECT_EQ(u"D:\\Kestu", ReadText(reader, u"Install_Dir"));
    KeyHandle key = 0;
    EXPECT_EQ(kErrorSuccess, reader.RegOpenKey(RegRoot::LocalMachine, u"SOFTWARE\\Kestu\\Empty", &key));
    reader.RegCloseKey(key);
  }
  EXPECT_EQ(before, Slurp(file)) << "a machine only read folds nothing";
  EXPECT_EQ(left, Slurp(folder + "/registry.journal"));
  {
    // Its single change makes this machine fold at its close, and the fold has to take in the
    // killed process's records too. Writing only "Other" and then deleting the journal would lose
    // Install_Dir and the empty key.
    SimWindows next(folder);
    RegWriteString(next, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, u"Other", u"x");
  }
  EXPECT_FALSE(fs::exists(folder + "/registry.journal"));
  SimWindows again(folder);
  EXPECT_EQ(u"D:\\Kestu", ReadText(again, u"Install_Dir"));
  EXPECT_EQ(u"x", ReadText(again, u"Other"));
  KeyHandle key = 0;
  EXPECT_EQ(kErrorSuccess, again.RegOpenKey(RegRoot::LocalMachine, u"SOFTWARE\\Kestu\\Empty", &key));
  again.RegCloseKey(key);
}

// A process killed in the middle of an append leaves a record cut short: it was no change, is
// left out when the machine opens, and goes before the next record is added.
TEST(SimMachineFiles, ARecordCutShortIsLeftOutAndGoesBeforeTheNextChange) {
  // `substr(2)` drops the byte-order mark that `JournalText` puts before each text, as these
  // records follow the header's. This record is complete, so "Kept" has to survive each way of
  // cutting the one after it.
  const std::string whole =
      kJournalHeader + JournalText("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu]\n\"Kept\"=\"yes\"\n\n").substr(2);
  // The data runs over two lines, joined by a backslash at the end of the first. That gives a cut
  // at a line end which is still inside the value, so a reader that took each full line as
  // finished would be wrong. Whole, it would be the text "AB" with its zero.
  const std::string cut =
      JournalText("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu]\n\"Cut\"=hex(2):41,00,\\\n  42,00,00,00\n\n").substr(2);
  // What the next change appends when the journal made its key and when it did not.
  const std::string next = JournalText("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu]\n\"Next\"=\"n\"\n\n").substr(2);
  const std::string keyAndNext = JournalText("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu]\n\n").substr(2) + next;
  struct Case {
    const char* name;
    std::string journal;
    std::string after;  // the journal after the next change
  };
  // The cuts are in bytes. 41 is odd and splits a UTF-16 unit. The key line with its CR LF is 37
  // units, 74 bytes, so 90 ends after `"Cut"=he`. Taking off 4 bytes removes the last CR LF, which
  // is the blank line: the record then looks finished but is not. 9 bytes of header are the mark,
  // `Win` and half a character.
  const Case cases[] = {
      {"one byte of a record", whole + cut.substr(0, 1), whole + next},
      {"half a character", whole + cut.substr(0, 41), whole + next},
      {"the value line begun", whole + cut.substr(0, 90), whole + next},
      {"up to its continuation line", whole + cut.substr(0, cut.find(Utf16Le(u"  42"))), whole + next},
      {"all but its blank line", whole + cut.substr(0, cut.size() - 4), whole + next},
      {"all but its last byte", whole + cut.substr(0, cut.size() - 1), whole + next},
      {"a header cut short", kJournalHeader.substr(0, 9), kJournalHeader + keyAndNext},
      {"the header alone", kJournalHeader, kJournalHeader + keyAndNext},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostTempFolder folderFolder("kestu-files-torn");
    const std::string& folder = folderFolder.Path();
    { SimWindows fresh(folder); }
    Put(folder + "/registry.journal", c.journal);
    {
      SimWindows reader(folder);
      // The journals longer than the header are those that start with `whole`, so only they have
      // "Kept". The other two hold no record at all, and the read gives empty text.
      EXPECT_EQ(c.journal.size() > kJournalHeader.size() ? u"yes" : u"", ReadText(reader, u"Kept"));
      EXPECT_EQ(u"", ReadText(reader, u"Cut"));
    }
    EXPECT_EQ(c.journal, Slurp(folder + "/registry.journal")) << "reading changes nothing";
    // The process has to be killed here. A machine that closed normally would fold the journal
    // away, and the bytes compared next would be gone. They show the torn end removed before the
    // new record was added; otherwise the record would be glued to the half line and be lost with
    // it.
    ASSERT_TRUE(InAProcessThatIsKilledAfter(folder, [&](SimWindows& machine) {
      RegWriteString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, u"Next", u"n");
    }));
    EXPECT_EQ(c.after, Slurp(folder + "/registry.journal"));
    SimWindows again(folder);
    EXPECT_EQ(u"n", ReadText(again, u"Next"));
    EXPECT_EQ(u"", ReadText(again, u"Cut"));
  }
}

TEST(SimMachineFiles, AJournalThatIsNoJournalIsRefusedAndLeftAlone) {
  const UnreadableRegistry cases[] = {
      {"no header", JournalText("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu]\n\n"), "not a registry journal"},
      {"UTF-8 header", "Windows Registry Editor Version 5.00\r\n\r\n", "not a registry journal"},
      {"noise", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "not a registry journal"},
      {"a whole record that names no root", kJournalHeader + JournalText("[HKEY_NOWHERE\\Kestu]\n\n").substr(2),
       "line 3: a key line that names no key"},
      {"a whole record with data that cannot be read",
       kJournalHeader + JournalText("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu]\n\"Bad\"=dword:xyz\n\n").substr(2),
       "line 4: value data that cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostTempFolder folderFolder("kestu-files-badjournal");
    const std::string& folder = folderFolder.Path();
    { SimWindows fresh(folder); }
    // Taken before the bad journal is put in place. A refused machine must not touch the good
    // registry.reg either, for instance by folding the part of the journal that could be read.
    const std::string registry = Slurp(folder + "/registry.reg");
    Put(folder + "/registry.journal", c.bytes);
    try {
      SimWindows machine(folder);
      ADD_FAILURE() << "accepted";
    } catch (const MachineFolderError& error) {
      const std::string message = error.what();
      EXPECT_NE(std::string::npos, message.find(folder + "/registry.journal")) << message;
      EXPECT_NE(std::string::npos, message.find(c.reason)) << message;
    }
    EXPECT_EQ(c.bytes, Slurp(folder + "/registry.journal")) << "the journal must stay as it was";
    EXPECT_EQ(registry, Slurp(folder + "/registry.reg"));
  }
  const HostTempFolder folderFolder("kestu-files-journaldir");
  const std::string& folder = folderFolder.Path();
  { SimWindows fresh(folder); }
  // A folder where the journal belongs is refused like a bad journal. As it is not empty, the
  // check that `inside` is still there shows that it was not cleared away.
  fs::create_directories(folder + "/registry.journal/inside");
  EXPECT_THROW(SimWindows machine(folder), MachineFolderError);
  EXPECT_TRUE(fs::is_directory(folder + "/registry.journal/inside"));
}

// The owner-write bit of the machine folder and of the journal decides as registry.reg's does
// (the tests may run as root, who could write them anyway).
TEST(SimMachineFiles, AReadOnlyJournalOrMachineFolderRefusesEveryChange) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing. Each
    // gets the case's own temporary folder, which does not exist yet when the table is built.
    std::string (*path)(const std::string& folder);
  };
  const Case cases[] = {
      {"machine folder", [](const std::string& folder) { return folder; }},
      {"journal", [](const std::string& folder) { return folder + "/registry.journal"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostTempFolder folderFolder("kestu-files-rojournal");
    const std::string& folder = folderFolder.Path();
    { SimWindows fresh(folder); }
    // Leaves a journal with a value in it, so that the journal case has a file to make read-only
    // and the machine has an earlier value to fall back on.
    ASSERT_TRUE(InAProcessThatIsKilledAfter(folder, [&](SimWindows& machine) {
      RegWriteString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, u"Install_Dir", u"C:\\Kestu");
    }));
    const std::string journal = Slurp(folder + "/registry.journal");
    const std::string registry = Slurp(folder + "/registry.reg");
    struct stat st {};
    stat(c.path(folder).c_str(), &st);
    // Takes the write bits from owner, group and others and leaves the rest, so the folder can
    // still be entered and read. The full mode is put back below, before the files are compared
    // and the temporary folder goes.
    chmod(c.path(folder).c_str(), st.st_mode & ~0222);
    ::testing::internal::CaptureStderr();
    {
      SimWindows machine(folder);
      EXPECT_EQ(u"C:\\Kestu", ReadText(machine, u"Install_Dir"));
      KeyHandle key = 0;
      // The key exists already from the journal, so this only opens it and there is nothing to
      // save. The first real change is the `RegSetValue` that must be refused.
      ASSERT_EQ(kErrorSuccess, machine.RegCreateKey(RegRoot::LocalMachine, u"SOFTWARE\\Kestu", &key));
      const std::vector<uint8_t> data = Utf16Z(u"D:\\Kestu");
      EXPECT_EQ(uint32_t{kErrorAccessDenied},
                machine.RegSetValue(key, u"Install_Dir", kRegSz, data.data(), static_cast<uint32_t>(data.size())));
      machine.RegCloseKey(key);
      EXPECT_EQ(u"C:\\Kestu", ReadText(machine, u"Install_Dir")) << "a refused value is not set";
    }
    // The inner block has ended, so the destructor ran while standard error was being captured. A
    // machine that counted the refused value as a change would try to fold here and print that it
    // could not.
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr()) << "the machine changed nothing, so it saves nothing";
    chmod(c.path(folder).c_str(), st.st_mode);
    EXPECT_EQ(journal, Slurp(folder + "/registry.journal"));
    EXPECT_EQ(registry, Slurp(folder + "/registry.reg"));
    EXPECT_TRUE(RegistryReplacements(folder).empty());
  }
}

// A machine that keeps changing the registry does not let the journal grow without end.
TEST(SimMachineFiles, TheJournalIsFoldedWhenItGrowsPastItsBound) {
  const HostTempFolder folderFolder("kestu-files-bound");
  const std::string& folder = folderFolder.Path();
  const std::string journal = folder + "/registry.journal";
  { SimWindows fresh(folder); }
  SimWindows machine(folder);
  // The text alone is 4000 bytes in UTF-16, and the key line and value name add a little more. 200
  // such records come to more than 800,000 bytes, written through one machine that stays open.
  const Text text(2000, u'x');  // some 4 KB a record
  int folds = 0;
  uint64_t largest = 0;
  for (int i = 0; i < 200; ++i) {
    // Asked before each write to recognise a fold: a journal that was there and is gone after the
    // call. If there was none before, the write must leave one behind, as the first does, hence
    // the `EXPECT_TRUE(before)`.
    const bool before = fs::exists(journal);
    RegWriteString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, FromUtf8("V" + std::to_string(i)), text);
    if (!fs::exists(journal)) {
      ++folds;
      EXPECT_TRUE(before);
    } else {
      // Measured after each call that leaves a journal, so the bound has to hold whenever a call
      // has returned, not just on average.
      largest = std::max<uint64_t>(largest, fs::file_size(journal));
    }
  }
  // One fold would not show that the journal starts afresh and is bounded again. The second one
  // does.
  EXPECT_GE(folds, 2);
  EXPECT_LE(largest, SimWindows::kRegistryJournalFoldBound);
  EXPECT_TRUE(RegistryReplacements(folder).empty());
  // What was folded is in registry.reg already, while the machine is still open.
  sim::RegistryStore onlyTheFile;
  // `Import` answers with a message, and an empty one means the text was read. Loading
  // registry.reg alone, without the journal, tells what the folds put there from what is still
  // waiting.
  ASSERT_EQ("", onlyTheFile.Import(Slurp(folder + "/registry.reg")));
  sim::RegistryStore::Key* key = onlyTheFile.Open(RegRoot::LocalMachine, u"SOFTWARE\\Kestu");
  ASSERT_NE(nullptr, key);
  EXPECT_NE(nullptr, key->FindValue(u"V100"));
  SimWindows reader(folder);
  // V0 has been through a fold, while V199 was written last and may still be in the journal.
  // Reading both shows that a new machine puts the two files together without a gap.
  EXPECT_EQ(text, ReadText(reader, u"V0"));
  EXPECT_EQ(text, ReadText(reader, u"V199"));
}

// Two machines open on one folder at once: each keeps its changes in the journal, and the first
// to close folds the other's with its own, so no change is lost whichever closes first.
TEST(SimMachineFiles, TwoMachinesOpenAtOnceLoseNoChange) {
  const HostTempFolder folderFolder("kestu-files-two");
  const std::string& folder = folderFolder.Path();
  { SimWindows fresh(folder); }
  auto set = [](SimWindows& machine, const char16_t* name, const char16_t* text) {
    RegWriteString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, name, text);
  };
  {
    // Held by pointer so that it can be closed while `second` is still open. As plain locals they
    // would close in the reverse order of their making, `second` first.
    auto first = std::make_unique<SimWindows>(folder);
    SimWindows second(folder);
    set(*first, u"A", u"first");
    set(second, u"B", u"second");
    set(*first, u"Both", u"first");
    set(second, u"Both", u"second");
    first.reset();  // folds A, B and Both as the second machine set it last
    EXPECT_FALSE(fs::exists(folder + "/registry.journal"));
    set(second, u"C", u"second");  // into a new journal
    // Opened while C is still only in the journal and the rest is in registry.reg. `third` only
    // reads, so the fold at the end of the block is the work of `second`.
    SimWindows third(folder);
    EXPECT_EQ(u"first", ReadText(third, u"A"));
    EXPECT_EQ(u"second", ReadText(third, u"B"));
    EXPECT_EQ(u"second", ReadText(third, u"Both"));
    EXPECT_EQ(u"second", ReadText(third, u"C"));
    EXPECT_EQ(u"", ReadText(second, u"A")) << "a machine sees another's changes only when opened again";
  }
  EXPECT_FALSE(fs::exists(folder + "/registry.journal"));
  SimWindows again(folder);
  // `second` never had A in its memory, yet A survives the fold it makes on closing. So a fold has
  // to start from what the files hold at that moment. Writing out the machine's own view of the
  // registry would drop the other machine's values.
  EXPECT_EQ(u"first", ReadText(again, u"A"));
  EXPECT_EQ(u"second", ReadText(again, u"Both"));
  EXPECT_EQ(u"second", ReadText(again, u"C"));
}

// A replacement file left by a fold that never finished (its process killed) is removed when a
// machine on the folder next changes its registry; one being written (locked) is not, and a
// machine only read removes nothing.
TEST(SimMachineFiles, ReplacementLeftByAKilledFoldGoesAndOneBeingWrittenStays) {
  const HostTempFolder folderFolder("kestu-files-regleft");
  const std::string& folder = folderFolder.Path();
  { SimWindows fresh(folder); }
  Put(folder + "/registry.reg.new-Ab12Cd", "half a registry");
  Put(folder + "/registry.reg.new-Xy34Zw", "a registry being written");
  // `flock` belongs to this opening of the file, so a machine that opens the same file again meets
  // the lock even within one process. The lock is the only thing that tells the two files apart:
  // neither name nor content says whether the writer is still alive. It lasts until the `close`
  // below.
  const int beingWritten = open((folder + "/registry.reg.new-Xy34Zw").c_str(), O_RDONLY);
  ASSERT_EQ(0, flock(beingWritten, LOCK_EX));
  { SimWindows onlyRead(folder); }
  EXPECT_EQ(2u, RegistryReplacements(folder).size());
  {
    SimWindows machine(folder);
    RegWriteString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, u"Install_Dir", u"C:\\Kestu");
    // Checked while the machine is open: the abandoned file goes with the first change, not only
    // at the close. The same check after the block shows that the closing fold, which makes a
    // replacement of its own, leaves just the locked file.
    EXPECT_EQ(std::vector<std::string>{"registry.reg.new-Xy34Zw"}, RegistryReplacements(folder));
  }
  EXPECT_EQ(std::vector<std::string>{"registry.reg.new-Xy34Zw"}, RegistryReplacements(folder));
  close(beingWritten);
  SimWindows again(folder);
  EXPECT_EQ(u"C:\\Kestu", ReadText(again, u"Install_Dir"));
}

// A save that fails only when the machine closes (the file made read-only after the last
// change) is told on standard error; the earlier file stays, and the journal with the change.
TEST(SimMachineFiles, RegistrySaveThatFailsOnCloseIsToldAndKeepsTheEarlierFile) {
  const HostTempFolder folderFolder("kestu-files-regclose");
  const std::string& folder = folderFolder.Path();
  const std::string file = folder + "/registry.reg";
  { SimWindows fresh(folder); }
  const std::string before = Slurp(file);
  ::testing::internal::CaptureStderr();
  {
    SimWindows machine(folder);
    RegWriteString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, u"Install_Dir", u"C:\\Kestu");
    // The last statement of the block, so the value is already in the journal and the destructor
    // that follows is the first to find registry.reg read-only. A destructor has no result to
    // return, which is why standard error carries the message.
    chmod(file.c_str(), 0444);
  }
  const std::string told = ::testing::internal::GetCapturedStderr();
  chmod(file.c_str(), 0644);
  // Compared whole: the host path, the Windows text for the error, where the changes are, and one
  // line end. Any further output at the close would fail this too.
  EXPECT_EQ(folder + "/registry.reg: cannot be saved: Access is denied. The changes stay in registry.journal.\n", told);
  EXPECT_EQ(before, Slurp(file));
  EXPECT_TRUE(RegistryReplacements(folder).empty());
  SimWindows again(folder);
  EXPECT_EQ(u"C:\\Kestu", ReadText(again, u"Install_Dir")) << "the change was kept when it was made";
}

// --- Profile writes that fail: Windows rewrites the file in place and a full disk refuses
// the write before any byte changes.

struct FailedProfileWrite {
  const char* name;
  uint32_t error;
  // Sets up the obstacle just before the write. `host` is the profile's path on the host, for
  // cases that act on the real file; the others go through the machine and name it by its Windows
  // path.
  std::function<void(SimWindows&, const std::string& host)> arrange;
  // Takes away what outlives the machine, before any expectation runs. For cases with nothing of
  // that kind it is empty, so the loop can call it without a test.
  std::function<void()> undo;
};

TEST(SimMachineFiles, FailedProfileWriteReturnsFalseAndLeavesTheFileWhole) {
  const std::string earlier = "[KestuClean]\r\nUserDefinedDir=D:\\Old\r\n; a comment\r\n";
  const std::string longValue(200000, 'x');
  // Declared outside the table because both lambdas of the "host disk full" case refer to it:
  // `arrange` fills it and `undo` empties it. It has to live until the loop is done.
  std::unique_ptr<FileSizeLimit> limit;
  const FailedProfileWrite cases[] = {
      {"read-only file", kErrorAccessDenied, [](SimWindows&, const std::string& host) { chmod(host.c_str(), 0444); }, [] {}},
      {"held open", kErrorSharingViolation, [](SimWindows& os, const std::string&) { os.HoldOpen(u"C:\\Kestu.ini"); }, [] {}},
      {"sim disk full", kErrorDiskFull, [](SimWindows& os, const std::string&) { os.SetFreeSpace(1000); }, [] {}},
      {"host disk full", kErrorDiskFull,
       [&](SimWindows&, const std::string& host) { limit = std::make_unique<FileSizeLimit>(fs::file_size(host) + 100); },
       [&] { limit.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HostTempFolder folderFolder("kestu-files-profile");
    const std::string& folder = folderFolder.Path();
    SimWindows os(folder);
    const std::string host = folder + "/C/Kestu.ini";
    Put(host, earlier);
    Text read(64, u'\0');
    // `D:\Old` is 6 characters, and the count leaves out the terminator. The read before the
    // failure matters: the machine has now seen the file, so the reads afterwards also catch a
    // remembered copy that took on the refused value.
    ASSERT_EQ(6u, os.GetPrivateProfileString(u"KestuClean", u"UserDefinedDir", u"", read.data(), 64, u"C:\\Kestu.ini"));
    c.arrange(os, host);
    const Text value = FromUtf8(longValue);
    const bool written = os.WritePrivateProfileString(u"Health", u"Note", value.c_str(), u"C:\\Kestu.ini");
    // Read straight after the write, since later calls on the machine may set another error.
    // `undo` and `ReleaseAll` come next, so that no obstacle is left when the results are checked.
    const uint32_t error = os.GetLastError();
    c.undo();
    os.ReleaseAll();
    EXPECT_FALSE(written);
    EXPECT_EQ(c.error, error);
    // The 200000-character note fits neither in 1000 free bytes nor in 100 more than the file's
    // size. As the file is rewritten in place, room has to be checked or secured before the first
    // byte changes; a write that simply stopped at the limit would leave a mixed file here.
    EXPECT_EQ(earlier, Slurp(host));
    EXPECT_EQ(6u, os.GetPrivateProfileString(u"KestuClean", u"UserDefinedDir", u"", read.data(), 64, u"C:\\Kestu.ini"));
    EXPECT_EQ(0u, os.GetPrivateProfileString(u"Health", u"Note", u"", read.data(), 64, u"C:\\Kestu.ini"));
    chmod(host.c_str(), 0644);
  }
}

TEST(SimMachineFiles, ProfileReadsSeeEveryChangeOfTheFile) {
  const HostTempFolder folderFolder("kestu-files-profilecache");
  const std::string& folder = folderFolder.Path();
  SimWindows os(folder);
  const std::string host = folder + "/C/Kestu.ini";
  Text read(64, u'\0');
  auto skin = [&] {
    uint32_t n = os.GetPrivateProfileString(u"Main", u"Skin", u"none", read.data(), 64, u"C:\\Kestu.ini");
    // Cut to the returned count, because the buffer is shared between calls and still holds the
    // rest of a longer earlier answer.
    return ToUtf8(read.substr(0, n));
  };
  EXPECT_EQ("none", skin());
  Put(host, "[Main]\r\nSkin=1\r\n");
  EXPECT_EQ("1", skin());
  // Another program rewrites it: same size, other content, later change time.
  Put(host, "[Main]\r\nSkin=2\r\n");
  // The access time stays and the change time becomes 2000000000 seconds and 5 nanoseconds, far
  // from the earlier one. The size is the same as before, so the time is what gives the change
  // away, and two quick writes might otherwise carry the same stamp.
  struct timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 5}};
  utimensat(AT_FDCWD, host.c_str(), times, 0);
  EXPECT_EQ("2", skin());
  ASSERT_TRUE(os.WritePrivateProfileString(u"Main", u"Skin", u"33", u"C:\\Kestu.ini"));
  EXPECT_EQ("33", skin());
  // One character shorter than "33", so the file has to shrink by a byte. Without cutting the end
  // off, a stray byte would remain after the last line; the comparison of the whole file below
  // would show it.
  ASSERT_TRUE(os.WritePrivateProfileString(u"Main", u"Skin", u"4", u"C:\\Kestu.ini"));
  EXPECT_EQ("4", skin()) << "a shorter content written in place";
  EXPECT_EQ("[Main]\r\nSkin=4\r\n", Slurp(host));
  // A remembered copy has to go with the file. The answer is then the default again, as before the
  // file was first made.
  fs::remove(host);
  EXPECT_EQ("none", skin());
}

TEST(SimMachineFiles, BigProfileFileReadsRightWithOneListCallPerSection) {
  const HostTempFolder folderFolder("kestu-files-bigprofile");
  const std::string& folder = folderFolder.Path();
  SimWindows os(folder);
  std::string content = "[Filler]\r\n";
  // Fills up to 4 MiB with one section. Lines are at most 24 bytes long here, so there are well
  // over 100,000 keys and both Key12345 and Key99999 exist.
  for (int i = 0; content.size() < 4 * 1024 * 1024; ++i) content += "Key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
  content += "[Health]\r\nAutoRun=0x1F\r\n[Empty]\r\n[KestuClean]\r\nUserDefinedDir=D:\\Kept\r\n";
  Put(folder + "/C/KestuConfig.ini", content);
  const Text file = u"C:\\KestuConfig.ini";
  struct Expected {
    const char16_t* section;
    const char16_t* key;
    int32_t value;
  };
  // Names match without regard to case, and `0x1F` is read as hex, 31. The rest separates two
  // answers: -1 when the section is missing or has no keys, 1 when it has keys but not this one,
  // or when the value is text such as "value 0" and no number.
  const Expected table[] = {{u"Health", u"AutoRun", 31}, {u"health", u"autorun", 31}, {u"Empty", u"AutoRun", -1},
                            {u"Missing", u"AutoRun", -1}, {u"Filler", u"Key0", 1}, {u"Filler", u"Key99999", 1},
                            {u"Filler", u"Nope", 1}};
  for (const auto& e : table) {
    SCOPED_TRACE(ToUtf8(e.section) + "/" + ToUtf8(e.key));
    // Set to zero for each row, so the bound below is for one lookup. In a file this size, asking
    // key by key would mean over 100,000 calls.
    os.ResetOperationCount();
    EXPECT_EQ(e.value, IniReadInteger(os, file, e.section, e.key));
    EXPECT_LE(os.OperationCount(), 2u) << "one list call and at most one value read";
  }
  EXPECT_EQ(Text(u"D:\\Kept"), IniReadString(os, file, u"KestuClean", u"UserDefinedDir"));
  Text read(64, u'\0');
  uint32_t n = os.GetPrivateProfileString(u"Filler", u"Key12345", u"", read.data(), 64, file);
  EXPECT_EQ(Text(u"value 12345"), read.substr(0, n));
}

// --- The tools.

struct ToolRun {
  // The exit code, or -1 when the pipe could not be opened or the tool was ended by a signal. So
  // -1 never passes for an exit code.
  int status;
  std::string output;
};

// The command goes through the shell, so callers put paths and arguments in single quotes.
// Standard error is joined to the output, which lets tests look for messages without caring where
// they were printed. Output is read to its end before `pclose`, so a tool that prints much does
// not stall on a full pipe.
ToolRun RunTool(const std::string& command) {
  ToolRun run{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Tool(const char* name) {
  const char* build = std::getenv("KESTU_BUILD_DIR");
  // An unset and an empty KESTU_BUILD_DIR count the same and lead to the `build` folder of the
  // source tree. With the variable at `/b`, "setup-sim" becomes `/b/host/setup-sim`.
  // KESTU_SOURCE_DIR has to be a string literal, since it is joined to "/build" at compile time.
  return std::string(build && *build ? build : KESTU_SOURCE_DIR "/build") + "/host/" + name;
}

TEST(SimMachineFiles, SetupSimRefusesAnUnreadableRegistryWithExitTwo) {
  // Stops early and prints the path when the tool has not been built. Otherwise the test would go
  // on and fail with the shell's "not found" code, which says less.
  ASSERT_TRUE(fs::exists(Tool("setup-sim"))) << Tool("setup-sim");
  const HostTempFolder folderFolder("kestu-files-setupsimreg");
  const std::string& folder = folderFolder.Path();
  Put(folder + "/registry.reg", "not a registry\n");
  ToolRun run = RunTool("'" + Tool("setup-sim") + "' --machine '" + folder + "'");
  EXPECT_EQ(2, run.status) << run.output;
  EXPECT_NE(std::string::npos, run.output.find("registry.reg: not a regedit export")) << run.output;
  EXPECT_EQ("not a registry\n", Slurp(folder + "/registry.reg"));
}

TEST(SimMachineFiles, SetupSimRejectsVersionsThatDoNotFit) {
  ASSERT_TRUE(fs::exists(Tool("setup-sim"))) << Tool("setup-sim");
  // Each entry breaks one rule: too few or too many parts, an empty part, a sign, a blank, a
  // comma, letters or a hex prefix. 4294967296 is one more than 32 bits hold. A parser that
  // wrapped it to 0 or stopped at the first odd character would let several of these through.
  const char* bad[] = {"", "6", "six.one", "6.x", "-6.1", "6.-1", "+6.1", "6.1.", ".6.1", "6..1", "6.1.7601.1",
                       "4294967296.0", "6.4294967296", "6.1.99999999999", " 6.1", "6.1 ", "6,1", "0x6.1"};
  for (const char* version : bad) {
    SCOPED_TRACE(version);
    const HostTempFolder folderFolder("kestu-files-version");
    const std::string& folder = folderFolder.Path();
    // `/m` does not exist yet, so its absence afterwards shows that the arguments were checked
    // before the machine was made. The quotes around the version keep the empty text and the
    // blanks as real arguments.
    ToolRun run = RunTool("'" + Tool("setup-sim") + "' --machine '" + folder + "/m' --windows-version '" + version + "'");
    EXPECT_EQ(2, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("--windows-version takes MAJOR.MINOR[.BUILD]")) << run.output;
    EXPECT_FALSE(fs::exists(folder + "/m")) << "nothing is made for a refused argument";
  }
  // The largest numbers fit; the machine keeps them (the setup refuses a version other than 6.x).
  const HostTempFolder folderFolder("kestu-files-version-ok");
  const std::string& folder = folderFolder.Path();
  ToolRun run = RunTool("'" + Tool("setup-sim") + "' --machine '" + folder + "' --windows-version 4294967295.0.4294967295");
  EXPECT_EQ(0, run.status) << run.output;
  EXPECT_NE(std::string::npos, Slurp(folder + "/machine.ini").find("Version=4294967295.0.4294967295")) << run.output;
}

TEST(SimMachineFiles, SetupSimShowsWhatAnInstallLeftAndChangesNothing) {
  ASSERT_TRUE(fs::exists(Tool("setup-sim"))) << Tool("setup-sim");
  const HostTempFolder folderFolder("kestu-files-show");
  const std::string& folder = folderFolder.Path();
  ToolRun install = RunTool("'" + Tool("setup-sim") + "' --machine '" + folder + "'");
  ASSERT_EQ(0, install.status) << install.output;
  // A change left in the journal by a process that was killed is shown too.
  ASSERT_TRUE(InAProcessThatIsKilledAfter(folder, [&](SimWindows& machine) {
    RegWriteString(machine, RegRoot::LocalMachine, u"SOFTWARE\\Kestu", true, u"Journalled", u"yes");
  }));
  const std::string registryBefore = Slurp(folder + "/registry.reg");
  const std::string journalBefore = Slurp(folder + "/registry.journal");
  // Makes sure there is something to lose. If the child had left no record, the later check that
  // the journal is unchanged would prove nothing.
  ASSERT_FALSE(journalBefore.empty());

  ToolRun show = RunTool("'" + Tool("setup-sim") + "' --show '" + folder + "'");
  EXPECT_EQ(0, show.status) << show.output;
  // Each piece is looked for on its own, so their order in the output is not checked. The line
  // breaks at the start and the blanks are part of the search: they fix where a line begins and
  // how far it is indented.
  const char* expected[] = {
      "-- install folder C:\\Program Files\\Kestu\n",
      "\n   46 files, ",
      "  Kestu.exe\n",
      "\n               Update\\\n",
      "-- shell links\n   C:\\Users\\Public\\Desktop\\青柚百宝.lnk\n"
      "       Target             C:\\Program Files\\Kestu\\Kestu.exe\n",
      "   C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\青柚百宝\\在线升级.lnk\n"
      "       Target             C:\\Program Files\\Kestu\\Update\\KestuUpdate.exe\n"
      "       Description        在线升级，快速将软件升级到最新版本。\n"
      "       Working directory  C:\\Program Files\\Kestu\\Update\n",
      "\n   13 links\n",
      "   [HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu]\n      \"Install_Dir\"=\"C:\\\\Program Files\\\\Kestu\"\n",
      "      \"DisplayName\"=\"青柚百宝\"\n",
      "      \"Readme\"=expand:\"C:\\Program Files\\Kestu\\Lisense.txt\"\n",
      "      \"Journalled\"=\"yes\"\n",
  };
  for (const char* line : expected) EXPECT_NE(std::string::npos, show.output.find(line)) << line << "\nin\n" << show.output;
  EXPECT_EQ(registryBefore, Slurp(folder + "/registry.reg"));
  EXPECT_EQ(journalBefore, Slurp(folder + "/registry.journal"));

  // A folder that is no machine is refused, and not made one.
  const HostTempFolder emptyFolder("kestu-files-show-empty");
  const std::string& empty = emptyFolder.Path();
  ToolRun refused = RunTool("'" + Tool("setup-sim") + "' --show '" + empty + "'");
  EXPECT_EQ(2, refused.status) << refused.output;
  // Opening the folder as a machine would fill it with a fresh one, so `--show` has to find out
  // that there is none before it opens anything.
  EXPECT_TRUE(fs::is_empty(empty));
}

TEST(SimMachineFiles, SetupSimOnA64BitMachineInstallsUnderWow64AndShowsTheViews) {
  ASSERT_TRUE(fs::exists(Tool("setup-sim"))) << Tool("setup-sim");
  const HostTempFolder folderFolder("kestu-files-kind");
  // A folder that is not there yet, so that the refused kind can be seen to make nothing and the
  // next run makes the machine from scratch.
  const std::string machine = folderFolder.Path() + "/m";
  // A kind that is none is refused before anything is made.
  ToolRun refused = RunTool("'" + Tool("setup-sim") + "' --machine '" + machine + "' --kind x64");
  EXPECT_EQ(2, refused.status) << refused.output;
  EXPECT_NE(std::string::npos, refused.output.find("--kind takes 32-bit or 64-bit, not 'x64'")) << refused.output;
  EXPECT_FALSE(fs::exists(machine));

  ToolRun install = RunTool("'" + Tool("setup-sim") + "' --machine '" + machine + "' --kind 64-bit");
  ASSERT_EQ(0, install.status) << install.output;
  EXPECT_NE(std::string::npos, install.output.find("== installed into C:\\Program Files (x86)\\Kestu\n")) << install.output;
  // A reinstall keeps the kind without being told; naming the other kind is refused, untouched.
  ToolRun again = RunTool("'" + Tool("setup-sim") + "' --machine '" + machine + "'");
  EXPECT_EQ(0, again.status) << again.output;
  EXPECT_NE(std::string::npos, again.output.find("== installed into C:\\Program Files (x86)\\Kestu\n")) << again.output;
  // Taken after the reinstall, so it is the state the refusal must keep. The kind is checked
  // before setup runs; a 32-bit install over this machine would write its keys without
  // Wow6432Node.
  const std::string registryBefore = Slurp(machine + "/registry.reg");
  ToolRun otherKind = RunTool("'" + Tool("setup-sim") + "' --machine '" + machine + "' --kind 32-bit");
  EXPECT_EQ(2, otherKind.status) << otherKind.output;
  EXPECT_NE(std::string::npos,
            otherKind.output.find(machine + ": a 64-bit machine, not 32-bit (a machine's kind is chosen when it is made)"))
      << otherKind.output;
  EXPECT_EQ(registryBefore, Slurp(machine + "/registry.reg"));

  ToolRun show = RunTool("'" + Tool("setup-sim") + "' --show '" + machine + "'");
  EXPECT_EQ(0, show.status) << show.output;
  // The setup is a 32-bit program, so what it writes under SOFTWARE lands in Wow6432Node and is
  // listed with the name the setup itself used. App Paths is shared by both views and appears
  // without the extra key. Nothing the setup wrote may be visible to 64-bit programs alone, as the
  // last check demands.
  const char* expected[] = {
      "-- install folder C:\\Program Files (x86)\\Kestu\n",
      "-- registry values under Kestu keys (a 64-bit machine: setup sees the 32-bit view)\n",
      "   [HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Kestu]  (32-bit view: HKEY_LOCAL_MACHINE\\SOFTWARE\\Kestu)\n"
      "      \"Install_Dir\"=\"C:\\\\Program Files (x86)\\\\Kestu\"\n",
      "   [HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Kestu.exe]  (both views)\n",
      "   [HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestu]  (32-bit view: "
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestu)\n",
  };
  for (const char* line : expected) EXPECT_NE(std::string::npos, show.output.find(line)) << line << "\nin\n" << show.output;
  EXPECT_EQ(std::string::npos, show.output.find("(64-bit view only)")) << show.output;
}

TEST(SimMachineFiles, RecordToolRefusesInputsLargerThanTheSizeField) {
  ASSERT_TRUE(fs::exists(Tool("kestu-record"))) << Tool("kestu-record");
  const HostTempFolder folderFolder("kestu-files-record");
  const std::string& folder = folderFolder.Path();
  const std::string sparse = folder + "/sparse.bin";
  { std::ofstream(sparse, std::ios::binary); }
  fs::resize_file(sparse, 0x80000000ull);  // 2 GiB: one byte too many, no disk used
  // Two ways to be too large. The sparse file is 2147483648 bytes, one over the limit, and its
  // size can be asked for. `/dev/zero` tells no such size and has no end, so the tool has to count
  // what it reads and give up.
  for (const std::string& input : {std::string("/dev/zero"), sparse}) {
    SCOPED_TRACE(input);
    ToolRun run = RunTool("'" + Tool("kestu-record") + "' make '" + input + "' '" + folder + "/out.rec'");
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find(input + ": larger than a record can carry (at most 2147483647 bytes)"))
        << run.output;
    // No output file may stay behind, not even a partial one, though for `/dev/zero` the excess
    // shows only after a lot has been read.
    EXPECT_FALSE(fs::exists(folder + "/out.rec"));
  }
  // Compressed as it is read, the record is still MakeRecord's, byte for byte.
  std::string mixed;
  // A fixed start value, so each run makes the same bytes and a failure can be repeated.
  uint32_t state = 20101206;
  while (mixed.size() < 3 * 1024 * 1024 + 77) {
    // Unsigned arithmetic wraps at 32 bits, which is well defined and gives the same sequence
    // everywhere.
    state = state * 1103515245u + 12345u;
    // The top four bits give 0 to 15. Below 6, so in 6 of 16 cases, a fixed 15-character text is
    // added, otherwise one byte taken from the state. The result has both repeats that compress
    // well and stretches that hardly do.
    mixed += (state >> 28) < 6 ? std::string("KestuClean.dll ") : std::string(1, static_cast<char>(state >> 16));
  }
  Put(folder + "/mixed.bin", mixed);
  ToolRun run = RunTool("'" + Tool("kestu-record") + "' make '" + folder + "/mixed.bin' '" + folder + "/mixed.rec'");
  ASSERT_EQ(0, run.status) << run.output;
  // The expected bytes are made from the whole text in memory, the tool's from a file of over 3
  // MiB. Equal results mean that the places where the tool splits its input leave no trace in the
  // record.
  const std::vector<uint8_t> expected = RecordBytesOf(mixed);
  EXPECT_EQ(std::string(expected.begin(), expected.end()), Slurp(folder + "/mixed.rec"));
}

}  // namespace
}  // namespace kestu
