#include "Platform/ReplayKit/Service/BroadcastService.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "Platform/CoreMedia/HostClock.hpp"
#include "Platform/ReplayKit/Service/BroadcastReport.hpp"
#include "Platform/ReplayKit/Service/ExtensionLoader.hpp"
#include "Platform/ReplayKit/Service/FrameClock.hpp"
#include "Platform/ReplayKit/Service/PulseAudio.hpp"
#include "Platform/ReplayKit/Service/SampleDelivery.hpp"
#include "Platform/ReplayKit/Service/SyntheticAudio.hpp"
#include "Platform/ReplayKit/Service/SyntheticScreen.hpp"
#include "Platform/ReplayKit/Service/TerminalStatus.hpp"
#include "Platform/ReplayKit/Service/X11Screen.hpp"

namespace platform::broadcastservice {
namespace {

constexpr std::uint64_t second = HostClock::ticksPerSecond;
// How long the extension may go on closing its connection after finish: it
// sends what it holds while the server takes it, then waits for the answers
// to its closing commands and for the server to acknowledge the rest.
constexpr auto lingerLimit = std::chrono::seconds(35);
// How often the wait for that looks whether the extension let go.
constexpr std::uint64_t releasePoll = second / 100;

// The error an extension ended the broadcast with, set from any thread.
class Failure {
 public:
  void set(const std::string& description) {
    {
      const std::lock_guard lock(mutex_);
      if (description_) return;
      description_ = description;
    }
    ::kill(::getpid(), SIGUSR1);
  }
  std::optional<std::string> get() const {
    const std::lock_guard lock(mutex_);
    return description_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> description_;
};

void note(const std::string& text) { std::cerr << "broadcast-service: " << text << std::endl; }

std::unique_ptr<ScreenSource> makeScreen(VideoInput input, std::string& error) {
  if (input == VideoInput::synthetic || (input == VideoInput::automatic && !std::getenv("DISPLAY"))) {
    return SyntheticScreen::make();
  }
  if (auto screen = X11Screen::make(error)) return screen;
  if (input == VideoInput::screen) return nullptr;
  note(error + "; using the synthetic picture");
  return SyntheticScreen::make();
}

std::unique_ptr<AudioSource> makeAudio(AudioInput input, RPSampleBufferType type, std::uint64_t start,
                                       const AudioSink& sink, std::string& error) {
  if (input != AudioInput::synthetic) {
    if (auto audio = PulseAudio::make(type, sink, error)) return audio;
    if (input == AudioInput::pulse) return nullptr;
  }
  return std::make_unique<SyntheticAudio>(type, start, sink);
}

// The signals the service acts on.
sigset_t controlSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM, SIGTSTP, SIGCONT, SIGUSR1}) sigaddset(&signals, signal);
  return signals;
}

// The next control signal within `wait` nanoseconds, 0 for none.
int nextSignal(std::uint64_t wait) {
  const auto signals = controlSignals();
  const timespec timeout{static_cast<time_t>(wait / second), static_cast<long>(wait % second)};
  const int signal = ::sigtimedwait(&signals, nullptr, &timeout);
  return signal > 0 ? signal : 0;
}

bool endsBroadcast(int signal) { return signal == SIGINT || signal == SIGTERM; }

// Time spent paused: from each pause to its resume, or to the finish.
class PausedTime {
 public:
  void pause(std::uint64_t now) {
    if (!since_) since_ = now;
  }
  void resume(std::uint64_t now) {
    if (since_) total_ += now - *std::exchange(since_, std::nullopt);
  }
  double seconds(std::uint64_t now) const { return double(total_ + (since_ ? now - *since_ : 0)) / second; }

 private:
  std::optional<std::uint64_t> since_;
  std::uint64_t total_ = 0;
};

}  // namespace

void takeControlSignals() {
  const auto signals = controlSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  for (const int signal : {SIGINT, SIGTERM, SIGTSTP}) ::signal(signal, SIG_DFL);
}

