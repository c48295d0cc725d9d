/*
 * Turns snapshots of a broadcast's progress into text: a one-line status whose rates come from the
 * difference between two snapshots taken `intervalSeconds` apart, and a closing summary of one
 * final snapshot. cutShort adjusts that final snapshot, so it has to run before summary for the
 * summary to show the undelivered frames and the cut-short note.
 */
#include "Platform/ReplayKit/Service/BroadcastReport.hpp"

#include <cstdio>

namespace platform::broadcastservice {
namespace {

using Count = unsigned long long;

// Decimal units with one decimal place: 9999 prints as "9999 B", 12 345 as "12.3 kB", 25 000 000
// as "25.0 MB".
std::string bytes(std::uint64_t count) {
  char text[32];
  if (count < 10'000) {
    std::snprintf(text, sizeof text, "%llu B", Count(count));
  } else if (count < 10'000'000) {
    std::snprintf(text, sizeof text, "%.1f kB", count / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", count / 1e6);
  }
  return text;
}

}  // namespace

std::string statusLine(const BroadcastProgress& now, const BroadcastProgress& previous, double intervalSeconds,
                       std::string_view state) {
  // A zero or negative interval becomes 0, and both rates then read 0 instead of being divided by
  // it.
  const double interval = intervalSeconds > 0 ? intervalSeconds : 0;
  // For example, 30 more delivered frames over 1.0 s gives 30.0 fps.
  const double fps = interval > 0 ? (now.delivered.video - previous.delivered.video) / interval : 0;
  // The byte difference is turned into bits and then into millions per second: 250 000 bytes over
  // 1 s gives 2.00 Mbit/s.
  const double bitRate =
      interval > 0 ? 8.0 * (now.extension.bytesSent - previous.extension.bytesSent) / interval / 1e6 : 0;
  // Truncated to whole seconds, and the minutes are not wrapped into hours: 125.7 s shows as
  // "02:05".
  const auto seconds = static_cast<long>(now.elapsedSeconds);
  char line[200];
  // `state` gets a leading space only when it is not empty, and it is printed with an explicit
  // length because a string_view need not end in a null. The dropped counts appear in this order:
  // service, extension buffers, stream video, stream audio.
  std::snprintf(line, sizeof line, "%02ld:%02ld%s%.*s  %llu frames  %.1f fps  %.2f Mbit/s  queued %s %.1f s  dropped %llu+%llu+%llu+%llu",
                seconds / 60, seconds % 60, state.empty() ? "" : " ", int(state.size()), state.data(),
                Count(now.delivered.video), fps, bitRate,
                bytes(now.extension.bytesQueued).c_str(), now.extension.secondsQueued,
                Count(now.framesDroppedByService), Count(now.extension.buffersDropped),
                Count(now.extension.videoFramesDroppedByStream), Count(now.extension.audioPacketsDroppedByStream));
  return line;
}

std::string summary(const BroadcastProgress& end) {
  // The frame rate is taken over the time not paused: 10 s with 2 s paused and 240 frames gives
  // 30.0 fps.
  const double running = end.elapsedSeconds - end.pausedSeconds;
  const double fps = running > 0 ? end.delivered.video / running : 0;
  char timing[160];
  if (end.pausedSeconds > 0) {
    std::snprintf(timing, sizeof timing, "%.1f s with %.1f s paused, %llu frames delivered (%.1f fps while not paused)",
                  end.elapsedSeconds, end.pausedSeconds, Count(end.delivered.video), fps);
  } else {
    std::snprintf(timing, sizeof timing, "%.1f s, %llu frames delivered (%.1f fps)", end.elapsedSeconds,
                  Count(end.delivered.video), fps);
  }
  char text[700];
  std::snprintf(text, sizeof text,
                "broadcast: %s, %llu app audio and %llu microphone buffers, "
                "%llu frames dropped by the service, %llu buffers dropped by the extension, %llu frames and %llu bytes sent; "
                "the stream's queues dropped %llu video frames, %llu audio packets; %llu of those frames and %llu "
                "of those packets at the end; %llu frames not delivered%s",
                timing, Count(end.delivered.audioApp), Count(end.delivered.audioMic), Count(end.framesDroppedByService),
                Count(end.extension.buffersDropped), Count(end.extension.videoFramesSent), Count(end.extension.bytesSent),
                Count(end.extension.videoFramesDroppedByStream), Count(end.extension.audioPacketsDroppedByStream),
                Count(end.extension.videoFramesDroppedAtEnd), Count(end.extension.audioPacketsDroppedAtEnd),
                Count(end.extension.videoFramesNotDelivered), end.endCutShort ? "; the end was cut short" : "");
  return text;
}

void cutShort(BroadcastProgress& progress) {
  const auto& extension = progress.extension;
  const std::uint64_t settled =
      extension.videoFramesSent + extension.videoFramesDroppedByStream + extension.videoFramesDropped;
  // For example, 100 delivered, 90 acknowledged, 4 dropped by the stream and 2 dropped before it
  // leave 4 not delivered; the result is floored at 0 so the unsigned subtraction cannot wrap.
  progress.extension.videoFramesNotDelivered = progress.delivered.video > settled ? progress.delivered.video - settled : 0;
  progress.endCutShort = true;
}

}  // namespace platform::broadcastservice
