#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "Platform/ReplayKit/Tests/Support/RecordedEvents.hpp"
#include "RTMPFluvio/Tests/RTMP/ScriptedRTMPServer.hpp"
#include "TarvelPortalBroadcast/SharedSettings/BroadcastConfig.hpp"
#include "tests/broadcast/support/BroadcastRun.hpp"
#include "tests/broadcast/support/DelayedPath.hpp"
#include "tests/broadcast/support/RecordedChecks.hpp"
#include "tests/broadcast/support/RecordingProbe.hpp"
#include "tests/peers/support/NginxRTMPServer.hpp"

namespace broadcast_tests {
namespace {

using namespace std::chrono_literals;
using tarvelportalbroadcast::saveBroadcastConfig;

// Each way, so that a round trip takes at least kRoundTrip, as to a distant
// ingest or over a mobile network.
constexpr auto kOneWay = 130ms;
constexpr auto kRoundTrip = 250ms;
// The extension's connection time-out: a server that acknowledges nothing
// for this long is given up.
constexpr auto kTimeOut = 15s;

double seconds(std::chrono::steady_clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// The figure of "acknowledged nothing for <figure> s" in `text`; -1 without one.
double silentSeconds(const std::string& text) {
  const std::string phrase = "acknowledged nothing for ";
  const auto at = text.find(phrase);
  return at == std::string::npos ? -1 : std::stod(text.substr(at + phrase.size()));
}

class LongRoundTripBroadcast : public ::testing::Test {
 protected:
  void SetUp() override {
    try {
      path_.emplace(kOneWay);
    } catch (const std::exception& error) {
      FAIL() << "the round-trip tests build their own path and could not: " << error.what();
    }
    const auto roundTrip = path_->connectTime();
    std::cout << "[ path ] round trip " << seconds(roundTrip) * 1000 << " ms\n";
    ASSERT_GE(roundTrip, kRoundTrip) << "the path must hold packets as a distant server's does";
  }

  // Runs the broadcast service in the near namespace for `duration`
  // seconds, with a connection stored for `url`.
  std::unique_ptr<replaykit_tests::ServiceProcess> broadcast(const std::string& url, const std::string& key,
                                                             const std::string& duration) {
    saveBroadcastConfig(url, key);
    return path_->nearEnd().run([&] { return run_.start({"--seconds", duration}); });
  }

  BroadcastRun run_;
  std::optional<DelayedPath> path_;
};

TEST_F(LongRoundTripBroadcast, TenSecondsArriveWholeAtARecordingIngest) {
  const auto ingest = path_->farEnd().run(
      [] { return std::make_unique<peers::NginxRTMPServer>(peers::NginxRTMPServer::Options{.record = true}); });
  const std::string key = "distant-ingest-key";
  auto service = broadcast("rtmp://127.0.0.1:" + std::to_string(ingest->port()) + "/live", key, "10");
  ASSERT_EQ(service->wait(40s), 0) << service->standardError();
  const auto summary = service->standardOutput();
  std::cout << summary;
  EXPECT_EQ(replaykit_tests::summaryCount(summary, " frames not delivered"), 0u) << summary;

  // The service may leave once the ingest's system has acknowledged the
  // end; the ingest has recorded it all once it logs the publisher gone.
  ASSERT_TRUE(replaykit_tests::eventually([&] { return ingest->errorLog().find(" disconnect,") != std::string::npos; }))
      << ingest->errorLog();
  const auto recording = ingest->recordPath() / (key + ".flv");
  ASSERT_TRUE(std::filesystem::exists(recording)) << service->standardError();
  expectBroadcastFormat(recording, summary, 300);
  // Nothing sent was lost and nothing was left unsent, so the recording runs
  // from the start of the publication to the end; the sound, which the
  // service never drops, says how long that was. The start takes a few round
  // trips (what comes before is not sent), and a busy machine's start-up
  // a few seconds more.
  double soundEnd = 0, picturesEnd = 0;
  for (const auto& packet : recordedPackets(recording)) {
    auto& end = packet.isVideo ? picturesEnd : soundEnd;
    end = std::max(end, packet.pts + packet.duration);
  }
  std::cout << "[ path ] recorded " << picturesEnd << " s of video, " << soundEnd << " s of sound\n";
  EXPECT_GE(soundEnd, 5.0);
  EXPECT_LE(soundEnd, 10.05);
}

TEST_F(LongRoundTripBroadcast, AServerThatStopsReadingIsGivenUpSoonAfterTheTimeOut) {
  auto server = path_->farEnd().run([] {
    auto server = std::make_unique<rtmpfluvio::testing::ScriptedRTMPServer>();
    // Filled within half a second of media once the server stops reading,
    // yet wide enough for the stream over the round trip until then.
    server->limitReceiveBuffer(16 * 1024);
    return server;
  });
  auto service = broadcast(server->url(), "stalled-ingest-key", "60");
  try {
    server->accept();
    server->answerUntilPublishing();
    server->readVideoFrames(30);
  } catch (const std::exception& lost) {
    service->wait(5s);
    FAIL() << "the service left before publishing (" << lost.what() << "): " << service->standardError();
  }
  const auto stopped = std::chrono::steady_clock::now();
  const auto exitCode = service->wait(kTimeOut + 10s);
  const auto noticed = std::chrono::steady_clock::now() - stopped;
  ASSERT_EQ(exitCode, 1) << service->standardError();
  const auto error = service->standardError();
  const double silent = silentSeconds(error);
  std::cout << "[ stall ] given up " << seconds(noticed) << " s after the server stopped reading, with nothing acknowledged for "
            << silent << " s\n";
  EXPECT_NE(error.find("the server stopped reading"), std::string::npos) << error;
  // Its system acknowledges what fills its buffer after the reads stop, so
  // never before the time-out; then the service needs a moment to end.
  EXPECT_GE(noticed, kTimeOut) << error;
  EXPECT_LE(noticed, kTimeOut + 5s) << error;
  // The silence is judged from the last acknowledgement, checked ten times a second.
  EXPECT_GE(silent, seconds(kTimeOut)) << error;
  EXPECT_LE(silent, seconds(kTimeOut + 1s)) << error;
}

// A server at the far end that reads about half of what the synthetic
// publication makes (some 40 kB a second): the stream's queue drops on the
// way, and at the end it sends what it holds over the round trip while the
// server reads on. Every frame made is acknowledged or counted as dropped,
// and the broadcast succeeds.
TEST_F(LongRoundTripBroadcast, AServerAtHalfTheStreamsRateGetsTheEndAndTheBroadcastSucceeds) {
  auto server = path_->farEnd().run([] {
    auto server = std::make_unique<rtmpfluvio::testing::ScriptedRTMPServer>();
    server->limitReceiveBuffer(16 * 1024);
    return server;
  });
  auto service = broadcast(server->url(), "slow-ingest-key", "8");
  server->accept();
  server->answerUntilPublishing();
  // Until the client goes.
  server->messagesReadSlowly(20'000, 60s, [] {});
  ASSERT_EQ(service->wait(30s), 0) << service->standardError();
  const auto output = service->standardOutput();
  const auto summary = output.substr(output.rfind("broadcast: "));
  std::cout << "[ slow end ] " << summary;
  EXPECT_EQ(replaykit_tests::summaryCount(summary, " frames not delivered"), 0u);
  EXPECT_GT(replaykit_tests::summaryCount(summary, " video frames,"), 0u) << "the server read slower than the stream";
  EXPECT_TRUE(replaykit_tests::countsEveryFrameOnce(summary));
}

}  // namespace
}  // namespace broadcast_tests
