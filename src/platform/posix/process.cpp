#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lib/seams/process.h"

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

struct Arguments {
  std::vector<std::string> owned;
  std::vector<char*> argv;  // into `owned`, ending with a null pointer
};

Arguments arguments_of(const std::filesystem::path& program, const std::vector<std::string>& args) {
  Arguments made;
  made.owned.reserve(args.size() + 1);
  made.owned.push_back(program.string());
  made.owned.insert(made.owned.end(), args.begin(), args.end());
  for (auto& arg : made.owned) made.argv.push_back(arg.data());
  made.argv.push_back(nullptr);
  return made;
}

// In the child: the new program does not inherit the signal mask of whichever thread started it,
// nor descriptors a library left inheritable (sockets, the web view's pipes); standard input,
// output and error stay. An exec that fails reports its error on `report_fd`.
[[noreturn]] void exec_child(char** argv, int report_fd) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(argv[0], argv, environ);
  report_and_exit(report_fd, errno);
}

int wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Reads what the close-on-exec pipe carries: end of file once the program runs, or the exec error.
std::expected<void, std::string> read_start_report(int fd) {
  int exec_error = 0;
  ssize_t n;
  do {
    n = ::read(fd, &exec_error, sizeof exec_error);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n == static_cast<ssize_t>(sizeof exec_error)) return std::unexpected(os_error(exec_error));
  if (n != 0) return std::unexpected(std::string("the new process could not report its start"));
  return {};
}

// A child with a close-on-exec pipe whose read end carries its start report.
struct Child {
  pid_t pid;
  int report_fd;
};

// Forks and runs `in_child(report_fd)` in the child, which never returns.
template <typename InChild>
std::expected<Child, std::string> fork_child(InChild in_child) {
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
    in_child(pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  return Child{child, pipe_fds[0]};
}

class PosixProcesses final : public Processes {
 public:
  // Starts the program through an intermediate child that exits at once, so the program is
  // adopted by init and never waited for, and leaves no zombie behind.
  std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args) override {
    auto arguments = arguments_of(program, args);
    auto child = fork_child([&](int report_fd) {
      pid_t grandchild = ::fork();
      if (grandchild < 0) report_and_exit(report_fd, errno);
      if (grandchild > 0) ::_exit(0);
      // The new program should not share our session: a closing terminal would end it.
      ::setsid();
      exec_child(arguments.argv.data(), report_fd);
    });
    if (!child) return std::unexpected(child.error());
    wait_for(child->pid);
    return read_start_report(child->report_fd);
  }

  std::expected<int, std::string> run_to_end(const std::filesystem::path& program,
                                             const std::vector<std::string>& args) override {
    auto arguments = arguments_of(program, args);
    auto child = fork_child([&](int report_fd) { exec_child(arguments.argv.data(), report_fd); });
    if (!child) return std::unexpected(child.error());
    auto started = read_start_report(child->report_fd);
    const int status = wait_for(child->pid);
    if (!started) return std::unexpected(started.error());
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }
};

}  // namespace

Processes& system_processes() {
  static PosixProcesses processes;
  return processes;
}

}  // namespace mh::platform
