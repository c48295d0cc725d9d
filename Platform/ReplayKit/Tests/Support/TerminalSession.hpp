#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace replaykit_tests {

// A program run on a pseudo-terminal of its own, as a person runs it in a
// terminal window: it leads the terminal's session, and what the test types
// goes through the terminal's line discipline, so Ctrl-C (\x03) and Ctrl-Z
// (\x1a) signal the whole foreground job. Everything the terminal shows is
// kept. On destruction what still runs is hung up on, then killed.
class TerminalSession {
 public:
  static constexpr char interrupt = '\x03';
  static constexpr char suspend = '\x1a';

  // `environment` goes on top of the test's own (see childEnvironment).
  TerminalSession(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                  const std::string& workingDirectory = ".");
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  void type(std::string_view keys) const;
  // Sends `number` to the program alone, as `kill` from elsewhere does.
  void signal(int number) const;
  // Everything shown so far.
  std::string output() const;
  // Whether the output after its first `from` characters holds `text`
  // within `limit`; where the text ends, or nothing.
  std::optional<std::size_t> waitFor(std::string_view text, std::chrono::milliseconds limit, std::size_t from = 0);
  // The exit code once the program exited within `limit`; a death by
  // signal gives 128 + it. What it showed is then all in the output, unless
  // a process it left behind still holds the terminal.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  void readOutput();

  int master_ = -1;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  mutable std::mutex mutex_;
  std::condition_variable grown_;
  std::string output_;
  bool closed_ = false;
  std::atomic<bool> stopping_ = false;
  std::thread reader_;
};

}  // namespace replaykit_tests
