/*
 * Checks two UTF-8 functions with texts written as raw bytes: code_point_at on one position,
 * is_utf8 on a whole text. The well-formed rows fix value and length; the broken ones expect no
 * value at all, not a replacement character.
 */
#include "lib/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace mh::text {
namespace {

// Broken if a rule reading characters took an over-long form, a surrogate or a cut-off sequence
// for a character (an over-long "/" or NUL must never read as one), or read past the text.
TEST(CodePointAt, ReadsWellFormedSequencesOnly) {
  const struct {
    const char* why;
    std::string text;
    std::size_t at;
    // Empty for a sequence that must be refused; the row's length is then not compared.
    std::optional<char32_t> value;
    std::size_t length;
  } rows[] = {
      {"ascii", "a", 0, U'a', 1},
      {"two bytes", "\xC2\xA0", 0, 0xA0, 2},
      {"three bytes", "x\xE3\x80\x80", 1, 0x3000, 3},
      {"four bytes", "\xF0\x9F\x98\x80", 0, 0x1F600, 4},
      {"largest code point", "\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
      {"over-long slash", "\xC0\xAF", 0, std::nullopt, 0},
      {"over-long NUL", "\xC1\x80", 0, std::nullopt, 0},
      {"over-long three bytes", "\xE0\x80\xA0", 0, std::nullopt, 0},
      {"over-long four bytes", "\xF0\x80\x80\xA0", 0, std::nullopt, 0},
      {"surrogate", "\xED\xA0\x80", 0, std::nullopt, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, std::nullopt, 0},
      {"no such lead", "\xF8\x88\x80\x80\x80", 0, std::nullopt, 0},
      {"continuation byte alone", "\x80", 0, std::nullopt, 0},
      {"cut short", "\xE3\x80", 0, std::nullopt, 0},
      {"second byte no continuation", "\xE3\x41\x80", 0, std::nullopt, 0},
      {"past the end", "a", 1, std::nullopt, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const auto c = code_point_at(row.text, row.at);
    // ASSERT ends the test on a mismatch, so the dereference of row.value below cannot meet an
    // empty optional.
    ASSERT_EQ(c.has_value(), row.value.has_value());
    if (!c) continue;
    EXPECT_EQ(c->value, *row.value);
    EXPECT_EQ(c->length, row.length);
  }
}

TEST(IsUtf8, AcceptsTextAndRefusesAnyBrokenSequence) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("Cập nhật hoàn tất"));
  EXPECT_TRUE(is_utf8("\xF0\x9F\x98\x80 end"));
  // E1 opens a three-byte sequence, and the text ends after two.
  EXPECT_FALSE(is_utf8("ends cut \xE1\xBA"));
  EXPECT_FALSE(is_utf8("\xC0\xAF"));
  // ED BF BF would decode to U+DFFF, the last surrogate.
  EXPECT_FALSE(is_utf8("surrogate \xED\xBF\xBF"));
  // E9 alone is a Latin-1 letter, but in UTF-8 it opens three bytes.
  EXPECT_FALSE(is_utf8("latin-1 caf\xE9"));
}

}  // namespace
}  // namespace mh::text
