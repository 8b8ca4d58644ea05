#pragma once
// The client's command line: it opens its window when started without arguments and answers the
// two questions a user asks a program from a terminal (--help, --version) without opening one.
#include <span>
#include <string>
#include <string_view>

#include "lib/update/capability.h"

namespace mh::app {

enum class ArgumentsAction { Run, PrintHelp, PrintVersion, Refuse };

struct ArgumentsChoice {
  ArgumentsAction action = ArgumentsAction::Run;
  // Test builds only: WebKitWebDriver starts the client with "--automation".
  bool automation = false;
  // The first argument refused, for the message.
  std::string refused;
};

// Exit status of a refused command line, as command-line programs use it for a usage error.
inline constexpr int kUsageExitCode = 2;

// `arguments` without the program name, read in order until one decides: "-h"/"--help" and
// "--version" are answered, anything else is refused, a word that is not an option included (the
// client opens no files or addresses it is given). "--automation" is an option of test builds
// only (`accepts_automation`).
ArgumentsChoice read_arguments(std::span<const std::string> arguments, bool accepts_automation);

// The short usage that --help prints and a refused command line prints after its message.
std::string usage_text();

// The version and how this copy was installed, as its update capability names it.
std::string version_text(std::string_view version, update::InstallKind kind);

// "moonharbor: <reason>: <argument>", the line above the usage of a refused command line.
std::string refusal_text(std::string_view refused);

}  // namespace mh::app
