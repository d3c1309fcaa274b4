#include "support/os/sim/AnsiCodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace kestu::sim {

namespace {

// The host's converter name for a Windows code page ("CP936" is GBK with the euro sign at 0x80).
std::string ConverterName(uint32_t codePage) {
  if (codePage == 65001) return "UTF-8";
  return "CP" + std::to_string(codePage);
}

bool IsAscii(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c >= 0x80) return false;
  return true;
}

bool IsAscii(TextView text) {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

// One iconv conversion descriptor, closed on scope exit.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (Ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool Ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::string ToAnsi(TextView text, uint32_t codePage) {
  if (IsAscii(text)) return std::string(text.begin(), text.end());
  std::string out;
  Converter conv(ConverterName(codePage), "UTF-16LE");
  std::string input = ToUtf16Le(text);
  char* in = input.data();
  size_t inLeft = input.size();
  char buffer[256];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = conv.Ok() ? iconv(conv.Get(), &in, &inLeft, &outPtr, &outLeft) : static_cast<size_t>(-1);
    out.append(buffer, outPtr - buffer);
    if (r != static_cast<size_t>(-1)) break;
    if (conv.Ok() && errno == E2BIG) continue;
    // A character the code page lacks (or no converter): the default character, and on.
    auto unit = static_cast<unsigned char>(in[0]) | static_cast<unsigned char>(in[1]) << 8;
    size_t skip = (unit >= 0xD800 && unit <= 0xDBFF && inLeft >= 4) ? 4 : 2;
    out += '?';
    in += std::min(skip, inLeft);
    inLeft -= std::min(skip, inLeft);
  }
  return out;
}

Text FromAnsi(std::string_view bytes, uint32_t codePage) {
  if (IsAscii(bytes)) return Text(bytes.begin(), bytes.end());
  Text out;
  Converter conv("UTF-16LE", ConverterName(codePage));
  std::string input(bytes);
  char* in = input.data();
  size_t inLeft = input.size();
  char buffer[512];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t r = conv.Ok() ? iconv(conv.Get(), &in, &inLeft, &outPtr, &outLeft) : static_cast<size_t>(-1);
    out += FromUtf16Le(buffer, static_cast<size_t>(outPtr - buffer));
    if (r != static_cast<size_t>(-1)) break;
    if (conv.Ok() && errno == E2BIG) continue;
    out += u'\uFFFD';
    ++in;
    --inLeft;
  }
  return out;
}

}  // namespace kestu::sim
