#include "lib/text/white_space.h"

#include <gtest/gtest.h>

#include <string>

namespace mh::text {
namespace {

// Wrong here means an address with surrounding blanks or line breaks would be refused, or
// a character that is not white space would be cut off.
TEST(TrimUnicodeWhiteSpace, CutsTheWhiteSpaceSetOnly) {
  struct Row {
    const char* why;
    std::string in, out;
  } rows[] = {
      {"ascii blanks and controls", " \t\r\n\v\fx y\n", "x y"},
      {"next line and no-break space", "\xC2\x85\xC2\xA0x\xC2\xA0", "x"},
      {"ogham, en quad, hair space", "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8Ax", "x"},
      {"line and paragraph separators", "x\xE2\x80\xA8\xE2\x80\xA9", "x"},
      {"narrow no-break, math and ideographic", "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80x\xE3\x80\x80", "x"},
      {"zero width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"byte order mark is not white space", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"only white space", " \xE3\x80\x80 ", ""},
      {"invalid bytes stay", "\xFF x \x80", "\xFF x \x80"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(trim_unicode_white_space(row.in), row.out);
  }
}

// Invalid bytes at an end must neither be read past nor taken for white space.
TEST(TrimUnicodeWhiteSpace, KeepsBrokenSequencesAtTheEnds) {
  EXPECT_EQ(trim_unicode_white_space("\xE3\x80"), "\xE3\x80");
  EXPECT_EQ(trim_unicode_white_space(" a\x80 "), "a\x80");
  EXPECT_EQ(trim_unicode_white_space("\x80"), "\x80");
  EXPECT_EQ(trim_unicode_white_space("\xE1\x9A\x80x\xE1\x9A\x80"), "x");  // U+1680
}

}  // namespace
}  // namespace mh::text
