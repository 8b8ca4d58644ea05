// Peak memory of one portable update run: the real update procedure, the real libcurl client over
// TLS and the real file system, against a local HTTPS server (a child process, so its memory is
// not counted) that serves a manifest and a signed file from disk.
//
//   mh-bench-update-peak WORK_DIR CERT KEY FILE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION
//
// SIGNATURE_FILE and PUBLIC_KEY_FILE hold the Base64 texts the manifest and the build carry. Prints
// one JSON object: resident set before the run, its high-water mark during the run, the file size.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "platform/posix/http_curl.h"
#include "update_seams.h"

namespace {

constexpr const char* kFileRoute = "/downloads/files/update.bin";

// kB figures of /proc/self/status ("VmRSS", "VmHWM").
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string name;
  long value = -1;
  while (in >> name) {
    if (name == std::string(field) + ":") {
      in >> value;
      return value;
    }
    in.ignore(4096, '\n');
  }
  return -1;
}

// Starts the file server in a child process and returns its port (0 on failure).
int start_server(pid_t& child, const std::string& cert, const std::string& key, const std::string& file,
                 const std::string& signature, const std::string& version) {
  int ports[2];
  if (pipe(ports) != 0) return 0;
  child = fork();
  if (child < 0) return 0;
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(ports[0]);
    httplib::SSLServer server(cert.c_str(), key.c_str());
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(file));
    int port = 0;
    server.Get("/downloads/api/updater/latest.json", [&](const httplib::Request&, httplib::Response& res) {
      const std::string url = "https://127.0.0.1:" + std::to_string(port) + kFileRoute;
      nlohmann::json manifest{{"version", version},
                              {"platforms", {{"linux-x86_64-portable", {{"url", url}, {"signature", signature}}}}}};
      res.set_content(manifest.dump(), "application/json");
    });
    server.Get(kFileRoute, [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          size, "application/octet-stream", [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            static char buffer[1 << 16];
            const auto n = pread(fd, buffer, std::min(length, sizeof buffer), static_cast<off_t>(offset));
            if (n <= 0) return false;
            sink.write(buffer, static_cast<std::size_t>(n));
            return true;
          });
    });
    port = server.bind_to_any_port("127.0.0.1");
    (void)!write(ports[1], &port, sizeof port);
    close(ports[1]);
    if (port > 0) server.listen_after_bind();
    _exit(0);
  }
  close(ports[1]);
  int port = 0;
  if (read(ports[0], &port, sizeof port) != sizeof port) port = 0;
  close(ports[0]);
  return port;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s WORK_DIR CERT KEY FILE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[1];
  const std::string cert = argv[2], key = argv[3], file = argv[4], version = argv[7];
  pid_t server = -1;
  const int port = start_server(server, cert, key, file, mh::bench::read_trimmed_text(argv[5]), version);
  if (port <= 0) {
    std::fprintf(stderr, "the file server did not start\n");
    return 1;
  }
  const std::string origin = "https://127.0.0.1:" + std::to_string(port);

  const auto executable = mh::bench::copy_of_this_program(work);
  // The real files; the swap renames the executable aside instead of linking it.
  mh::test::FilesWithExecutable files(executable, false);
  auto http = mh::platform::make_curl_http_client({cert});
  mh::bench::UpdateRun run(origin, mh::bench::read_trimmed_text(argv[6]), files, *http);

  // The first TLS exchange loads the certificate store and the TLS library's tables: that belongs
  // to the client's standing cost, not to the update run.
  mh::platform::HttpRequest warm_up;
  warm_up.url = origin + "/downloads/api/updater/latest.json";
  (void)http->get(warm_up, [](const auto&) { return true; }, [](std::span<const std::uint8_t>) { return true; });

  const long baseline_kb = status_kb("VmRSS");
  {
    std::ofstream("/proc/self/clear_refs") << "5";
  }  // resets the high-water mark to the present size
  const auto started = std::chrono::steady_clock::now();
  auto result = run.perform();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const long peak_kb = status_kb("VmHWM");

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);

  std::error_code ignored;
  nlohmann::json report{
      {"ok", result.has_value()},
      {"error", result ? "" : result.error()},
      {"result", result ? *result : nlohmann::json()},
      {"baselineKb", baseline_kb},
      {"peakKb", peak_kb},
      {"fileBytes", std::filesystem::file_size(file)},
      {"swappedBytes", std::filesystem::file_size(executable, ignored)},
      {"seconds", seconds},
      {"progressEvents", run.shell.events.size()},
      {"restartStarted", !run.processes.started.empty()},
  };
  std::cout << report.dump() << std::endl;
  return result ? 0 : 1;
}
