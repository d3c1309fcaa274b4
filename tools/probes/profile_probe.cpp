// Probe of the real private-profile, file and registry calls (not part of the build).
// It shows the bytes WritePrivateProfileStringW leaves behind and the error codes and
// texts the system gives, so the simulated Windows can be held to them.
//
//   x86_64-w64-mingw32-g++ -municode -O1 -o profile_probe.exe profile_probe.cpp -ladvapi32
//   LANG=zh_CN.UTF-8 wine64 profile_probe.exe C:\probe
//
// Every profile case leaves its file <dir>\pNN.ini; the output lists results and error codes.
#include <windows.h>

#include <cstdio>
#include <string>

// Root of each path built by P. wmain sets it before the first case, and the cases below then run
// in a fixed order, because several reuse files that earlier ones left there.
static std::wstring dir;

// Gives the full path. The private-profile calls look for a bare file name in the Windows
// directory, so each name has to pass through here.
static std::wstring P(const wchar_t* name) { return dir + L"\\" + name; }

// Writes exactly n bytes with no newline or encoding change, since the cases depend on the precise
// starting bytes. CREATE_ALWAYS drops what an earlier run left in the file.
static void Put(const wchar_t* name, const char* bytes, size_t n) {
  HANDLE h = CreateFileW(P(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD w = 0;
  WriteFile(h, bytes, static_cast<DWORD>(n), &w, nullptr);
  CloseHandle(h);
}
// Measures with strlen, so the text must hold no zero byte; UTF-16 content has to go through Put
// with its own length.
static void PutText(const wchar_t* name, const char* text) { Put(name, text, strlen(text)); }

// Prints two units more than the returned count. For a single value these are the terminator and
// the unit after it; for a name list they are the two closing nulls.
static void Dump(const char* label, const wchar_t* buf, int count) {
  printf("%s ret=%d [", label, count);
  for (int i = 0; i < count + 2; ++i) printf(i ? " %04x" : "%04x", static_cast<unsigned>(buf[i]));
  printf("]\n");
}

// A null v asks for the key to be deleted and a null k for the whole section. The last error is
// cleared first, so a code left by an earlier call can't be taken for this one's.
static void Write(const char* label, const wchar_t* s, const wchar_t* k, const wchar_t* v, const wchar_t* file) {
  SetLastError(0);
  BOOL ok = WritePrivateProfileStringW(s, k, v, P(file).c_str());
  printf("%s write ok=%d err=%lu\n", label, ok, GetLastError());
}

// A null k asks for the key names of s, and a null s for the section names, both as null-separated
// lists.
static void Read(const char* label, const wchar_t* s, const wchar_t* k, const wchar_t* def, DWORD size,
                 const wchar_t* file) {
  wchar_t buf[256];
  // The fill marks untouched units: an aaaa in the dump is a place the call didn't write, which
  // tells a written terminator from leftover memory.
  for (auto& c : buf) c = 0xAAAA;
  SetLastError(0);
  DWORD n = GetPrivateProfileStringW(s, k, def, buf, size, P(file).c_str());
  printf("%s err=%lu ", label, GetLastError());
  Dump("", buf, static_cast<int>(n));
}

// The call under test is evaluated as the argument, so GetLastError runs before anything else can
// change the code. Success prints 0, because a successful call need not reset the last error.
static void Code(const char* label, BOOL ok) { printf("%s ok=%d err=%lu\n", label, ok, ok ? 0 : GetLastError()); }

int wmain(int argc, wchar_t** argv) {
  dir = argc > 1 ? argv[1] : L"C:\\probe";
  // Creates only the last level of the path. On a repeated run it fails because the folder exists,
  // which does no harm.
  CreateDirectoryW(dir.c_str(), nullptr);
  // Profile files without a byte order mark are read and written in the ANSI code page, so the
  // non-ASCII results, such as p08 and r34, only make sense next to this number.
  printf("ACP=%u\n", GetACP());

  // Layout of new files, sections and keys.
  DeleteFileW(P(L"p01.ini").c_str());
  Write("p01", L"Sec", L"Key", L"Val", L"p01.ini");
  Write("p01", L"Sec", L"Two", L"2", L"p01.ini");
  // p02 and p03 differ only in the final line break, to show how a new section is joined to the
  // text before it.
  PutText(L"p02.ini", "[A]\r\na=1\r\n");
  Write("p02", L"B", L"b", L"2", L"p02.ini");
  PutText(L"p03.ini", "[A]\r\na=1");
  Write("p03", L"B", L"b", L"2", L"p03.ini");
  // p04 and p05 add a key to a section followed by blank lines or a comment, showing where in the
  // section the new line lands.
  PutText(L"p04.ini", "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n");
  Write("p04", L"A", L"c", L"3", L"p04.ini");
  PutText(L"p05.ini", "[A]\r\na=1\r\n; note\r\n\r\n[B]\r\nb=2\r\n");
  Write("p05", L"A", L"c", L"3", L"p05.ini");
  {
    const wchar_t text[] = L"\xFEFF[A]\r\na=1\r\n";
    // Subtracting one wchar_t leaves out the terminator: 11 units including the byte order mark,
    // so 22 bytes reach the file.
    Put(L"p06.ini", reinterpret_cast<const char*>(text), sizeof text - sizeof(wchar_t));
    Write("p06", L"A", L"b", L"2", L"p06.ini");
    Write("p06", L"C", L"c", L"\x9752\x67DA", L"p06.ini");
  }
  PutText(L"p07.ini", "[A]\r\n  a = 1 \r\nb=2\r\n");
  // Section and key differ from the file in case, and the file's key has blanks round it, so the
  // result shows whether they still match or a second entry is added.
  Write("p07", L"a", L"A", L"9", L"p07.ini");
  DeleteFileW(P(L"p08.ini").c_str());
  Write("p08", L"S", L"k", L"\x9752\x67DA\x767E\x5B9D", L"p08.ini");
  PutText(L"p09.ini", "; top\r\nx=1\r\n\r\n[A]\r\na=1\r\n");
  Write("p09", L"A", L"a", L"2", L"p09.ini");
  PutText(L"p10.ini", "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\n");
  Write("p10", L"A", nullptr, nullptr, L"p10.ini");
  PutText(L"p11.ini", "[A]\r\na=1\r\n\r\n[B]\r\nb=2\r\nc=3\r\n");
  Write("p11", L"B", L"b", nullptr, L"p11.ini");
  // With all three names null this is the call's cache-flush form. It works on p11.ini, as does
  // p12b.
  Write("p12", nullptr, nullptr, nullptr, L"p11.ini");
  Write("p12b", nullptr, L"k", L"v", L"p11.ini");
  PutText(L"p13.ini", "[A]\r\na=1\r\n");
  // An empty value is not a null one: null would ask for deletion, while this asks for a key with
  // nothing after the equals sign.
  Write("p13", L"A", L"e", L"", L"p13.ini");
  Write("p13", L"A", L"a", L"  x  ", L"p13.ini");
  PutText(L"p14.ini", "[A]\na=1\n");
  Write("p14", L"A", L"b", L"2", L"p14.ini");
  Write("p14", L"C", L"c", L"3", L"p14.ini");
  PutText(L"p15.ini", "[A]\r\na=1\r\n\r\n");
  Write("p15", L"A", L"b", L"2", L"p15.ini");
  Write("p15", L"Z", L"z", L"1", L"p15.ini");
  PutText(L"p16.ini", "[A]\r\na=1\r\n[A]\r\nb=2\r\n");
  // Key b stands only in the second [A], so the file shows whether the search goes on past the
  // first section of that name.
  Write("p16", L"A", L"b", L"3", L"p16.ini");
  PutText(L"p17.ini", "[A]\r\na=1\r\n");
  SetFileAttributesW(P(L"p17.ini").c_str(), FILE_ATTRIBUTE_READONLY);
  // Writes the value already there before trying a different one, to tell whether an unchanged
  // value also needs write access.
  Write("p17 same", L"A", L"a", L"1", L"p17.ini");
  Write("p17 changed", L"A", L"a", L"2", L"p17.ini");
  // CREATE_ALWAYS with write access is refused on a read-only file, so the attribute must go
  // before a later run can set up p17.ini again.
  SetFileAttributesW(P(L"p17.ini").c_str(), FILE_ATTRIBUTE_NORMAL);
  Write("p18 missing folder", L"A", L"a", L"2", L"nofolder\\p18.ini");
  {
    // Share mode 0 shuts out other opens until CloseHandle, so both p19 calls must stay between
    // the two. The file is the one the p13 case left.
    HANDLE h = CreateFileW(P(L"p13.ini").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    Write("p19 in use", L"A", L"a", L"3", L"p13.ini");
    Read("p19 read in use", L"A", L"a", L"dflt", 100, L"p13.ini");
    CloseHandle(h);
  }
  PutText(L"p20.ini", "[A]\r\na=1\r\n\r\n; c\r\n\r\n[B]\r\n");
  Write("p20", L"B", L"b", L"1", L"p20.ini");
  Write("p20", L"A", L"n", L"1", L"p20.ini");
  PutText(L"p21.ini", "[A]\r\n");
  Write("p21", L"A", L"n", L"1", L"p21.ini");
  PutText(L"p22.ini", "x=1\r\n");
  Write("p22", L"A", L"n", L"1", L"p22.ini");
  PutText(L"p23.ini", "[A]\r\nSkin=1\r\n");
  Write("p23", L"A", L"SKIN", L"2", L"p23.ini");

  PutText(L"p24.ini", "[A]\r\na=1\r\n");
  SetFileAttributesW(P(L"p24.ini").c_str(), FILE_ATTRIBUTE_READONLY);
  Write("p24 read-only changed", L"A", L"a", L"5", L"p24.ini");
  Write("p24 read-only new key", L"A", L"q", L"5", L"p24.ini");
  PutText(L"p25.ini", "[A]\r\na=1");
  Write("p25", L"A", L"b", L"2", L"p25.ini");
  PutText(L"p26.ini", "[A]\r\na=1\r\n[A]\r\nb=2\r\n");
  // The read has to come before the delete below, which aims at the same key.
  Read("p26 second duplicate section", L"A", L"b", L"dflt", 100, L"p26.ini");
  Write("p26 delete in second", L"A", L"b", nullptr, L"p26.ini");

  // Reads.
  PutText(L"r1.ini",
          "[Q]\r\nd=\"x y\"\r\ns='q'\r\none=\"\r\nmix=\"abc'\r\nsp= \" x \" \r\nin=a\"b\"\r\nnoeq\r\nempty=\r\n"
          "[ Sp ]\r\nk=1\r\n[E]\r\n[L]\r\nalpha=1\r\nbeta=2\r\n;c=3\r\ngamma\r\n=4\r\n");
  Read("r01 dq", L"Q", L"d", L"", 100, L"r1.ini");
  Read("r02 sq", L"Q", L"s", L"", 100, L"r1.ini");
  Read("r03 one", L"Q", L"one", L"", 100, L"r1.ini");
  Read("r04 mix", L"Q", L"mix", L"", 100, L"r1.ini");
  Read("r05 sp", L"Q", L"sp", L"", 100, L"r1.ini");
  Read("r06 in", L"Q", L"in", L"", 100, L"r1.ini");
  Read("r07 noeq", L"Q", L"noeq", L"dflt", 100, L"r1.ini");
  Read("r08 empty", L"Q", L"empty", L"dflt", 100, L"r1.ini");
  // The value is stored as "x y" with its quotes, five characters, but three without them. Three
  // characters and a terminator need size 4, so sizes 3, 4 and 5 show whether the cut is made
  // before or after the quotes are removed.
  Read("r09 dq size3", L"Q", L"d", L"", 3, L"r1.ini");
  Read("r10 dq size4", L"Q", L"d", L"", 4, L"r1.ini");
  Read("r11 dq size5", L"Q", L"d", L"", 5, L"r1.ini");
  // The header is written [ Sp ] with inner blanks; this case and the next ask for it without and
  // with them.
  Read("r12 sp hdr", L"Sp", L"k", L"dflt", 100, L"r1.ini");
  Read("r13 sp hdr2", L" Sp ", L"k", L"dflt", 100, L"r1.ini");
  Read("r14 keyblank", L"Q", L" d ", L"", 100, L"r1.ini");
  Read("r15 defblank", L"Q", L"zz", L"def  ", 100, L"r1.ini");
  Read("r16 defquote", L"Q", L"zz", L"\"d\"", 100, L"r1.ini");
  Read("r17 defspace", L"Q", L"zz", L"  ", 100, L"r1.ini");
  // An empty key name is a lookup, unlike the null one that lists the keys.
  Read("r18 emptykey", L"Q", L"", L"dflt", 100, L"r1.ini");
  Read("r19 size0", L"Q", L"d", L"", 0, L"r1.ini");
  Read("r20 size1", L"Q", L"d", L"", 1, L"r1.ini");
  Read("r21 keys E", L"E", nullptr, L"dflt", 100, L"r1.ini");
  // Section L mixes plain keys with a commented line, a name without an equals sign and a line
  // with no name, so the list shows which of them count as keys.
  Read("r22 keys L", L"L", nullptr, L"", 100, L"r1.ini");
  // alpha and its null fill units 1 to 6, beta and its null units 7 to 11. Sizes 1 to 12 thus cut
  // the list inside both names, at their nulls and just past them.
  for (DWORD n = 1; n <= 12; ++n) {
    char label[32];
    snprintf(label, sizeof label, "r23 keys L size%lu", n);
    Read(label, L"L", nullptr, L"", n, L"r1.ini");
  }
  Read("r24 sections", nullptr, nullptr, L"", 100, L"r1.ini");
  // Q and its null take two units, so these sizes cut the list at the first name and within what
  // follows.
  for (DWORD n = 1; n <= 6; ++n) {
    char label[32];
    snprintf(label, sizeof label, "r25 sections size%lu", n);
    Read(label, nullptr, nullptr, L"", n, L"r1.ini");
  }
  Read("r26 missing file value", L"Q", L"d", L"dflt", 100, L"none.ini");
  Read("r27 missing file keys", L"Q", nullptr, L"dflt", 100, L"none.ini");
  Read("r28 missing file sections", nullptr, nullptr, L"dflt", 100, L"none.ini");
  Read("r29 missing section keys", L"ZZ", nullptr, L"dflt", 100, L"r1.ini");
  Read("r30 long value size2048", L"Q", L"d", L"", 2048, L"r1.ini");
  // The default has six characters and the buffer four units, so at most three characters and a
  // terminator fit.
  Read("r31 default trunc", L"Q", L"zz", L"abcdef", 4, L"r1.ini");
  Read("r32 keys w/ eq4", L"L", nullptr, L"", 100, L"r1.ini");
  Read("r33 gamma", L"L", L"gamma", L"dflt", 100, L"r1.ini");
  Read("r34 chinese p08", L"S", L"k", L"", 100, L"p08.ini");
  Read("r35 chinese p06", L"C", L"c", L"", 100, L"p06.ini");
  Read("r36 duplicate section", L"A", L"b", L"dflt", 100, L"p16.ini");
  PutText(L"r2.ini", "[A]\r\nk\t=\tv\t\r\n[B]\r\nk = v;c\r\n");
  Read("r37 tabs", L"A", L"k", L"", 100, L"r2.ini");
  Read("r38 semicolon", L"B", L"k", L"", 100, L"r2.ini");

  // File and folder error codes.
  std::wstring d = P(L"fs");
  // Made beforehand so that f01 meets an existing folder on a first run too.
  CreateDirectoryW(d.c_str(), nullptr);
  Code("f01 mkdir existing dir", CreateDirectoryW(d.c_str(), nullptr));
  PutText(L"fs\\file.txt", "x");
  Code("f02 mkdir over file", CreateDirectoryW(P(L"fs\\file.txt").c_str(), nullptr));
  PutText(L"fs\\ro.txt", "x");
  SetFileAttributesW(P(L"fs\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  Code("f03 mkdir over ro file", CreateDirectoryW(P(L"fs\\ro.txt").c_str(), nullptr));
  Code("f04 mkdir missing parent", CreateDirectoryW(P(L"fs\\no\\x").c_str(), nullptr));
  Code("f05 mkdir file in middle", CreateDirectoryW(P(L"fs\\file.txt\\x").c_str(), nullptr));
  // Hands the handle back even when it is invalid; a caller that gets a valid one must close it.
  // Share mode 0 makes a second open of the same file collide with the first.
  auto open = [](const char* label, const std::wstring& path, DWORD access, DWORD disp) {
    HANDLE h = CreateFileW(path.c_str(), access, 0, nullptr, disp, FILE_ATTRIBUTE_NORMAL, nullptr);
    printf("%s ok=%d err=%lu\n", label, h != INVALID_HANDLE_VALUE, h == INVALID_HANDLE_VALUE ? GetLastError() : 0);
    return h;
  };
  // For cases that need only the result. Closing at once matters because a handle left open
  // without sharing would spoil the later cases on that path.
  auto tryOpen = [&open](const char* label, const std::wstring& path, DWORD access, DWORD disp) {
    HANDLE h = open(label, path, access, disp);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  };
  const DWORD rw = GENERIC_READ | GENERIC_WRITE;
  tryOpen("f06 create always on dir", d, rw, CREATE_ALWAYS);
  tryOpen("f07 create always on ro", P(L"fs\\ro.txt"), rw, CREATE_ALWAYS);
  tryOpen("f08 create new on file", P(L"fs\\file.txt"), rw, CREATE_NEW);
  tryOpen("f09 create new on dir", d, rw, CREATE_NEW);
  tryOpen("f10 open dir read", d, GENERIC_READ, OPEN_EXISTING);
  tryOpen("f11 open missing", P(L"fs\\none.txt"), GENERIC_READ, OPEN_EXISTING);
  tryOpen("f12 open missing parent", P(L"fs\\no\\none.txt"), GENERIC_READ, OPEN_EXISTING);
  tryOpen("f13 open file in middle", P(L"fs\\file.txt\\x"), GENERIC_READ, OPEN_EXISTING);
  tryOpen("f14 create new ro", P(L"fs\\ro.txt"), rw, CREATE_NEW);
  tryOpen("f15 create in missing", P(L"fs\\no\\n.txt"), rw, CREATE_ALWAYS);
  tryOpen("f16 open ro for read", P(L"fs\\ro.txt"), GENERIC_READ, OPEN_EXISTING);
  {
    // Held open until after f20: f18 and f19 test the sharing conflict against it, and f20 tries
    // to write through its read-only access.
    HANDLE h = open("f17 first open", P(L"fs\\file.txt"), GENERIC_READ, OPEN_EXISTING);
    open("f18 second open", P(L"fs\\file.txt"), GENERIC_READ, OPEN_EXISTING);
    Code("f19 delete open", DeleteFileW(P(L"fs\\file.txt").c_str()));
    DWORD w = 0;
    Code("f20 write read handle", WriteFile(h, "x", 1, &w, nullptr));
    CloseHandle(h);
  }
  tryOpen("f21a create always on ro", P(L"fs\\ro.txt"), rw, CREATE_ALWAYS);
  tryOpen("f21b open ro for write", P(L"fs\\ro.txt"), GENERIC_WRITE, OPEN_EXISTING);
  Code("f21 delete ro", DeleteFileW(P(L"fs\\ro.txt").c_str()));
  Code("f22 delete dir", DeleteFileW(d.c_str()));
  Code("f23 delete missing", DeleteFileW(P(L"fs\\none.txt").c_str()));
  Code("f24 delete missing parent", DeleteFileW(P(L"fs\\no\\none.txt").c_str()));
  Code("f25 rmdir nonempty", RemoveDirectoryW(d.c_str()));
  Code("f26 rmdir file", RemoveDirectoryW(P(L"fs\\file.txt").c_str()));
  Code("f27 rmdir missing", RemoveDirectoryW(P(L"fs\\none").c_str()));
  auto attrs = [](const char* label, const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    printf("%s attr=%08lx err=%lu\n", label, a, a == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0);
  };
  attrs("f28 attrs file", P(L"fs\\file.txt"));
  // Runs after the delete attempt of f21, so it also shows whether the read-only file survived it.
  attrs("f29 attrs ro", P(L"fs\\ro.txt"));
  attrs("f30 attrs dir", d);
  attrs("f31 attrs file in middle", P(L"fs\\file.txt\\x"));
  // Relies on the machine having no drive Q.
  attrs("f32 attrs missing drive", L"Q:\\x");
  attrs("f33 attrs missing drive root", L"Q:\\");
  attrs("f34 attrs invalid", P(L"fs\\a<b"));
  attrs("f35 attrs star", P(L"fs\\*.txt"));
  attrs("f36 attrs upper", P(L"FS\\FILE.TXT"));
  attrs("f37 attrs trailing dot", P(L"fs\\file.txt."));
  attrs("f38 attrs trailing space", P(L"fs\\file.txt  "));
  attrs("f39 attrs dir trailing bs", d + L"\\");
  attrs("f40 attrs file trailing bs", P(L"fs\\file.txt\\"));
  attrs("f41 attrs colon", P(L"fs\\a:b"));
  attrs("f42 attrs empty", L"");
  SetFileAttributesW(P(L"fs\\file.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  attrs("f43 attrs after normal", P(L"fs\\file.txt"));
  SetFileAttributesW(P(L"fs\\file.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  attrs("f44 attrs after hidden", P(L"fs\\file.txt"));
  // Undoes the hidden attribute so that the searches below meet a plain file.
  SetFileAttributesW(P(L"fs\\file.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  // Reports the first match only. A search handle is released with FindClose, not CloseHandle.
  auto find = [](const char* label, const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(path.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
      printf("%s none err=%lu\n", label, GetLastError());
    } else {
      printf("%s attr=%08lx\n", label, data.dwFileAttributes);
      FindClose(h);
    }
  };
  find("f45 find *.txt", P(L"fs\\*.txt"));
  find("f46 find f?le.*", P(L"fs\\f?le.*"));
  find("f47 find none", P(L"fs\\*.zip"));
  find("f48 find missing folder", P(L"fs\\no\\*"));
  find("f49 find dir", d);
  find("f50 find dir trailing bs", d + L"\\");
  find("f51 find file in middle", P(L"fs\\file.txt\\*"));
  {
    HANDLE h = open("f52 create for seek", P(L"fs\\seek.bin"), rw, CREATE_ALWAYS);
    LARGE_INTEGER to;
    to.QuadPart = -1;
    Code("f53 seek negative", SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
    // The file is still empty, so position 10 lies past its end. If the seek and the write of f55
    // succeed, the byte lands at offset 10 and the file becomes 11 bytes long.
    to.QuadPart = 10;
    Code("f54 seek beyond", SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
    DWORD w = 0;
    Code("f55 write beyond", WriteFile(h, "z", 1, &w, nullptr));
    CloseHandle(h);
    // The second close is the case itself and must directly follow the first: a handle opened in
    // between could be given the same value and be closed instead.
    Code("f56 close twice", CloseHandle(h));
  }
  SetCurrentDirectoryW(d.c_str());
  Code("f57 rmdir current", RemoveDirectoryW(d.c_str()));
  SetCurrentDirectoryW(L"C:\\");

  // Full path names.
  const wchar_t* fulls[] = {L"C:\\a\\..\\b", L"C:\\a\\.\\b\\", L"C:\\a\\b. . ", L"C:a", L"\\x", L"x\\y",
                            L"C:\\a\\...", L"C:\\a/b", L"C:\\a\\b.", L"C:\\..\\..", L"C:", L"C:\\a\\b.\\c",
                            L"C:\\a\\b \\c", L"c:\\a", L"C:\\a\\\\b", L"..", L"C:\\a\\..", L"C:\\a\\.", L"C:\\a\\b..\\c",
                            L"D:x", L"Q:", L"C:\\a\\ b"};
  for (const wchar_t* f : fulls) {
    wchar_t out[MAX_PATH];
    // Works on the text alone, so none of these paths has to exist. The count leaves out the
    // terminator: C:\a\..\b gives C:\b with n=4.
    DWORD n = GetFullPathNameW(f, MAX_PATH, out, nullptr);
    char a[MAX_PATH], b[MAX_PATH];
    WideCharToMultiByte(CP_UTF8, 0, f, -1, a, MAX_PATH, nullptr, nullptr);
    WideCharToMultiByte(CP_UTF8, 0, out, -1, b, MAX_PATH, nullptr, nullptr);
    printf("full [%s] -> [%s] n=%lu\n", a, n ? b : "", n);
  }

  // Registry.
  auto regcreate = [](const char* label, const wchar_t* path) {
    HKEY k = nullptr;
    LONG r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    printf("%s create=%ld\n", label, r);
    if (!r) RegCloseKey(k);
  };
  auto regopen = [](const char* label, const wchar_t* path) {
    HKEY k = nullptr;
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &k);
    printf("%s open=%ld\n", label, r);
    if (!r) RegCloseKey(k);
  };
  regcreate("g01 leading bs", L"\\SOFTWARE\\KestuProbe\\x");
  regcreate("g02 trailing bs", L"SOFTWARE\\KestuProbe\\y\\");
  regcreate("g03 double bs", L"SOFTWARE\\KestuProbe\\a\\\\b");
  regopen("g04 open missing", L"SOFTWARE\\KestuProbe\\none");
  regopen("g05 open leading bs", L"\\SOFTWARE\\KestuProbe");
  regopen("g06 open trailing bs", L"SOFTWARE\\KestuProbe\\");
  regopen("g07 open empty", L"");
  regcreate("g08 create empty", L"");
  {
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KestuProbe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    const wchar_t v[] = L"hello";
    // The size is in bytes and includes the terminator: six units, 12 bytes.
    RegSetValueExW(k, L"s", 0, REG_SZ, reinterpret_cast<const BYTE*>(v), sizeof v);
    DWORD type = 0, size = 0;
    LONG r = RegQueryValueExW(k, L"s", nullptr, &type, nullptr, &size);
    printf("g09 query null data r=%ld type=%lu size=%lu\n", r, type, size);
    BYTE buf[64];
    // size is both input and output. Offering 4 bytes for a 12-byte value gives ERROR_MORE_DATA
    // (234) and sets size to the 12 needed.
    size = 4;
    r = RegQueryValueExW(k, L"s", nullptr, &type, buf, &size);
    printf("g10 query small r=%ld type=%lu size=%lu\n", r, type, size);
    r = RegQueryValueExW(k, L"none", nullptr, &type, nullptr, &size);
    printf("g11 query missing r=%ld\n", r);
    r = RegQueryValueExW(k, L"s", nullptr, nullptr, nullptr, nullptr);
    printf("g12 query nothing r=%ld\n", r);
    r = RegSetValueExW(k, L"n", 0, REG_BINARY, nullptr, 4);
    printf("g13 set null data r=%ld\n", r);
    // An invented handle value, to get the code for a handle that was not opened.
    r = RegQueryValueExW(reinterpret_cast<HKEY>(0x1234), L"s", nullptr, &type, nullptr, &size);
    printf("g14 query bad handle r=%ld\n", r);
    r = RegSetValueExW(k, L"z", 0, REG_SZ, nullptr, 0);
    printf("g15 set zero r=%ld\n", r);
    RegCloseKey(k);
    r = RegCloseKey(k);
    printf("g16 close twice r=%ld\n", r);
  }

  // Error texts.
  const DWORD codes[] = {2, 3, 5, 6, 8, 18, 21, 32, 39, 80, 87, 112, 123, 145, 183, 234, 267, 0x80040154, 0x80004002, 9999};
  for (DWORD c : codes) {
    wchar_t text[512];
    // No insert arguments are passed, so FORMAT_MESSAGE_IGNORE_INSERTS is needed for texts holding
    // placeholders such as %1. Language 0x409 asks for US English whatever the system's language,
    // and a code without a text returns 0.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c, 0x409, text, 512, nullptr);
    char utf8[1024];
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    printf("msg %lu n=%lu [%s]\n", c, n, n ? utf8 : "");
  }
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // One UTF-16 unit takes at most three bytes in UTF-8, so the longest path still fits.
  char t8[MAX_PATH * 3];
  WideCharToMultiByte(CP_UTF8, 0, temp, -1, t8, sizeof t8, nullptr, nullptr);
  printf("temp [%s]\n", t8);
  return 0;
}
