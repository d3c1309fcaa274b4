#include "support/Errors.h"

namespace kestu {

Text ErrorReportText(const Text& message) {
  // A system message in Chinese already ends in its own full stop: "共享冲突。" gets no ".".
  if (!message.empty() && (message.back() == u'.' || message.back() == u'\u3002')) return message;
  return message + u".";
}

Text FileErrorMessage(TextView what, const Text& fullPath, const Text& systemText) {
  return Text(what) + u" \"" + fullPath + u"\". " + systemText;
}

EInOutError InOutError(uint32_t errorCode) {
  struct Row {
    uint32_t code;
    const char16_t* message;
  };
  static const Row kMessages[] = {
      {2, u"File not found"},       {3, u"Invalid filename"},         {4, u"Too many open files"},
      {5, u"File access denied"},   {100, u"Read beyond end of file"}, {101, u"Disk full"},
      {106, u"Invalid numeric input"},
  };
  for (const Row& row : kMessages)
    if (row.code == errorCode) return EInOutError(row.message, errorCode);
  return EInOutError(u"I/O error " + IntToText(errorCode), errorCode);
}

}  // namespace kestu
