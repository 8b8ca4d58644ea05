/*
 * Follows WebKit downloads from the moment they start until their line is closed, and shows each
 * as a row with a name, a progress bar and a button. A followed download first gets an empty file
 * reserved under a free name, which WebKit then writes over; received data updates the row and
 * rechecks the disk, and the finished signal turns the cancel button into a close button. The
 * signal handlers share one Line per download through a raw pointer, so they must be disconnected
 * before that Line is freed. Refused downloads get no Line, only a common notice with a count.
 */
#include "platform/gtk/downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "lib/app/downloads.h"

namespace mh::gtk {

namespace {

// WebKit writes a download beside its destination under this suffix, replacing what is there.
constexpr std::string_view kPartSuffix = ".wkdownload";
// Far beyond any real folder; a page cannot keep the hook searching forever.
constexpr unsigned kMaxCandidates = 10'000;
// The strip's look follows the launcher's dark theme (ui/styles.css: --panel, --cyan, --text).
constexpr const char* kStripName = "mh-downloads";
constexpr const char* kStripStyle =
    "#mh-downloads { background-color: #090f1b; border-top: 1px solid rgba(0, 240, 255, 0.35); }"
    "#mh-downloads label { color: #eaf6ff; }"
    "#mh-downloads progressbar trough { background-color: #03070f; border: none; min-height: 6px; }"
    "#mh-downloads progressbar progress { background-color: #00f0ff; border: none; min-height: 6px; }"
    "#mh-downloads button { background-image: none; background-color: #0d1a2b; color: #eaf6ff;"
    " border: 1px solid rgba(0, 240, 255, 0.6); box-shadow: none; text-shadow: none; }"
    "#mh-downloads button:hover { background-color: #12304a; }";
// Lines of ended downloads kept for the user to read, besides the running ones.
constexpr std::size_t kEndedLinesKept = 3;

// Uses lstat, so a symbolic link counts as an entry even when its target is gone. A failure other
// than ENOENT, such as a denied lookup, also counts as existing: a name that can't be checked is
// treated as taken.
bool entry_exists(const std::filesystem::path& path) {
  struct stat info{};
  return lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

// Creates the file at once instead of only picking a name, so two downloads with the same name
// can't settle on the same path. Returns nullopt when the file can't be made or when all 10,000
// candidates are taken.
std::optional<ReservedFile> reserve_download_file(const std::filesystem::path& folder, const std::string& name) {
  for (unsigned n = 0; n < kMaxCandidates; ++n) {
    const auto candidate = folder / app::numbered_file_name(name, n);
    // WebKit would replace a file with the part suffix, so a candidate is passed over when that
    // neighbour exists, even if the name itself is free.
    if (entry_exists(candidate.string() + std::string(kPartSuffix))) continue;
    // O_EXCL makes the existence check and the creation one step: a file that appears in between
    // gives EEXIST and the next number is tried. Another error ends the search.
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::nullopt;
    }
    // Device and inode are read from the open descriptor, so they identify the file just created
    // even if the path is changed meanwhile. release_unused_download_file relies on them.
    struct stat info{};
    const bool known = fstat(fd, &info) == 0;
    close(fd);
    if (!known) {
      (void)unlink(candidate.c_str());
      return std::nullopt;
    }
    return ReservedFile{candidate, info.st_dev, info.st_ino};
  }
  return std::nullopt;
}

// Deletes the reservation only while the path still names the same inode and that is an empty
// regular file. A file that has received bytes, or another one put in its place, stays.
void release_unused_download_file(const ReservedFile& file) {
  struct stat info{};
  if (lstat(file.path.c_str(), &info) != 0) return;
  if (info.st_dev == file.device && info.st_ino == file.inode && S_ISREG(info.st_mode) && info.st_size == 0)
    (void)unlink(file.path.c_str());
}

// The result of making the folder isn't checked here. If it is still missing, the open in
// reserve_download_file fails and the download is shown as failed.
std::filesystem::path user_download_folder() {
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  const auto folder = app::download_folder(configured ? std::optional<std::filesystem::path>(configured) : std::nullopt,
                                           g_get_home_dir());
  // A folder the user configured but never made, or the default, is made for them.
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder;
}

std::optional<app::DiskSpace> disk_space_of(const std::filesystem::path& folder) {
  struct statvfs info{};
  if (statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for the superuser, while f_blocks counts them. Both are in
  // units of f_frsize: 1,000,000 available blocks of 4096 bytes give 4,096,000,000 free bytes. The
  // cast comes first so the product is computed in 64 bits.
  return app::DiskSpace{.free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize,
                        .total_bytes = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize};
}

// State of one followed download. The strip holds it by unique_ptr, so its address, which the
// signal handlers keep, stays the same when the list grows or shrinks.
struct DownloadStrip::Line {
  DownloadStrip* strip = nullptr;
  WebKitDownload* download = nullptr;  // held until the line closes
  GtkWidget* row = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* button = nullptr;
  std::filesystem::path folder;
  std::optional<ReservedFile> file;
  app::DownloadProgress progress;
  // Set only by the finished signal, not by a cancel. Between the two, the state is already
  // Cancelled or DiskFull while the line still counts as running.
  bool ended = false;
  // The computed value never exceeds 1000, so starting at 1001 makes the first chunk redraw the
  // line.
  unsigned shown_permille = 1001;  // what the line last showed, so a chunk changes it only when it shows
  std::uint64_t shown_kib = 0;
};

namespace {

// A length of 0 is taken as not announced, so a total taken from here is never zero.
std::optional<std::uint64_t> announced_length(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
  if (length == 0) return std::nullopt;
  return length;
}

// Redraws the whole row from the progress record. A finished download fills the bar whatever was
// announced; otherwise 3 MiB of 12 MiB gives 0.25, and receiving more than announced stops at 1.
// With no total the bar pulses while running. The button's label follows ended, not the state.
void show(DownloadStrip::Line& line) {
  const auto& p = line.progress;
  gtk_label_set_text(GTK_LABEL(line.label), app::download_status_text(p).c_str());
  double fraction = 0;
  if (p.state == app::DownloadState::Finished)
    fraction = 1;
  else if (p.total && *p.total > 0)
    fraction = static_cast<double>(std::min(p.received, *p.total)) / static_cast<double>(*p.total);
  if (p.state == app::DownloadState::Running && !p.total)
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(line.bar));
  else
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(line.bar), fraction);
  gtk_button_set_label(GTK_BUTTON(line.button),
                       std::string(line.ended ? app::kCloseNoticeLabel : app::kCancelDownloadLabel).c_str());
}

// Stops the download for the disk's sake when what is free, less what is still announced, would
// reach the reserve.
bool stop_for_disk(DownloadStrip::Line& line,
                   const std::function<std::optional<app::DiskSpace>(const std::filesystem::path&)>& disk_space) {
  // When the free space can't be read the download goes on.
  const auto space = disk_space(line.folder);
  if (!space) return false;
  if (app::keeps_disk_reserve(*space, app::bytes_to_come(line.progress))) return false;
  // The state is set before the cancel, because the failed handler changes it only while it is
  // Running; otherwise the line would say cancelled instead of disk full.
  line.progress.state = app::DownloadState::DiskFull;
  webkit_download_cancel(line.download);
  return true;
}

}  // namespace

struct LineSignals {
  static DownloadStrip::Line& of(gpointer data) { return *static_cast<DownloadStrip::Line*>(data); }

