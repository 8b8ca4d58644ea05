/*
 * Takes a download from the web view's announcement to its end. starting admits or refuses it,
 * reserves an empty file, points the web view at that path and lets follow subscribe to the
 * operation's events, which come back through on_progress and on_state. An entry carries two
 * marks: the progress state is what the user reads and may turn DiskFull or Cancelled early, while
 * ended is set only once no further event is awaited, and running counts by it. Changes go to the
 * window through show.
 */
#include "platform/win32/webview/downloads.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/win32/text.h"
#include "platform/win32/webview/com.h"

namespace mh::win32 {

namespace {

// A folder where every name counts as taken (one that cannot be read) must not loop for ever.
constexpr unsigned kMaxNumber = 9999;
// The web view writes a download beside its result file under this suffix until it is whole.
constexpr std::wstring_view kPartSuffix = L".crdownload";
// Lines of ended downloads kept for the user to read, besides the running ones.
constexpr std::size_t kEndedLinesKept = 3;

// Only ERROR_FILE_NOT_FOUND means free. A missing folder gives a different error and so counts as
// taken, which is why the folder is made before the search.
bool entry_taken(const std::filesystem::path& path) {
  // A path that cannot be inspected counts as taken: never risk writing over it.
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES || GetLastError() != ERROR_FILE_NOT_FOUND;
}

struct FileIdentity {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
};

std::optional<FileIdentity> identity_of(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

template <typename Handler, typename F>
Com<Handler> operation_handler(REFIID iid, F body) {
  return make_handler<Handler>(iid, [body](ICoreWebView2DownloadOperation*, IUnknown*) {
    body();
    return S_OK;
  });
}

}  // namespace

std::filesystem::path free_download_path(const std::filesystem::path& proposed,
                                         const std::function<bool(const std::filesystem::path&)>& taken) {
  if (!taken(proposed)) return proposed;
  const auto folder = proposed.parent_path();
  const auto name = proposed.filename();
  // Each number is applied to the proposed name, not to the last candidate: after report.pdf and
  // report (1).pdf comes report (2).pdf.
  for (unsigned n = 1; n <= kMaxNumber; ++n) {
    auto candidate = folder / widen(app::numbered_file_name(narrow(name.native()), n));
    if (!taken(candidate)) return candidate;
  }
  return {};
}

std::optional<ReservedDownload> reserve_download_file(const std::filesystem::path& proposed) {
  std::error_code ignored;
  // The error is ignored because a folder still missing makes every candidate count as taken, so
  // the search below comes back empty.
  if (proposed.has_parent_path()) std::filesystem::create_directories(proposed.parent_path(), ignored);
  // A name another download made meanwhile fails to be created and moves on to the next one.
  for (unsigned attempt = 0; attempt <= kMaxNumber; ++attempt) {
    const auto path = free_download_path(proposed, [](const std::filesystem::path& candidate) {
      return entry_taken(candidate) || entry_taken(candidate.native() + std::wstring(kPartSuffix));
    });
    if (path.empty()) return std::nullopt;
    // CREATE_NEW never opens an existing file, so success proves that this call made it, whatever
    // happened since the name was looked up.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return std::nullopt;
    }
    const auto identity = identity_of(file);
    CloseHandle(file);
    // Without an identity the file could not be recognised for release later, so it is removed
    // while it is still new.
    if (!identity) {
      DeleteFileW(path.c_str());
      return std::nullopt;
    }
    return ReservedDownload{path, identity->volume, identity->index};
  }
  return std::nullopt;
}

void release_unused_download_file(const ReservedDownload& reserved) {
  // Check and removal go through one handle, so a file swapped in under the name meanwhile is not
  // hit. The reparse flag opens a link itself instead of its target.
  HANDLE file = CreateFileW(reserved.path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const auto identity = identity_of(file);
  if (identity && identity->volume == reserved.volume && identity->index == reserved.index && identity->size == 0) {
    // This only marks the file; it disappears once its handles are closed.
    FILE_DISPOSITION_INFO dispose{TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
  }
  CloseHandle(file);
}

std::optional<app::DiskSpace> disk_space_of(const std::filesystem::path& folder) {
  ULARGE_INTEGER free{}, total{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &free, &total, nullptr)) return std::nullopt;
  return app::DiskSpace{.free_bytes = free.QuadPart, .total_bytes = total.QuadPart};
}

struct Downloads::Entry {
  Com<ICoreWebView2DownloadOperation> operation;
  ReservedDownload file;
  app::DownloadProgress progress;
  bool ended = false;
  EventRegistrationToken received_token{}, state_token{};
};

HRESULT Downloads::starting(ICoreWebView2DownloadStartingEventArgs* args) {
  // Every answer goes without the web view's own download dialog.
  args->put_Handled(TRUE);
  // Asked before the admission rule, so a refused download has used up the click too. Without the
  // seam no download counts as asked for.
  const bool asked = seams_.take_user_activation && seams_.take_user_activation();
  if (app::admit_download(asked, running()) != app::DownloadStart::Start) {
    refused_ += 1;
    show();
    return args->put_Cancel(TRUE);
  }
  auto entry = std::make_shared<Entry>();
  const std::wstring proposed = take_co_string([&](LPWSTR* out) { return args->get_ResultFilePath(out); });
  // The proposed name is set first so that a line that fails below still has one; a reservation
  // replaces it with the name really used.
  entry->progress.name = narrow(std::filesystem::path(proposed).filename().native());
  if (FAILED(args->get_DownloadOperation(entry->operation.put())) || !entry->operation || proposed.empty()) {
    entry->progress.state = app::DownloadState::Failed;
  } else if (auto reserved = seams_.reserve ? seams_.reserve(proposed) : std::nullopt) {
    entry->file = *reserved;
    entry->progress.name = narrow(reserved->path.filename().native());
    INT64 total = 0;
    if (SUCCEEDED(entry->operation->get_TotalBytesToReceive(&total)) && total > 0)
      entry->progress.total = static_cast<std::uint64_t>(total);
  } else {
    // No file can be made in the folder: nothing is written anywhere else instead.
    entry->progress.state = app::DownloadState::Failed;
  }
  // Checked before the first byte. The reservation is given back here because an operation that is
  // never followed brings no on_state to do it.
  if (entry->progress.state == app::DownloadState::Running && stop_for_disk(*entry)) seams_.release(entry->file);
  // The oldest lines of ended downloads make room; running ones always stay.
  for (auto ended = std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->ended; });
       ended >= static_cast<long>(kEndedLinesKept); --ended)
    entries_.erase(std::find_if(entries_.begin(), entries_.end(), [](const auto& e) { return e->ended; }));
  // At most two ended lines are left by now, so one that fails here makes three. Running ones that
  // end later can exceed three until the next admitted download trims again.
  entries_.push_back(entry);
  // Nothing will report the end of a download that is not followed. Left un-ended, it would count
  // in running for good.
  if (entry->progress.state != app::DownloadState::Running) {
    entry->ended = true;
    entry->operation = {};
    show();
    return args->put_Cancel(TRUE);
  }
  const HRESULT placed = args->put_ResultFilePath(entry->file.path.c_str());
  follow(entry);
  show();
  return placed;
}

void Downloads::follow(const std::shared_ptr<Entry>& entry) {
  std::weak_ptr<Downloads> self = weak_from_this();
  // The operation holds the handlers and the entry holds the operation, so a strong pointer here
  // would keep all three alive in a circle.
  std::weak_ptr<Entry> weak = entry;
  auto with = [self, weak](auto member) {
    return [self, weak, member] {
      auto alive = self.lock();
      auto e = weak.lock();
      if (alive && e) ((*alive).*member)(*e);
    };
  };
  // The operation keeps its own reference to each handler, so the temporary may go at the end of
  // the statement.
  entry->operation->add_BytesReceivedChanged(
      operation_handler<ICoreWebView2BytesReceivedChangedEventHandler>(
          IID_ICoreWebView2BytesReceivedChangedEventHandler, with(&Downloads::on_progress))
          .get(),
      &entry->received_token);
  entry->operation->add_StateChanged(operation_handler<ICoreWebView2StateChangedEventHandler>(
                                         IID_ICoreWebView2StateChangedEventHandler, with(&Downloads::on_state))
                                         .get(),
                                     &entry->state_token);
}

// Only sets the state; starting then releases the file, and on_progress cancels the operation.
// Unknown disk space does not stop a download.
bool Downloads::stop_for_disk(Entry& entry) {
  const auto space = seams_.disk_space ? seams_.disk_space(entry.file.path.parent_path()) : std::nullopt;
  if (!space) return false;
  if (app::keeps_disk_reserve(*space, app::bytes_to_come(entry.progress))) return false;
  entry.progress.state = app::DownloadState::DiskFull;
  return true;
}

