/*
 * Runs one broadcast as one RTMP publication. start sets up, connects and publishes the stream. It
 * then spawns two forwarders that move the video and audio queues into the stream, a watch on the
 * connection's status, and a loop that refreshes the counts. processSampleBuffer fills the queues
 * only while isPublishing_ is set, and holds app audio until the first picture fixes
 * firstPictureTime_. The end is claimed once under endMutex_ by a failed start, broadcastFinished
 * or a lost link, whichever comes first, and the others back off. closeAll waits until each
 * started forwarder has drained, then closes the stream and the connection and takes the final
 * counts that broadcastStatistics reports.
 */
#include "TarvelPortalBroadcast/Sources/SampleHandler.hpp"

#include "Platform/Concurrency/Sleep.hpp"
#include "Platform/Concurrency/StrandExecutor.hpp"
#include "Platform/CoreMedia/HostClock.hpp"
#include "Platform/ReplayKit/RPBroadcastExtension.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPConnectionCode.hpp"
#include "TarvelPortalBroadcast/Sources/BroadcastLogger.hpp"
#include "TarvelPortalBroadcast/Sources/BroadcastSettings.hpp"
#include "TarvelPortalBroadcast/Sources/SampleHandlerError.hpp"

namespace tarvelportalbroadcast {
namespace {

using platform::Async;

// Host nanoseconds of a time on any timescale.
std::uint64_t hostTime(const platform::CMTime& time) {
  const auto scaled = time.convertScale(platform::HostClock::ticksPerSecond);
  // A time at or before zero becomes 0.
  return scaled.value > 0 ? static_cast<std::uint64_t>(scaled.value) : 0;
}

// A count the stream keeps signed, never below 0.
std::uint64_t nonNegative(std::int64_t count) { return static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0)); }

bool endsConnection(const rtmpfluvio::RTMPStatus& status) {
  const auto code = rtmpfluvio::connectionCode(status.code());
  // Only a closed or failed connection counts as an end; watchConnection passes over every other
  // status.
  return code == rtmpfluvio::RTMPConnectionCode::connectClosed || code == rtmpfluvio::RTMPConnectionCode::connectFailed;
}

}  // namespace

// The constructor is private so every handler is owned by a shared_ptr, which shared_from_this in
// spawnHeld and weak_from_this in watchConnection need.
std::shared_ptr<SampleHandler> SampleHandler::make() { return std::shared_ptr<SampleHandler>(new SampleHandler()); }

SampleHandler::SampleHandler()
    : connection_(rtmpfluvio::RTMPConnection::make(broadcastConnectionConfiguration())),
      strand_(platform::StrandExecutor(platform::globalExecutor())) {}

const std::shared_ptr<rtmpfluvio::RTMPStream>& SampleHandler::stream() {
  // start, the forwarders, closeAll and countSent all reach the stream, and call_once makes it
  // exactly once among them.
  std::call_once(streamOnce_, [this] { stream_ = rtmpfluvio::RTMPStream::make(connection_, std::nullopt); });
  return stream_;
}

void SampleHandler::broadcastStarted(const std::optional<platform::RPBroadcastSetupInfo>&) {
  auto config = readBroadcastConfig();
  // Without stored settings the broadcast ends at once and nothing is spawned.
  if (!config) {
    finishBroadcastWithError(SampleHandlerError(SampleHandlerError::Case::missingCredentials));
    return;
  }
  spawnHeld("SampleHandler.start", &SampleHandler::start, std::move(*config));
}

Async<void> SampleHandler::start(BroadcastConfig config) {
  try {
    const auto& stream = this->stream();
    auto video = stream->setVideoSettings(broadcastVideoSettings());
    co_await std::move(video);
    auto audio = stream->setAudioSettings(broadcastAudioSettings());
    co_await std::move(audio);
    // The status stream is taken before connecting and handed to the watch only once publishing
    // has begun.
    auto watch = connection_->status();
    auto statuses = co_await std::move(watch);
    // A finish during setup leaves nothing to connect.
    if (hasEnded()) co_return;
    auto connect = connection_->connect(std::move(config.url));
    co_await std::move(connect);
    // A finish during the connect may have closed the connection before it
    // was up: close it again now that it is.
    if (hasEnded()) {
      auto close = closeAll();
      co_await std::move(close);
      co_return;
    }
    auto publish = stream->publish(std::move(config.key), rtmpfluvio::RTMPStream::HowToPublish::live);
    co_await std::move(publish);
    if (!beginPublishing()) co_return;
    platform::spawn(strand_, watchConnection(std::move(statuses)), "SampleHandler.connection");
    // Set before the forwarders are spawned, so a closeAll waits for both of their drained
    // signals.
    forwarders_ = 2;
    spawnHeld("SampleHandler.video", &SampleHandler::forwardVideo);
    spawnHeld("SampleHandler.audio", &SampleHandler::forwardAudio);
    spawnHeld("SampleHandler.counts", &SampleHandler::refreshCounts);
  } catch (const std::exception& error) {
    // After a finish the failure is the closing's doing, not the broadcast's.
    if (claimEnd(Ending::failedToStart) == Ending::none) finishBroadcastWithError(error);
  }
}

