#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Platform/Concurrency/BlockOn.hpp"
#include "Platform/Network/Tests/ConnectionTestSupport.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPConnection.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPStream.hpp"
#include "RTMPFluvio/Tests/RTMP/ClientSendQueue.hpp"
#include "RTMPFluvio/Tests/RTMP/ScriptedPublish.hpp"
#include "RTMPFluvio/Tests/RTMP/ScriptedRTMPServer.hpp"

namespace rtmpfluvio {
namespace {

using platform::blockOn;
using platform::testing::notSentLowWaterOf;

// A publication sizes what the system holds unsent from its video and audio
// rates together (a fifth of a second of them), so a slow path delays its
// viewers by little more than the stream's own queue.
TEST(RTMPOutgoingRateTests, APublicationSizesTheSystemsShareFromItsBitRate) {
  const struct {
    std::int64_t videoBitRate;
    std::int64_t audioBitRate;
    int notSentLowWater;
  } cases[] = {{300'000, 64'000, 9'100}, {1'000'000, 128'000, 28'200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.videoBitRate);
    testing::ScriptedRTMPServer server;
    const auto connection = RTMPConnection::make();
    const auto stream = RTMPStream::make(connection);
    blockOn(stream->setVideoSettings(fluvio::VideoCodecSettings({640, 360}, c.videoBitRate)));
    blockOn(stream->setAudioSettings(fluvio::AudioCodecSettings(c.audioBitRate)));
    testing::publishTo(server, *connection, *stream);
    const int socket = testing::clientSocketTo(server.port());
    ASSERT_GE(socket, 0);
    // It reaches the socket through the connection's and the socket's turns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (notSentLowWaterOf(socket) != c.notSentLowWater && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(notSentLowWaterOf(socket), c.notSentLowWater);
    blockOn(connection->close());
  }
}

}  // namespace
}  // namespace rtmpfluvio
