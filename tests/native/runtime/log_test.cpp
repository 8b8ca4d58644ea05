#include "lib/runtime/log.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "../support/memory_log.h"

namespace {

using namespace std::chrono;
using mh::runtime::escape_log_text;
using mh::runtime::redact_address;
using mh::runtime::redact_addresses_in;

const std::filesystem::path kFolder = "/state/com.quillmarket.client";
const std::filesystem::path kLog = kFolder / "moonharbor.log";
const std::filesystem::path kRotated = kFolder / "moonharbor.log.1";

system_clock::time_point at(sys_days day, milliseconds since_midnight) { return day + since_midnight; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A wrong date or a local time in the stamps would mislead whoever reads a user's log beside
// the gateway's.
TEST(UtcTimeStamp, WritesTheUtcDateAndTimeWithMilliseconds) {
  const struct {
    system_clock::time_point when;
    const char* expected;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {at(sys_days{2027y / 1 / 4}, 14h + 27min + 31s + 123ms), "2027-01-04T14:27:31.123Z"},
      {at(sys_days{2028y / 2 / 29}, 23h + 59min + 59s + 999ms), "2028-02-29T23:59:59.999Z"},
      // Sub-millisecond parts are dropped, never rounded into the next second.
      {at(sys_days{2027y / 12 / 31}, 23h + 59min + 59s) + 999999us, "2027-12-31T23:59:59.999Z"},
      {system_clock::time_point{} - 500ms, "1969-12-31T23:59:59.500Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(mh::runtime::utc_time_stamp(c.when), c.expected);
}

// A cause from a lower layer (or a page's text in an address) must not be able to start a line
// of its own in the log, colour a terminal, or turn the reading direction.
TEST(EscapeLogText, EscapesControlsAndBytesThatAreNoUtf8) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"update ended", "update ended"},
      {"Đã xác thực chữ ký số", "Đã xác thực chữ ký số"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {"forged\n2027-01-04T00:00:00.000Z guard: x", "forged\\n2027-01-04T00:00:00.000Z guard: x"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x7f", "\\x7F"},
      {"C:\\Users\\an", "C:\\\\Users\\\\an"},
      {"\xC2\x85", "\\u{0085}"},      // C1 next line
      {"\xE2\x80\xA8", "\\u{2028}"},  // line separator
      {"abc\xE2\x80\xAE"
       "fdp.exe",
       "abc\\u{202E}fdp.exe"},        // right-to-left override
      {"\xE2\x81\xA6", "\\u{2066}"},  // left-to-right isolate
      {"\xFF", "\\xFF"},
      {"cut \xE1\xBB", "cut \\xE1\\xBB"},  // a character cut short
      {"\xC0\xAF", "\\xC0\\xAF"},          // an over-long slash
  };
  for (const auto& c : cases) EXPECT_EQ(escape_log_text(c.text, 1024), c.expected) << c.text;
}

// The bound keeps a line short without breaking what it keeps: a text that fits stays whole, and
// a cut never falls inside an escape or a character.
TEST(EscapeLogText, CutsATooLongTextAtAWholePieceAndMarksIt) {
  const struct {
    std::string text;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {"abcde", 5, "abcde"},
      {"abcdef", 5, "ab…"},
      {"abc\nd", 6, "abc\\nd"},
      {"abc\nde", 6, "abc…"},  // not "abc\…"
      {"ĐĐĐ", 6, "ĐĐĐ"},
      {"ĐĐĐ", 5, "Đ…"},
      {std::string(5000, 'x'), 1024, std::string(1021, 'x') + "…"},
      {"\n\n\n\n\n\n", 12, "\\n\\n\\n\\n\\n\\n"},
      {"\n\n\n\n\n\n", 11, "\\n\\n\\n\\n…"},
  };
  for (const auto& c : cases) {
    const std::string escaped = escape_log_text(c.text, c.limit);
    EXPECT_EQ(escaped, c.expected) << c.text << " within " << c.limit;
    EXPECT_LE(escaped.size(), c.limit);
  }
}

// Tickets, code verifiers and match codes travel in queries and fragments, credentials in the
// user information; personal addresses (mail, phone) and local files in other schemes. None of
// them may reach a file a user sends to support.
TEST(RedactAddress, KeepsOnlyTheSchemeHostAndBoundedPathOfWebAddresses) {
  const std::string long_path(200, 'a');
  const struct {
    std::string address;
    std::string expected;
  } cases[] = {
      {"https://gw.example/auth/ticket/consume?ticket=T1CK3T&verifier=V3R1F13R",
       "https://gw.example/auth/ticket/consume"},
      {"https://gw.example/auth/login?challenge=CH&code=MATCH#frag", "https://gw.example/auth/login"},
      {"https://gw.example/app#access_token=TOKEN", "https://gw.example/app"},
      {"https://gw.example#top", "https://gw.example"},
      {"https://gw.example?x=1", "https://gw.example"},
      {"https://gw.example", "https://gw.example"},
      {"https://user:password@gw.example:8443/x", "https://gw.example:8443/x"},
      {"https://a@b@gw.example/", "https://gw.example/"},
      {"HTTP://GW.example/Path", "http://GW.example/Path"},
      {"https://gw.example/" + long_path + "?q", "https://gw.example/" + std::string(95, 'a') + "…"},
      {"https://gw.example/" + std::string(95, 'a'), "https://gw.example/" + std::string(95, 'a')},
      {"https:gw.example/x?ticket=T", "https:"},
      {"mailto:someone@example.org?subject=hello", "mailto:"},
      {"tel:+84901234567", "tel:"},
      {"data:text/html;base64,PHNjcmlwdD4=", "data:"},
      {"file:///home/someone/secret.txt", "file:"},
      {"moonharbor://open?ticket=T", "moonharbor:"},
      {"javascript:alert(document.cookie)", "javascript:"},
      {"mh-launcher://localhost/index.html?logged_out=1", "mh-launcher:"},
      {"gw.example/path?ticket=T", "[address]"},
      {"/auth/login?code=C", "[address]"},
      {"1http://gw.example", "[address]"},
      {"", "[address]"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_address(c.address), c.expected) << c.address;
}

// A failure text from the HTTP layer may quote the address it failed on, a signed file address
// with its token included.
TEST(RedactAddressesIn, RedactsEveryWebAddressInAText) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"no address here", "no address here"},
      {"Không thể tải: https://files.example/u.bin?X-Signature=S3CR3T failed",
       "Không thể tải: https://files.example/u.bin failed"},
      {"two: http://a.example/x?1 and HTTPS://b.example/y#2", "two: http://a.example/x and https://b.example/y"},
      {"`https://a.example/p?q=1`", "`https://a.example/p`"},
      {"\"https://u:p@a.example/\"", "\"https://a.example/\""},
      {"at the end https://a.example/?ticket=T", "at the end https://a.example/"},
      {"line\nhttps://a.example/?t=T\nnext", "line\nhttps://a.example/\nnext"},
      {"bad https://a.example/x\x01?t=T1 end", "bad https://a.example/x\x01 end"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_addresses_in(c.text), c.expected) << c.text;
}

// A line is one line: stamp, area, the text redacted and escaped.
TEST(LogLine, JoinsStampAreaAndTheRedactedEscapedText) {
  EXPECT_EQ(mh::runtime::log_line(at(sys_days{2027y / 1 / 4}, 9h + 5min), "update",
                                  "failed: https://gw.example/f?ticket=T\nnext"),
            "2027-01-04T09:05:00.000Z update: failed: https://gw.example/f\\nnext\n");
  const std::string line = mh::runtime::log_line(system_clock::time_point{}, "update", std::string(10000, 'x'));
  EXPECT_LE(line.size(), 24 + 1 + 6 + 2 + mh::runtime::kLogTextLimit + 1);
  EXPECT_TRUE(line.ends_with("…\n"));
}

// Rotating too early throws away the lines support needs; too late lets the file grow unbounded.
TEST(ShouldRotate, RotatesOnlyAFileTheLineWouldTakePastTheLimit) {
  const struct {
    std::uint64_t file, line, limit;
    bool rotate;
  } cases[] = {
      {0, 500, 200, false},  // an empty file takes any (bounded) line
      {100, 50, 200, false},
      {150, 50, 200, false},  // exactly at the limit
      {151, 50, 200, true},
      {300, 1, 200, true},  // past it already (another process wrote)
      {~std::uint64_t{0}, 1, 200, true},
      {199, ~std::uint64_t{0}, 200, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mh::runtime::should_rotate(c.file, c.line, c.limit), c.rotate) << c.file << " + " << c.line;
}

// The log must stay within its two files however much is written, keeping the newest lines.
TEST(LogSink, RotatesToOneOlderCopyAtTheLimit) {
  mh::test::MemoryLogFiles files;
  mh::runtime::LogSink sink(files, kFolder, 200, [] { return system_clock::time_point{}; });
  // Each line: 24 + " a: " + 2 digits + "\n" = 31 bytes; six fit in 200.
  for (int i = 10; i < 30; ++i) sink.write("a", std::to_string(i));
  const auto current = lines_of(files.text(kLog));
  const auto older = lines_of(files.text(kRotated));
  ASSERT_FALSE(current.empty());
  ASSERT_EQ(older.size(), 6u);
  EXPECT_EQ(current.back(), "1970-01-01T00:00:00.000Z a: 29");
  // The older copy ends where the current file starts: no line lost between them, the oldest
  // gone with the copy that was replaced.
  EXPECT_EQ(older.back(), "1970-01-01T00:00:00.000Z a: " + std::to_string(29 - current.size()));
  EXPECT_LE(files.text(kLog).size(), 200u);
  EXPECT_LE(files.text(kRotated).size(), 200u);
  EXPECT_EQ(files.files.size(), 2u);
}

// A log that cannot be written must cost nothing but its lines.
TEST(LogSink, DropsLinesTheFilesRefuse) {
  mh::test::MemoryLogFiles files;
  files.refuse_appends = true;
  mh::runtime::LogSink sink(files, kFolder);
  EXPECT_NO_THROW(sink.write("start", "Moonharbor 1.1.3"));
  EXPECT_TRUE(files.files.empty());
}

// Update runs log from worker threads while the main thread logs guard actions: every line
// must arrive whole, none lost.
TEST(ProcessLog, TakesWholeLinesFromManyThreads) {
  mh::test::MemoryLogFiles files;
  {
    mh::test::ProcessLogFor log(files, kFolder);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 100; ++i) mh::runtime::log("thread", "writer " + std::to_string(t) + " line");
      });
    for (auto& thread : threads) thread.join();
  }
  const auto lines = lines_of(files.text(kLog));
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) EXPECT_TRUE(line.ends_with(" line") && line.find(" thread: writer ") == 24) << line;
  // Once the test's log is gone, nothing is written anywhere.
  mh::runtime::log("thread", "after");
  EXPECT_EQ(lines_of(files.text(kLog)).size(), 800u);
}

}  // namespace
