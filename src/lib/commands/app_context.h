#pragma once
// The application handle at the command boundary: dispatch and the bridge work from it and hand
// each stage below only the seams that stage uses. It holds only references to the seams and the
// fixed manifest; the shell keeps no application state of its own.
namespace mh::platform {
class Shell;
class UrlOpener;
class FileSystem;
class Processes;
class HttpClient;
class PackageMarker;
}  // namespace mh::platform

namespace mh::manifest {
struct AppManifest;
}

namespace mh::runtime {
class AsyncRuntime;
}

namespace mh::commands {

struct AppContext {
  platform::Shell& shell;
  platform::UrlOpener& opener;
  platform::FileSystem& files;
  platform::Processes& processes;
  platform::HttpClient& http;
  const platform::PackageMarker& package_marker;
  const manifest::AppManifest& manifest;
  runtime::AsyncRuntime& async;
};

}  // namespace mh::commands
