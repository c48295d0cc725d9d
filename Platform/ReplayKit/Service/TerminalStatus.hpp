#pragma once

#include <string>

namespace platform::broadcastservice {

// A status line kept in place on a terminal, as progress meters are: each
// one overwrites the last. It is written only while this process is in the
// terminal's foreground, so a job stopped or sent to the background leaves
// the shell's line alone; after `fg` it shows again. Cut to the terminal's
// width, so it never wraps onto a line it cannot take back.
class TerminalStatus {
 public:
  // Shows nothing unless `descriptor` is a terminal.
  explicit TerminalStatus(int descriptor);

  void show(const std::string& line);
  // Erases the line shown, if any, so what follows starts at the margin.
  void clear();

 private:
  bool isForeground() const;

  const int descriptor_;
  const bool isTerminal_;
  bool isShowing_ = false;
};

}  // namespace platform::broadcastservice
