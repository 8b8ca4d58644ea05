// The WebView2 window's downloads against fakes of the download's event and operation: which may
// start, the file each gets before the web view writes, how each end is followed, the disk's
// reserve, and what the window tells the user.
#include <windows.h>

#include <gtest/gtest.h>

#include <set>

#include "../support.h"
#include "fake_web_view.h"
#include "platform/win32/webview/downloads.h"

namespace {

using mh::win32::narrow;
using namespace mh::wintest;
using mh::app::DownloadState;

constexpr std::uint64_t kGiB = 1ull << 30;

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.insert(narrow(entry.path().filename().native()));
  return names;
}

class DownloadsTest : public ::testing::Test {
 protected:
  DownloadsTest() {
    mh::win32::DownloadSeams seams;
    seams.take_user_activation = [this] { return grants_ > 0 && grants_-- > 0; };
    seams.disk_space = [this](const std::filesystem::path&) { return disk_; };
    seams.show = [this](const std::vector<mh::app::DownloadProgress>& lines, unsigned refused) {
      shown_ = lines;
      refused_ = refused;
    };
    downloads_ = std::make_shared<mh::win32::Downloads>(std::move(seams));
  }

  // A download the web view starts with `name` proposed in the folder, after `grants` clicks.
  Com<FakeDownloadStarting> start(const std::string& name, int grants = 1) {
    grants_ = grants;
    Com<FakeDownloadStarting> args(new FakeDownloadStarting((folder_ / name).native()));
    EXPECT_EQ(downloads_->starting(args.get()), S_OK);
    EXPECT_EQ(args->handled, TRUE) << "the web view's own download dialog";
    return args;
  }

  std::vector<DownloadState> states() const {
    std::vector<DownloadState> states;
    for (const auto& line : shown_) states.push_back(line.state);
    return states;
  }

  TempFolder folder_;
  int grants_ = 0;
  std::optional<mh::app::DiskSpace> disk_ = mh::app::DiskSpace{100 * kGiB, 200 * kGiB};
  std::vector<mh::app::DownloadProgress> shown_;
  unsigned refused_ = 0;
  std::shared_ptr<mh::win32::Downloads> downloads_;
};

