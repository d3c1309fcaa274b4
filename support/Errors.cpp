#include "support/Errors.h"

namespace kestu {

Text ErrorReportText(const Text& message) {
  if (!message.empty() && message.back() == u'.') return message;
  return message + u".";
}

}  // namespace kestu
