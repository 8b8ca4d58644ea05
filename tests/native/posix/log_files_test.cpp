#include "lib/seams/log_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../support/temp_folder.h"
#include "lib/runtime/log.h"
#include "platform/posix/log_files.h"

namespace {

constexpr std::string_view kBundle = "com.quillmarket.client";

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The log goes where XDG says state belongs, or the README's directions lead nowhere.
TEST(XdgLogFolder, UsesAnAbsoluteStateHomeElseTheHomesLocalState) {
  const struct {
    const char* state_home;
    const char* home;
    std::filesystem::path expected;
  } cases[] = {
      {"/xdg/state", "/home/an", "/xdg/state/com.quillmarket.client"},
      {nullptr, "/home/an", "/home/an/.local/state/com.quillmarket.client"},
      {"", "/home/an", "/home/an/.local/state/com.quillmarket.client"},
      {"relative/state", "/home/an", "/home/an/.local/state/com.quillmarket.client"},  // XDG: ignored
      {"/xdg/state", nullptr, "/xdg/state/com.quillmarket.client"},
      {nullptr, nullptr, {}},
      {nullptr, "relative-home", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mh::platform::xdg_log_folder(c.state_home, c.home, kBundle), c.expected)
        << (c.state_home ? c.state_home : "(unset)") << " " << (c.home ? c.home : "(unset)");
}

class PosixLogFiles : public ::testing::Test {
 protected:
  mh::test::TempFolder dir;
  mh::platform::LogFiles& files = mh::platform::system_log_files();
};

// The first line of a fresh profile creates the folders; what the user did is theirs alone.
TEST_F(PosixLogFiles, CreatesTheFoldersAndAFileForItsOwnerOnly) {
  const auto folder = dir / "state" / "com.quillmarket.client";
  ASSERT_TRUE(files.append(folder / "moonharbor.log", "one\n"));
  ASSERT_TRUE(files.append(folder / "moonharbor.log", "two\n"));
  EXPECT_EQ(mh::test::read_text(folder / "moonharbor.log"), "one\ntwo\n");
  EXPECT_EQ(files.size(folder / "moonharbor.log"), 8u);
  EXPECT_EQ(mode_of(folder / "moonharbor.log"), 0600u);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(files.size(folder / "missing.log"), 0u);
}

// A folder that cannot hold the log (a file in its place) must not stop the client.
TEST_F(PosixLogFiles, ReportsAFolderThatCannotHoldTheLog) {
  mh::test::write_text(dir / "state", "a file, not a folder");
  EXPECT_FALSE(files.append(dir / "state" / "moonharbor.log", "line\n"));
  EXPECT_FALSE(files.rename_replacing(dir / "missing", dir / "other"));
  mh::runtime::LogSink sink(files, dir / "state");
  EXPECT_NO_THROW(sink.write("start", "Moonharbor 1.1.3"));
}

// The real files rotate as the sink decides: one older copy, replaced at each rotation.
TEST_F(PosixLogFiles, TheSinkWritesAndRotatesInTheFolder) {
  mh::runtime::LogSink sink(files, dir.path(), 100, [] { return std::chrono::system_clock::time_point{}; });
  sink.write("a", "first");   // 34 bytes
  sink.write("a", "second");  // 69
  sink.write("a", "third");   // would make 103: rotates
  EXPECT_EQ(mh::test::read_text(dir / "moonharbor.log"), "1970-01-01T00:00:00.000Z a: third\n");
  EXPECT_EQ(mh::test::read_text(dir / "moonharbor.log.1"),
            "1970-01-01T00:00:00.000Z a: first\n1970-01-01T00:00:00.000Z a: second\n");
  sink.write("a", "fourth");
  sink.write("a", "fifth");
  EXPECT_EQ(mh::test::read_text(dir / "moonharbor.log"), "1970-01-01T00:00:00.000Z a: fifth\n");
  EXPECT_EQ(mh::test::read_text(dir / "moonharbor.log.1"),
            "1970-01-01T00:00:00.000Z a: third\n1970-01-01T00:00:00.000Z a: fourth\n");
}

}  // namespace
