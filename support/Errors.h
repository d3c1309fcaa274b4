// The system's error kinds. Each carries its exact message; absence is never an error.
#pragma once

#include <exception>
#include <string>

#include "support/Text.h"

namespace kestu {

class KestuError : public std::exception {
 public:
  explicit KestuError(Text message) : message_(std::move(message)), utf8_(ToUtf8(message_)) {}
  const Text& Message() const { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }
  // The kind's class name as users and tools report it ("EFOpenError").
  virtual const char* Kind() const = 0;

 private:
  Text message_;
  std::string utf8_;
};

#define KESTU_ERROR_KIND(Name, Base)                        \
  class Name : public Base {                                \
   public:                                                  \
    using Base::Base;                                       \
    const char* Kind() const override { return #Name; }     \
  };

// Stream and file errors.
class EStreamError : public KestuError { using KestuError::KestuError; };
KESTU_ERROR_KIND(EReadError, EStreamError)
KESTU_ERROR_KIND(EWriteError, EStreamError)
class EFileStreamError : public EStreamError { using EStreamError::EStreamError; };
KESTU_ERROR_KIND(EFOpenError, EFileStreamError)
KESTU_ERROR_KIND(EFCreateError, EFileStreamError)

KESTU_ERROR_KIND(EOutOfMemory, KestuError)
KESTU_ERROR_KIND(EZDecompressionError, KestuError)
KESTU_ERROR_KIND(EIniFileException, KestuError)
KESTU_ERROR_KIND(ERegistryException, KestuError)
KESTU_ERROR_KIND(EResNotFound, KestuError)
KESTU_ERROR_KIND(EOleSysError, KestuError)
KESTU_ERROR_KIND(EIntfCastError, KestuError)

// Run-time I/O error; carries the system error code.
class EInOutError : public KestuError {
 public:
  EInOutError(Text message, uint32_t errorCode) : KestuError(std::move(message)), errorCode_(errorCode) {}
  uint32_t ErrorCode() const { return errorCode_; }
  const char* Kind() const override { return "EInOutError"; }

 private:
  uint32_t errorCode_;
};

#undef KESTU_ERROR_KIND

// The run-time library's I/O error for a system error code ("File access denied", "I/O error 183").
EInOutError InOutError(uint32_t errorCode);

// The message of a file that cannot be opened, created or written, as the file streams word it:
// `what` "<full path>". <the system's text for the error>.
Text FileErrorMessage(TextView what, const Text& fullPath, const Text& systemText);

// The default error report's text: the message with a full stop added when it ends in none
// ("." or the Chinese "。").
Text ErrorReportText(const Text& message);

}  // namespace kestu
