#pragma once

#include <chrono>
#include <memory>

#include "tests/broadcast/support/DelayLine.hpp"
#include "tests/broadcast/support/NetworkNamespace.hpp"

namespace broadcast_tests {

// Two network namespaces joined by a link that holds every packet for
// `oneWay` in each direction, as a distant server's path does: a TUN device
// at each end, a delay line between them in this process. Each namespace's
// loopback stays down, so 127.0.0.1 is the far end's address on the link: a
// server listening on 127.0.0.1 in the far namespace is reached at 127.0.0.1
// from the near one, a round trip of twice `oneWay` away. Everything is
// removed when the object goes; making it needs root.
class DelayedPath {
 public:
  explicit DelayedPath(std::chrono::milliseconds oneWay);

  const NetworkNamespace& nearEnd() const noexcept { return near_; }
  const NetworkNamespace& farEnd() const noexcept { return far_; }

  // How long a TCP connection from the near end to a listener at the far
  // end takes to open: one round trip, measured on the path itself.
  std::chrono::steady_clock::duration connectTime() const;

 private:
  NetworkNamespace near_;
  NetworkNamespace far_;
  std::unique_ptr<DelayLine> line_;
};

}  // namespace broadcast_tests
