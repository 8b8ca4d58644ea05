// Process entry of the Windows executable: a GUI program (no console) that reads no arguments.
#include <windows.h>

#include "lib/app/startup.h"
#include "lib/runtime/end_process.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/log_files.h"
#include "platform/package_marker.h"
#include "platform/process.h"
#include "platform/win32/url_opener.h"
#include "platform/win32/webview_shell.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  auto shell = mh::win32::make_webview_shell({mh::platform::system_file_system(), mh::platform::system_processes(),
                                              mh::win32::shell_execute_url_opener(), mh::platform::system_http_client(),
                                              mh::platform::system_package_marker()});
  mh::app::StartupSteps steps{mh::platform::system_file_system()};
  steps.log_files = &mh::platform::system_log_files();
  steps.package_marker = &mh::platform::system_package_marker();
  mh::runtime::end_process(mh::app::run_startup(*shell, steps));
}
