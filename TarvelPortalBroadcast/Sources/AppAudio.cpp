/*
 * Turns one app-audio sample buffer into an AppAudio. It finds the format, drops the leading
 * frames that come before the end of the encoder's priming after the first picture, and copies the
 * rest into a reused PCM buffer. The result carries the host time of its first frame and its
 * position among the sound's frames. make calls formatOf before takeBuffer and place because a
 * changed description clears the buffer pool, the capacity and nextPlace_. nextPlace_ carries over
 * from one call to the next, so buffers that follow each other stay contiguous.
 */
#include "TarvelPortalBroadcast/Sources/AppAudio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/CoreMedia/HostClock.hpp"

namespace tarvelportalbroadcast {

std::optional<AppAudio> AppAudioMaker::make(const platform::CMSampleBuffer& sampleBuffer,
                                            std::uint64_t firstPictureTime) {
  const auto& format = formatOf(sampleBuffer.formatDescription());
  const auto start = sampleBuffer.presentationTimeStamp();
  if (!format || !(format->sampleRate() > 0) || !start.isValid() || start.value < 0) return std::nullopt;
  constexpr double ticksPerSecond = platform::HostClock::ticksPerSecond;
  const double startTicks = start.seconds() * ticksPerSecond;
  // Host time from which frames count: the first picture plus the priming's length, 1,024 frames
  // at 48 kHz being about 21,333,333 ticks of a nanosecond clock.
  const double notBefore = static_cast<double>(firstPictureTime) + aacPrimingFrames * ticksPerSecond / format->sampleRate();
  const double late = notBefore - startTicks;
  const std::size_t frames = sampleBuffer.numSamples();
  // ceil drops a frame that begins even one tick early: with `late` = 1 tick at 48 kHz, 1 × 48,000
  // / 1e9 rounds up to 1 frame. The min keeps the count within `frames`.
  const std::size_t skipped =
      late > 0 ? static_cast<std::size_t>(std::min<double>(std::ceil(late * format->sampleRate() / ticksPerSecond),
                                                           static_cast<double>(frames)))
               : 0;
  if (skipped >= frames || frames > std::numeric_limits<platform::AVAudioFrameCount>::max()) return std::nullopt;

  const auto kept = static_cast<platform::AVAudioFrameCount>(frames - skipped);
  // Sized by the whole sample buffer, not the kept frames, so the pool's capacity follows the
  // longest buffer seen.
  auto buffer = takeBuffer(static_cast<platform::AVAudioFrameCount>(frames));
  if (!buffer) return std::nullopt;
  buffer->setFrameLength(kept);
  destinations_.clear();
  for (const auto& entry : buffer->mutableAudioBufferList()->buffers()) {
    destinations_.emplace_back(static_cast<std::uint8_t*>(entry.mData), entry.mDataByteSize);
  }
  if (sampleBuffer.copyPCMDataIntoAudioBuffers(skipped, kept, destinations_) != platform::noErr) return std::nullopt;
  // Moves the start forward by the skipped frames, so `when` is the host time of the first frame
  // kept.
  const double firstTicks = startTicks + static_cast<double>(skipped) * ticksPerSecond / format->sampleRate();
  return AppAudio{std::move(buffer), platform::AVAudioTime::make(static_cast<std::uint64_t>(std::llround(firstTicks)),
                                                                 place(firstTicks, kept), format->sampleRate())};
}

platform::AVAudioFramePosition AppAudioMaker::place(double ticks, platform::AVAudioFrameCount frames) {
  const double rate = format_->sampleRate();
  const auto atHostTime = std::llround(ticks * rate / platform::HostClock::ticksPerSecond);
  // One millisecond in frames, 48 at 48 kHz, which absorbs the rounding of host times between
  // buffers that follow each other.
  const auto tolerance = std::llround(rate / 1000);
  const auto at = nextPlace_ && std::llabs(atHostTime - *nextPlace_) <= tolerance ? *nextPlace_ : atHostTime;
  nextPlace_ = at + frames;
  return at;
}

const std::shared_ptr<platform::AVAudioFormat>& AppAudioMaker::formatOf(
    const std::shared_ptr<const platform::CMFormatDescription>& description) {
  if (format_ && platform::equalFormatDescriptions(format_->formatDescription(), description)) return format_;
  format_ = platform::AVAudioFormat::make(description);
  // Pooled buffers and the next position belong to the old format and rate, so they are let go.
  buffers_.reset();
  frameCapacity_ = 0;
  nextPlace_.reset();
  return format_;
}

std::shared_ptr<platform::AVAudioPCMBuffer> AppAudioMaker::takeBuffer(platform::AVAudioFrameCount frames) {
  if (!buffers_ || frames > frameCapacity_) {
    // Buffers handed out before keep their own capacity and are freed as they come back.
    buffers_ = std::make_unique<platform::SharedObjectRecycler<platform::AVAudioPCMBuffer>>();
    frameCapacity_ = frames;
  }
  // The recycler hands back a buffer the stream has let go of, or makes a new one with this lambda
  // at the current capacity.
  return buffers_->take([this] { return platform::AVAudioPCMBuffer::makeUnique(format_, frameCapacity_); });
}

}  // namespace tarvelportalbroadcast