TEST_F(DownloadsTest, EachDownloadGetsAFileOfItsOwnBeforeTheWebViewWrites) {
  // Fails when a download's result file is one the user has (the web view writes over it), when
  // two downloads of one name share a file, or when the part the web view writes beside a name
  // does not keep that name taken.
  write_bytes(folder_ / "report.pdf", bytes_of("mine"));
  write_bytes(folder_ / "notes.txt.crdownload", bytes_of("a part of another download"));
  auto taken = start("report.pdf");
  auto first = start("setup.msi");
  auto second = start("setup.msi");
  // Three run at once at most: one ends (its file kept as the web view left it) to make room.
  taken->operation.get()->end(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
  auto part = start("notes.txt");
  EXPECT_EQ(std::filesystem::path(taken->path), folder_ / "report (1).pdf");
  EXPECT_EQ(std::filesystem::path(first->path), folder_ / "setup.msi");
  EXPECT_EQ(std::filesystem::path(second->path), folder_ / "setup (1).msi");
  EXPECT_EQ(std::filesystem::path(part->path), folder_ / "notes (1).txt");
  for (const auto* args : {&taken, &first, &second, &part}) {
    EXPECT_EQ((*args)->cancel, FALSE);
    EXPECT_TRUE(std::filesystem::exists((*args)->path)) << narrow((*args)->path) << " is not reserved";
    EXPECT_EQ(std::filesystem::file_size((*args)->path), 0u);
  }
  EXPECT_EQ(read_bytes(folder_ / "report.pdf"), bytes_of("mine"));
  EXPECT_EQ(shown_.back().name, "notes (1).txt");

  first->operation.get()->end(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
  TempFolder elsewhere;
  Com<FakeDownloadStarting> fresh(new FakeDownloadStarting((elsewhere / "new" / "notes.txt").native()));
  grants_ = 1;
  downloads_->starting(fresh.get());
  EXPECT_EQ(std::filesystem::path(fresh->path), elsewhere / "new" / "notes.txt");  // its folder made
}

TEST_F(DownloadsTest, EveryEndIsFollowedAndLeavesNoPartialFileOfOurs) {
  // Fails when a download's end goes unnoticed (no notice, handlers kept), an interrupted one
  // keeps the part the web view holds for a resume, or our empty reservation stays behind.
  auto done = start("done.bin");
  auto cut = start("cut.bin");
  auto cancelled = start("cancelled.bin");
  write_bytes(done->path, bytes_of("the whole file"));  // the web view moves it over the reservation
  done->operation.get()->received = 14;
  done->operation.get()->end(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
  cut->operation.get()->end(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                            COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED);
  downloads_->cancel_running();
  EXPECT_EQ(cancelled->operation.get()->cancels, 1);
  cancelled->operation.get()->end(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                                  COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);

  EXPECT_EQ(states(),
            (std::vector<DownloadState>{DownloadState::Finished, DownloadState::Failed, DownloadState::Cancelled}));
  EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"done.bin"});
  EXPECT_EQ(done->operation.get()->cancels, 0);
  EXPECT_GE(cut->operation.get()->cancels, 1) << "the interrupted part is kept for a resume";
  for (const auto* args : {&done, &cut, &cancelled}) EXPECT_EQ((*args)->operation.get()->removed, 2);
  EXPECT_EQ(downloads_->running(), 0u);
  downloads_->forget_ended();
  EXPECT_TRUE(shown_.empty());
}

TEST_F(DownloadsTest, OnlyTheUsersClickStartsADownloadAndOnlyAFewRun) {
  // Fails when a page's own download (no click for it) starts, or a flood runs past the limit.
  auto unasked = start("unasked.bin", 0);
  EXPECT_EQ(unasked->cancel, TRUE);
  std::vector<Com<FakeDownloadStarting>> asked;
  for (unsigned n = 0; n < mh::app::kMaxRunningDownloads + 1; ++n) asked.push_back(start("flood.bin", 1));
  for (unsigned n = 0; n < mh::app::kMaxRunningDownloads; ++n) EXPECT_EQ(asked[n]->cancel, FALSE) << n;
  EXPECT_EQ(asked.back()->cancel, TRUE);
  EXPECT_EQ(refused_, 2u);
  EXPECT_EQ(names_in(folder_.path()).size(), mh::app::kMaxRunningDownloads);
  EXPECT_EQ(downloads_->running(), mh::app::kMaxRunningDownloads);
}

TEST_F(DownloadsTest, ADownloadStopsBeforeTheDiskReachesItsReserve) {
  // Fails when a download starts or goes on with the disk at its reserve, or its stop leaves our
  // file behind.
  disk_ = mh::app::DiskSpace{3 * kGiB, 20 * kGiB};
  grants_ = 1;
  Com<FakeDownloadStarting> too_big(new FakeDownloadStarting((folder_ / "huge.iso").native()));
  too_big->operation.get()->total = static_cast<INT64>(3 * kGiB);
  downloads_->starting(too_big.get());
  EXPECT_EQ(too_big->cancel, TRUE);
  EXPECT_EQ(states(), std::vector<DownloadState>{DownloadState::DiskFull});
  EXPECT_TRUE(names_in(folder_.path()).empty());

  auto endless = start("endless.bin");
  EXPECT_EQ(endless->cancel, FALSE);
  endless->operation.get()->receive(1 << 20);
  EXPECT_EQ(endless->operation.get()->cancels, 0);
  disk_ = mh::app::DiskSpace{kGiB - 1, 20 * kGiB};
  endless->operation.get()->receive(2 << 20);
  EXPECT_EQ(endless->operation.get()->cancels, 1);
  endless->operation.get()->end(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                                COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
  EXPECT_EQ(shown_.back().state, DownloadState::DiskFull);
  EXPECT_TRUE(names_in(folder_.path()).empty());
}

TEST(DownloadNoticeText, TheNewestDownloadTheOthersAndTheRefusals) {
  // Fails when the window's notice hides a running download or a refusal.
  using mh::app::DownloadProgress;
  const DownloadProgress running{"a.bin", DownloadState::Running, 0, std::nullopt};
  const DownloadProgress done{"b.bin", DownloadState::Finished, 2048, 2048};
  struct Case {
    std::vector<DownloadProgress> lines;
    unsigned refused;
    std::string expected;
  } cases[] = {
      {{running}, 0, "Đang tải a.bin: 0 KB"},
      {{running, running, done}, 0, "Đã tải xong b.bin (2 KB) (và 2 lượt tải khác đang chạy)"},
      {{done}, 4, "Đã tải xong b.bin (2 KB) · " + mh::app::refused_downloads_text(4)},
      {{}, 1, mh::app::refused_downloads_text(1)},
  };
  for (const auto& c : cases) EXPECT_EQ(mh::win32::download_notice_text(c.lines, c.refused), c.expected);
}

TEST(FreeDownloadPath, NumbersTheNameUntilOneIsFree) {
  // Fails when a taken name is reused or the number lands in the wrong place of the name.
  const struct {
    const wchar_t* proposed;
    int taken;  // how many of the names in order are taken
    const wchar_t* chosen;
  } rows[] = {
      {L"C:\\d\\report.pdf", 0, L"C:\\d\\report.pdf"},     {L"C:\\d\\report.pdf", 1, L"C:\\d\\report (1).pdf"},
      {L"C:\\d\\report.pdf", 3, L"C:\\d\\report (3).pdf"}, {L"C:\\d\\notes", 1, L"C:\\d\\notes (1)"},
      {L"C:\\d\\.profile", 1, L"C:\\d\\.profile (1)"},     {L"C:\\d\\a.tar.gz", 1, L"C:\\d\\a.tar (1).gz"},
  };
  for (const auto& row : rows) {
    int asked = 0;
    const auto chosen =
        mh::win32::free_download_path(row.proposed, [&](const std::filesystem::path&) { return asked++ < row.taken; });
    EXPECT_EQ(chosen.native(), row.chosen) << narrow(row.proposed) << " with " << row.taken << " taken";
  }
  EXPECT_TRUE(
      mh::win32::free_download_path(L"C:\\d\\x.bin", [](const std::filesystem::path&) { return true; }).empty());
}

}  // namespace
