/*
 * Tests VideoMixer through a Recorder delegate that keeps every didInput and didOutput call it
 * receives. Frames are synthetic pictures made by frame() and appended on numbered tracks. The
 * tests check routing for each mode and main track, what muting shows, and the JSON coding of
 * VideoMixerSettings. Muted output is compared byte for byte with bytesOf, which also shows that
 * neither live frames nor a buffer the camera reuses are written.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "Fluvio/Sources/Mixer/VideoMixer.hpp"
#include "Platform/AVFoundation/SyntheticCameraSource.hpp"

namespace fluvio {
namespace {

using platform::CMSampleBuffer;

// The pixel buffer is locked only while it is painted from `time`. The timing is 1/30 s long, the
// presentation time is `time`/30 s, and the decode time is invalid.
CMSampleBuffer frame(platform::OSType pixelFormat, std::int64_t time, std::int32_t width = 64, std::int32_t height = 48) {
  auto picture = platform::CVPixelBuffer::make(width, height, pixelFormat).value;
  picture->lockBaseAddress(0);
  platform::SyntheticCameraSource::paint(*picture, static_cast<std::uint64_t>(time));
  picture->unlockBaseAddress(0);
  auto description = platform::CMFormatDescription::makeForImageBuffer(*picture).value;
  return *CMSampleBuffer::makeReadyWithImageBuffer(picture, description, {platform::CMTime::make(1, 30),
                                                                            platform::CMTime::make(time, 30),
                                                                            platform::CMTime::invalid})
              .value;
}

// This copies dataSize bytes from the base address, so two pictures can be compared after either
// buffer changes.
std::vector<std::uint8_t> bytesOf(const platform::CVPixelBuffer& picture) {
  return {picture.baseAddress(), picture.baseAddress() + picture.dataSize()};
}

struct Recorder final : VideoMixerDelegate {
  std::vector<std::pair<std::uint8_t, CMSampleBuffer>> inputs;
  std::vector<CMSampleBuffer> outputs;
  void didInput(const CMSampleBuffer& buffer, std::uint8_t track) override { inputs.emplace_back(track, buffer); }
  void didOutput(const CMSampleBuffer& buffer) override { outputs.push_back(buffer); }
};

struct RouteCase {
  const char* name;
  VideoMixerSettings settings;
  // The number of didOutput calls expected for the case.
  std::size_t outputs;
};

class VideoMixerRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(VideoMixerRoutes, EveryFrameIsAnInputAndOnlyTheMainTrackAnOutput) {
  auto recorder = std::make_shared<Recorder>();
  VideoMixer mixer;
  mixer.setDelegate(recorder);
  mixer.setSettings(GetParam().settings);
  // Three rounds of two frames: BGRA on track 0 and biplanar 4:2:0 on track 1. Every append must
  // reach didInput, whatever the mode.
  for (int i = 0; i < 3; ++i) {
    mixer.append(frame(platform::kCVPixelFormatType_32BGRA, i), 0);
    mixer.append(frame(platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, i), 1);
  }
  EXPECT_EQ(recorder->inputs.size(), 6u);
  EXPECT_EQ(recorder->inputs[1].first, 1);
  // Only frames of the main track go out, and only in passthrough mode; main track 7 gets no
  // frames and offscreen gives none.
  ASSERT_EQ(recorder->outputs.size(), GetParam().outputs);
  EXPECT_EQ(mixer.inputFormats().size(), 2u);
  // inputFormats is keyed by track, so track 1 reports the biplanar subtype.
  EXPECT_EQ(mixer.inputFormats().at(1)->mediaSubType(), platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  if (GetParam().outputs == 0) {
    EXPECT_EQ(mixer.currentPixelBuffer(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, VideoMixerRoutes,
    ::testing::Values(RouteCase{"passthroughMain0", {VideoMixerSettings::Mode::passthrough, false, 0}, 3},
                      RouteCase{"passthroughMain1", {VideoMixerSettings::Mode::passthrough, false, 1}, 3},
                      RouteCase{"passthroughMainAbsent", {VideoMixerSettings::Mode::passthrough, false, 7}, 0},
                      RouteCase{"offscreen", {VideoMixerSettings::Mode::offscreen, false, 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// This replaces the whole settings with passthrough on main track 0; only `muted` varies.
void setMuted(VideoMixer& mixer, bool muted) { mixer.setSettings({VideoMixerSettings::Mode::passthrough, muted, 0}); }

using platform::CVAttachmentMode;

// Gives `frame`'s picture a colour description, which goes with its pixels,
// and a note that stays with the buffer.
void describeColour(const CMSampleBuffer& frame, const platform::CVPixelBuffer::Attachments& colour) {
  // Propagating attachments are the ones expected on the muted copy.
  frame.imageBuffer()->setAttachments(colour, CVAttachmentMode::shouldPropagate);
  // This note must not appear on a muted output.
  frame.imageBuffer()->setAttachment("CameraNote", "this buffer only", CVAttachmentMode::shouldNotPropagate);
}

// While muted the output shows the picture of the last live frame before
// muting, in a buffer of its own with the live frames' timing and the kept
// picture's colour description: neither the
// frame handed on before muting nor the live ones are written, and the camera
// writing its next picture into the kept buffer does not show.
TEST(VideoMixerMute, RepeatsTheLastLivePictureUntilUnmuted) {
  for (const auto format : {platform::kCVPixelFormatType_32BGRA, platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange}) {
    SCOPED_TRACE(format);
    auto recorder = std::make_shared<Recorder>();
    VideoMixer mixer;
    mixer.setDelegate(recorder);
    const auto handedOut = frame(format, 1);
    const platform::CVPixelBuffer::Attachments wideColour = {
        {platform::kCVImageBufferColorPrimariesKey, platform::kCVImageBufferColorPrimaries_ITU_R_2020},
        {platform::kCVImageBufferTransferFunctionKey, platform::kCVImageBufferTransferFunction_ITU_R_2100_HLG},
        {platform::kCVImageBufferYCbCrMatrixKey, platform::kCVImageBufferYCbCrMatrix_ITU_R_2020}};
    describeColour(handedOut, wideColour);
    mixer.append(handedOut, 0);
    // The picture at the moment of muting, which every muted output must show.
    const auto atMute = bytesOf(*handedOut.imageBuffer());
    setMuted(mixer, true);
    const auto live = frame(format, 5);
    const platform::CVPixelBuffer::Attachments standardColour = {
        {platform::kCVImageBufferColorPrimariesKey, "ITU_R_709_2"}, {platform::kCVImageBufferYCbCrMatrixKey, "ITU_R_709_2"}};
    describeColour(live, standardColour);
    const auto liveBytes = bytesOf(*live.imageBuffer());
    // The live frame's picture must differ from the kept one for the byte checks below to tell
    // them apart.
    ASSERT_NE(liveBytes, atMute);
    mixer.append(live, 0);
    // The camera reuses the buffer it handed out before muting.
    handedOut.imageBuffer()->lockBaseAddress(0);
    platform::SyntheticCameraSource::paint(*handedOut.imageBuffer(), 9);
    handedOut.imageBuffer()->unlockBaseAddress(0);
    const auto reused = bytesOf(*handedOut.imageBuffer());
    // This frame is a different size; the muted output stays 64 pixels wide.
    const auto resized = frame(format, 6, 65, 49);
    mixer.append(resized, 0);

    ASSERT_EQ(recorder->outputs.size(), 3u);
    // The frame before muting goes out as the very same buffer.
    EXPECT_EQ(recorder->outputs[0].imageBuffer(), handedOut.imageBuffer());
    for (std::size_t index : {1u, 2u}) {
      const auto& muted = recorder->outputs[index];
      EXPECT_NE(muted.imageBuffer(), handedOut.imageBuffer());
      EXPECT_EQ(bytesOf(*muted.imageBuffer()), atMute) << index;
      EXPECT_EQ(muted.imageBuffer()->width(), 64u);
      EXPECT_EQ(muted.formatDescription()->dimensions().width, 64);
      // The muted copy takes the kept picture's wide colour description and drops the
      // non-propagating note.
      EXPECT_EQ(muted.imageBuffer()->attachments(CVAttachmentMode::shouldPropagate), wideColour) << index;
      EXPECT_TRUE(muted.imageBuffer()->attachments(CVAttachmentMode::shouldNotPropagate).empty()) << index;
    }
    EXPECT_EQ(recorder->outputs[1].presentationTimeStamp(), live.presentationTimeStamp());
    // The format description follows the live frame.
    EXPECT_EQ(recorder->outputs[1].formatDescription(), live.formatDescription()) << "the format changed with muting";
    EXPECT_EQ(recorder->outputs[2].presentationTimeStamp(), resized.presentationTimeStamp());
    EXPECT_EQ(bytesOf(*live.imageBuffer()), liveBytes) << "a live frame was written";
    EXPECT_EQ(bytesOf(*handedOut.imageBuffer()), reused) << "the frame handed out before muting was written";
    EXPECT_EQ(recorder->inputs.size(), 3u);
    EXPECT_EQ(recorder->inputs[1].second.imageBuffer(), live.imageBuffer());

    // Unmuted, the live frames themselves go out; muting again keeps the picture current then.
    setMuted(mixer, false);
    mixer.append(live, 0);
    EXPECT_EQ(recorder->outputs.back().imageBuffer(), live.imageBuffer());
    setMuted(mixer, true);
    mixer.append(frame(format, 7), 0);
    EXPECT_EQ(bytesOf(*recorder->outputs.back().imageBuffer()), liveBytes);
    EXPECT_EQ(recorder->outputs.back().imageBuffer()->attachments(CVAttachmentMode::shouldPropagate), standardColour);
    EXPECT_NE(recorder->outputs.back().imageBuffer(), live.imageBuffer());
  }
}

// Muted from the start there is no kept picture yet. The first main-track frame goes out as
// itself, and the next output repeats its picture.
TEST(VideoMixerMute, PassesLiveFramesUntilAPictureIsKept) {
  auto recorder = std::make_shared<Recorder>();
  VideoMixer mixer;
  mixer.setDelegate(recorder);
  setMuted(mixer, true);
  const auto first = frame(platform::kCVPixelFormatType_32BGRA, 1);
  mixer.append(frame(platform::kCVPixelFormatType_32BGRA, 0), 1);  // not the main track: nothing kept
  mixer.append(first, 0);
  mixer.append(frame(platform::kCVPixelFormatType_32BGRA, 2), 0);
  ASSERT_EQ(recorder->outputs.size(), 2u);
  EXPECT_EQ(recorder->outputs[0].imageBuffer(), first.imageBuffer());
  EXPECT_EQ(bytesOf(*recorder->outputs[1].imageBuffer()), bytesOf(*first.imageBuffer()));
}

// The keys are mode, isMuted and mainTrack. An unknown mode name or a missing key makes get throw.
TEST(VideoMixerSettingsCoding, RoundTripsAndRefusesUnknownModes) {
  const VideoMixerSettings settings{VideoMixerSettings::Mode::offscreen, true, 1};
  const nlohmann::json json = settings;
  EXPECT_EQ(json, nlohmann::json::parse(R"({"mode":"offscreen","isMuted":true,"mainTrack":1})"));
  EXPECT_EQ(json.get<VideoMixerSettings>(), settings);
  auto badMode = json;
  badMode["mode"] = "composite";
  EXPECT_THROW(badMode.get<VideoMixerSettings>(), nlohmann::json::exception);
  auto missing = json;
  missing.erase("isMuted");
  EXPECT_THROW(missing.get<VideoMixerSettings>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace fluvio