SampleHandler::Ending SampleHandler::claimEnd(Ending how) {
  const std::lock_guard lock(endMutex_);
  // The first claim sets `how` and returns none; every later claim returns that first ending and
  // changes nothing.
  return ending_ == Ending::none ? std::exchange(ending_, how) : ending_;
}

bool SampleHandler::hasEnded() const {
  const std::lock_guard lock(endMutex_);
  return ending_ != Ending::none;
}

bool SampleHandler::beginPublishing() {
  // The same mutex as claimEnd: a finish either comes first and this returns false, or comes after
  // and its stopForwarding clears the flag.
  const std::lock_guard lock(endMutex_);
  if (ending_ != Ending::none) return false;
  isPublishing_.store(true, std::memory_order_release);
  return true;
}

void SampleHandler::processSampleBuffer(const platform::CMSampleBuffer& sampleBuffer,
                                        platform::RPSampleBufferType sampleBufferType) {
  // Microphone audio is neither forwarded nor counted as dropped.
  const bool forwarded = sampleBufferType != platform::RPSampleBufferType::audioMic;
  if (!isPublishing_.load(std::memory_order_acquire)) {
    // Before publishing begins or after forwarding stops, screen and app audio count as dropped,
    // and screen frames also count as dropped video frames.
    if (forwarded) ++buffersDropped_;
    if (sampleBufferType == platform::RPSampleBufferType::video) ++videoFramesDropped_;
    return;
  }
  switch (sampleBufferType) {
    case platform::RPSampleBufferType::video:
      if (!firstPictureTime_) {
        firstPictureTime_ = hostTime(sampleBuffer.presentationTimeStamp());
        // The held sound is pushed in the order it came, before the first picture enters its own
        // queue.
        for (const auto& early : earlyAudio_.release()) pushAppAudio(early);
      }
      video_.push(sampleBuffer);
      break;
    case platform::RPSampleBufferType::audioApp:
      if (firstPictureTime_) {
        pushAppAudio(sampleBuffer);
      } else {
        holdEarlyAudio(sampleBuffer);
      }
      break;
    case platform::RPSampleBufferType::audioMic:
      break;
  }
}

void SampleHandler::holdEarlyAudio(const platform::CMSampleBuffer& sampleBuffer) {
  using Outcome = EarlySound<platform::CMSampleBuffer>::Outcome;
  const auto outcome = earlyAudio_.hold(sampleBuffer);
  // Only the first drop logs a warning; every drop is counted.
  if (outcome == Outcome::kept) return;
  ++buffersDropped_;
  if (outcome == Outcome::firstDropped) {
    TP_WARN(logger(), "no picture yet: app audio waits for the first screen frame and is dropped until one comes");
  }
}

void SampleHandler::pushAppAudio(const platform::CMSampleBuffer& sampleBuffer) {
  // When no frame lies after the priming, nothing is queued and nothing is counted.
  if (auto audio = appAudio_.make(sampleBuffer, *firstPictureTime_)) audio_.push(std::move(*audio));
}

Async<void> SampleHandler::forwardVideo() {
  const auto& stream = this->stream();
  for (;;) {
    auto next = video_.output().next();
    auto buffer = co_await std::move(next);
    // An empty result ends the loop once the queue has been finished and handed out all it held.
    if (!buffer) break;
    auto append = stream->append(std::move(*buffer));
    co_await std::move(append);
  }
  // Tells closeAll that this forwarder has handed over its last buffer.
  drained_.second.yield(true);
}

Async<void> SampleHandler::forwardAudio() {
  const auto& stream = this->stream();
  for (;;) {
    auto next = audio_.output().next();
    auto audio = co_await std::move(next);
    if (!audio) break;
    auto append = stream->append(audio->buffer, audio->when);
    co_await std::move(append);
  }
  drained_.second.yield(true);
}

