/*
 * Turns encoded audio buffers and video sample buffers into outgoing RTMP messages for one stream:
 * each package call gives a media body on the audio or video chunk stream and, when the format has
 * changed while publishing, a sequence header beside it. A timestamp per medium turns absolute
 * times into the deltas the bodies carry; startClock sets its origin, and reset clears both clocks
 * and the remembered formats, so the next buffer of each kind counts as a new format. Video calls
 * also count frames until takeFrameCount collects them.
 */
#include "RTMPFluvio/Sources/RTMP/RTMPMediaPackager.hpp"

#include <limits>

#include "Fluvio/Sources/Extension/CMFormatDescriptionExtension.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPFluvioLogger.hpp"
#include "Tracepost/Sources/TPLogger.hpp"

namespace rtmpfluvio {

namespace {

// The header goes out whole the first time on its chunk stream and as a
// delta of 0 after a change of format.
RTMPChunkType sequenceHeaderChunkType(bool hadFormat) noexcept {
  // The first header uses type zero, a full header with message length, type and stream id; a
  // later one after a format change uses type one.
  return hadFormat ? RTMPChunkType::one : RTMPChunkType::zero;
}

bool sameFormat(const std::shared_ptr<platform::AVAudioFormat>& lhs,
                const std::shared_ptr<platform::AVAudioFormat>& rhs) {
  // Equal pointers, both null included, are the same format; otherwise both must be set and
  // compare equal by value, so null against a set format counts as a change.
  return lhs == rhs || (lhs && rhs && *lhs == *rhs);
}

bool sameFormat(const std::shared_ptr<const platform::CMFormatDescription>& lhs,
                const std::shared_ptr<const platform::CMFormatDescription>& rhs) {
  return lhs == rhs || (lhs && rhs && *lhs == *rhs);
}

// Video is timed by its decode time, or by its presentation time without one.
platform::CMTime timeOf(const platform::CMSampleBuffer& sampleBuffer) {
  const auto decodeTime = sampleBuffer.decodeTimeStamp();
  return decodeTime.isValid() ? decodeTime : sampleBuffer.presentationTimeStamp();
}

}  // namespace

void RTMPMediaPackager::reset() {
  audioTimestamp_.clear();
  videoTimestamp_.clear();
  audioFormat_.reset();
  videoFormat_.reset();
}

void RTMPMediaPackager::startClock(const platform::AVAudioTime& when) {
  try {
    audioTimestamp_.start(when);
  } catch (const RTMPTimestamp::Error&) {
    // Its packaging says so.
  }
}

void RTMPMediaPackager::startClock(const platform::CMSampleBuffer& sampleBuffer) {
  try {
    videoTimestamp_.start(timeOf(sampleBuffer));
  } catch (const RTMPTimestamp::Error&) {
    // Its packaging says so.
  }
}

RTMPMediaPackage RTMPMediaPackager::package(const std::shared_ptr<platform::AVAudioCompressedBuffer>& audioBuffer,
                                            const platform::AVAudioTime& when) {
  RTMPMediaPackage package;
  // A null buffer gives an empty package and leaves the clock and the remembered format as they
  // were.
  if (!audioBuffer) return package;
  std::uint32_t delta = 0;
  try {
    // When the clock refuses the time, the whole buffer is dropped, with neither header nor body,
    // and its format is not recorded.
    delta = audioTimestamp_.update(when);
  } catch (const RTMPTimestamp::Error& error) {
    TP_WARN(logger(), "append(_:when:)", " ", error.what());
    return package;
  }
  package.sequenceHeader = audioSequenceHeader(audioBuffer->format());
  if (auto body = RTMPAudioMessage::make(streamId_, delta, audioBuffer)) {
    package.body = RTMPOutgoingMedia{RTMPChunkType::one, RTMPChunkStreamId::audio, std::move(*body)};
  }
  return package;
}

RTMPMediaPackage RTMPMediaPackager::package(const platform::CMSampleBuffer& sampleBuffer) {
  RTMPMediaPackage package;
  std::uint32_t delta = 0;
  try {
    delta = videoTimestamp_.update(timeOf(sampleBuffer));
  } catch (const RTMPTimestamp::Error& error) {
    TP_WARN(logger(), "append(_:)", " ", error.what());
    return package;
  }
  // Saturates at 65535 instead of wrapping to 0.
  if (frameCount_ < std::numeric_limits<std::uint16_t>::max()) ++frameCount_;
  package.sequenceHeader = videoSequenceHeader(sampleBuffer.formatDescription());
  if (auto body = RTMPVideoMessage::make(streamId_, delta, &sampleBuffer)) {
    package.body = RTMPOutgoingMedia{RTMPChunkType::one, RTMPChunkStreamId::video, std::move(*body)};
  }
  return package;
}

// Gives the frames packaged since the last call, then starts again from 0.
std::uint16_t RTMPMediaPackager::takeFrameCount() noexcept {
  const auto count = frameCount_;
  frameCount_ = 0;
  return count;
}

std::optional<RTMPOutgoingMedia> RTMPMediaPackager::audioSequenceHeader(
    const std::shared_ptr<platform::AVAudioFormat>& format) {
  // The new format is remembered before the publishing check, so a format seen while not
  // publishing is not sent again later unless it changes.
  if (sameFormat(format, audioFormat_)) return std::nullopt;
  const bool hadFormat = audioFormat_ != nullptr;
  audioFormat_ = format;
  if (!isPublishing_ || !format) return std::nullopt;
  // A sequence header carries a timestamp delta of 0.
  auto header = RTMPAudioMessage::make(streamId_, 0, format->formatDescription());
  if (!header) return std::nullopt;
  return RTMPOutgoingMedia{sequenceHeaderChunkType(hadFormat), RTMPChunkStreamId::audio, std::move(*header)};
}

std::optional<RTMPOutgoingMedia> RTMPMediaPackager::videoSequenceHeader(
    const std::shared_ptr<const platform::CMFormatDescription>& formatDescription) {
  if (sameFormat(formatDescription, videoFormat_)) return std::nullopt;
  const bool hadFormat = videoFormat_ != nullptr;
  videoFormat_ = formatDescription;
  if (!isPublishing_ || !formatDescription) return std::nullopt;
  auto header = RTMPVideoMessage::make(streamId_, 0, formatDescription);
  if (!header) return std::nullopt;
  return RTMPOutgoingMedia{sequenceHeaderChunkType(hadFormat), RTMPChunkStreamId::video, std::move(*header)};
}

}  // namespace rtmpfluvio
