/*
 * Starts a test's program with posix_spawn, with stdin from /dev/null and stdout and stderr going
 * to files in the output directory. Its environment is the test's own with the given entries on
 * top. wait reaps the process once it has exited and keeps its exit code and peak memory. The
 * destructor kills and reaps any process whose exit code was never recorded.
 */
#include "Platform/ReplayKit/Tests/Support/ServiceProcess.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Platform/Concurrency/Tests/Support/ProcessExit.hpp"

// The test's own environment, which childEnvironment walks.
extern char** environ;

namespace replaykit_tests {
namespace {

std::string contents(const std::filesystem::path& path) {
  std::ostringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

}  // namespace

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& environment) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    // Entries without '=' are skipped, and a later duplicate name replaces an earlier one.
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) merged[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : merged) {
    // An empty value drops the name entirely, so a test can remove an inherited variable.
    if (!value.empty()) entries.push_back(name + "=" + value);
  }
  return entries;
}

std::vector<char*> execTable(const std::vector<std::string>& texts) {
  std::vector<char*> table;
  // The pointers point into texts, so the table is valid only while texts lives unchanged; exec
  // takes char*, hence the cast.
  for (const auto& text : texts) table.push_back(const_cast<char*>(text.c_str()));
  table.push_back(nullptr);
  return table;
}

ServiceProcess::ServiceProcess(const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment,
                               const std::filesystem::path& outputDirectory)
    : stdout_(outputDirectory / "stdout"), stderr_(outputDirectory / "stderr") {
  const auto environmentText = childEnvironment(environment);
  auto argv = execTable(arguments);
  auto envp = execTable(environmentText);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // O_TRUNC keeps an earlier run's output from lingering in the file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child starts with no signal blocked, whatever the test's threads do.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  // Without this flag the empty mask set above is not applied.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  // posix_spawn takes argv[0] as a path and does not search PATH; it returns an error number
  // instead of setting errno.
  const int result = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) throw std::runtime_error("cannot start " + arguments.front());
}

ServiceProcess::~ServiceProcess() {
  // Kills and reaps the child so that no zombie outlives the object.
  if (!exitCode_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void ServiceProcess::signal(int number) const { ::kill(pid_, number); }

std::optional<int> ServiceProcess::wait(std::chrono::milliseconds limit) {
  // A recorded exit code is returned again unchanged; if the process has not exited within limit,
  // the result is nullopt.
  if (exitCode_ || !platform::testing::exitsWithin(pid_, limit)) return exitCode_;
  int status = 0;
  rusage usage{};
  if (::wait4(pid_, &status, WNOHANG, &usage) != pid_) return exitCode_;
  // ru_maxrss is taken as kilobytes.
  peakResidentBytes_ = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
  // A death by SIGKILL (9) gives 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
}

// The file is reread on each call, so while the process runs this returns only what has been
// written so far.
std::string ServiceProcess::standardOutput() const { return contents(stdout_); }
std::string ServiceProcess::standardError() const { return contents(stderr_); }

}  // namespace replaykit_tests
