#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "Fluvio/Tests/Stream/StreamTestMedia.hpp"
#include "Platform/Concurrency/BlockOn.hpp"
#include "Platform/Concurrency/Tests/Support/Eventually.hpp"
#include "Platform/Concurrency/Tests/Support/NextWithin.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPConnection.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPStream.hpp"
#include "RTMPFluvio/Tests/RTMP/RTMPStreamTestMedia.hpp"
#include "RTMPFluvio/Tests/RTMP/ScriptedPublish.hpp"
#include "RTMPFluvio/Tests/RTMP/ScriptedRTMPServer.hpp"

namespace rtmpfluvio {
namespace {

using namespace std::chrono_literals;
using platform::blockOn;
using ::testing::HasSubstr;
using testing::ScriptedRTMPServer;

// A stream's rate as frame sizes at 30 fps, a key frame each second.
struct Rate {
  const char* name;
  std::size_t keyFrameBytes;
  std::size_t frameBytes;
};

class RTMPBacklogTests : public ::testing::TestWithParam<Rate> {};

platform::CMSampleBuffer frame(int index, const Rate& rate) {
  const bool key = index % 30 == 0;
  auto made = testing::encodedFrameOfSize(1.0 + index / 30.0, key ? rate.keyFrameBytes : rate.frameBytes);
  if (!key) fluvio::setNotSync(made, true);
  return made;
}

// It also bounds the connect, which the scripted server on a loaded machine answers slowly.
constexpr auto kTimeout = 2s;

// A publication to a server whose window is small and which reads nothing
// once it answered the publish.
struct StalledPublication {
  explicit StalledPublication(std::optional<fluvio::VideoCodecSettings> video = std::nullopt) {
    server.limitReceiveBuffer(16 * 1024);
    RTMPConnection::Configuration configuration;
    configuration.timeout = kTimeout;
    connection = RTMPConnection::make(configuration);
    stream = RTMPStream::make(connection);
    if (video) blockOn(stream->setVideoSettings(*video));
    testing::publishTo(server, *connection, *stream);
    statuses.emplace(blockOn(connection->status()));
  }

  ScriptedRTMPServer server;
  std::shared_ptr<RTMPConnection> connection;
  std::shared_ptr<RTMPStream> stream;
  std::optional<platform::AsyncStream<RTMPStatus>> statuses;
};

// The server takes the publication, then stops reading, its window small:
// the link ends within the time-out after what the system could take was
// taken (not before), saying why, at a low rate as at a broadcast's. The
// stream's close after the failed link ends at once, every frame made is
// counted once, and "sent" is what the server got: what it had acknowledged
// sits whole in its receive buffer, which it reads after the cut.
TEST_P(RTMPBacklogTests, AServerThatStopsReadingIsNoticedWithinTheTimeOut) {
  const Rate rate = GetParam();
  StalledPublication publication;
  auto& [server, connection, stream, statuses] = publication;

  // The sleep sets the producer's pace, 30 frames a second; it waits for no event.
  const auto start = std::chrono::steady_clock::now();
  int index = 0;
  for (; blockOn(connection->connected()) && index < 30 * 10; ++index) {
    blockOn(stream->append(frame(index, rate)));
    std::this_thread::sleep_until(start + index * 33ms);
  }
  const auto noticed = std::chrono::steady_clock::now() - start;
  const auto status = blockOn(statuses->next());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), "NetConnection.Connect.Closed");
  EXPECT_THAT(status->description(), HasSubstr("the server stopped reading"));
  EXPECT_GE(noticed, kTimeout);
  EXPECT_LT(noticed, 4 * kTimeout);

  // The link's socket told every message it held acknowledged or lost: the
  // close waits for nothing, well within the two seconds it would give a
  // send queue on a standing link.
  EXPECT_TRUE(platform::testing::eventually(
      [&] { return blockOn(stream->readyState()) == fluvio::StreamReadyState::idle; }));
  const auto closed = std::chrono::steady_clock::now() - start - noticed;
  EXPECT_LT(closed, 1s);
  const auto info = blockOn(stream->info());
  EXPECT_GT(info.videoFramesNotDelivered(), 0);
  EXPECT_EQ(info.videoFramesSent + info.videoFramesNotDelivered() + info.videoFramesDroppedForBacklog, index)
      << "every frame made is counted once";
  // The server read nothing since the publication began: what it holds is
  // what it acknowledged. Its window was shut well before the cut, so no
  // acknowledgement was on its way when the socket last looked and nothing
  // came in since: exactly the frames whole in its buffer count, no slack.
  EXPECT_EQ(server.videoFramesHeld(), info.videoFramesSent);
  std::cout << "[ backlog ] " << rate.name << ": noticed after " << std::chrono::duration<double>(noticed).count()
            << " s with a 2 s time-out, closed after " << std::chrono::duration<double>(closed).count() << " s; "
            << index << " frames made, " << info.videoFramesHandedOver << " handed over, " << info.videoFramesSent
            << " acknowledged, " << info.videoFramesDroppedForBacklog << " dropped, " << info.videoFramesAbandoned
            << " abandoned, " << info.videoFramesNotDelivered() << " not delivered\n";
}

