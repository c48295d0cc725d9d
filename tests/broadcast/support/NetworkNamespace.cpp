/*
 * Makes and deletes named network namespaces with the ip tool. Each name joins a prefix, this
 * process's id, a per-process counter and a role, so names never repeat within one process. Before
 * making a namespace, it looks through /run/netns for names with this prefix whose process no
 * longer exists, kills whatever still runs inside them and deletes them. enter opens the
 * namespace's file and moves the calling thread into it with setns.
 */
#include "tests/broadcast/support/NetworkNamespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/peers/support/Process.hpp"

namespace broadcast_tests {
namespace {

const std::string kPrefix = "fluvio-path-";
const std::filesystem::path kNamed = "/run/netns";

// The process a namespace was named after, or 0 when the name is not ours.
pid_t namedFor(const std::string& name) {
  // For "fluvio-path-1234-1-near", stol parses "1234" and stops at the '-'. A name with no digits
  // after the prefix throws, which gives 0.
  if (!name.starts_with(kPrefix)) return 0;
  try {
    return static_cast<pid_t>(std::stol(name.substr(kPrefix.size())));
  } catch (const std::exception&) {
    return 0;
  }
}

// Ends what a killed run left running inside `name`, then removes it.
void removeLeftOver(const std::string& name) {
  std::istringstream pids(peers::run("ip netns pids " + name).output);
  // Reads pids until extraction fails, so empty output kills nothing.
  for (pid_t pid = 0; pids >> pid;) ::kill(pid, SIGKILL);
  peers::run("ip netns delete " + name);
}

void removeLeftOvers() {
  std::error_code error;
  // With the error_code overload, a missing /run/netns (no named namespace yet) gives an empty
  // loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(kNamed, error)) {
    const auto name = entry.path().filename().string();
    const pid_t owner = namedFor(name);
    // Signal 0 only checks whether the process exists. Only ESRCH counts as gone: EPERM means it
    // exists under another user, so its namespace is kept.
    if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) removeLeftOver(name);
  }
}

}  // namespace

NetworkNamespace::NetworkNamespace(const std::string& role) {
  // Atomic, so namespaces made at once on several threads still get distinct numbers.
  static std::atomic<int> made = 0;
  name_ = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(++made) + "-" + role;
  removeLeftOvers();
  // Ours by name, yet not made by this process: an earlier one with our id left it.
  if (std::filesystem::exists(kNamed / name_)) removeLeftOver(name_);
  const auto added = peers::run("ip netns add " + name_);
  if (added.exitCode != 0) {
    throw std::runtime_error("this machine refused to make the network namespace " + name_ +
                             " (it takes root, or the right to make namespaces; uid " + std::to_string(::geteuid()) +
                             "): " + added.output);
  }
}

NetworkNamespace::~NetworkNamespace() { peers::run("ip netns delete " + name_); }

void NetworkNamespace::enter() const {
  const int descriptor = ::open((kNamed / name_).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw std::runtime_error("cannot open the network namespace " + name_ + ": " + std::strerror(errno));
  const int entered = ::setns(descriptor, CLONE_NEWNET);
  // errno is saved here because close may overwrite it.
  const int error = errno;
  ::close(descriptor);
  if (entered != 0) throw std::runtime_error("cannot enter the network namespace " + name_ + ": " + std::strerror(error));
}

}  // namespace broadcast_tests
