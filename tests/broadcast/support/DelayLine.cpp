#include "tests/broadcast/support/DelayLine.hpp"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace broadcast_tests {

DelayLine::DelayLine(int first, int second, std::chrono::milliseconds delay) : delay_(delay) {
  directions_[0].from = directions_[1].to = first;
  directions_[1].from = directions_[0].to = second;
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  if (stop_ < 0) {
    ::close(first);
    ::close(second);
    throw std::runtime_error("cannot make the delay line's stop signal");
  }
  thread_ = std::thread([this] { relay(); });
}

DelayLine::~DelayLine() {
  const std::uint64_t one = 1;
  (void)::write(stop_, &one, sizeof one);
  thread_.join();
  ::close(stop_);
  ::close(directions_[0].from);
  ::close(directions_[1].from);
}

void DelayLine::relay() {
  // A wire keeps its time however busy the machine is: the line runs at the
  // lowest real-time priority where the system allows it (it wakes only for
  // packets), else it is as punctual as the machine's load lets it be.
  const sched_param priority{.sched_priority = 1};
  ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    for (auto& direction : directions_) pass(direction, now);
    std::array<pollfd, 3> ready{{{directions_[0].from, POLLIN, 0}, {directions_[1].from, POLLIN, 0}, {stop_, POLLIN, 0}}};
    if (::poll(ready.data(), ready.size(), untilNextDue(now)) < 0 && errno != EINTR) return;
    if (ready[2].revents != 0) return;
    for (std::size_t index = 0; index < directions_.size(); ++index) {
      if (ready[index].revents & POLLIN) take(directions_[index]);
    }
  }
}

void DelayLine::take(Direction& direction) {
  // A TUN device hands over one packet a read; none is larger than this.
  std::uint8_t buffer[65536];
  for (;;) {
    const auto count = ::read(direction.from, buffer, sizeof buffer);
    if (count <= 0) return;
    const auto size = static_cast<std::size_t>(count);
    if (direction.waitingBytes + size > kMaxWaitingBytes) continue;
    direction.waitingBytes += size;
    direction.waiting.push_back({std::chrono::steady_clock::now() + delay_, {buffer, buffer + size}});
  }
}

void DelayLine::pass(Direction& direction, std::chrono::steady_clock::time_point now) {
  while (!direction.waiting.empty() && direction.waiting.front().due <= now) {
    const auto& packet = direction.waiting.front().bytes;
    // A packet the far device cannot take is lost, as on a wire.
    (void)::write(direction.to, packet.data(), packet.size());
    direction.waitingBytes -= packet.size();
    direction.waiting.pop_front();
  }
}

int DelayLine::untilNextDue(std::chrono::steady_clock::time_point now) const {
  int wait = -1;
  for (const auto& direction : directions_) {
    if (direction.waiting.empty()) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(direction.waiting.front().due - now).count();
    const int milliseconds = static_cast<int>(std::max<decltype(left)>(left, 0));
    wait = wait < 0 ? milliseconds : std::min(wait, milliseconds);
  }
  return wait;
}

}  // namespace broadcast_tests
