// The download hook's files: a download gets a file of its own beside whatever is in the folder,
// and gives back only that file.
#include "platform/gtk/downloads.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../support/temp_folder.h"
#include "gtk_test_support.h"

namespace {

using mh::test::read_text;
using mh::test::TempFolder;
using mh::test::write_text;

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Broken if a download could be given the name of anything in the folder (a file, a folder, a
// dangling link, or the part WebKit writes beside the destination), which WebKit would replace or
// delete.
TEST(ReserveDownloadFile, TakesTheFirstNameNothingInTheFolderHas) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> links;
    const char* expected;
  } cases[] = {
      {"an empty folder", {}, {}, "report.pdf"},
      {"the name is a file", {"report.pdf"}, {}, "report (1).pdf"},
      {"two names are files", {"report.pdf", "report (1).pdf"}, {}, "report (2).pdf"},
      {"the name is a dangling link", {}, {"report.pdf"}, "report (1).pdf"},
      {"the part's name is a file", {"report.pdf.wkdownload"}, {}, "report (1).pdf"},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    for (const auto& name : c.files) write_text(folder / name, "the user's own file");
    for (const auto& name : c.links) std::filesystem::create_symlink(folder / "nowhere", folder / name);
    const auto before = names_in(folder.path());
    auto reserved = mh::gtk::reserve_download_file(folder.path(), "report.pdf");
    ASSERT_TRUE(reserved) << c.what;
    EXPECT_EQ(reserved->path, folder / c.expected) << c.what;
    EXPECT_EQ(std::filesystem::file_size(reserved->path), 0u) << c.what;
    for (const auto& name : c.files) EXPECT_EQ(read_text(folder / name), "the user's own file") << c.what;
    auto after = names_in(folder.path());
    after.erase(c.expected);
    EXPECT_EQ(after, before) << c.what;
  }
}

// Broken if two downloads of one name at once shared a file.
TEST(ReserveDownloadFile, ADownloadInProgressHoldsItsName) {
  TempFolder folder;
  auto first = mh::gtk::reserve_download_file(folder.path(), "setup.msi");
  auto second = mh::gtk::reserve_download_file(folder.path(), "setup.msi");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->path, folder / "setup.msi");
  EXPECT_EQ(second->path, folder / "setup (1).msi");
}

// Broken if a folder where nothing can be made sent the download somewhere else.
TEST(ReserveDownloadFile, NoFolderNoFile) {
  TempFolder folder;
  EXPECT_FALSE(mh::gtk::reserve_download_file(folder / "missing", "report.pdf"));
}

// Broken if a failed download's clean-up removed a file that is not the empty one it made: one
// WebKit has written, or another file put under that name since.
TEST(ReleaseUnusedDownloadFile, RemovesOnlyTheUntouchedReservation) {
  TempFolder folder;
  auto untouched = mh::gtk::reserve_download_file(folder.path(), "a.bin");
  auto written = mh::gtk::reserve_download_file(folder.path(), "b.bin");
  auto replaced = mh::gtk::reserve_download_file(folder.path(), "c.bin");
  ASSERT_TRUE(untouched && written && replaced);
  write_text(written->path, "bytes of the download");
  write_text(folder / "c.tmp", "");  // made while the reservation exists: another inode
  std::filesystem::remove(replaced->path);
  std::filesystem::rename(folder / "c.tmp", replaced->path);  // an empty file, but another one

  for (const auto* file : {&*untouched, &*written, &*replaced}) mh::gtk::release_unused_download_file(*file);
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"b.bin", "c.bin"}));
}

}  // namespace

MH_GTK_TEST_MAIN()
