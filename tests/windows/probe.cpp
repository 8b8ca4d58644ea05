// A small program the Windows tests start through the real services. It starts up the way the
// client does (side-file clean-up with its delayed retry), then records what it was given in
// "probe-record.txt" beside itself: its arguments, its working folder and MH_PROBE_TOKEN; and in
// "probe-kind.txt" the install kind the client's detection gives it (the installer tests pack it
// as the client).
#include <windows.h>

#include <fstream>
#include <thread>

#include "lib/app/startup.h"
#include "lib/runtime/delayed.h"
#include "lib/seams/files.h"
#include "lib/seams/package_marker.h"
#include "lib/update/capability.h"
#include "platform/win32/text.h"

int wmain(int argc, wchar_t** argv) {
  auto& files = mh::platform::system_file_system();
  mh::app::clean_up_side_file(files, mh::runtime::run_detached_after);

  auto exe = files.executable_path();
  if (!exe) return 2;
  wchar_t folder[MAX_PATH];
  DWORD folder_length = GetCurrentDirectoryW(MAX_PATH, folder);
  wchar_t token[256];
  DWORD token_length = GetEnvironmentVariableW(L"MH_PROBE_TOKEN", token, 256);

  // Written under another name and then moved, so a reader never sees half a record.
  auto record = exe->parent_path() / L"probe-record.txt";
  auto partial = exe->parent_path() / L"probe-record.partial";
  {
    std::ofstream out(partial, std::ios::binary);
    out << "args " << (argc - 1) << "\n";
    for (int i = 1; i < argc; ++i) out << "arg " << mh::win32::narrow(argv[i]) << "\n";
    out << "cwd " << mh::win32::narrow(std::wstring_view(folder, folder_length)) << "\n";
    out << "token " << mh::win32::narrow(std::wstring_view(token, token_length)) << "\n";
  }
  MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING);
  {
    std::ofstream out(partial, std::ios::binary);
    out << mh::update::get_auto_update_capability(mh::platform::system_package_marker(), files)
               .at("installKind")
               .get<std::string>();
  }
  MoveFileExW(partial.c_str(), (exe->parent_path() / L"probe-kind.txt").c_str(), MOVEFILE_REPLACE_EXISTING);
  // Long enough for the clean-up's retry to run.
  std::this_thread::sleep_for(mh::app::kSideFileRetryDelay + std::chrono::milliseconds(700));
  return 0;
}
