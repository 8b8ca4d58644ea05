// moonharbor-verify is the release check of what the client will accept: for every input its
// verdict and text must be the client's own, so a release that passes it installs on every copy.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "../support/temp_folder.h"
#include "lib/update/minisign.h"
#include "signing.h"

namespace {

using mh::test::Bytes;

struct ToolRun {
  int exit_code = -1;
  std::string output;  // standard error and standard output together
};

// Runs the tool with these arguments exactly (no shell in between, so blanks and line breaks
// reach it as they are).
ToolRun run_tool(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> argv{const_cast<char*>(MH_VERIFY_TOOL)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(MH_VERIFY_TOOL, argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ToolRun run;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(VerifyTool, GivesTheClientsVerdictAndTextForEveryInput) {
  auto& signer = mh::test::TestSigner::shared();
  mh::test::TempFolder folder;
  Bytes file(300'000);
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + 3);
  Bytes changed = file;
  changed[1000] ^= 0xFF;
  const std::string signature = signer.sign(file, "timestamp:1\tversion:1.2.0");
  const std::string key = signer.public_key();

  struct Case {
    const char* what;
    std::string key;
    std::string signature;
    const Bytes* file;
    std::optional<std::string> version;
  } cases[] = {
      {"as signed", key, signature, &file, std::nullopt},
      {"as signed, announced", key, signature, &file, "v1.2.0"},
      {"announced as another version", key, signature, &file, "1.2.1"},
      {"a changed file", key, signature, &changed, std::nullopt},
      {"signature saved with a closing line break", key, signature + "\n", &file, std::nullopt},
      {"signature saved with a closing CR LF", key, signature + "\r\n", &file, std::nullopt},
      {"signature after a blank", key, " " + signature, &file, std::nullopt},
      {"key with a closing line break", key + "\n", signature, &file, std::nullopt},
      {"no signature at all", key, "", &file, std::nullopt},
  };
  int refused_by_both = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mh::test::write_bytes(folder / "update.bin", *c.file);
    mh::test::write_text(folder / "update.sig", c.signature);
    std::vector<std::string> args{c.key, (folder / "update.bin").string(), (folder / "update.sig").string()};
    if (c.version) args.push_back(*c.version);

    auto client = mh::update::verify_update_signature(
        c.key, c.signature, *c.file, c.version ? std::optional<std::string_view>(*c.version) : std::nullopt);
    auto tool = run_tool(args);
    if (client) {
      EXPECT_EQ(tool.exit_code, 0) << tool.output;
      EXPECT_EQ(tool.output, "");
    } else {
      ++refused_by_both;
      EXPECT_EQ(tool.exit_code, 1);
      EXPECT_EQ(tool.output, client.error() + "\n");
    }
  }
  // The table must hold both verdicts, or agreement would say nothing.
  EXPECT_GT(refused_by_both, 0);
  EXPECT_LT(refused_by_both, static_cast<int>(std::size(cases)));
}

}  // namespace
