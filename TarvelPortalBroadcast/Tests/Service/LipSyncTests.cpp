// The synthetic picture flashes white and beeps at the same instant once a
// second. The broadcast service publishes it through the real extension to a
// loopback server that stalls or reads slowly for a while, at the start of
// the publication or in its middle, or the user pauses the broadcast;
// decoded, the recording keeps flash and beep together before the episode
// and after it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/ReplayKit/Tests/Support/ServiceProcess.hpp"
#include "RTMPFluvio/Tests/RTMP/ReceivedMedia.hpp"
#include "RTMPFluvio/Tests/RTMP/ScriptedRTMPServer.hpp"
#include "TarvelPortalBroadcast/Tests/Service/ServiceTest.hpp"
#include "tests/broadcast/support/RecordingProbe.hpp"
#include "tests/peers/support/Process.hpp"

namespace tarvelportalbroadcast {
namespace {

using namespace std::chrono_literals;
using rtmpfluvio::RTMPReceivedMessage;
using rtmpfluvio::testing::ScriptedRTMPServer;

// Undisturbed, the beep's onset shows this far before the flash: the AAC
// frame that carries it spreads a little of it ahead (pre-echo).
constexpr double kUndisturbedOffset = -0.010;
// A viewer cannot tell less than a frame.
constexpr double kFrame = 0.034;
// How far apart the last sound and the last picture may lie.
constexpr double kTrackEnds = 0.25;
// Media drops end with the episode; the queue holds at most a second then,
// sent at once.
constexpr double kSettling = 0.5;

// A while in which the server reads at most `bytesPerSecond` (nothing at 0),
// by its own clock, from when it has read the video of media time `from`;
// or, for a pause, in which the broadcast is paused (as Ctrl-Z does) while
// the server reads on.
struct Episode {
  const char* name;
  std::chrono::milliseconds from;
  std::chrono::milliseconds length;
  double bytesPerSecond;
  int broadcastSeconds;
  bool isPause = false;
};

void PrintTo(const Episode& episode, std::ostream* out) { *out << episode.name; }

// What the server read; the media time it had read when the episode began,
// and the media time the publication had reached (by the server's clock,
// from the answer to publish) when it ended.
struct Recording {
  std::vector<RTMPReceivedMessage> messages;
  double episodeFrom = 0;
  double episodeTo = 0;
};

// The time of the last message of a kind, in seconds.
template <class Message>
double latestTime(const std::vector<RTMPReceivedMessage>& messages) {
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    if (const auto* media = std::get_if<Message>(&*message)) return media->timestamp() / 1000.0;
  }
  return 0;
}

double latestVideoTime(const std::vector<RTMPReceivedMessage>& messages) {
  return latestTime<rtmpfluvio::RTMPVideoMessage>(messages);
}

// Reads all that comes, answering the close of the stream, until the client
// goes (false) or, with `until`, it has read the video of that media time.
bool readFreely(ScriptedRTMPServer& server, std::vector<RTMPReceivedMessage>& messages,
                std::optional<double> until = std::nullopt) {
  for (;;) {
    if (until && latestVideoTime(messages) >= *until) return true;
    if (!server.awaitBytes(std::chrono::steady_clock::now() + 20s)) throw std::runtime_error("the client fell silent");
    const auto before = messages.size();
    if (!server.readAvailable(64 * 1024, messages)) return false;
    for (auto index = before; index < messages.size(); ++index) {
      const auto* command = std::get_if<rtmpfluvio::RTMPCommandMessage>(&messages[index]);
      if (command && command->commandName() == "closeStream") server.sendStatus("NetStream.Unpublish.Success");
    }
  }
}

Recording serve(ScriptedRTMPServer& server, const Episode& episode, const replaykit_tests::ServiceProcess& service) {
  Recording recording;
  server.accept();
  server.answerUntilPublishing();
  const auto published = std::chrono::steady_clock::now();
  if (episode.length > 0ms) {
    if (!readFreely(server, recording.messages, std::chrono::duration<double>(episode.from).count())) return recording;
    recording.episodeFrom = latestVideoTime(recording.messages);
    if (episode.isPause) {
      service.signal(SIGTSTP);
      // The pause itself, as long as a user holds it.
      std::this_thread::sleep_for(episode.length);
      service.signal(SIGCONT);
    } else {
      const auto during = server.messagesReadSlowly(episode.bytesPerSecond, episode.length, [] {});
      recording.messages.insert(recording.messages.end(), during.begin(), during.end());
    }
    recording.episodeTo = std::chrono::duration<double>(std::chrono::steady_clock::now() - published).count();
  }
  readFreely(server, recording.messages);
  return recording;
}

struct Pair {
  double flash;
  std::optional<double> offset;  // of the beep within half a second, if one is
};

std::vector<Pair> pairsOf(const std::vector<double>& flashes, const std::vector<double>& beeps) {
  std::vector<Pair> pairs;
  for (const double flash : flashes) {
    Pair pair{flash, std::nullopt};
    for (const double beep : beeps) {
      if (std::abs(beep - flash) < 0.5 && (!pair.offset || std::abs(beep - flash) < std::abs(*pair.offset))) {
        pair.offset = beep - flash;
      }
    }
    pairs.push_back(pair);
  }
  return pairs;
}

std::string describe(const Pair& pair) {
  return "flash at " + std::to_string(pair.flash) + " s: " +
         (pair.offset ? std::to_string(std::lround(*pair.offset * 1000)) + " ms" : "no beep");
}

using LipSyncTest = ServiceTest<Episode>;

TEST_P(LipSyncTest, FlashAndBeepStayTogetherBeforeAndAfterTheEpisode) {
  const Episode episode = GetParam();
  auto& server = server_;
  replaykit_tests::ServiceProcess service(
      {BROADCAST_SERVICE_PATH, "--seconds", std::to_string(episode.broadcastSeconds), "--video", "synthetic",
       "--audio", "synthetic", "--no-microphone", TARVEL_BROADCAST_EXTENSION_PATH},
      {}, directory_.path());
  auto served = std::async(std::launch::async, [&] { return serve(server, episode, service); });
  const auto exitCode = service.wait(std::chrono::seconds(episode.broadcastSeconds + 40));
  const auto recording = served.get();
  ASSERT_TRUE(exitCode) << service.standardError();
  EXPECT_EQ(*exitCode, 0) << service.standardError();
  const auto output = service.standardOutput();
  const auto summaryAt = output.rfind("broadcast: ");
  ASSERT_NE(summaryAt, std::string::npos) << output;
  const auto summary = output.substr(summaryAt);

  rtmpfluvio::testing::ReceivedMedia received;
  received.add(recording.messages);
  const auto path = directory_.path() / "recording.flv";
  received.writeFLV(path);
  EXPECT_EQ(broadcast_tests::decodeComplaints(path), "");
  const auto pairs = pairsOf(broadcast_tests::flashTimes(path), broadcast_tests::beepStarts(path));

  std::cout << "[ lip sync ] " << episode.name << ": episode from " << recording.episodeFrom << " s to "
            << recording.episodeTo << " s of media; " << summary;
  int before = 0, after = 0;
  for (const auto& pair : pairs) {
    // The sound starts an AAC frame after the first picture: a beep there has no onset.
    const bool isFirst = pair.flash < 0.1;
    const bool isBefore = !isFirst && pair.flash < recording.episodeFrom;
    const bool isAfter = pair.flash > recording.episodeTo + kSettling;
    std::cout << "  " << (isFirst ? "first  " : isBefore ? "before " : isAfter ? "after  " : "during ") << describe(pair)
              << "\n";
    if (!isBefore && !isAfter) continue;
    (isBefore ? before : after) += 1;
    ASSERT_TRUE(pair.offset) << describe(pair) << ": no media is dropped outside the episode";
    EXPECT_NEAR(*pair.offset, kUndisturbedOffset, kFrame) << describe(pair);
  }
  EXPECT_GE(after, 3) << summary;
  // Flash and beep repeat each second, so a shift by whole seconds pairs each
  // flash with another second's beep; both tracks end when the broadcast
  // does, and such a shift would end one early. The picture's end may be a
  // frame or two early when the service drops its last ticks.
  EXPECT_NEAR(latestTime<rtmpfluvio::RTMPAudioMessage>(recording.messages), latestVideoTime(recording.messages),
              kTrackEnds)
      << "where the sound and the picture end";
  if (episode.from > 0ms) {
    EXPECT_GE(before, 1) << summary;
  }
  // A pause holds back nothing the network has to catch up with.
  const bool dropped = summary.find("dropped 0 video frames, 0 audio packets") == std::string::npos;
  EXPECT_EQ(dropped, episode.length > 0ms && !episode.isPause) << "the episode makes the stream drop media: " << summary;
}

INSTANTIATE_TEST_SUITE_P(Episodes, LipSyncTest,
                         ::testing::Values(Episode{"Undisturbed", 0ms, 0ms, 0, 7},
                                           Episode{"StallAtTheStart", 0ms, 3s, 0, 10},
                                           Episode{"StallInTheMiddle", 3s, 3s, 0, 12},
                                           Episode{"SlowAtTheStart", 0ms, 4s, 8000, 11},
                                           Episode{"SlowInTheMiddle", 3s, 4s, 8000, 13},
                                           Episode{"PauseOfTwoSeconds", 3s, 2s, 0, 9, true},
                                           // Longer than a server may stay silent.
                                           Episode{"PauseOfTwentySeconds", 3s, 20s, 0, 28, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelportalbroadcast
