#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::testing {

// Makes an established loopback TCP connection of this process learn at once
// that its peer is unreachable, as a router's "host unreachable" would tell
// it: the client socket is set to take such reports as errors (the kernel
// otherwise keeps them until its retransmissions time out, minutes later,
// and then fails the same way), and the report is sent, quoting the client's
// next sequence number. Needs CAP_NET_RAW and CAP_NET_ADMIN; returns why it
// cannot, or an empty text once the report is on its way.
std::string reportHostUnreachable(std::uint16_t clientPort, std::uint16_t serverPort);

// This process's socket that is the client end of a loopback connection.
std::optional<int> findClientSocket(std::uint16_t clientPort, std::uint16_t serverPort);

// Makes the client end of an established loopback connection keep what it
// sends from now on, its end of stream included, as if sent and not yet
// acknowledged: in repair mode nothing goes out until the retransmission
// timer fires, some 200 ms later, and reads fail. Needs CAP_NET_ADMIN;
// returns why it cannot, or an empty text.
std::string holdBackOutput(std::uint16_t clientPort, std::uint16_t serverPort);

}  // namespace platform::testing
