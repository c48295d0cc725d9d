#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/ReplayKit/RPBroadcastSampleHandler.hpp"
#include "Platform/ReplayKit/Service/SampleDelivery.hpp"

namespace platform::broadcastservice {

// Where a broadcast stands: what the service delivered and dropped, and
// what the extension reports of its side. The broadcast's time runs from
// its start until it was finished, pauses included.
struct BroadcastProgress {
  double elapsedSeconds = 0;
  double pausedSeconds = 0;
  SampleDelivery::Counts delivered;
  std::uint64_t framesDroppedByService = 0;
  RPBroadcastStatistics extension;
  // The end was not waited for: what the server had not acknowledged by
  // then counts as not delivered.
  bool endCutShort = false;
};

// One status line: elapsed time and the broadcast's state ("paused",
// "finishing", or empty while it runs), frames, the rates over the last
// `intervalSeconds` (`previous` is the progress then), what waits to be sent
// and the drops.
std::string statusLine(const BroadcastProgress& now, const BroadcastProgress& previous, double intervalSeconds,
                       std::string_view state);
// The closing summary of a whole broadcast.
std::string summary(const BroadcastProgress& end);
// Ends the count of an end that was not waited for: every frame delivered
// that the server had not acknowledged and no queue dropped is not delivered.
void cutShort(BroadcastProgress& progress);

}  // namespace platform::broadcastservice
