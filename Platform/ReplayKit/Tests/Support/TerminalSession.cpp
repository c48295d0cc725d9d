#include "Platform/ReplayKit/Tests/Support/TerminalSession.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "Platform/Concurrency/Tests/Support/ProcessExit.hpp"
#include "Platform/ReplayKit/Tests/Support/ServiceProcess.hpp"

namespace replaykit_tests {

TerminalSession::TerminalSession(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& environment,
                                 const std::string& workingDirectory) {
  // Everything the child needs is made before the fork: after it, in a
  // threaded parent, only async-signal-safe calls are allowed.
  const auto environmentText = childEnvironment(environment);
  auto argv = execTable(arguments);
  auto envp = execTable(environmentText);

  // Wide enough that no status line is cut.
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 200;
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("no pseudo-terminal");
  if (pid_ == 0) {
    // As a login shell's child starts: no signal blocked or ignored.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : {SIGINT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGQUIT, SIGHUP, SIGPIPE}) {
      ::signal(signal, SIG_DFL);
    }
    if (::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  reader_ = std::thread([this] { readOutput(); });
}

TerminalSession::~TerminalSession() {
  if (!exitCode_) {
    // As when the window closes: the session's jobs are hung up on.
    const pid_t foreground = ::tcgetpgrp(master_);
    if (foreground > 0) ::kill(-foreground, SIGHUP);
    ::kill(pid_, SIGHUP);
    if (!wait(std::chrono::seconds(10))) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  stopping_ = true;
  reader_.join();
  ::close(master_);
}

void TerminalSession::type(std::string_view keys) const {
  while (!keys.empty()) {
    const auto written = ::write(master_, keys.data(), keys.size());
    if (written <= 0) return;
    keys.remove_prefix(static_cast<std::size_t>(written));
  }
}

void TerminalSession::signal(int number) const { ::kill(pid_, number); }

std::string TerminalSession::output() const {
  const std::lock_guard lock(mutex_);
  return output_;
}

std::optional<std::size_t> TerminalSession::waitFor(std::string_view text, std::chrono::milliseconds limit,
                                                    std::size_t from) {
  std::unique_lock lock(mutex_);
  std::optional<std::size_t> at;
  grown_.wait_for(lock, limit, [&] {
    const auto found = output_.find(text, std::min(from, output_.size()));
    if (found != std::string::npos) at = found + text.size();
    return at || closed_;
  });
  return at;
}

std::optional<int> TerminalSession::wait(std::chrono::milliseconds limit) {
  if (exitCode_ || !platform::testing::exitsWithin(pid_, limit)) return exitCode_;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return exitCode_;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::unique_lock lock(mutex_);
  grown_.wait_for(lock, std::chrono::seconds(5), [&] { return closed_; });
  return exitCode_;
}

void TerminalSession::readOutput() {
  char buffer[4096];
  while (!stopping_) {
    // Looks at the stop flag a few times a second: a process left behind
    // may hold the terminal open for good.
    pollfd readable{master_, POLLIN, 0};
    if (::poll(&readable, 1, 100) <= 0) continue;
    const auto count = ::read(master_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // EIO once every process has let go of the terminal.
    const std::lock_guard lock(mutex_);
    if (count <= 0) {
      closed_ = true;
      grown_.notify_all();
      return;
    }
    output_.append(buffer, static_cast<std::size_t>(count));
    grown_.notify_all();
  }
}

}  // namespace replaykit_tests