int runBroadcast(const BroadcastServiceOptions& options) {
  std::string error;
  auto handler = loadExtension(options.modulePath, options.principalClass, error);
  if (!handler) {
    note("cannot load the extension: " + error);
    return 2;
  }
  auto failure = std::make_shared<Failure>();
  handler->setFinishHandler([failure](const std::string& description) { failure->set(description); });
  auto delivery = std::make_shared<SampleDelivery>(handler);

  handler->broadcastStarted(std::nullopt);

  // Every source counts from one start, so the synthetic flash and beep meet.
  const std::uint64_t start = HostClock::now() + second / 100;
  const std::optional<std::uint64_t> end =
      options.seconds ? std::optional(start + static_cast<std::uint64_t>(*options.seconds * second)) : std::nullopt;
  const auto beforeEnd = [end](std::uint64_t hostTime) { return !end || hostTime < *end; };
  // The sources stop once the last buffer begun before the end is due.
  const std::uint64_t stopAt =
      end ? *end + std::uint64_t{audioFramesPerBuffer} * second / audioSampleRate + second / 20 : UINT64_MAX;

  std::unique_ptr<ScreenSource> screen;
  std::unique_ptr<FrameClock> clock;
  std::unique_ptr<AudioSource> appAudio, microphone;
  if (!failure->get()) {
    screen = makeScreen(options.video, error);
    if (!screen) {
      note("no screen: " + error);
      return 2;
    }
    clock = std::make_unique<FrameClock>(screenFramesPerSecond, start, end,
                                         [&](std::uint64_t hostTime, std::uint64_t index) {
                                           const auto frame = screen->frame(hostTime, index);
                                           if (frame) delivery->deliver(*frame, RPSampleBufferType::video);
                                           return frame != nullptr;
                                         });
    const AudioSink sink = [&](const CMSampleBuffer& buffer, RPSampleBufferType type) {
      if (beforeEnd(buffer.presentationTimeStamp().value)) delivery->deliver(buffer, type);
    };
    appAudio = makeAudio(options.audio, RPSampleBufferType::audioApp, start, sink, error);
    if (options.microphone) microphone = makeAudio(options.audio, RPSampleBufferType::audioMic, start, sink, error);
    if (!appAudio || (options.microphone && !microphone)) {
      note("no sound server: " + error);
      return 2;
    }
  }

  // The broadcast's time ends when it is finished: by a signal, at the end
  // of its time, or by a failure; what follows is the close.
  std::optional<std::uint64_t> finishedAt;
  PausedTime paused;
  SampleDelivery::Counts delivered;
  const auto progress = [&] {
    const auto now = HostClock::now();
    const auto until = std::min({now, end.value_or(now), finishedAt.value_or(now)});
    return BroadcastProgress{until > start ? double(until - start) / second : 0, paused.seconds(until),
                             delivery ? delivery->counts() : delivered, clock ? clock->droppedTicks() : 0,
                             handler->broadcastStatistics()};
  };
  TerminalStatus status(STDERR_FILENO);
  BroadcastProgress previous = progress();
  std::uint64_t previousAt = HostClock::now();
  std::uint64_t nextStatus = start + second;
  // Once a second, on the terminal.
  const auto showStatus = [&](std::string_view state) {
    const auto now = HostClock::now();
    if (now < nextStatus) return;
    nextStatus = now + second;
    const auto current = progress();
    status.show(statusLine(current, previous, double(now - previousAt) / second, state));
    previous = current;
    previousAt = now;
  };

  while (!failure->get()) {
    const std::uint64_t now = HostClock::now();
    if (now >= stopAt) break;
    const std::uint64_t wakeAt = std::min(stopAt, nextStatus);
    const int signal = nextSignal(wakeAt > now ? wakeAt - now : 0);
    if (endsBroadcast(signal)) break;
    if (signal == SIGTSTP) {
      delivery->pause();
      paused.pause(HostClock::now());
    }
    if (signal == SIGCONT) {
      delivery->resume();
      paused.resume(HostClock::now());
    }
    showStatus(delivery->isPaused() ? "paused" : "");
  }
  finishedAt = HostClock::now();

  // Stopped, not destroyed: the summary still reads the clock's drops.
  if (clock) clock->stop();
  appAudio.reset();
  microphone.reset();
  delivery->end();
  const bool failed = failure->get().has_value();
  if (!failed) handler->broadcastFinished();
  handler->setFinishHandler(nullptr);
  // The summary counts what the extension sent until it let go.
  delivered = delivery->counts();
  delivery.reset();

  // The extension sends what it holds and closes; once it has let go of its
  // handler (only the service holds it) its counts are final. A second
  // SIGINT or SIGTERM stops waiting for that.
  if (!failed) {
    status.clear();
    note("finishing: sending what the stream still holds, for " + std::to_string(lingerLimit.count()) +
         " s at most; interrupt again (Ctrl-C) to end at once");
  }
  bool endCutShort = false;
  const auto giveUpAt = HostClock::now() + std::uint64_t(lingerLimit.count()) * second;
  while (handler.use_count() > 1 && HostClock::now() < giveUpAt) {
    if (endsBroadcast(nextSignal(releasePoll))) {
      endCutShort = true;
      break;
    }
    showStatus("finishing");
  }
  auto last = progress();
  if (endCutShort) cutShort(last);
  handler.reset();

  status.clear();
  std::cout << summary(last) << std::endl;
  if (const auto description = failure->get()) {
    std::cerr << *description << std::endl;
    return 1;
  }
  if (endCutShort) {
    std::cerr << "the end was cut short: " << last.extension.videoFramesNotDelivered << " frames were not delivered"
              << std::endl;
    return 1;
  }
  // A backlog the server never got is no successful broadcast.
  if (last.extension.videoFramesNotDelivered > 0) {
    std::cerr << last.extension.videoFramesNotDelivered
              << " frames were not delivered: the network did not take the backlog by the end" << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace platform::broadcastservice
