#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/process.h"

extern char** environ;

namespace mh::platform {
namespace {

std::string os_error(int code) { return std::system_category().message(code); }

// Only async-signal-safe calls between fork and exec: the caller may run many threads.
[[noreturn]] void report_and_exit(int fd, int error) {
  ssize_t ignored = ::write(fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

class PosixProcesses final : public Processes {
 public:
  // Starts the program through an intermediate child that exits at once, so the program is
  // adopted by init and never waited for, and leaves no zombie behind. A close-on-exec pipe
  // carries the exec error back; end of file on it means the program is running.
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override {
    std::vector<std::string> owned;
    owned.reserve(args.size() + 1);
    owned.push_back(program.string());
    owned.insert(owned.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
    pid_t child = ::fork();
    if (child < 0) {
      int error = errno;
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      return std::unexpected(os_error(error));
    }
    if (child == 0) {
      ::close(pipe_fds[0]);
      pid_t grandchild = ::fork();
      if (grandchild < 0) report_and_exit(pipe_fds[1], errno);
      if (grandchild > 0) ::_exit(0);
      // The new program should not share our session (a closing terminal would end it) nor
      // inherit the signal mask of whichever thread started it.
      ::setsid();
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      // Descriptors a library left inheritable (sockets, the web view's pipes) are not the new
      // program's business; standard input, output and error stay.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execve(argv[0], argv.data(), environ);
      report_and_exit(pipe_fds[1], errno);
    }
    ::close(pipe_fds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int exec_error = 0;
    ssize_t n;
    do {
      n = ::read(pipe_fds[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    ::close(pipe_fds[0]);
    if (n == static_cast<ssize_t>(sizeof exec_error)) return std::unexpected(os_error(exec_error));
    if (n != 0) return std::unexpected(std::string("the new process could not report its start"));
    return {};
  }
};

}  // namespace

Processes& system_processes() {
  static PosixProcesses processes;
  return processes;
}

}  // namespace mh::platform