Async<void> SampleHandler::watchConnection(platform::AsyncStream<rtmpfluvio::RTMPStatus> statuses) {
  // Weak: the watch must not keep the handler alive after the service let go.
  const std::weak_ptr<SampleHandler> weak = weak_from_this();
  for (;;) {
    auto next = statuses.next();
    const auto status = co_await std::move(next);
    // The status stream ended: there is nothing left to watch.
    if (!status) co_return;
    if (!endsConnection(*status)) continue;
    const auto self = weak.lock();
    // When the handler is gone, or a finish or failed start already claimed the end, that path
    // does the close-out.
    if (!self || claimEnd(Ending::linkLost) != Ending::none) co_return;
    // Finishing the queues lets the forwarders drain, which closeAll waits for.
    stopForwarding();
    // The close-out of a finish, so the count comes after the stream has
    // given up what its queues still held: the service skips the finish
    // after an error, and the summary counts every frame made.
    auto closed = closeAll();
    co_await std::move(closed);
    // The status says why the link went: the user sees that, not only that it went.
    finishBroadcastWithError(rtmpfluvio::RTMPConnection::Error::socketErrorOccurred(status->description()));
    co_return;
  }
}

void SampleHandler::stopForwarding() {
  // The flag is cleared before the queues finish, so processSampleBuffer stops pushing into them.
  isPublishing_.store(false, std::memory_order_release);
  video_.finish();
  audio_.finish();
}

void SampleHandler::broadcastFinished() {
  // After a lost link the watch runs the close-out; a second one would wait
  // for the same forwarders.
  const bool linkLost = claimEnd(Ending::finished) == Ending::linkLost;
  stopForwarding();
  // closeAll is held on the strand so the handler outlives it; with no forwarders started it waits
  // for none.
  if (!linkLost) spawnHeld("SampleHandler.finish", &SampleHandler::closeAll);
  clearBroadcastConfig();
}

Async<void> SampleHandler::closeAll() {
  // One drained signal per forwarder started; forwarders_ stays 0 when publishing never began.
  for (; forwarders_ > 0; --forwarders_) {
    auto next = drained_.first.next();
    co_await std::move(next);
  }
  try {
    auto close = stream()->close();
    co_await std::move(close);
  } catch (const std::exception&) {
  }
  try {
    auto close = connection_->close();
    co_await std::move(close);
  } catch (const std::exception&) {
  }
  // The close sent what the encoders still held, and the connection's close
  // waited for the server to acknowledge it; after a lost link the stream
  // has counted what it could no longer send.
  auto counted = countSent();
  co_await std::move(counted);
  // Stops refreshCounts once the final counts are in.
  countsAreFinal_ = true;
}

Async<void> SampleHandler::refreshCounts() {
  // Runs until closeAll marks the counts final, reading them about every countsInterval.
  while (!countsAreFinal_) {
    auto counted = countSent();
    co_await std::move(counted);
    auto pause = platform::sleepFor(countsInterval);
    co_await std::move(pause);
  }
}

Async<void> SampleHandler::countSent() {
  // Numbers this reading. If refreshCounts begins reading 5 and the close begins 6 and finishes
  // first, countsTaken_ becomes 6 and reading 5 is dropped when it returns.
  const auto reading = ++countsBegun_;
  auto read = stream()->info();
  const auto info = co_await std::move(read);
  auto readDrops = stream()->outgoingDrops();
  const auto drops = co_await std::move(readDrops);
  if (reading < countsTaken_) co_return;
  countsTaken_ = reading;
  bytesSent_ = nonNegative(info.byteCount);
  bytesQueued_ = nonNegative(info.bytesQueued);
  secondsQueued_ = info.secondsQueued;
  videoFramesSent_ = nonNegative(info.videoFramesSent);
  videoFramesNotDelivered_ = nonNegative(info.videoFramesNotDelivered());
  videoFramesDroppedAtEnd_ = nonNegative(info.videoFramesDroppedAtEnd);
  audioPacketsDroppedAtEnd_ = nonNegative(info.audioBuffersDroppedAtEnd);
  // The stream's video drops are its input and output drops, those for backlog and those at the
  // end.
  videoFramesDroppedByStream_ = drops.videoInput + drops.videoOutput +
                                nonNegative(info.videoFramesDroppedForBacklog) + videoFramesDroppedAtEnd_;
  audioPacketsDroppedByStream_ =
      drops.audioOutput + nonNegative(info.audioBuffersDroppedForBacklog) + audioPacketsDroppedAtEnd_;
}

platform::RPBroadcastStatistics SampleHandler::broadcastStatistics() const {
  return {bytesSent_.load(),
          bytesQueued_.load(),
          secondsQueued_.load(),
          buffersDropped_.load() + video_.dropped() + audio_.dropped(),
          videoFramesDropped_.load() + video_.dropped(),
          videoFramesSent_.load(),
          videoFramesDroppedByStream_.load(),
          audioPacketsDroppedByStream_.load(),
          videoFramesDroppedAtEnd_.load(),
          audioPacketsDroppedAtEnd_.load(),
          videoFramesNotDelivered_.load()};
}

}  // namespace tarvelportalbroadcast

using tarvelportalbroadcast::SampleHandler;
RP_EXTENSION_PRINCIPAL_CLASS(SampleHandler)
