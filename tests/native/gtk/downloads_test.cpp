// The download hook's files: a download gets a file of its own beside whatever is in the folder,
// and gives back only that file.
#include "platform/gtk/downloads.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "../support/temp_folder.h"
#include "gtk_test_support.h"
#include "lib/app/downloads.h"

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

// The texts of the strip's lines and buttons, as the user reads them.
std::vector<std::string> texts_in(GtkWidget* widget) {
  std::vector<std::string> texts;
  if (!gtk_widget_get_visible(widget)) return texts;
  if (GTK_IS_LABEL(widget)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_BUTTON(widget)) return {gtk_button_get_label(GTK_BUTTON(widget))};
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next) {
      auto inner = texts_in(GTK_WIDGET(child->data));
      texts.insert(texts.end(), inner.begin(), inner.end());
    }
    g_list_free(children);
  }
  return texts;
}

struct StripFixture {
  TempFolder home;
  std::filesystem::path folder = home / "Tải về";
  std::optional<mh::app::DiskSpace> disk = mh::app::DiskSpace{100ull << 30, 200ull << 30};
  std::unique_ptr<mh::gtk::DownloadStrip> strip;
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* window = gtk_offscreen_window_new();

  StripFixture() {
    std::filesystem::create_directories(folder);
    strip = std::make_unique<mh::gtk::DownloadStrip>(mh::gtk::DownloadSeams{
        .folder = [this] { return folder; }, .disk_space = [this](const std::filesystem::path&) { return disk; }});
    gtk_container_add(GTK_CONTAINER(window), strip->widget());
    gtk_widget_show_all(window);
  }
  ~StripFixture() {
    strip.reset();
    gtk_widget_destroy(window);
    g_object_unref(context);
  }

  // Downloads `source` (a file of the test) as a page's download would, through the strip.
  WebKitDownload* download(const std::filesystem::path& source, bool asked) {
    const std::string uri = "file://" + source.string();
    WebKitDownload* download = webkit_web_context_download_uri(context, uri.c_str());
    if (asked)
      strip->follow(download);
    else
      strip->refuse(download);
    return download;
  }
};

bool ended(WebKitDownload* download) {
  bool done = false;
  g_signal_connect(download, "finished",
                   G_CALLBACK(+[](WebKitDownload*, gpointer d) { *static_cast<bool*>(d) = true; }), &done);
  return mh_test::spin_until([&] { return done; });
}

// Broken if a download the user asked for were not shown with its file's name, or did not end
// as a whole file beside the user's own under a free name.
TEST(DownloadStrip, ShowsTheUsersDownloadUntilItsLineIsClosed) {
  MH_REQUIRE_DISPLAY();
  StripFixture f;
  write_text(f.home / "report.pdf", "bytes of the report");
  write_text(f.folder / "report.pdf", "the user's own file");
  EXPECT_FALSE(gtk_widget_get_visible(f.strip->widget()));
  WebKitDownload* download = f.download(f.home / "report.pdf", true);
  EXPECT_TRUE(gtk_widget_get_visible(f.strip->widget()));
  EXPECT_EQ(f.strip->running(), 1u);
  ASSERT_TRUE(ended(download));
  EXPECT_EQ(f.strip->running(), 0u);
  EXPECT_EQ(read_text(f.folder / "report (1).pdf"), "bytes of the report");
  EXPECT_EQ(read_text(f.folder / "report.pdf"), "the user's own file");
  EXPECT_EQ(texts_in(f.strip->widget()),
            (std::vector<std::string>{"Đã tải xong report (1).pdf (1 KB)", std::string(mh::app::kCloseNoticeLabel)}));

  GList* rows = gtk_container_get_children(GTK_CONTAINER(f.strip->widget()));
  GList* parts = gtk_container_get_children(GTK_CONTAINER(rows->data));
  gtk_button_clicked(GTK_BUTTON(g_list_last(parts)->data));
  g_list_free(parts);
  g_list_free(rows);
  EXPECT_FALSE(gtk_widget_get_visible(f.strip->widget()));
  EXPECT_TRUE(std::filesystem::exists(f.folder / "report (1).pdf"));  // closing the line keeps the file
}

// Broken if a download could run with the disk at its reserve (it would fill it), or its stop
// left its own file behind or took another's.
TEST(DownloadStrip, ADownloadThatWouldFillTheDiskStopsAndTakesOnlyItsOwnFile) {
  MH_REQUIRE_DISPLAY();
  StripFixture f;
  write_text(f.home / "big.iso", std::string(4096, 'x'));
  write_text(f.folder / "big.iso", "the user's own file");
  f.disk = mh::app::DiskSpace{mh::app::disk_reserve(200ull << 30) - 1, 200ull << 30};
  ASSERT_TRUE(ended(f.download(f.home / "big.iso", true)));
  EXPECT_EQ(names_in(f.folder), (std::set<std::string>{"big.iso"}));
  EXPECT_EQ(read_text(f.folder / "big.iso"), "the user's own file");
  EXPECT_EQ(texts_in(f.strip->widget())[0], "Đã dừng tải big.iso: ổ đĩa sắp đầy");
}

// Broken if a download nobody asked for wrote anything, or the window did not say it refused it.
TEST(DownloadStrip, ARefusedDownloadWritesNothingAndIsCounted) {
  MH_REQUIRE_DISPLAY();
  StripFixture f;
  write_text(f.home / "flood.bin", "x");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ended(f.download(f.home / "flood.bin", false)));
  EXPECT_TRUE(names_in(f.folder).empty());
  EXPECT_EQ(f.strip->running(), 0u);
  EXPECT_EQ(texts_in(f.strip->widget()),
            (std::vector<std::string>{mh::app::refused_downloads_text(3), std::string(mh::app::kCloseNoticeLabel)}));
}

}  // namespace

MH_GTK_TEST_MAIN()
