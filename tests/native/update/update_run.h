#pragma once
// A whole update run over fake seams: a gateway serving a manifest and files signed with the test
// key, and the run's options pointed at recorders.
#include <nlohmann/json.hpp>

#include "../support/executables.h"
#include "../support/fakes.h"
#include "lib/manifest/app_manifest.h"
#include "lib/update/installer_handoff.h"
#include "lib/update/perform.h"
#include "signing.h"

namespace mh::test {

// Everything an update run reaches, faked, with an application manifest of version 1.1.3.
struct Harness {
  FakeShell shell;
  FakeOpener opener;
  FakeFileSystem files;
  FakeProcesses processes;
  FakeHttp http;
  FakeMarker marker;
  manifest::AppManifest manifest;
  std::vector<Delayed> delayed;
  std::vector<int> ended;

  update::UpdateSeams seams{shell, opener, files, processes, http, marker};

  Harness() {
    manifest.identity.version = "1.1.3";
    manifest.update.endpoint = "https://default.example/latest.json";
  }

  std::function<void(std::chrono::milliseconds, std::function<void()>)> run_later() {
    return [this](std::chrono::milliseconds d, std::function<void()> a) { delayed.push_back({d, std::move(a)}); };
  }
  std::function<void(int)> end_process() {
    return [this](int code) { ended.push_back(code); };
  }
};

inline constexpr const char* kGateway = "https://gw.example";
inline constexpr const char* kManifestUrl = "https://gw.example/downloads/api/updater/latest.json";

class FakeHandoff : public update::InstallerHandoff {
 public:
  std::vector<update::Installer> handed;
  std::optional<std::string> failure;
  std::string hand_off(const update::Installer& installer) override {
    handed.push_back(installer);
    if (failure) return *failure;
    throw ProcessEnded{0};
  }
};

inline Bytes msi_file(std::size_t size = 4096) {
  Bytes file(size, 0x11);
  const std::uint8_t magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(magic), std::end(magic), file.begin());
  return file;
}

// The smallest file dpkg would call a Debian package: the ar header and its "debian-binary" member.
inline Bytes debian_package() {
  std::string text = "!<arch>\n";
  std::string header = "debian-binary";
  header.resize(48, ' ');
  header += "4";
  header.resize(58, ' ');
  text += header + "`\n2.0\n";
  text.resize(512, '\0');
  return bytes_of(text);
}

struct UpdateRun : Harness {
  FakeHandoff handoff;
  TestSigner& signer = TestSigner::shared();

  UpdateRun() {
    manifest.update.public_key = signer.public_key();
    // The gateway of these runs, and a plain-http one as a development build lists its servers.
    manifest.official_origins = {kGateway, "http://127.0.0.1:3000"};
  }

  update::UpdateRunOptions options() {
    update::UpdateRunOptions o;
    o.handoff = &handoff;
    o.run_later = run_later();
    o.end_process = end_process();
    return o;
  }

  void serve_manifest(const nlohmann::json& document, long status = 200) {
    http.responses[kManifestUrl] = body_response(bytes_of(document.dump()), status);
  }

  // A manifest announcing `version` with one entry whose file is served, signed, at `url`.
  void offer(const std::string& key, const Bytes& file, const std::string& version = "1.2.0",
             const std::string& url = "https://files.example/update.bin") {
    serve_manifest(
        {{"version", version},
         {"platforms", {{key, {{"url", url}, {"signature", signer.sign(file, "timestamp:1\tversion:" + version)}}}}}});
    http.responses[url] = body_response(file);
  }

  std::expected<nlohmann::json, std::string> run(const std::string& server = kGateway) {
    return update::perform_desktop_update(seams, manifest, server, options());
  }

  std::vector<nlohmann::json> payloads(std::string_view state) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : shell.events)
      if (e.payload.at("state") == state) out.push_back(e.payload);
    return out;
  }
};

}  // namespace mh::test
