/*
 * Turns the recording extension's log into ordered call names plus video and audio events, and
 * reads counts out of the service's "broadcast: " summary. read parses one line at a time, and its
 * calls list feeds count. summaryCount finds the number before a label, and countsEveryFrameOnce
 * compares those numbers.
 */
#include "Platform/ReplayKit/Tests/Support/RecordedEvents.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace replaykit_tests {

RecordedEvents RecordedEvents::read(const std::filesystem::path& log) {
  RecordedEvents events;
  std::ifstream file(log);
  for (std::string line; std::getline(file, line);) {
    std::istringstream fields(line);
    std::string call;
    fields >> call;
    if (call == "video") {
      VideoEvent event;
      fields >> event.pts >> event.width >> event.height >> event.format >> event.meanLuma >> event.blue >>
          event.green >> event.red;
      events.video.push_back(event);
    } else if (call == "audio") {
      int type = 0;
      AudioEvent event;
      fields >> type >> event.pts >> event.frames >> event.channels >> event.firstLoudFrame;
      (type == 2 ? events.appAudio : events.microphone).push_back(event);
      // Stored as e.g. "audio 2" so that count can tell the two audio streams apart.
      call += " " + std::to_string(type);
    }
    events.calls.push_back(call);
  }
  return events;
}

std::size_t RecordedEvents::count(const std::string& call) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

std::string summaryLine(const std::string& output) {
  // rfind picks the last summary when the output holds several.
  const auto at = output.rfind("broadcast: ");
  if (at == std::string::npos) return {};
  const auto end = output.find_first_of("\r\n", at);
  return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::size_t summaryCount(const std::string& summary, const std::string& label) {
  const auto at = summary.find(label);
  // At position 0 there is no number before the label, so the same out-of-range count is returned
  // as for a missing label.
  if (at == std::string::npos || at == 0) return 1'000'000;
  // For "broadcast: 30 frames delivered" and " frames delivered", at is 13 and the space before it
  // is at 10, so stoul reads "30 frames…" and stops at the space, giving 30.
  return std::stoul(summary.substr(summary.rfind(' ', at - 1) + 1));
}

bool countsEveryFrameOnce(const std::string& summary) {
  const auto counted = summaryCount(summary, " frames and") + summaryCount(summary, " video frames,") +
                       summaryCount(summary, " frames not delivered");
  const auto made = summaryCount(summary, " frames delivered");
  // Every delivered frame must be counted at least once, and any surplus must fit within the
  // extension's dropped buffers.
  return counted <= made && made <= counted + summaryCount(summary, " buffers dropped by the extension");
}

}  // namespace replaykit_tests