  // Picks the destination before anything is written. Exceptions are caught here because they must
  // not pass through WebKit's C frames; they leave nothing reserved, which ends the download as
  // failed. Returning TRUE tells WebKit the signal was handled.
  static gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto& line = of(data);
    std::optional<ReservedFile> reserved;
    try {
      line.folder = line.strip->seams_.folder();
      line.progress.name = app::download_file_name(suggested ? suggested : "");
      line.progress.total = announced_length(download);
      if (!stop_for_disk(line, line.strip->seams_.disk_space))
        reserved = reserve_download_file(line.folder, line.progress.name);
    } catch (...) {
    }
    if (!reserved) {
      // No file can be made in the folder (or the disk has no room for it): nothing is written
      // anywhere else instead.
      if (line.progress.state == app::DownloadState::Running) {
        // Only a Running state becomes Failed, so the DiskFull set by stop_for_disk, which has
        // already cancelled, is kept.
        line.progress.state = app::DownloadState::Failed;
        webkit_download_cancel(download);
      }
      show(line);
      return TRUE;
    }
    line.file = *reserved;
    // The reserved name may differ from the suggested one when that was taken, and the line shows
    // the name really used.
    line.progress.name = reserved->path.filename().string();
    // The destination is the empty file just made for this download, so WebKit may write over it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, reserved->path.c_str());
    show(line);
    return TRUE;
  }

