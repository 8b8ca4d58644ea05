// Process entry: the start-up sequence over the GTK window shell and this machine's services.
#include "lib/app/startup.h"
#include "lib/runtime/end_process.h"
#include "platform/files.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/http.h"
#include "platform/log_files.h"
#include "platform/package_marker.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  mh::gtk::GtkShell shell(argc, argv,
                          {mh::platform::system_file_system(), mh::platform::system_processes(),
                           mh::platform::system_http_client(), mh::platform::system_package_marker()});
  mh::app::StartupSteps steps{mh::platform::system_file_system()};
  steps.log_files = &mh::platform::system_log_files();
  steps.package_marker = &mh::platform::system_package_marker();
  mh::runtime::end_process(mh::app::run_startup(shell, steps));
}
