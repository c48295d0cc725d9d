/*
 * Tests that RTMPMediaPackager turns encoded video frames and audio packets into RTMP messages: an
 * optional sequence header, then a body, each with a chunk type, a chunk stream, a timestamp and a
 * message stream id. Each result is flattened by sentOf into Sent records and compared whole. The
 * tests set the stream id and publishing first, may start each kind's clock with startClock, then
 * package media in time order. They check that each kind is timed as deltas from its last accepted
 * time, that times which do not advance are dropped, that reset starts over, and that
 * takeFrameCount reports accepted frames.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "RTMPFluvio/Sources/RTMP/RTMPMediaPackager.hpp"
#include "RTMPFluvio/Tests/AMF/AMFTestSupport.hpp"
#include "RTMPFluvio/Tests/RTMP/RTMPStreamTestMedia.hpp"

namespace rtmpfluvio {
namespace {

using platform::CMTime;
using testing::Bytes;
using testing::concatenated;

// One message as the connection would be handed it.
struct Sent {
  RTMPChunkType chunkType;
  RTMPChunkStreamId chunkStreamId;
  std::uint32_t timestamp;
  std::uint32_t streamId;
  Bytes payload;

  // Defaulted equality compares all five fields, so any difference in type, stream, time or bytes
  // fails a comparison.
  bool operator==(const Sent&) const = default;
};

// Lets gtest print a mismatched Sent on one line; the payload is shown only by its size.
void PrintTo(const Sent& sent, std::ostream* stream) {
  *stream << "{type " << static_cast<int>(sent.chunkType) << ", csid " << rawValue(sent.chunkStreamId) << ", ts "
          << sent.timestamp << ", msid " << sent.streamId << ", " << sent.payload.size() << " bytes}";
}

// Header first, then body, so the vector keeps the order in which the connection would send them.
std::vector<Sent> sentOf(const RTMPMediaPackage& package) {
  std::vector<Sent> sent;
  for (const auto* media : {&package.sequenceHeader, &package.body}) {
    // A part that is absent adds nothing: no header when the format is unchanged, and nothing at
    // all when the media was dropped.
    if (!*media) continue;
    // The message is a variant; visiting reads the same three accessors from whichever alternative
    // it holds.
    std::visit(
        [&](const auto& message) {
          sent.push_back({(*media)->chunkType, (*media)->chunkStreamId, message.timestamp(), message.streamId(),
                          message.payload()});
        },
        (*media)->message);
  }
  return sent;
}

// Both share the key-frame first byte; the second byte marks a header (0x00) or a coded frame
// (0x01), then three zero bytes of composition offset.
Bytes avcSequenceHeader() { return concatenated({{0x17, 0x00, 0x00, 0x00, 0x00}, testing::kAVCC}); }
Bytes keyFrameBody() { return concatenated({{0x17, 0x01, 0x00, 0x00, 0x00}, testing::kEncodedFrame}); }

// Publishing is what lets headers be sent (see HeadersOnlyWhilePublishing); the stream id appears
// in every message.
RTMPMediaPackager publishingPackager(std::uint32_t streamId = 1) {
  RTMPMediaPackager packager;
  packager.setStreamId(streamId);
  packager.setPublishing(true);
  return packager;
}

TEST(RTMPMediaPackagerTests, VideoStartsWithAFullSequenceHeaderThenDeltas) {
  auto packager = publishingPackager(7);
  const auto first = sentOf(packager.package(testing::encodedFrameAt(1.0)));
  EXPECT_EQ(first, (std::vector<Sent>{{RTMPChunkType::zero, RTMPChunkStreamId::video, 0, 7, avcSequenceHeader()},
                                      {RTMPChunkType::one, RTMPChunkStreamId::video, 0, 7, keyFrameBody()}}));
  // Half a second after the first frame: a delta of 500 ms, with no header since the format is the
  // same.
  EXPECT_EQ(sentOf(packager.package(testing::encodedFrameAt(1.5))),
            (std::vector<Sent>{{RTMPChunkType::one, RTMPChunkStreamId::video, 500, 7, keyFrameBody()}}));
  // Without a decode time the presentation time counts.
  const auto presented = testing::encodedFrame(testing::h264Description(), CMTime::invalid, CMTime::make(1625, 1000));
  // The presentation time 1.625 s stands in for the missing decode time: 1625 − 1500 = 125 ms.
  EXPECT_EQ(sentOf(packager.package(presented)),
            (std::vector<Sent>{{RTMPChunkType::one, RTMPChunkStreamId::video, 125, 7, keyFrameBody()}}));
  EXPECT_EQ(packager.takeFrameCount(), 3);
}

// Timestamps are decode deltas (1000→1125 is 125, 1125→1375 is 250, 1375→1500 is 125); composition
// is presentation minus decode (1750 − 1125 = 625).
TEST(RTMPMediaPackagerTests, ReorderedFramesAreTimedByDecodeAndCarryTheirPresentationOffset) {
  struct Frame {
    int decodeMs, presentMs;
    bool isKeyFrame;
    std::uint32_t timestamp, compositionMs;
  };
  // I P B B: presentation runs ahead of decode and out of order. Times in
  // eighths of a second stay exact in binary.
  const Frame frames[] = {
      {1000, 1250, true, 0, 250},
      {1125, 1750, false, 125, 625},
      {1375, 1500, false, 250, 125},
      {1500, 1625, false, 125, 125},
  };
  auto packager = publishingPackager();
  for (const Frame& frame : frames) {
    const auto sent = sentOf(packager.package(testing::encodedFrame(testing::h264Description(),
                                                                    CMTime::make(frame.decodeMs, 1000),
                                                                    CMTime::make(frame.presentMs, 1000),
                                                                    frame.isKeyFrame)));
    ASSERT_FALSE(sent.empty()) << "frame decoded at " << frame.decodeMs << " was dropped";
    const Sent& body = sent.back();
    EXPECT_EQ(body.timestamp, frame.timestamp) << frame.decodeMs;
    ASSERT_GE(body.payload.size(), 5u);
    EXPECT_EQ(body.payload[0], frame.isKeyFrame ? 0x17 : 0x27);
    EXPECT_EQ(body.payload[1], 0x01) << "a coded frame";
    // The composition offset is the 24-bit big-endian value in payload bytes 2 to 4.
    EXPECT_EQ(std::uint32_t{body.payload[2]} << 16 | body.payload[3] << 8 | body.payload[4], frame.compositionMs)
        << frame.decodeMs;
  }
  EXPECT_EQ(packager.takeFrameCount(), 4);
}

// 2.0 s is accepted; the repeat and the earlier 1.9 s are dropped, and 2.04 s is timed from 2.0 s,
// giving 40 ms. The count is 2, and taking it empties it, so the next take is 0.
TEST(RTMPMediaPackagerTests, TimesThatDoNotAdvanceAreDroppedUncounted) {
  auto packager = publishingPackager();
  ASSERT_EQ(sentOf(packager.package(testing::encodedFrameAt(2.0))).size(), 2u);
  EXPECT_TRUE(sentOf(packager.package(testing::encodedFrameAt(2.0))).empty());
  EXPECT_TRUE(sentOf(packager.package(testing::encodedFrameAt(1.9))).empty());
  // Measured from the last accepted time, not from the dropped ones.
  const auto next = sentOf(packager.package(testing::encodedFrameAt(2.04)));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].timestamp, 40u);
  EXPECT_EQ(packager.takeFrameCount(), 2);
  EXPECT_EQ(packager.takeFrameCount(), 0);

  auto audio = publishingPackager();
  ASSERT_EQ(sentOf(audio.package(testing::aacPacket(48000, 2), *testing::audioTimeAt(3.0))).size(), 2u);
  // Audio follows the same rule: a repeated time yields nothing.
  EXPECT_TRUE(sentOf(audio.package(testing::aacPacket(48000, 2), *testing::audioTimeAt(3.0))).empty());
}

TEST(RTMPMediaPackagerTests, AFormatChangeSendsOneDeltaHeaderAndEqualFormatsNone) {
  auto packager = publishingPackager();
  packager.package(testing::encodedFrameAt(1.0));
  // An equal description made anew is no change.
  EXPECT_EQ(sentOf(packager.package(testing::encodedFrameAt(1.25, testing::h264Description()))).size(), 1u);
  // The new header goes out as chunk type one with delta 0, and its payload begins with the code
  // hvc1; the body is 125 ms after 1.25 s.
  const auto changed = sentOf(packager.package(testing::encodedFrameAt(1.375, testing::hevcDescription())));
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].chunkType, RTMPChunkType::one);
  EXPECT_EQ(changed[0].timestamp, 0u);
  EXPECT_EQ(Bytes(changed[0].payload.begin(), changed[0].payload.begin() + 5), (Bytes{0x90, 'h', 'v', 'c', '1'}));
  EXPECT_EQ(changed[1].chunkType, RTMPChunkType::one);
  EXPECT_EQ(changed[1].timestamp, 125u);

  auto audio = publishingPackager();
  audio.package(testing::aacPacket(48000, 2), *testing::audioTimeAt(1.0));
  EXPECT_EQ(sentOf(audio.package(testing::aacPacket(48000, 2), *testing::audioTimeAt(1.02))).size(), 1u);
  // A different sample rate counts as a format change and produces a new header as well.
  const auto resampled = sentOf(audio.package(testing::aacPacket(44100, 2), *testing::audioTimeAt(1.04)));
  ASSERT_EQ(resampled.size(), 2u);
  EXPECT_EQ(resampled[0], (Sent{RTMPChunkType::one, RTMPChunkStreamId::audio, 0, 1, {0xAF, 0x00, 0x12, 0x10}}));
}

// Each packet's time comes from the host clock passed in, not from its frame count.
TEST(RTMPMediaPackagerTests, AudioCarriesItsHeaderThenFramesTimedByHostClock) {
  auto packager = publishingPackager(3);
  EXPECT_EQ(sentOf(packager.package(testing::aacPacket(48000, 2), *testing::audioTimeAt(10.0))),
            (std::vector<Sent>{{RTMPChunkType::zero, RTMPChunkStreamId::audio, 0, 3, {0xAF, 0x00, 0x11, 0x90}},
                               {RTMPChunkType::one, RTMPChunkStreamId::audio, 0, 3, {0xAF, 0x01, 0x21, 0x21, 0x21, 0x21}}}));
  // 1,024 frames at 48 kHz are 21.33 ms: the fractions are paid out.
  std::vector<std::uint32_t> deltas;
  for (int packet = 1; packet <= 3; ++packet) {
    const auto sent = sentOf(packager.package(testing::aacPacket(48000, 2, 0x22),
                                              *testing::audioTimeAt(10.0 + packet * 1024.0 / 48000.0)));
    ASSERT_EQ(sent.size(), 1u);
    deltas.push_back(sent[0].timestamp);
  }
  // The times are 21.33, 42.67 and 64 ms; the deltas 21, 21 and 22 carry the rounding remainder
  // forward, so they sum to 64.
  EXPECT_EQ(deltas, (std::vector<std::uint32_t>{21, 21, 22}));
}

// Media the stream took and dropped before any of its kind was packaged
// starts its kind's clock all the same: the first body packaged carries the
// time since then, and each kind keeps its own start.
TEST(RTMPMediaPackagerTests, TheFirstMediaTakenStartsTheClockOfItsKindPackagedOrNot) {
  auto packager = publishingPackager(3);
  packager.startClock(*testing::audioTimeAt(10.0));
  packager.startClock(testing::encodedFrameAt(10.2));
  // Ignored for timing: the audio clock already started at 10.0 s, so the audio body is 500 ms,
  // not 400.
  packager.startClock(*testing::audioTimeAt(10.1));
  const auto audio = sentOf(packager.package(testing::aacPacket(48000, 2), *testing::audioTimeAt(10.5)));
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0].timestamp, 0u) << "the sequence header";
  EXPECT_EQ(audio[1].timestamp, 500u);
  const auto video = sentOf(packager.package(testing::encodedFrameAt(10.2)));
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[1].timestamp, 0u) << "the very frame that started the clock";
  // A reset starts both clocks again at their next media.
  packager.reset();
  packager.startClock(*testing::audioTimeAt(20.0));
  EXPECT_EQ(sentOf(packager.package(testing::aacPacket(48000, 2), *testing::audioTimeAt(20.25)))[1].timestamp, 250u);
  EXPECT_EQ(sentOf(packager.package(testing::encodedFrameAt(30.0)))[1].timestamp, 0u);
}

TEST(RTMPMediaPackagerTests, HeadersOnlyWhilePublishingAndAgainAfterAReset) {
  RTMPMediaPackager idle;
  const auto bodies = sentOf(idle.package(testing::encodedFrameAt(1.0)));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].payload, keyFrameBody());

  auto packager = publishingPackager();
  packager.package(testing::encodedFrameAt(50.0));
  packager.package(testing::aacPacket(48000, 2), *testing::audioTimeAt(50.0));
  packager.reset();
  // A second publication starts over: full headers and delta 0, even at an earlier time.
  const auto video = sentOf(packager.package(testing::encodedFrameAt(5.0)));
  ASSERT_EQ(video.size(), 2u);
  EXPECT_EQ(video[0].chunkType, RTMPChunkType::zero);
  EXPECT_EQ(video[1].timestamp, 0u);
  const auto audio = sentOf(packager.package(testing::aacPacket(48000, 2), *testing::audioTimeAt(5.0)));
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[0].chunkType, RTMPChunkType::zero);
  EXPECT_EQ(audio[1].timestamp, 0u);
}

TEST(RTMPMediaPackagerTests, FrameCountSaturates) {
  RTMPMediaPackager packager;
  // 65,537 frames at 1 ms steps all advance, so every one is accepted even while not publishing;
  // the count stops at 65,535.
  for (int frame = 0; frame < 65537; ++frame) packager.package(testing::encodedFrameAt(1.0 + frame / 1000.0));
  EXPECT_EQ(packager.takeFrameCount(), 65535);
}

}  // namespace
}  // namespace rtmpfluvio
