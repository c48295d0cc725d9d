#include "Platform/ReplayKit/Service/TerminalStatus.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::broadcastservice {
namespace {

constexpr std::string_view eraseLine = "\r\033[K";

void writeAll(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const auto written = ::write(descriptor, text.data(), text.size());
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

TerminalStatus::TerminalStatus(int descriptor) : descriptor_(descriptor), isTerminal_(::isatty(descriptor) == 1) {}

bool TerminalStatus::isForeground() const { return isTerminal_ && ::tcgetpgrp(descriptor_) == ::getpgrp(); }

void TerminalStatus::show(const std::string& line) {
  if (!isForeground()) return;
  winsize size{};
  std::string_view text = line;
  // The last column is left free: a terminal that wraps there would move
  // the cursor to a line the next erase does not reach.
  if (::ioctl(descriptor_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && text.size() >= size.ws_col) {
    text = text.substr(0, size.ws_col - 1u);
  }
  writeAll(descriptor_, std::string(eraseLine).append(text));
  isShowing_ = true;
}

void TerminalStatus::clear() {
  if (!isShowing_ || !isForeground()) return;
  writeAll(descriptor_, eraseLine);
  isShowing_ = false;
}

}  // namespace platform::broadcastservice