  static void received_data(WebKitDownload* download, guint64, gpointer data) {
    auto& line = of(data);
    // Chunks that still arrive after a cancel or a disk stop are ignored.
    if (line.progress.state != app::DownloadState::Running) return;
    line.progress.received = webkit_download_get_received_data_length(download);
    if (stop_for_disk(line, line.strip->seams_.disk_space)) return show(line);
    // A chunk redraws the line only when what it shows changes (a tenth of a percent, or a
    // kilobyte of a download of unknown length).
    const auto& p = line.progress;
    // For example, 1,500,000 of 4,000,000 bytes gives 375. Without a total this stays 0, and the
    // KiB count alone decides whether to redraw.
    const unsigned permille =
        p.total && *p.total > 0 ? static_cast<unsigned>(std::min(p.received, *p.total) * 1000 / *p.total) : 0;
    if (permille == line.shown_permille && p.received / 1024 == line.shown_kib) return;
    line.shown_permille = permille;
    line.shown_kib = p.received / 1024;
    show(line);
  }

  // A cancel made by the button or by the disk check has already set its own state, which is kept.
  // The line isn't marked ended here: WebKit emits finished after failed, and that handler does
  // it.
  static void failed(WebKitDownload*, GError* error, gpointer data) {
    auto& line = of(data);
    if (line.progress.state == app::DownloadState::Running)
      line.progress.state = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)
                                ? app::DownloadState::Cancelled
                                : app::DownloadState::Failed;
    // WebKit removes what it wrote; a download that failed before writing leaves the reservation.
    if (line.file) release_unused_download_file(*line.file);
  }

  // Runs after success and after failure alike, so only a state that is still Running means the
  // file is complete.
  static void finished(WebKitDownload* download, gpointer data) {
    auto& line = of(data);
    if (line.progress.state == app::DownloadState::Running) {
      line.progress.state = app::DownloadState::Finished;
      line.progress.received = webkit_download_get_received_data_length(download);
    }
    line.ended = true;
    show(line);
  }

  // One button with two meanings: before the end it cancels and leaves the line in place until
  // finished arrives, afterwards it removes the line.
  static void clicked(GtkButton*, gpointer data) {
    auto& line = of(data);
    if (!line.ended) {
      line.progress.state = app::DownloadState::Cancelled;
      webkit_download_cancel(line.download);
      return;
    }
    // Frees the Line, so nothing may use it after this call.
    line.strip->close_line(&line);
  }
};

