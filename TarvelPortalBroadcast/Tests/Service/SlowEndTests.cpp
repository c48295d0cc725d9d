// The broadcast service publishes the synthetic picture and tone through the
// real extension to a loopback server that reads at half the stream's rate
// or less, so a backlog waits when the user finishes the broadcast. A server
// that reads on gets what the stream holds, and the broadcast succeeds; one
// that stops reading then leaves frames not delivered, and the broadcast
// fails once the server has been silent for the time-out.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "Platform/ReplayKit/Tests/Support/RecordedEvents.hpp"
#include "Platform/ReplayKit/Tests/Support/ServiceProcess.hpp"
#include "TarvelPortalBroadcast/Tests/Service/ServiceTest.hpp"
#include "tests/peers/support/Process.hpp"

namespace tarvelportalbroadcast {
namespace {

using namespace std::chrono_literals;
using replaykit_tests::summaryCount;
using rtmpfluvio::RTMPReceivedMessage;

constexpr auto kBeforeTheFinish = 6s;
// How long a server may acknowledge nothing before the broadcast gives it up.
constexpr auto kStallTimeOut = 15s;

// The server reads a share of the stream's rate until the finish, then
// goes on or stops reading.
struct Ending {
  const char* name;
  double share;
  bool serverReadsOn;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

using SlowEndTest = ServiceTest<Ending>;

TEST_P(SlowEndTest, TheEndSendsWhatTheServerTakesAndFailsOnlyWhenItStops) {
  const Ending ending = GetParam();
  auto& server = server_;
  replaykit_tests::ServiceProcess service({BROADCAST_SERVICE_PATH, "--video", "synthetic", "--audio", "synthetic",
                                           "--no-microphone", TARVEL_BROADCAST_EXTENSION_PATH},
                                          {}, directory_.path());
  std::chrono::steady_clock::time_point finishedAt;
  auto served = std::async(std::launch::async, [&] {
    server.accept();
    server.answerUntilPublishing();
    const double rate = kStreamRate * ending.share;
    auto messages = server.messagesReadSlowly(rate, kBeforeTheFinish, [] {});
    finishedAt = std::chrono::steady_clock::now();
    service.signal(SIGINT);
    if (ending.serverReadsOn) {
      const auto rest = server.messagesReadSlowly(rate, 60s, [] {});
      messages.insert(messages.end(), rest.begin(), rest.end());
    }
    return messages;
  });
  const auto exitCode = service.wait(90s);
  const auto exitedAt = std::chrono::steady_clock::now();
  const auto messages = served.get();
  const auto endedAfter = exitedAt - finishedAt;
  ASSERT_TRUE(exitCode) << service.standardError();
  const auto output = service.standardOutput();
  const auto summary = output.substr(output.rfind("broadcast: "));
  std::cout << "[ slow end ] " << ending.name << ": exit " << *exitCode << " "
            << std::chrono::duration<double>(endedAfter).count() << " s after the finish; " << summary;

  const auto sent = summaryCount(summary, " frames and");
  const auto dropped = summaryCount(summary, " video frames,");
  const auto notDelivered = summaryCount(summary, " frames not delivered");
  EXPECT_TRUE(replaykit_tests::countsEveryFrameOnce(summary)) << summary;
  int framesRead = 0;
  for (const auto& message : messages) {
    const auto* video = std::get_if<rtmpfluvio::RTMPVideoMessage>(&message);
    if (video && video->payload().size() > 1 && video->payload()[1] == 0x01) ++framesRead;
  }
  // A server that stops reading keeps what its system took meanwhile.
  EXPECT_GE(framesRead + server.videoFramesHeld(), static_cast<int>(sent)) << "what the server acknowledged it has";
  if (ending.serverReadsOn) {
    EXPECT_EQ(*exitCode, 0) << service.standardError();
    EXPECT_EQ(notDelivered, 0u) << summary;
    EXPECT_GT(dropped, 0u) << "the stream was twice as fast as the server: " << summary;
  } else {
    EXPECT_EQ(*exitCode, 1);
    EXPECT_GT(notDelivered, 0u) << summary;
    EXPECT_NE(service.standardError().find("were not delivered"), std::string::npos) << service.standardError();
    // The server may have acknowledged its last bytes a check before it stopped.
    EXPECT_GE(endedAfter, kStallTimeOut - 1s) << "a server that may only be slow had its time";
    EXPECT_LT(endedAfter, kStallTimeOut + 5s);
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, SlowEndTest,
                         // A quarter leaves more than a few seconds' backlog at the end.
                         ::testing::Values(Ending{"TheServerReadsOnAtHalfTheRate", 0.5, true},
                                           Ending{"TheServerReadsOnAtAQuarterOfTheRate", 0.25, true},
                                           Ending{"TheServerStopsReading", 0.5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelportalbroadcast
