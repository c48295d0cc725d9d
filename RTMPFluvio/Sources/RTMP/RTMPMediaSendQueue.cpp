/*
 * Holds encoded video frames and audio buffers in one deque in arrival order, each tagged with its
 * place on its own kind's time line, where pauses in the source are taken out. Each push appends,
 * then trims that kind from its oldest until it spans at most kHeldSeconds. Trimming video removes
 * frames up to the next held key frame; when none is left, later non-key frames are turned away
 * until a key frame comes. pop hands media out in arrival order, and clear restarts both time
 * lines and the key-frame wait.
 */
#include "RTMPFluvio/Sources/RTMP/RTMPMediaSendQueue.hpp"

#include <algorithm>

#include "Fluvio/Sources/Extension/CMSampleBufferExtension.hpp"

namespace rtmpfluvio {
namespace {

// Video is timed by decode time, falling back to presentation time when the decode time is
// invalid.
double seconds(const platform::CMSampleBuffer& frame) {
  const auto decodeTime = frame.decodeTimeStamp();
  return (decodeTime.isValid() ? decodeTime : frame.presentationTimeStamp()).seconds();
}

double seconds(const RTMPMediaSendQueue::Audio& audio) { return platform::AVAudioTime::seconds(audio.when.hostTime()); }

std::uint64_t bytes(const platform::CMSampleBuffer& frame) { return frame.totalSampleSize(); }

// A buffer-less entry counts as zero bytes.
std::uint64_t bytes(const RTMPMediaSendQueue::Audio& audio) { return audio.buffer ? audio.buffer->byteLength() : 0; }

}  // namespace

bool RTMPMediaSendQueue::isVideo(const HeldMedia& held) noexcept {
  return std::holds_alternative<platform::CMSampleBuffer>(held.media);
}

bool RTMPMediaSendQueue::isKeyFrame(const HeldMedia& held) {
  return isVideo(held) && !fluvio::isNotSync(std::get<platform::CMSampleBuffer>(held.media));
}

// A forward jump of more than kHeldSeconds becomes a pause: with last 10.0 and seconds 12.5,
// pauses grow by 2.5 and the result is 10.0. A jump of exactly 1.0, or time going back, adds no
// pause.
double RTMPMediaSendQueue::TimeLine::place(double seconds) noexcept {
  if (last_ && seconds - *last_ > kHeldSeconds) pauses_ += seconds - *last_;
  last_ = seconds;
  return seconds - pauses_;
}

// Because held_ is in arrival order, the first entry of the kind is its oldest.
template <class Kind>
double RTMPMediaSendQueue::heldSpan(double newest) const {
  const auto oldest = std::find_if(held_.begin(), held_.end(),
                                   [](const HeldMedia& held) { return std::holds_alternative<Kind>(held.media); });
  return oldest == held_.end() ? 0 : newest - oldest->place;
}

void RTMPMediaSendQueue::push(platform::CMSampleBuffer frame) {
  // The place is taken before the key-frame check, so a turned-away frame still moves the time
  // line on.
  const double place = videoTime_.place(seconds(frame));
  const bool isKey = !fluvio::isNotSync(frame);
  if (awaitsKeyFrame_ && !isKey) {
    ++drops_.videoFrames;
    return;
  }
  awaitsKeyFrame_ = false;
  // The trim loop ends at the latest when no video is left, since heldSpan is then 0.
  held_.push_back({std::move(frame), place});
  while (heldSpan<platform::CMSampleBuffer>(place) > kHeldSeconds) dropOldestVideo();
}

void RTMPMediaSendQueue::push(Audio audio) {
  const double place = audioTime_.place(seconds(audio));
  held_.push_back({std::move(audio), place});
  while (heldSpan<Audio>(place) > kHeldSeconds) dropOldestAudio();
}

void RTMPMediaSendQueue::dropOldestVideo() {
  // Callers reach this only after heldSpan found video, so `at` starts on a frame.
  auto at = std::find_if(held_.begin(), held_.end(), isVideo);
  // The oldest frame goes, key frame or not, and every frame after it that
  // needs it, up to the next key frame.
  do {
    at = held_.erase(at);
    ++drops_.videoFrames;
    at = std::find_if(at, held_.end(), isVideo);
  } while (at != held_.end() && !isKeyFrame(*at));
  awaitsKeyFrame_ = at == held_.end();
  // Nothing is dropped here while the queue waits (push drops those frames),
  // so this is once per wait.
  if (awaitsKeyFrame_ && requestKeyFrame_) requestKeyFrame_();
}

void RTMPMediaSendQueue::dropOldestAudio() {
  held_.erase(std::find_if(held_.begin(), held_.end(), [](const HeldMedia& held) { return !isVideo(held); }));
  ++drops_.audioBuffers;
}

std::optional<RTMPMediaSendQueue::Media> RTMPMediaSendQueue::pop() {
  if (held_.empty()) return std::nullopt;
  auto media = std::move(held_.front().media);
  held_.pop_front();
  return media;
}

RTMPMediaSendQueue::Backlog RTMPMediaSendQueue::backlog() const {
  Backlog backlog;
  // Each kind's first and last place: its span on its own time line.
  std::optional<double> first[2], last[2];
  for (const auto& held : held_) {
    const auto kind = isVideo(held) ? 0 : 1;
    backlog.bytes += std::visit([](const auto& media) { return bytes(media); }, held.media);
    if (!first[kind]) first[kind] = held.place;
    last[kind] = held.place;
  }
  for (int kind = 0; kind < 2; ++kind) {
    if (first[kind]) backlog.seconds = std::max(backlog.seconds, *last[kind] - *first[kind]);
  }
  return backlog;
}

RTMPMediaSendQueue::Drops RTMPMediaSendQueue::clear() {
  const auto frames = static_cast<std::uint64_t>(std::count_if(held_.begin(), held_.end(), isVideo));
  // held_ holds only two kinds, so whatever is not video is audio.
  const Drops held{frames, held_.size() - frames};
  held_.clear();
  videoTime_.reset();
  audioTime_.reset();
  awaitsKeyFrame_ = false;
  return held;
}

}  // namespace rtmpfluvio
