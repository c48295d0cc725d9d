// Reads a peer-chosen rejection description as the authentication retry
// does: the retry URL, when there is one, starts with the rejected one and
// grows by a bounded amount.
#include <cstddef>
#include <cstdint>
#include <string>

#include "RTMPFluvio/Sources/RTMP/RTMPAuthenticator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace rtmpfluvio;
  const std::string description(reinterpret_cast<const char*>(data), size);
  RTMPAuthenticator::challengeParameters(description);
  for (const char* command : {"rtmp://alice:secret@host/live", "rtmp://alice:secret@host/live?authmod=adobe&user=alice"}) {
    RTMPAuthenticator authenticator;
    const RTMPStatus status("NetConnection.Connect.Rejected", "error", description);
    const auto next = authenticator.makeCommand(command, status);
    if (!next) continue;
    if (!next->starts_with(command) || next->size() > std::string(command).size() + description.size() + 128) {
      __builtin_trap();
    }
    // A second rejection of the same kind gets no retry.
    if (authenticator.makeCommand(*next, status)) __builtin_trap();
  }
  return 0;
}
