// Text conversions and the name comparison that Windows paths, profiles and keys rely on.
#include <gtest/gtest.h>

#include "support/Text.h"

namespace kestu {
namespace {

TEST(Text, NamesCompareWithoutCaseInEveryScriptNamesUse) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  };
  // Some pairs defeat a simple offset rule: ÷ and × lie 0x20 apart like é and É but are no case
  // pair, while ÿ has its capital outside Latin-1. A trailing space counts as a difference.
  const Case cases[] = {
      {u"KestuConfig.ini", u"kestuconfig.INI", true}, {u"été", u"ÉTÉ", true},      {u"ÿ", u"Ÿ", true},
      {u"Łódź", u"ŁÓDŹ", true},                     {u"Σοφια", u"ΣΟΦΙΑ", true}, {u"ς", u"Σ", true},
      {u"Москва", u"МОСКВА", true},                 {u"ё", u"Ё", true},           {u"ｋｅｓｔｕ", u"ＫＥＳＴＵ", true},
      {u"青柚百宝", u"青柚百宝", true},             {u"实用工具", u"实用工具 ", false}, {u"a", u"b", false},
      {u"÷", u"×", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.equal, EqualNoCase(c.a, c.b)) << ToUtf8(c.a) << " / " << ToUtf8(c.b);
}

TEST(Text, Utf8RoundTripAndDamagedInput) {
  const Text text = u"青柚百宝 Kestu \U0001F600 ü";
  EXPECT_EQ(text, FromUtf8(ToUtf8(text)));
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(u"a\uFFFDb", FromUtf8("a\xFF" "b"));
  // Two bytes of a three-byte sequence give one replacement character, not one each.
  EXPECT_EQ(u"\uFFFD", FromUtf8("\xE9\x9D"));  // cut off
  EXPECT_EQ("\xEF\xBF\xBD", ToUtf8(Text(1, u'\xD800')));  // lone surrogate
}

}  // namespace
}  // namespace kestu
