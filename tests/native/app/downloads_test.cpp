#include "lib/app/downloads.h"

#include <gtest/gtest.h>

namespace mh::app {
namespace {

// Broken if a taken name were not followed by the "name (1).ext" candidates, or an extension or a
// dot file were split in the wrong place.
TEST(NumberedFileName, CountsBeforeTheLastExtension) {
  struct Case {
    const char* name;
    unsigned n;
    const char* expected;
  } cases[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 12, "report (12).pdf"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {"notes", 2, "notes (2)"},
      {".profile", 1, ".profile (1)"},
      {"setup.", 1, "setup (1)."},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_file_name(c.name, c.n), c.expected) << c.name << " " << c.n;
}

// Broken if a suggested name could leave the download folder or name the folder itself.
TEST(DownloadFileName, StaysAPlainNameInTheFolder) {
  struct Case {
    const char* suggested;
    const char* expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", ".._.._.bashrc"},
      {"a/b", "a_b"},
      {"", "download"},
      {".", "download"},
      {"..", "download"},
      {"Tải về.zip", "Tải về.zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(download_file_name(c.suggested), c.expected) << c.suggested;
}

// Broken if a download could land among the home folder's own files.
TEST(DownloadFolder, TheConfiguredFolderOrTheXdgDefaultNeverHome) {
  const std::filesystem::path home = "/home/lan";
  struct Case {
    std::optional<std::filesystem::path> configured;
    std::filesystem::path expected;
  } cases[] = {
      {std::filesystem::path("/home/lan/Tải về"), "/home/lan/Tải về"},
      {std::nullopt, "/home/lan/Downloads"},
      {std::filesystem::path(""), "/home/lan/Downloads"},
      {std::filesystem::path("/home/lan"), "/home/lan/Downloads"},
      {std::filesystem::path("/home/lan/"), "/home/lan/Downloads"},
      {std::filesystem::path("/home/lan/./"), "/home/lan/Downloads"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(download_folder(c.configured, home), c.expected) << (c.configured ? c.configured->string() : "(none)");
}

}  // namespace
}  // namespace mh::app