// Raw frames through the stream's encoder, all made at once, to a server
// that stops reading: after the failed link's close every frame is counted
// once, among those dropped on the way to the encoder or after it, those
// sent and those not delivered; "sent" is what the server holds.
TEST(RTMPBacklogEncoderTests, RawFramesThroughTheEncoderAreEachCountedOnce) {
  StalledPublication publication(fluvio::VideoCodecSettings({320, 240}, 5'000'000));
  auto& [server, connection, stream, statuses] = publication;
  constexpr int kFrames = 600;
  for (int frame = 0; frame < kFrames; ++frame) {
    blockOn(stream->append(
        fluvio::testing::rawVideoFrame(frame, platform::CMTime::make(frame + 1, 30), 320, 240)));
  }
  const auto status = platform::testing::nextWithin(*statuses);
  ASSERT_TRUE(status) << "the link stood";
  EXPECT_TRUE(platform::testing::eventually(
      [&] { return blockOn(stream->readyState()) == fluvio::StreamReadyState::idle; }));
  const auto info = blockOn(stream->info());
  const auto drops = blockOn(stream->outgoingDrops());
  const auto dropped =
      static_cast<std::int64_t>(drops.videoInput + drops.videoOutput) + info.videoFramesDroppedForBacklog;
  EXPECT_GT(info.videoFramesSent, 0);
  EXPECT_EQ(info.videoFramesSent + info.videoFramesNotDelivered() + dropped, kFrames);
  EXPECT_EQ(server.videoFramesHeld(), info.videoFramesSent);
  std::cout << "[ backlog ] raw: " << kFrames << " frames made, " << dropped << " dropped, " << info.videoFramesSent
            << " acknowledged, " << info.videoFramesNotDelivered() << " not delivered\n";
}

INSTANTIATE_TEST_SUITE_P(Rates, RTMPBacklogTests,
                         ::testing::Values(Rate{"340kbit", 6 * 1024, 1200}, Rate{"2200kbit", 60 * 1024, 7 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// A key frame larger than what the system takes holds the link before any
// audio was sent, and the stream's queue drops the oldest of the audio behind
// it, the first included. Once the server reads, the audio it gets keeps its
// place beside the video: each audio message carries its time since the
// first audio taken (the frame's time), not since the first one sent.
TEST(RTMPBacklogTimeLineTests, AudioDroppedBeforeAnyWasSentKeepsItsPlaceBesideTheVideo) {
  ScriptedRTMPServer server;
  server.limitReceiveBuffer(4 * 1024);
  const auto connection = RTMPConnection::make();
  const auto stream = RTMPStream::make(connection);
  testing::publishTo(server, *connection, *stream);
  constexpr double kStart = 10.0;
  constexpr double kPacketMs = 1024.0 / 48;
  constexpr int kPackets = 94;  // two seconds
  blockOn(stream->append(testing::encodedFrameOfSize(kStart, 8 * 1024 * 1024)));
  for (int packet = 0; packet < kPackets; ++packet) {
    blockOn(stream->append(testing::aacPacket(48000, 2), testing::audioTimeAt(kStart + packet * kPacketMs / 1000)));
  }
  const auto dropped = blockOn(stream->info()).audioBuffersDroppedForBacklog;
  ASSERT_GT(dropped, 0) << "the queue holds a second of audio";

  std::optional<std::uint32_t> frameTime;
  std::vector<std::uint32_t> audioTimes;
  while (audioTimes.size() < static_cast<std::size_t>(kPackets - dropped)) {
    const auto message = server.nextMessage();
    if (const auto* video = std::get_if<RTMPVideoMessage>(&message); video && video->payload()[1] == 0x01) {
      frameTime = video->timestamp();
    }
    if (const auto* audio = std::get_if<RTMPAudioMessage>(&message); audio && audio->payload()[1] == 0x01) {
      audioTimes.push_back(audio->timestamp());
    }
  }
  EXPECT_EQ(frameTime, 0u);
  EXPECT_NEAR(audioTimes.front(), dropped * kPacketMs, 1);
  EXPECT_NEAR(audioTimes.back(), (kPackets - 1) * kPacketMs, 1);
}

}  // namespace
}  // namespace rtmpfluvio
