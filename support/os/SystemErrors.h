// The Windows error codes the installer and its tools meet, with the English text Windows 7's
// FormatMessageW gives for each (without the line break). The simulated Windows and the host
// tools answer from this one table; the real adapter asks the system.
#pragma once

#include <cstdint>
#ifndef _WIN32
#include <cerrno>
#endif

namespace kestu {

// Win32 error codes and the HRESULTs the shell-link and COM paths see (same values on every adapter).
enum : uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNoMoreFiles = 18,
  kErrorWriteProtect = 19,
  kErrorNotReady = 21,
  kErrorGenFailure = 31,
  kErrorNotSameDevice = 17,
  kErrorSharingViolation = 32,
  kErrorHandleDiskFull = 39,
  kErrorBadNetPath = 53,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorDiskFull = 112,
  kErrorInvalidName = 123,
  kErrorNegativeSeek = 131,
  kErrorDirNotEmpty = 145,
  kErrorBadPathname = 161,
  kErrorAlreadyExists = 183,
  kErrorFilenameTooLong = 206,
  kErrorMoreData = 234,
  kErrorDirectory = 267,
  kErrorMessageNotFound = 317,
  kErrorNoAccess = 998,
  kNoInterface = 0x80004002u,
  kUnspecifiedFailure = 0x80004005u,
  kClassNotRegistered = 0x80040154u,
  kComNotInitialized = 0x800401F0u,
};

struct SystemError {
  uint32_t code;
  const char* name;  // the symbol Windows' headers give it, for messages of the tools and tests
  const char16_t* text;
};

inline constexpr SystemError kSystemErrors[] = {
    {kErrorSuccess, "ERROR_SUCCESS", u"The operation completed successfully."},
    {kErrorInvalidFunction, "ERROR_INVALID_FUNCTION", u"Incorrect function."},
    {kErrorFileNotFound, "ERROR_FILE_NOT_FOUND", u"The system cannot find the file specified."},
    {kErrorPathNotFound, "ERROR_PATH_NOT_FOUND", u"The system cannot find the path specified."},
    {kErrorTooManyOpenFiles, "ERROR_TOO_MANY_OPEN_FILES", u"The system cannot open the file."},
    {kErrorAccessDenied, "ERROR_ACCESS_DENIED", u"Access is denied."},
    {kErrorInvalidHandle, "ERROR_INVALID_HANDLE", u"The handle is invalid."},
    {kErrorNotEnoughMemory, "ERROR_NOT_ENOUGH_MEMORY", u"Not enough storage is available to process this command."},
    {kErrorNoMoreFiles, "ERROR_NO_MORE_FILES", u"There are no more files."},
    {kErrorNotSameDevice, "ERROR_NOT_SAME_DEVICE", u"The system cannot move the file to a different disk drive."},
    {kErrorWriteProtect, "ERROR_WRITE_PROTECT", u"The media is write protected."},
    {kErrorNotReady, "ERROR_NOT_READY", u"The device is not ready."},
    {kErrorGenFailure, "ERROR_GEN_FAILURE", u"A device attached to the system is not functioning."},
    {kErrorSharingViolation, "ERROR_SHARING_VIOLATION",
     u"The process cannot access the file because it is being used by another process."},
    {kErrorHandleDiskFull, "ERROR_HANDLE_DISK_FULL", u"The disk is full."},
    {kErrorBadNetPath, "ERROR_BAD_NETPATH", u"The network path was not found."},
    {kErrorFileExists, "ERROR_FILE_EXISTS", u"The file exists."},
    {kErrorInvalidParameter, "ERROR_INVALID_PARAMETER", u"The parameter is incorrect."},
    {kErrorDiskFull, "ERROR_DISK_FULL", u"There is not enough space on the disk."},
    {kErrorInvalidName, "ERROR_INVALID_NAME", u"The filename, directory name, or volume label syntax is incorrect."},
    {kErrorNegativeSeek, "ERROR_NEGATIVE_SEEK",
     u"An attempt was made to move the file pointer before the beginning of the file."},
    {kErrorDirNotEmpty, "ERROR_DIR_NOT_EMPTY", u"The directory is not empty."},
    {kErrorBadPathname, "ERROR_BAD_PATHNAME", u"The specified path is invalid."},
    {kErrorAlreadyExists, "ERROR_ALREADY_EXISTS", u"Cannot create a file when that file already exists."},
    {kErrorFilenameTooLong, "ERROR_FILENAME_EXCED_RANGE", u"The filename or extension is too long."},
    {kErrorMoreData, "ERROR_MORE_DATA", u"More data is available."},
    {kErrorDirectory, "ERROR_DIRECTORY", u"The directory name is invalid."},
    {kErrorNoAccess, "ERROR_NOACCESS", u"Invalid access to memory location."},
    {kNoInterface, "E_NOINTERFACE", u"No such interface supported"},
    {kUnspecifiedFailure, "E_FAIL", u"Unspecified error"},
    {kClassNotRegistered, "REGDB_E_CLASSNOTREG", u"Class not registered"},
    {kComNotInitialized, "CO_E_NOTINITIALIZED", u"CoInitialize has not been called."},
};

// The table's row for a code; null for a code it does not hold.
inline const SystemError* FindSystemError(uint32_t code) {
  for (const SystemError& row : kSystemErrors)
    if (row.code == code) return &row;
  return nullptr;
}

#ifndef _WIN32
// The Windows code for a failed POSIX file call's errno: what the simulated Windows answers, and the
// host tools with it.
inline uint32_t SystemErrorOfErrno(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES: case EPERM: case EISDIR: return kErrorAccessDenied;
    case EROFS: return kErrorWriteProtect;
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case ENOSPC: case EDQUOT: case EFBIG: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case EMFILE: case ENFILE: return kErrorTooManyOpenFiles;
    case EBUSY: return kErrorSharingViolation;
    default: return kErrorGenFailure;
  }
}

// The code a failed read or write of one of the simulated machine's own files (registry.reg, a
// profile) reports: a refusal of any kind, read-only medium included, is access denied.
inline uint32_t MachineFileError(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case ENOSPC: case EDQUOT: case EFBIG: return kErrorDiskFull;
    case EACCES: case EPERM: case EROFS: return kErrorAccessDenied;
    default: return kErrorGenFailure;
  }
}
#endif

}  // namespace kestu