void Downloads::on_progress(Entry& entry) {
  if (entry.ended || entry.progress.state != app::DownloadState::Running) return;
  INT64 received = 0;
  if (SUCCEEDED(entry.operation->get_BytesReceived(&received)) && received > 0)
    entry.progress.received = static_cast<std::uint64_t>(received);
  if (stop_for_disk(entry)) entry.operation->Cancel();  // its end arrives through StateChanged
  show();
}

void Downloads::on_state(Entry& entry) {
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  if (entry.ended || FAILED(entry.operation->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
    return;
  // Set before Cancel below, so that a state event raised by it returns at the check above.
  entry.ended = true;
  if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) {
    entry.progress.state = app::DownloadState::Finished;
    INT64 received = 0;
    if (SUCCEEDED(entry.operation->get_BytesReceived(&received)) && received > 0)
      entry.progress.received = static_cast<std::uint64_t>(received);
  } else {
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    entry.operation->get_InterruptReason(&reason);
    // A state set by our own stop is kept: a DiskFull download also ends through Cancel and would
    // otherwise read as Cancelled or Failed.
    if (entry.progress.state == app::DownloadState::Running)
      entry.progress.state = reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED
                                 ? app::DownloadState::Cancelled
                                 : app::DownloadState::Failed;
    // An interrupted download keeps its part for a resume the client never makes: cancelling
    // it has the web view remove that part, and the reservation goes too unless written over.
    entry.operation->Cancel();
    seams_.release(entry.file);
  }
  entry.operation->remove_BytesReceivedChanged(entry.received_token);
  entry.operation->remove_StateChanged(entry.state_token);
  entry.operation = {};
  show();
}

// The entries stay un-ended until on_state hears from the web view, so they still count in running
// and their files are released there.
void Downloads::cancel_running() {
  for (const auto& entry : entries_)
    if (!entry->ended && entry->operation) {
      entry->progress.state = app::DownloadState::Cancelled;
      entry->operation->Cancel();
    }
  show();
}

void Downloads::forget_ended() {
  // Running entries must stay: the handlers hold them weakly, so dropping one would silence its
  // events and leave its file unreleased.
  std::erase_if(entries_, [](const auto& entry) { return entry->ended; });
  refused_ = 0;
  show();
}

unsigned Downloads::running() const {
  return static_cast<unsigned>(
      std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e->ended; }));
}

void Downloads::show() {
  if (!seams_.show) return;
  std::vector<app::DownloadProgress> lines;
  for (const auto& entry : entries_) lines.push_back(entry->progress);
  seams_.show(lines, refused_);
}

std::string download_notice_text(const std::vector<app::DownloadProgress>& lines, unsigned refused) {
  std::string text;
  if (!lines.empty()) {
    text = app::download_status_text(lines.back());
    // The last line is left out because the text already starts with it: with A running, B
    // finished and C running, C is described and one other is counted.
    const auto others = std::count_if(lines.begin(), lines.end() - 1,
                                      [](const auto& line) { return line.state == app::DownloadState::Running; });
    if (others > 0) text += " (và " + std::to_string(others) + " lượt tải khác đang chạy)";
  }
  if (refused > 0) text += (text.empty() ? "" : " · ") + app::refused_downloads_text(refused);
  return text;
}

}  // namespace mh::win32
