#include "lib/app/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mh::app {
namespace {

// Broken if a start with no arguments (the desktop entry's, a portable restart's) or a test
// build's automation start stopped opening the window, or if a mistyped option opened it anyway.
TEST(ReadArguments, AnswersHelpAndVersionAndRefusesEverythingElse) {
  struct Case {
    std::vector<std::string> args;
    bool accepts_automation;
    ArgumentsAction action;
    bool automation;
    const char* refused;
  } cases[] = {
      {{}, false, ArgumentsAction::Run, false, ""},
      {{"--automation"}, true, ArgumentsAction::Run, true, ""},
      {{"--help"}, false, ArgumentsAction::PrintHelp, false, ""},
      {{"-h"}, false, ArgumentsAction::PrintHelp, false, ""},
      {{"--version"}, false, ArgumentsAction::PrintVersion, false, ""},
      {{"--automation", "--version"}, true, ArgumentsAction::PrintVersion, false, ""},
      {{"--version", "--bogus"}, false, ArgumentsAction::PrintVersion, false, ""},
      {{"--help", "--version"}, false, ArgumentsAction::PrintHelp, false, ""},
      {{"--bogus", "--help"}, false, ArgumentsAction::Refuse, false, "--bogus"},
      // A release build has no automation: its remote-control port is never opened on request.
      {{"--automation"}, false, ArgumentsAction::Refuse, false, "--automation"},
      {{"--Version"}, false, ArgumentsAction::Refuse, false, "--Version"},
      {{"--version=1"}, false, ArgumentsAction::Refuse, false, "--version=1"},
      {{"-"}, false, ArgumentsAction::Refuse, false, "-"},
      {{""}, false, ArgumentsAction::Refuse, false, ""},
      {{"https://gw.example/"}, false, ArgumentsAction::Refuse, false, "https://gw.example/"},
      {{"--automation", "extra"}, true, ArgumentsAction::Refuse, false, "extra"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    const auto choice = read_arguments(c.args, c.accepts_automation);
    EXPECT_EQ(choice.action, c.action) << shown;
    EXPECT_EQ(choice.automation, c.automation) << shown;
    EXPECT_EQ(choice.refused, c.refused) << shown;
  }
}

// Broken if --version no longer tells support which package a copy came from, or a refusal no
// longer says what it refused.
TEST(ArgumentsTexts, NameTheVersionTheInstallKindAndTheRefusedArgument) {
  EXPECT_EQ(version_text("1.2.3", update::InstallKind::Deb),
            "moonharbor 1.2.3\nKiểu cài đặt: " + update::install_kind_text(update::InstallKind::Deb) + "\n");
  EXPECT_EQ(refusal_text("--bogus"), "moonharbor: tùy chọn không hợp lệ: --bogus\n");
  EXPECT_EQ(refusal_text("file.txt"), "moonharbor: không nhận đối số: file.txt\n");
  const auto usage = usage_text();
  EXPECT_TRUE(usage.starts_with("Cách dùng: moonharbor")) << usage;
  EXPECT_NE(usage.find("--help"), std::string::npos);
  EXPECT_NE(usage.find("--version"), std::string::npos);
}

}  // namespace
}  // namespace mh::app
