/*
 * Hands raw media to the encoders and keeps the sequences between them and the owner. Raw audio
 * goes straight to the audio codec; raw video is yielded into the video input sequence, whose
 * policy drops the oldest frames once full. Each replaced or ended sequence has its drop count
 * folded into droppedBefore_ before it is let go, so drops() totals every sequence since the
 * stream was made.
 */
#include "Fluvio/Sources/Stream/OutgoingStream.hpp"

#include <cstddef>
#include <utility>

namespace fluvio {

using platform::AsyncStream;
using platform::CMSampleBuffer;

namespace {

// Both helpers do nothing, or count 0, when no sequence has been handed out.
void finish(const std::optional<AsyncStream<CMSampleBuffer>::Continuation>& continuation) {
  if (continuation) continuation->finish();
}

std::uint64_t droppedCount(const std::optional<AsyncStream<CMSampleBuffer>::Continuation>& continuation) {
  return continuation ? continuation->droppedCount() : 0;
}

}  // namespace

AsyncStream<CMSampleBuffer> OutgoingStream::videoOutputStream() {
  auto [stream, continuation] =
      AsyncStream<CMSampleBuffer>::makeStream(platform::BufferingPolicy::bufferingOldest(videoOutputBufferCounts));
  // Frames the encoder still holds for the earlier consumer are dropped with
  // its sequence, which would otherwise never end.
  finish(videoCodec_->continuation());
  // Counted after finishing and before the continuation is replaced, which would otherwise lose
  // its count.
  droppedBefore_.videoOutput += droppedCount(videoCodec_->continuation());
  videoCodec_->setContinuation(std::move(continuation));
  return stream;
}

AsyncStream<CMSampleBuffer> OutgoingStream::videoInputStream() {
  // A count of 0 or -5 means unbounded; 120 keeps the newest 120 frames.
  const auto policy = videoInputBufferCounts_ < 1
                          ? platform::BufferingPolicy::unbounded()
                          : platform::BufferingPolicy::bufferingNewest(static_cast<std::size_t>(videoInputBufferCounts_));
  auto [stream, continuation] = AsyncStream<CMSampleBuffer>::makeStream(policy);
  finishVideoInput();
  videoInputContinuation_ = std::move(continuation);
  return stream;
}

OutgoingStream::Drops OutgoingStream::drops() const {
  return {droppedBefore_.videoInput + droppedCount(videoInputContinuation_),
          droppedBefore_.videoOutput + droppedCount(videoCodec_->continuation()), audioCodec_->droppedOutputCount()};
}

void OutgoingStream::append(CMSampleBuffer sampleBuffer) {
  const auto& formatDescription = sampleBuffer.formatDescription();
  if (!formatDescription) return;
  switch (formatDescription->mediaType()) {
    case platform::kCMMediaType_Audio:
      audioInputFormat_ = formatDescription;
      audioCodec_->append(sampleBuffer);
      break;
    case platform::kCMMediaType_Video:
      videoInputFormat_ = formatDescription;
      // Before the input is read, or once it has finished (a close under
      // way), nobody takes the frame: it is dropped all the same.
      if (videoInputContinuation_) {
        videoInputContinuation_->yield(std::move(sampleBuffer));
      } else {
        ++droppedBefore_.videoInput;
      }
      break;
    default:
      break;
  }
}

void OutgoingStream::append(const std::shared_ptr<platform::AVAudioBuffer>& audioBuffer,
                            const std::shared_ptr<platform::AVAudioTime>& when) {
  if (!audioBuffer || !when) return;
  audioInputFormat_ = audioBuffer->format()->formatDescription();
  audioCodec_->append(audioBuffer, when);
}

void OutgoingStream::startRunning() {
  if (isRunning_) return;
  videoCodec_->startRunning();
  audioCodec_->startRunning();
  isRunning_ = true;
}

void OutgoingStream::stopRunning() {
  if (!isRunning_) return;
  // Cleared first; the codecs stop before the video input ends, and the audio codec flushes and
  // finishes its own output.
  isRunning_ = false;
  videoCodec_->stopRunning();
  audioCodec_->stopRunning();
  finishVideoInput();
}

void OutgoingStream::finishVideoInput() {
  finish(videoInputContinuation_);
  droppedBefore_.videoInput += droppedCount(videoInputContinuation_);
  // Reset so later video frames are counted as dropped at append rather than yielded into an ended
  // sequence.
  videoInputContinuation_.reset();
}

}  // namespace fluvio
