#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

namespace broadcast_tests {

// Carries packets between two packet devices (TUN descriptors, which it
// takes and closes), each `delay` after it came and in the order they came,
// on a thread of its own. What waits in one direction is bounded: past
// kMaxWaitingBytes a packet is dropped, as a router with a full queue drops it.
class DelayLine {
 public:
  static constexpr std::size_t kMaxWaitingBytes = 4 << 20;

  DelayLine(int first, int second, std::chrono::milliseconds delay);
  ~DelayLine();
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;

 private:
  struct Packet {
    std::chrono::steady_clock::time_point due;
    std::vector<std::uint8_t> bytes;
  };
  struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Packet> waiting;
    std::size_t waitingBytes = 0;
  };

  void relay();
  // Takes every packet `direction.from` has now.
  void take(Direction& direction);
  // Passes on every packet due by `now`.
  void pass(Direction& direction, std::chrono::steady_clock::time_point now);
  // Milliseconds until the next packet is due (rounded up, so none leaves
  // early), or -1 when none waits.
  int untilNextDue(std::chrono::steady_clock::time_point now) const;

  std::chrono::milliseconds delay_;
  std::array<Direction, 2> directions_;
  int stop_ = -1;
  std::thread thread_;
};

}  // namespace broadcast_tests
