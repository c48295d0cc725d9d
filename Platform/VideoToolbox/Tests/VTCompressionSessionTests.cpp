// Real encodes at the broadcast's settings, read back by our own decoder.

#include <gtest/gtest.h>

#include "Platform/CoreMedia/FourCharCode.hpp"
#include "Platform/VideoToolbox/Tests/support/SessionHarness.hpp"
#include "Platform/VideoToolbox/Tests/support/TestPattern.hpp"

namespace platform {
namespace {

using videotest::DecodedPictures;
using videotest::EncodedSamples;

// The broadcast picture is 1280×720 at an average 2.2 Mbit/s; the rate-control tests measure
// against broadcastBitRate with a 15 % tolerance.
constexpr int broadcastWidth = 1280;
constexpr int broadcastHeight = 720;
constexpr std::int64_t broadcastBitRate = 2'200'000;

// Builds the broadcast settings: real-time Baseline 3.1 H.264 with no frame reordering, key frames
// at most 2 seconds apart, Trim scaling, and a hard cap of 1.5 times the average rate in bytes per
// 1.0-second window. For the default 2,200,000 bit/s that cap is 2,200,000 × 0.125 × 1.5 = 412,500
// bytes per second.
VTPropertyDictionary broadcastProperties(std::int64_t bitRate = broadcastBitRate) {
  return {
      {std::string(kVTCompressionPropertyKey_RealTime), true},
      {std::string(kVTCompressionPropertyKey_ProfileLevel), std::string(kVTProfileLevel_H264_Baseline_3_1)},
      {std::string(kVTCompressionPropertyKey_AverageBitRate), bitRate},
      {std::string(kVTCompressionPropertyKey_MaxKeyFrameIntervalDuration), 2},
      {std::string(kVTCompressionPropertyKey_AllowFrameReordering), false},
      {std::string(kVTCompressionPropertyKey_PixelTransferProperties),
       VTPropertyDictionary{{std::string(kVTPixelTransferPropertyKey_ScalingMode), std::string(kVTScalingMode_Trim)}}},
      {std::string(kVTCompressionPropertyKey_DataRateLimits), VTPropertyValue::List{bitRate * 0.125 * 1.5, 1.0}},
  };
}

// Creates, configures and prepares a session, recording any failing step as a non-fatal
// expectation; it returns null only when creation itself fails, so callers follow it with
// ASSERT_TRUE(session).
std::shared_ptr<VTCompressionSession> makeSession(int width, int height, const VTPropertyDictionary& properties,
                                                  CMVideoCodecType codecType = kCMVideoCodecType_H264) {
  const auto made = VTCompressionSession::make(width, height, codecType, nullptr, std::nullopt);
  // EXPECT rather than ASSERT: gtest's ASSERT macros return from the enclosing function, which
  // only works in a function returning void.
  EXPECT_TRUE(made) << made.status;
  if (!made) return nullptr;
  EXPECT_EQ(made.value->setProperties(properties), noErr);
  EXPECT_EQ(made.value->prepareToEncodeFrames(), noErr);
  return made.value;
}

using PictureMaker = std::shared_ptr<CVPixelBuffer> (*)(int, int, int);

// Submits frames first through first + count - 1, each stamped frameTime(frame) with one frame
// period of duration. All of them go to the one EncodedSamples handler, so samples from several
// calls build up in order.
void encodeFrames(VTCompressionSession& session, EncodedSamples& encoded, int first, int count, PictureMaker makePicture,
                  int width = broadcastWidth, int height = broadcastHeight) {
  for (int frame = first; frame < first + count; ++frame) {
    // A failure returns from this helper only; the test goes on, and its later sample-count checks
    // fail instead.
    ASSERT_EQ(session.encodeFrame(makePicture(width, height, frame), videotest::frameTime(frame),
                                  videotest::framePeriod(), encoded.handler()),
              noErr);
  }
}

// Bits per second over samples [begin, end), counting each sample as one frame period: 10 ×
// framesPerSecond samples totalling 2,750,000 bytes give 22,000,000 bits / 10 s = 2.2 Mbit/s.
double bitRateOf(const EncodedSamples& encoded, std::size_t begin, std::size_t end) {
  const double seconds = static_cast<double>(end - begin) / videotest::framesPerSecond;
  return videotest::totalBytes(encoded.samples, begin, end) * 8.0 / seconds;
}

// A sample counts as a sync (key) frame when it has no attachments or its first attachment
// dictionary lacks the not-sync key, as CoreMedia marks sync samples.
bool isKeyFrame(const CMSampleBuffer& sample) {
  return sample.sampleAttachments().empty() || !sample.sampleAttachments()[0].contains(CMSampleAttachmentKey::notSync);
}

// The sample holds nothing but 4-byte length-prefixed units, none of them a parameter set.
bool isLengthPrefixedWithoutParameterSets(const CMSampleBuffer& sample) {
  const auto data = sample.dataBuffer()->data();
  std::size_t offset = 0;
  // Walks the units one by one: each 4-byte big-endian length is followed by that many bytes. For
  // example, 00 00 00 05 and five payload bytes move offset from 0 to 9.
  while (offset + 4 <= data.size()) {
    const std::size_t length = std::size_t{data[offset]} << 24 | std::size_t{data[offset + 1]} << 16 |
                               std::size_t{data[offset + 2]} << 8 | data[offset + 3];
    // A zero length, or a unit running past the end, makes the buffer malformed.
    if (length == 0 || offset + 4 + length > data.size()) return false;
    // The low five bits of a unit's first byte are its H.264 NAL type; 7 and 8 are the sequence
    // and picture parameter sets, which belong in the format description rather than in a sample.
    const int type = data[offset + 4] & 0x1F;
    if (type == 7 || type == 8) return false;
    offset += 4 + length;
  }
  // One to three trailing bytes stop the loop short of the end and fail here; an empty buffer
  // passes.
  return offset == data.size();
}

// Parameterised on the function that draws the source picture, so the same round trip runs from
// BGRA and from NV12 input.
class BroadcastRoundTrip : public testing::TestWithParam<PictureMaker> {};

TEST_P(BroadcastRoundTrip, DecodesEveryFrameBackInOrderAboveThirtyFiveDecibels) {
  constexpr int frameCount = 45;
  const auto session = makeSession(broadcastWidth, broadcastHeight, broadcastProperties());
  ASSERT_TRUE(session);
  EncodedSamples encoded;
  encodeFrames(*session, encoded, 0, frameCount, GetParam());
  ASSERT_EQ(session->completeFrames(), noErr);

  // Each submitted frame must yield exactly one sample, with none dropped or split.
  ASSERT_EQ(encoded.samples.size(), std::size_t{frameCount});
  EXPECT_TRUE(encoded.failures.empty());
  const auto& format = *encoded.samples.front()->formatDescription();
  EXPECT_EQ(format.mediaSubType(), kCMVideoCodecType_H264);
  // An H.264 description carries two parameter sets (SPS and PPS) and 4-byte NAL length prefixes,
  // which is the layout isLengthPrefixedWithoutParameterSets walks.
  EXPECT_EQ(format.parameterSets().size(), 2u);
  EXPECT_EQ(format.nalUnitHeaderLength(), 4);
  EXPECT_EQ(format.dimensions(), (CMVideoDimensions{broadcastWidth, broadcastHeight}));
  for (int frame = 0; frame < frameCount; ++frame) {
    const auto& sample = *encoded.samples[frame];
    EXPECT_EQ(sample.presentationTimeStamp(), videotest::frameTime(frame));
    // Without frame reordering, decode order equals presentation order, so both stamps are the
    // frame's own time.
    EXPECT_EQ(sample.decodeTimeStamp(), videotest::frameTime(frame));
    EXPECT_EQ(sample.duration(), videotest::framePeriod());
    // Only frame 0 of these 45 may be a sync sample.
    EXPECT_EQ(isKeyFrame(sample), frame == 0) << frame;
    EXPECT_TRUE(isLengthPrefixedWithoutParameterSets(sample)) << frame;
  }

  DecodedPictures decoded;
  videotest::decodeAll(encoded.samples, decoded);
  ASSERT_EQ(decoded.pictures.size(), std::size_t{frameCount});
  for (int frame = 0; frame < frameCount; ++frame) {
    EXPECT_EQ(decoded.times[frame], videotest::frameTime(frame));
    auto& picture = *decoded.pictures[frame];
    EXPECT_EQ(picture.pixelFormatType(), kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    // Quality is measured on luma only, as the peak signal-to-noise ratio in decibels between the
    // decoded Y plane and the pattern's Y plane for the same frame index.
    const double quality = videotest::psnr(videotest::patternLumaPlane(broadcastWidth, broadcastHeight, frame),
                                           videotest::lumaOf(picture));
    EXPECT_GT(quality, 35.0) << "frame " << frame;
  }
}

// Test names take the suffix BGRA or NV12 from the parameter's index, so this naming must follow
// the order of the Values list.
INSTANTIATE_TEST_SUITE_P(PixelFormats, BroadcastRoundTrip, testing::Values(&videotest::makeBGRA, &videotest::makeNV12),
                         [](const auto& info) { return info.index == 0 ? std::string("BGRA") : std::string("NV12"); });

TEST(VTCompressionSessionRateControl, TenSecondsHoldTheBitRateWithKeyFramesAtMostTwoSecondsApart) {
  // Ten seconds' worth of frames spans several key-frame intervals and gives a stable average
  // rate.
  constexpr int frameCount = 10 * videotest::framesPerSecond;
  const auto session = makeSession(broadcastWidth, broadcastHeight, broadcastProperties());
  ASSERT_TRUE(session);
  EncodedSamples encoded;
  encodeFrames(*session, encoded, 0, frameCount, &videotest::makeNV12);
  ASSERT_EQ(session->completeFrames(), noErr);
  ASSERT_EQ(encoded.samples.size(), std::size_t{frameCount});

  const double bitRate = bitRateOf(encoded, 0, frameCount);
  // The whole run's average must land within 15 % of 2.2 Mbit/s, that is between 1.87 and 2.53
  // Mbit/s.
  EXPECT_NEAR(bitRate, broadcastBitRate, broadcastBitRate * 0.15);

  std::vector<double> keyFrameTimes;
  for (const auto& sample : encoded.samples) {
    if (isKeyFrame(*sample)) keyFrameTimes.push_back(sample->presentationTimeStamp().seconds());
  }
  // Key frames no more than 2 s apart across 10 s need at least five: at 0, 2, 4, 6 and 8 s.
  ASSERT_GE(keyFrameTimes.size(), 5u);
  EXPECT_EQ(keyFrameTimes.front(), 0.0);
  for (std::size_t index = 1; index < keyFrameTimes.size(); ++index) {
    // The 1e-9 slack absorbs floating-point error in converting timestamps to seconds.
    EXPECT_LE(keyFrameTimes[index] - keyFrameTimes[index - 1], 2.0 + 1e-9) << "at " << keyFrameTimes[index];
  }
  // The last key frame must fall within the final 2 s, so the gap to the end of the run also keeps
  // the bound.
  EXPECT_GE(10.0 - keyFrameTimes.back(), 0.0);
  EXPECT_LE(10.0 - keyFrameTimes.back(), 2.0 + 1e-9);
}

TEST(VTCompressionSessionRateControl, ALiveBitRateChangeHalvesTheOutputRate) {
  // The rate changes fifteen frames past the three-second mark. The output is measured again only
  // from one second after that, so the encoder has time to settle.
  constexpr int changeAt = 3 * videotest::framesPerSecond + 15;
  constexpr int settled = changeAt + videotest::framesPerSecond;
  constexpr int frameCount = 10 * videotest::framesPerSecond;
  const auto session = makeSession(broadcastWidth, broadcastHeight, broadcastProperties());
  ASSERT_TRUE(session);
  EncodedSamples encoded;
  encodeFrames(*session, encoded, 0, changeAt, &videotest::makeNV12);
  const std::int64_t halved = broadcastBitRate / 2;
  // The average and the hard cap are lowered together, with the cap again 1.5 times the new
  // average in bytes per second.
  ASSERT_EQ(session->setProperty(kVTCompressionPropertyKey_AverageBitRate, halved), noErr);
  ASSERT_EQ(session->setProperty(kVTCompressionPropertyKey_DataRateLimits, VTPropertyValue::List{halved * 0.125 * 1.5, 1.0}),
            noErr);
  encodeFrames(*session, encoded, changeAt, frameCount - changeAt, &videotest::makeNV12);
  ASSERT_EQ(session->completeFrames(), noErr);
  ASSERT_EQ(encoded.samples.size(), std::size_t{frameCount});

  // The encoder restarted with the new rate on the very next frame.
  EXPECT_TRUE(isKeyFrame(*encoded.samples[changeAt]));
  // The first second, which holds the opening key frame, is left out of the reference rate.
  const double before = bitRateOf(encoded, videotest::framesPerSecond, changeAt);
  const double after = bitRateOf(encoded, settled, frameCount);
  // The ratio must lie between 0.4 and 0.6, and the new rate within 15 % of 1.1 Mbit/s.
  EXPECT_NEAR(after / before, 0.5, 0.1) << before << " -> " << after;
  EXPECT_NEAR(after, halved, halved * 0.15);
}

TEST(VTCompressionSessionReordering, ReorderedFramesDecodeInPresentationOrder) {
  constexpr int frameCount = 30;
  // High profile with reordering allowed, so the encoder may emit frames out of presentation
  // order.
  const auto session = makeSession(320, 240,
                                   {{std::string(kVTCompressionPropertyKey_ProfileLevel), std::string(kVTProfileLevel_H264_High_AutoLevel)},
                                    {std::string(kVTCompressionPropertyKey_AllowFrameReordering), true},
                                    {std::string(kVTCompressionPropertyKey_AverageBitRate), 500'000}});
  ASSERT_TRUE(session);
  EncodedSamples encoded;
  encodeFrames(*session, encoded, 0, frameCount, &videotest::makeNV12, 320, 240);
  ASSERT_EQ(session->completeFrames(), noErr);
  ASSERT_EQ(encoded.samples.size(), std::size_t{frameCount});

  // Every sample must decode no later than it is shown, and at least one must decode earlier,
  // which shows reordering took place.
  bool reordered = false;
  for (const auto& sample : encoded.samples) {
    EXPECT_LE(sample->decodeTimeStamp(), sample->presentationTimeStamp());
    reordered = reordered || sample->decodeTimeStamp() != sample->presentationTimeStamp();
  }
  EXPECT_TRUE(reordered);

  DecodedPictures decoded;
  videotest::decodeAll(encoded.samples, decoded);
  ASSERT_EQ(decoded.times.size(), std::size_t{frameCount});
  // The decoder must restore presentation order: the n-th decoded picture carries frame n's time.
  for (int frame = 0; frame < frameCount; ++frame) EXPECT_EQ(decoded.times[frame], videotest::frameTime(frame));
}

TEST(VTCompressionSessionHEVC, RoundTripsThroughOurDecoder) {
  constexpr int frameCount = 20;
  const auto session = makeSession(320, 240,
                                   {{std::string(kVTCompressionPropertyKey_ProfileLevel), std::string(kVTProfileLevel_HEVC_Main_AutoLevel)},
                                    {std::string(kVTCompressionPropertyKey_RealTime), true},
                                    {std::string(kVTCompressionPropertyKey_AverageBitRate), 800'000}},
                                   kCMVideoCodecType_HEVC);
  ASSERT_TRUE(session);
  EncodedSamples encoded;
  encodeFrames(*session, encoded, 0, frameCount, &videotest::makeNV12, 320, 240);
  ASSERT_EQ(session->completeFrames(), noErr);
  ASSERT_EQ(encoded.samples.size(), std::size_t{frameCount});
  const auto& format = *encoded.samples.front()->formatDescription();
  EXPECT_EQ(format.mediaSubType(), kCMVideoCodecType_HEVC);
  // HEVC descriptions carry three parameter sets (VPS, SPS and PPS).
  EXPECT_EQ(format.parameterSets().size(), 3u);

  DecodedPictures decoded;
  videotest::decodeAll(encoded.samples, decoded);
  ASSERT_EQ(decoded.pictures.size(), std::size_t{frameCount});
  for (int frame = 0; frame < frameCount; ++frame) {
    // The HEVC threshold is 30 dB, below the 35 dB of the H.264 broadcast round trip.
    EXPECT_GT(videotest::psnr(videotest::patternLumaPlane(320, 240, frame), videotest::lumaOf(*decoded.pictures[frame])),
              30.0);
  }
}

// Runs once for H.264 and once for HEVC.
class VTCompressionSessionKeyFrameRequest : public testing::TestWithParam<CMVideoCodecType> {};

TEST_P(VTCompressionSessionKeyFrameRequest, ForcesTheNextFrameSubmittedAndOnlyThatOne) {
  const auto session = makeSession(320, 240,
                                   {{std::string(kVTCompressionPropertyKey_RealTime), true},
                                    {std::string(kVTCompressionPropertyKey_AverageBitRate), 500'000}},
                                   GetParam());
  ASSERT_TRUE(session);
  EncodedSamples encoded;
  // The first frame is a key frame anyway: a request before it is used up by
  // it and does not force the second.
  session->requestKeyFrame();
  // The frames before are queued already when the request comes.
  encodeFrames(*session, encoded, 0, 5, &videotest::makeNV12, 320, 240);
  // This request lands after frames 0–4 were submitted, so it must force frame 5 rather than an
  // earlier, already queued frame.
  session->requestKeyFrame();
  encodeFrames(*session, encoded, 5, 5, &videotest::makeNV12, 320, 240);
  session->requestKeyFrame();
  encodeFrames(*session, encoded, 10, 3, &videotest::makeNV12, 320, 240);
  ASSERT_EQ(session->completeFrames(), noErr);
  ASSERT_EQ(encoded.samples.size(), 13u);
  for (int frame = 0; frame < 13; ++frame) {
    // Exactly frames 0, 5 and 10 are sync samples: each request forces one frame only, and the
    // first request is absorbed by frame 0.
    EXPECT_EQ(isKeyFrame(*encoded.samples[frame]), frame == 0 || frame == 5 || frame == 10) << frame;
  }

  DecodedPictures decoded;
  videotest::decodeAll(encoded.samples, decoded);
  EXPECT_EQ(decoded.pictures.size(), 13u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VTCompressionSessionKeyFrameRequest,
                         testing::Values(kCMVideoCodecType_H264, kCMVideoCodecType_HEVC),
                         [](const auto& info) { return info.index == 0 ? std::string("H264") : std::string("HEVC"); });

// Letterbox scaling keeps the aspect ratio. A 180×180 source in a 320×180 picture fills roughly
// columns 70 to 249, leaving bars of about 70 columns on each side.
TEST(VTCompressionSessionScaling, LetterboxFitsTheSourceBetweenBlackBars) {
  const auto session = makeSession(
      320, 180,
      {{std::string(kVTCompressionPropertyKey_PixelTransferProperties),
        VTPropertyDictionary{{std::string(kVTPixelTransferPropertyKey_ScalingMode), std::string(kVTScalingMode_Letterbox)}}},
       {std::string(kVTCompressionPropertyKey_RealTime), true}});
  ASSERT_TRUE(session);
  EncodedSamples encoded;
  // A square white source in a wide picture: bars left and right.
  const auto white = CVPixelBuffer::make(180, 180, kCVPixelFormatType_32BGRA).value;
  white->lockBaseAddress(0);
  // Setting every byte to 0xFF makes every BGRA pixel opaque white.
  std::fill_n(white->baseAddress(), white->dataSize(), 0xFF);
  white->unlockBaseAddress(0);
  ASSERT_EQ(session->encodeFrame(white, videotest::frameTime(1), videotest::framePeriod(), encoded.handler()), noErr);
  ASSERT_EQ(session->completeFrames(), noErr);
  ASSERT_EQ(encoded.samples.size(), 1u);

  DecodedPictures decoded;
  videotest::decodeAll(encoded.samples, decoded);
  ASSERT_EQ(decoded.pictures.size(), 1u);
  const auto luma = videotest::lumaOf(*decoded.pictures[0]);
  ASSERT_EQ(luma.size(), 320u * 180u);
  // Reads luma at column x, row y of the tightly packed 320-wide plane.
  const auto at = [&](int x, int y) { return int{luma[static_cast<std::size_t>(y) * 320 + x]}; };
  // In video range, black is 16 and white 235. Columns 20 and 300 sit in the bars and column 160
  // in the picture, each allowed ±6.
  EXPECT_NEAR(at(20, 90), 16, 6);
  EXPECT_NEAR(at(300, 90), 16, 6);
  EXPECT_NEAR(at(160, 90), 235, 6);
}

TEST(VTCompressionSessionContract, RefusesWhatItCannotEncode) {
  // Each refusal shows up as the status of make: zero width and a height of 16385 as parameter
  // errors, an unknown codec as a missing encoder, and an unsupported source pixel format as a
  // transfer error.
  EXPECT_EQ(VTCompressionSession::make(0, 720, kCMVideoCodecType_H264, nullptr, std::nullopt).status, kVTParameterErr);
  EXPECT_EQ(VTCompressionSession::make(1280, 16385, kCMVideoCodecType_H264, nullptr, std::nullopt).status, kVTParameterErr);
  EXPECT_EQ(VTCompressionSession::make(1280, 720, fourCC("mp4v"), nullptr, std::nullopt).status,
            kVTCouldNotFindVideoEncoderErr);
  EXPECT_EQ(VTCompressionSession::make(1280, 720, kCMVideoCodecType_H264, nullptr,
                                       CVPixelBufferAttributes{.pixelFormatType = fourCC("2vuy")})
                .status,
            kVTPixelTransferNotSupportedErr);

  const auto session = VTCompressionSession::make(64, 64, kCMVideoCodecType_H264, nullptr, std::nullopt).value;
  ASSERT_TRUE(session);
  // An unknown key is refused with its own status.
  EXPECT_EQ(session->setProperty("NoSuchProperty", true), kVTPropertyNotSupportedErr);
  // All or nothing: the good entry of a failing set is not taken either.
  EXPECT_EQ(session->setProperties({{std::string(kVTCompressionPropertyKey_AverageBitRate), 100'000},
                                    {std::string(kVTCompressionPropertyKey_ProfileLevel), std::string(kVTProfileLevel_HEVC_Main_AutoLevel)}}),
            kVTParameterErr);
  // The rejected set left the average bit rate unset, so there is nothing to copy back.
  EXPECT_FALSE(session->copyProperty(kVTCompressionPropertyKey_AverageBitRate));
  // A null picture is refused with a parameter error.
  EXPECT_EQ(session->encodeFrame(nullptr, videotest::frameTime(0), videotest::framePeriod(), [](auto...) {}),
            kVTParameterErr);

  // After invalidate, both encoding and setting properties report an invalid session.
  session->invalidate();
  EXPECT_EQ(session->encodeFrame(videotest::makeNV12(64, 64, 0), videotest::frameTime(0), videotest::framePeriod(),
                                 [](auto...) {}),
            kVTInvalidSessionErr);
  EXPECT_EQ(session->setProperty(kVTCompressionPropertyKey_AverageBitRate, 100'000), kVTInvalidSessionErr);
}

TEST(VTCompressionSessionContract, EncodesWithoutExplicitPreparationAndAfterDraining) {
  const auto session = VTCompressionSession::make(64, 64, kCMVideoCodecType_H264, nullptr, std::nullopt).value;
  ASSERT_TRUE(session);
  EncodedSamples encoded;
  // There is no prepareToEncodeFrames call: the first encodeFrame must set up the encoder itself.
  encodeFrames(*session, encoded, 0, 3, &videotest::makeNV12, 64, 64);
  ASSERT_EQ(session->completeFrames(), noErr);
  encodeFrames(*session, encoded, 3, 3, &videotest::makeNV12, 64, 64);
  ASSERT_EQ(session->completeFrames(), noErr);
  ASSERT_EQ(encoded.samples.size(), 6u);
  // Draining ends the encoder; the next frame opens a new one with a key frame.
  EXPECT_TRUE(isKeyFrame(*encoded.samples[3]));
}

}  // namespace
}  // namespace platform