DownloadStrip::DownloadStrip(DownloadSeams seams)
    : seams_(std::move(seams)), box_(gtk_box_new(GTK_ORIENTATION_VERTICAL, 2)) {
  // Takes over the new widget's floating reference, so the box stays valid even if its container
  // lets go of it. The destructor gives the reference back.
  g_object_ref_sink(box_);
  // The rules in kStripStyle select by this name, so the two have to match.
  gtk_widget_set_name(box_, kStripName);
  gtk_container_set_border_width(GTK_CONTAINER(box_), 6);
  // The window shows it only while it has something to say.
  gtk_widget_set_no_show_all(box_, TRUE);
  // The provider is added to the screen, not to this widget, so once per process is enough.
  // Without a default screen the flag stays false and a later strip tries again.
  static bool styled = false;
  if (!styled && gdk_screen_get_default()) {
    styled = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kStripStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
}

// Handlers are disconnected first, since WebKit may keep a download alive after this reference is
// dropped and would then call back with a freed Line. The box, with its buttons, is destroyed
// before the lines are freed.
DownloadStrip::~DownloadStrip() {
  for (auto& line : lines_) {
    g_signal_handlers_disconnect_by_data(line->download, line.get());
    g_object_unref(line->download);
  }
  gtk_widget_destroy(box_);
  g_object_unref(box_);
}

unsigned DownloadStrip::running() const {
  return static_cast<unsigned>(std::count_if(lines_.begin(), lines_.end(), [](const auto& l) { return !l->ended; }));
}

void DownloadStrip::add_line(GtkWidget* row) {
  gtk_box_pack_start(GTK_BOX(box_), row, FALSE, FALSE, 0);
  gtk_widget_show_all(row);
  gtk_widget_show(box_);
}

// Has to be called before the download asks for its destination, since the handler connected here
// chooses it. The extra reference keeps the download valid for the cancel button until the line
// closes.
void DownloadStrip::follow(WebKitDownload* download) {
  auto line = std::make_unique<Line>();
  line->strip = this;
  line->download = WEBKIT_DOWNLOAD(g_object_ref(download));
  line->row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  line->label = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(line->label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(line->label), 0);
  line->bar = gtk_progress_bar_new();
  gtk_widget_set_size_request(line->bar, 160, -1);
  gtk_widget_set_valign(line->bar, GTK_ALIGN_CENTER);
  line->button = gtk_button_new_with_label("");
  gtk_box_pack_start(GTK_BOX(line->row), line->label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(line->row), line->bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(line->row), line->button, FALSE, FALSE, 0);
  // Until the download names its file, the line names the address's last part.
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  std::string_view address = uri ? uri : "";
  // The query and fragment are cut first, so a slash inside them isn't mistaken for a path
  // separator: "/files/a.zip?from=x/y" gives "a.zip". Without a slash, rfind's npos plus 1 wraps
  // to 0 and the whole text is used.
  address = address.substr(0, address.find_first_of("?#"));
  line->progress.name = app::download_file_name(address.substr(address.rfind('/') + 1));
  Line* raw = line.get();
  g_signal_connect(download, "decide-destination", G_CALLBACK(LineSignals::decide_destination), raw);
  g_signal_connect(download, "received-data", G_CALLBACK(LineSignals::received_data), raw);
  g_signal_connect(download, "failed", G_CALLBACK(LineSignals::failed), raw);
  g_signal_connect(download, "finished", G_CALLBACK(LineSignals::finished), raw);
  g_signal_connect(line->button, "clicked", G_CALLBACK(LineSignals::clicked), raw);
  show(*raw);
  add_line(line->row);
  lines_.push_back(std::move(line));

  // The oldest lines of ended downloads make room; running ones always stay in view.
  std::size_t ended = std::count_if(lines_.begin(), lines_.end(), [](const auto& l) { return l->ended; });
  // With four ended lines among five, the oldest ended one is closed and three remain. The index
  // moves on only past a running line, because closing shifts the next one into the same place.
  // The line just added hasn't ended, so it is never the one closed.
  for (std::size_t i = 0; i < lines_.size() && ended > kEndedLinesKept;) {
    if (lines_[i]->ended) {
      close_line(lines_[i].get());
      --ended;
    } else {
      ++i;
    }
  }
}

void DownloadStrip::close_line(Line* line) {
  auto found = std::find_if(lines_.begin(), lines_.end(), [line](const auto& l) { return l.get() == line; });
  if (found == lines_.end()) return;
  // Moved out of the list before the erase, so the Line stays alive while its handlers are
  // disconnected and its row destroyed. It is freed on return.
  auto owned = std::move(*found);
  lines_.erase(found);
  g_signal_handlers_disconnect_by_data(owned->download, owned.get());
  g_object_unref(owned->download);
  gtk_widget_destroy(owned->row);
  // An open refusal notice keeps the box visible even when no line is left.
  if (lines_.empty() && !notice_) gtk_widget_hide(box_);
}

// Repeated refusals share one notice: the first builds it, later ones only raise the number in its
// text.
void DownloadStrip::refuse(WebKitDownload* download) {
  // Cancelled before any destination is chosen, so nothing is written anywhere.
  g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar*, gpointer) -> gboolean {
                     // Covers the case where WebKit still asks for a destination: it gets none,
                     // and TRUE keeps the default choice from being made.
                     webkit_download_cancel(d);
                     return TRUE;
                   }),
                   nullptr);
  webkit_download_cancel(download);
  refused_ += 1;
  if (!notice_) {
    notice_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    notice_label_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(notice_label_), 0);
    gtk_label_set_ellipsize(GTK_LABEL(notice_label_), PANGO_ELLIPSIZE_END);
    GtkWidget* close = gtk_button_new_with_label(std::string(app::kCloseNoticeLabel).c_str());
    gtk_box_pack_start(GTK_BOX(notice_), notice_label_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(notice_), close, FALSE, FALSE, 0);
    g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       auto* strip = static_cast<DownloadStrip*>(self);
                       gtk_widget_destroy(strip->notice_);
                       // The pointers are cleared so the next refusal builds a new notice, and its
                       // count starts again at 1.
                       strip->notice_ = nullptr;
                       strip->notice_label_ = nullptr;
                       strip->refused_ = 0;
                       if (strip->lines_.empty()) gtk_widget_hide(strip->box_);
                     }),
                     this);
    add_line(notice_);
  }
  gtk_label_set_text(GTK_LABEL(notice_label_), app::refused_downloads_text(refused_).c_str());
}

}  // namespace mh::gtk
