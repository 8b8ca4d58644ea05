/*
 * Carries out one update run, from the server address to a replaced application. run_update checks
 * the address, builds an updater with the manifest address as its endpoint and asks it for an
 * offer. It then takes one of two paths: a portable copy has its executable swapped and returns a
 * result, while any other kind is handed to an installer, which on success ends the process
 * instead of returning. Progress goes to the shell along the way, and a failed step returns its
 * cause as text. perform_desktop_update wraps the run in log lines.
 */
#include "lib/update/perform.h"

#include <optional>

#include "lib/manifest/app_manifest.h"
#include "lib/runtime/delayed.h"
#include "lib/runtime/end_process.h"
#include "lib/runtime/log.h"
#include "lib/seams/package_marker.h"
#include "lib/seams/shell.h"
#include "lib/update/address.h"
#include "lib/update/capability.h"
#include "lib/update/failure_text.h"
#include "lib/update/install_kind.h"
#include "lib/update/installer_handoff.h"
#include "lib/update/portable_swap.h"
#include "lib/update/progress.h"
#include "lib/update/updater.h"

namespace mh::update {
namespace {

using Result = std::expected<nlohmann::json, std::string>;

constexpr std::string_view kNotOfficialServer = "Máy chủ cập nhật không phải là máy chủ chính thức của ứng dụng.";

// Reached by the portable path only; a successful installer hand-off ends the process before any
// result exists.
nlohmann::json updated_result(std::string_view install_kind, const std::string& version) {
  return nlohmann::json{{"installKind", install_kind}, {"updated", true}, {"version", version}};
}

// The chunk handler of one path: percent cap and the text it shows.
struct DownloadStages {
  unsigned cap;
  std::string_view downloading_detail;
};

// Both caps stay below the 97 of the events that follow the download, so the bar does not step
// back when verification is reported.
constexpr DownloadStages kInstallerStages{94, "Đang tải gói cập nhật chính thức..."};
constexpr DownloadStages kPortableStages{95, "Đang tải bản Portable mới và xác thực chữ ký số..."};
// Their texts say the signature verified, so they go out only once it has.
constexpr UpdateProgress kInstallerVerified{"installing", 97, 0, 0,
                                            "Đã xác thực chữ ký số. Đang tự động cài đặt bản nâng cấp..."};
constexpr UpdateProgress kPortableVerified{"verifying", 97, 0, 0,
                                           "Đã xác thực chữ ký Ed25519 thành công. Đang thay thế tệp thực thi..."};

// Downloads the offer and turns its chunks into progress events. The chunk handler refers to the
// local `progress` and `stages`, so it must not be called after this function returns.
std::expected<std::vector<std::uint8_t>, std::string> download_with_progress(platform::Shell& shell, Updater& updater,
                                                                             const UpdateOffer& offer,
                                                                             const DownloadStages& stages) {
  DownloadProgress progress(stages.cap);
  return updater.download(
      offer,
      [&](std::uint64_t length, std::optional<std::uint64_t> announced) {
        // A server that announces no length is passed on as a total of 0.
        std::uint64_t total = announced.value_or(0);
        // An event goes out only when add_chunk yields a percent, so not every chunk has to reach
        // the shell.
        if (auto percent = progress.add_chunk(length, total))
          emit_update_progress(shell, {"downloading", *percent, progress.received(), total, stages.downloading_detail});
      },
      [] {});
}

// The path for every kind but portable. The downloaded bytes are recognised as an installer and
// matched to this copy's install kind before anything is started.
Result install(const UpdateSeams& seams, InstallKind kind, Updater& updater, const UpdateOffer& offer,
               const UpdateRunOptions& options) {
  constexpr std::string_view prefix = "Cài đặt tự động thất bại:";
  auto file = download_with_progress(seams.shell, updater, offer, kInstallerStages);
  if (!file) return failure(prefix, file.error());
  emit_update_progress(seams.shell, kInstallerVerified);
  // The bytes are moved out of `file`, so it must not be read after this line.
  auto installer = recognize_installer(std::move(*file));
  if (!installer) return failure(prefix, installer.error());
  if (!installer_fits(kind, installer->kind)) return failure(prefix, std::string(kNotAnInstaller));

  // Declared at function level because `handoff` may point into it until hand_off has run; an
  // inner scope would leave the pointer dangling.
  std::optional<SystemInstallerHandoff> system_handoff;
  InstallerHandoff* handoff = options.handoff;
  if (!handoff) {
    SystemInstallerHandoff::Options handoff_options;
    // Assigned only when set: an empty function would overwrite the default that really ends the
    // process.
    if (options.end_process) handoff_options.end_process = options.end_process;
    handoff =
        &system_handoff.emplace(seams.files, seams.processes, seams.shell, seams.opener, std::move(handoff_options));
  }
  // The hand-off ends the process once the installer runs: only its failure comes back here.
  return failure(prefix, handoff->hand_off(*installer));
}

Result replace_portable(const UpdateSeams& seams, Updater& updater, const UpdateOffer& offer,
                        const UpdateRunOptions& options) {
  // Held from before the download to the end of the swap: an overlapping run stops at once.
  auto run = begin_portable_run(seams.files);
  // Returned without a prefix, unlike the download failure below.
  if (!run) return std::unexpected(run.error());
  auto file = download_with_progress(seams.shell, updater, offer, kPortableStages);
  if (!file) return failure("Tải hoặc xác thực chữ ký bản Portable thất bại:", file.error());
  emit_update_progress(seams.shell, kPortableVerified);
  // Each service falls back to the real one when the options leave it empty; executable_format is
  // passed on as it is.
  SwapServices services{options.run_later ? options.run_later : runtime::run_detached_after_or_now,
                        options.end_process ? options.end_process : runtime::end_process, options.executable_format};
  if (auto swapped = swap_portable_executable(seams.files, seams.processes, seams.shell, *run, *file, services);
      !swapped)
    return std::unexpected(swapped.error());
  return updated_result(install_kind_text(InstallKind::Portable, options.install_kind_system), offer.version);
}

Result run_update(const UpdateSeams& seams, const manifest::AppManifest& manifest, const std::string& server_url,
                  const UpdateRunOptions& options) {
  // The address is normalised, turned into the manifest address and compared with the official
  // origins before the first progress event or request, so a refused server is never contacted.
  auto server = normalize_server_url(server_url);
  if (!server) return std::unexpected(server.error());
  auto manifest_url = manifest_address(*server);
  if (!manifest_url) return std::unexpected(manifest_url.error());
  if (!is_official_update_server(*server, manifest.official_origins))
    return std::unexpected(std::string(kNotOfficialServer));

  emit_update_progress(seams.shell, {"checking", 2, 0, 0, "Đang kiểm tra gói cập nhật có chữ ký số Ed25519..."});
  const auto kind = detect_install_kind(seams.package_marker, seams.files);
  const auto package_type = seams.package_marker.package_type();

  auto config = updater_config(manifest.update, manifest.identity.version);
  // Replaces whatever endpoints the manifest's update settings gave, so the check goes only to the
  // server approved above.
  if (auto replaced = set_endpoints(config, {*manifest_url}); !replaced)
    return failure("Không thể khởi tạo trình cập nhật:", replaced.error());
  config.timeout = kUpdateRequestTimeout;
  config.entry_key = configured_entry_key(kind, options.entry_key_prefix);
  auto updater = build_updater(std::move(config), seams.http, package_type, options.entry_key_prefix);
  if (!updater) return failure("Không thể cấu hình trình cập nhật:", updater.error());

  // The result has two layers: an error means the check failed, and an empty optional inside a
  // success means there is nothing newer. That is why the offer itself is reached as **offer.
  auto offer = updater->check();
  if (!offer) return failure("Không thể tải thông tin bản cập nhật:", offer.error());
  if (!*offer) {
    emit_update_progress(seams.shell, {"up_to_date", 100, 0, 0, "Ứng dụng đã ở phiên bản mới nhất."});
    // Being up to date is a success with `updated` false, not an error.
    return nlohmann::json{{"reason", "up_to_date"}, {"updated", false}};
  }
  runtime::log("update", "offer " + (**offer).version + ", file " + (**offer).url);
  if (kind == InstallKind::Portable) return replace_portable(seams, *updater, **offer, options);
  return install(seams, kind, *updater, **offer, options);
}

}  // namespace

Result perform_desktop_update(const UpdateSeams& seams, const manifest::AppManifest& manifest,
                              const std::string& server_url) {
  return perform_desktop_update(seams, manifest, server_url, UpdateRunOptions{});
}

// Logs the start and the end of the run. When an installer takes over, the process ends inside
// run_update, so no "ended" line follows the first one.
Result perform_desktop_update(const UpdateSeams& seams, const manifest::AppManifest& manifest,
                              const std::string& server_url, const UpdateRunOptions& options) {
  // The address passes through redact_address because this line is written before the run has
  // checked it.
  runtime::log("update", "run, server " + runtime::redact_address(server_url));
  auto result = run_update(seams, manifest, server_url, options);
  // The replace handler matters: by default dump throws on invalid UTF-8, and a finished update
  // would then end in an exception from its own log line. An indent of -1 keeps the result on one
  // line.
  runtime::log("update", result ? "ended: " + result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                : "failed: " + result.error());
  return result;
}

}  // namespace mh::update
