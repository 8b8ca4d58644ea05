// Process entry: the command line, then the start-up sequence over the GTK window shell and this
// machine's services. --help and --version are answered before anything of GTK or WebKit starts.
#include <iostream>
#include <string>
#include <vector>

#include "lib/app/arguments.h"
#include "lib/app/startup.h"
#include "lib/runtime/end_process.h"
#include "lib/seams/files.h"
#include "lib/seams/http.h"
#include "lib/seams/log_files.h"
#include "lib/seams/package_marker.h"
#include "lib/seams/process.h"
#include "moonharbor/build_settings.h"
#include "platform/gtk/gtk_shell.h"

// The switch settles what this run is: three of its four actions write their text, flush it and
// return, and only Run breaks out to build the shell. Help and version exit with 0.
int main(int argc, char** argv) {
  // Skips the program name in argv[0]. With argc 3 the range holds two arguments; with argc 0 both
  // ends are argv itself, so the list is empty instead of starting past the end.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  const auto choice = mh::app::read_arguments(arguments, mh::build::kAutomation);
  switch (choice.action) {
    case mh::app::ArgumentsAction::PrintHelp:
      std::cout << mh::app::usage_text() << std::flush;
      return 0;
    case mh::app::ArgumentsAction::PrintVersion:
      std::cout << mh::app::version_text(mh::build::kVersion,
                                         mh::update::detect_install_kind(mh::platform::system_package_marker(),
                                                                         mh::platform::system_file_system()))
                << std::flush;
      return 0;
    // The refusal and the usage text go to the error stream, so standard output stays empty for a
    // caller that reads it.
    case mh::app::ArgumentsAction::Refuse:
      std::cerr << mh::app::refusal_text(choice.refused) << mh::app::usage_text() << std::flush;
      return mh::app::kUsageExitCode;
    case mh::app::ArgumentsAction::Run:
      break;
  }
  mh::gtk::GtkShell shell({mh::platform::system_file_system(), mh::platform::system_processes(),
                           mh::platform::system_http_client(), mh::platform::system_package_marker()},
                          choice.automation);
  mh::app::StartupSteps steps{mh::platform::system_file_system()};
  // Both pointers are set before run_startup receives the steps.
  steps.log_files = &mh::platform::system_log_files();
  steps.package_marker = &mh::platform::system_package_marker();
  // run_startup returns its result first, then end_process gets it while shell and steps are still
  // in scope.
  mh::runtime::end_process(mh::app::run_startup(shell, steps));
}
