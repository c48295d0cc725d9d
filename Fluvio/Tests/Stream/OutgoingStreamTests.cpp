/*
 * Exercises OutgoingStream from outside: raw media appended to it is routed by the media type of
 * its format, recorded as the input format, and handed to the video input sequence read last,
 * within the bound set by setVideoInputBufferCounts, while encoded frames and audio packets go to
 * the output sequence read last. The helpers either drain a sequence by blocking on `next` until
 * it ends, or park a consumer on one, so a test can check that a later read or a stop ends it.
 * Tests end a sequence with a fresh read, finishVideoInput or stopRunning before draining it. Drop
 * counts are checked against the bounds the class exposes.
 */
#include "Fluvio/Sources/Stream/OutgoingStream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "Fluvio/Tests/Stream/StreamTestMedia.hpp"
#include "Platform/Concurrency/BlockOn.hpp"
#include "Platform/Concurrency/Task.hpp"

namespace fluvio {
namespace {

using platform::CMSampleBuffer;
using platform::CMTime;
using testing::rawVideoFrame;
using VideoStream = platform::AsyncStream<CMSampleBuffer>;

using namespace std::chrono_literals;

// Timescale 600, so ticks(10) is 10/600 of a second; equal ticks compare equal as CMTime.
CMTime ticks(std::int64_t value) { return CMTime::make(value, 600); }

void appendFrames(OutgoingStream& outgoing, std::initializer_list<std::int64_t> times) {
  // The frame's index is its time value, so a drained timestamp names the frame it came from.
  for (const auto time : times) outgoing.append(rawVideoFrame(static_cast<int>(time), ticks(time)));
}

// The presentation times a finished sequence held.
std::vector<CMTime> drain(const VideoStream& stream) {
  // Blocks on each `next` until the sequence yields nothing, so it returns only once the sequence
  // has ended; a caller that has not ended it hangs here.
  std::vector<CMTime> times;
  while (auto sample = platform::blockOn(stream.next())) times.push_back(sample->presentationTimeStamp());
  return times;
}

// A consumer that is already waiting on `stream` when the call returns.
template <class T>
std::future<std::optional<T>> awaitNext(platform::AsyncStream<T> stream) {
  // Shared so the spawned coroutine can still set the value after this function has returned.
  auto promise = std::make_shared<std::promise<std::optional<T>>>();
  auto future = promise->get_future();
  platform::spawn(platform::globalExecutor(), [stream, promise]() -> platform::Async<void> {
    promise->set_value(co_await stream.next());
  });
  // A timeout after 50 ms shows that the consumer is parked in `next` and has not yet received
  // anything.
  EXPECT_EQ(future.wait_for(50ms), std::future_status::timeout) << "the consumer should still be waiting";
  return future;
}

template <class T>
void expectEnded(std::future<std::optional<T>>& consumer) {
  // The 10 s limit turns a consumer that never ends into a failure instead of a hang; ASSERT
  // returns before `get` would block.
  ASSERT_EQ(consumer.wait_for(10s), std::future_status::ready) << "a consumer is left waiting";
  // An ended sequence answers `next` with an empty optional.
  EXPECT_FALSE(consumer.get().has_value());
}

TEST(OutgoingStreamTests, RoutesRawMediaByTheMediaTypeOfTheirFormat) {
  const auto outgoing = OutgoingStream::make();

  // Nobody reads the video input yet: the frame is dropped, its format kept.
  const auto frame = rawVideoFrame(1, ticks(10));
  // No video input has been read yet, so this frame is dropped while its format is still kept.
  outgoing->append(frame);
  EXPECT_EQ(outgoing->videoInputFormat(), frame.formatDescription());
  EXPECT_EQ(outgoing->audioInputFormat(), nullptr);

  const auto stereo = platform::AVAudioFormat::makeStandard(48'000, 2);
  const auto audioSample = platform::CMSampleBuffer::makeAudio(stereo->formatDescription(), 1024, ticks(10));
  // An audio sample sets only the audio format; the video format stays as the frame left it.
  outgoing->append(*audioSample.value);
  EXPECT_EQ(outgoing->audioInputFormat(), stereo->formatDescription());

  const auto mono = platform::AVAudioFormat::makeStandard(44'100, 1);
  // The overload that takes a buffer and a time replaces the stereo format: the latest format
  // wins.
  outgoing->append(testing::toneBuffer(mono, 1024, 0), testing::audioTime(0, 0, 44'100));
  EXPECT_EQ(outgoing->audioInputFormat(), mono->formatDescription());

  // No format, or no buffer, leaves everything as it was.
  const auto bare = CMSampleBuffer::make(nullptr, true, nullptr, 0, {}, {});
  outgoing->append(*bare.value);
  // A missing buffer, and on the next line a missing time, are both ignored, so mono stays the
  // audio format.
  outgoing->append(nullptr, testing::audioTime(0, 0, 44'100));
  outgoing->append(testing::toneBuffer(stereo, 1024, 0), nullptr);
  EXPECT_EQ(outgoing->audioInputFormat(), mono->formatDescription());
  EXPECT_EQ(outgoing->videoInputFormat(), frame.formatDescription());

  const auto input = outgoing->videoInputStream();
  // Appended after the read, the bare sample still does not reach it: only ticks(20) comes out.
  outgoing->append(*bare.value);
  appendFrames(*outgoing, {20});
  // A new read ends `input`, which lets drain return.
  outgoing->videoInputStream();
  EXPECT_EQ(drain(input), (std::vector<CMTime>{ticks(20)}));
}

TEST(OutgoingStreamTests, BoundedVideoInputKeepsOnlyTheNewestWaitingFrames) {
  struct Case {
    int bufferCounts;
    std::vector<CMTime> kept;
  };
  const std::vector<CMTime> all{ticks(1), ticks(2), ticks(3), ticks(4), ticks(5)};
  for (const auto& [bufferCounts, kept] : std::vector<Case>{
           {-1, all}, {0, all}, {1, {ticks(5)}}, {3, {ticks(3), ticks(4), ticks(5)}}, {8, all}}) {
    const auto outgoing = OutgoingStream::make();
    outgoing->setVideoInputBufferCounts(bufferCounts);
    const auto input = outgoing->videoInputStream();
    // Nobody consumes while the producer appends; none of it may wait.
    appendFrames(*outgoing, {1, 2, 3, 4, 5});
    // Ends `input` so that drain terminates.
    outgoing->videoInputStream();
    EXPECT_EQ(drain(input), kept) << "bufferCounts " << bufferCounts;
  }
}

TEST(OutgoingStreamTests, ANewVideoInputReadEndsTheOneBeforeAndTakesTheBoundOfItsTime) {
  const auto outgoing = OutgoingStream::make();
  const auto first = outgoing->videoInputStream();
  appendFrames(*outgoing, {1});

  // The bound changes nothing for the sequence already handed out.
  outgoing->setVideoInputBufferCounts(1);
  appendFrames(*outgoing, {2, 3});
  // Reading `second` ends `first` and gives `second` the bound of 1, so of frames 4 and 5 only 5
  // is left.
  const auto second = outgoing->videoInputStream();
  EXPECT_EQ(drain(first), (std::vector<CMTime>{ticks(1), ticks(2), ticks(3)}));

  appendFrames(*outgoing, {4, 5});
  outgoing->videoInputStream();
  EXPECT_EQ(drain(second), (std::vector<CMTime>{ticks(5)}));
}

TEST(OutgoingStreamTests, ANewOutputReadEndsTheConsumerOfTheOneBefore) {
  const auto outgoing = OutgoingStream::make();
  // Outputs carry data only while running; the stream is stopped again at the end.
  outgoing->startRunning();

  auto video = awaitNext(outgoing->videoOutputStream());
  auto audio = awaitNext(outgoing->audioOutputStream());
  // Each second read ends the consumer parked on the read before, for video and audio alike.
  const auto videoOutput = outgoing->videoOutputStream();
  outgoing->audioOutputStream();
  expectEnded(video);
  expectEnded(audio);

  // Encoded frames go to the sequence read last.
  auto settings = outgoing->videoSettings();
  // The encoder gets a small frame size before the raw frame is appended.
  settings.videoSize = {64, 48};
  outgoing->setVideoSettings(settings);
  const auto frame = rawVideoFrame(1, ticks(10));
  outgoing->appendVideo(frame);
  // The encoded frame keeps the raw frame's timestamp and comes out as H.264.
  const auto encoded = platform::blockOn(videoOutput.next());
  ASSERT_TRUE(encoded.has_value());
  EXPECT_EQ(encoded->presentationTimeStamp(), ticks(10));
  EXPECT_EQ(encoded->formatDescription()->mediaSubType(), platform::kCMVideoCodecType_H264);
  outgoing->stopRunning();
}

TEST(OutgoingStreamTests, StopEndsEveryWaitingConsumerAndARestartNeedsFreshReads) {
  const auto outgoing = OutgoingStream::make();
  // Stopping before any start is allowed and leaves the stream not running.
  outgoing->stopRunning();
  EXPECT_FALSE(outgoing->isRunning());

  for (int round = 0; round < 2; ++round) {
    outgoing->startRunning();
    // A second start, like the second stop below, changes nothing.
    outgoing->startRunning();
    EXPECT_TRUE(outgoing->isRunning());
    auto audio = awaitNext(outgoing->audioOutputStream());
    auto video = awaitNext(outgoing->videoOutputStream());
    // The reads are redone in each round, because a stop ends every sequence handed out.
    auto input = awaitNext(outgoing->videoInputStream());

    outgoing->stopRunning();
    EXPECT_FALSE(outgoing->isRunning());
    expectEnded(audio);
    expectEnded(video);
    expectEnded(input);
    outgoing->stopRunning();
  }

  // Stopped, the stream drops raw frames until the input is read again, and
  // counts them: a frame handed over during a close is not lost unseen.
  appendFrames(*outgoing, {1});
  // Stopped with no input read, the frame is dropped and counted.
  EXPECT_EQ(outgoing->drops().videoInput, 1u);
  const auto input = outgoing->videoInputStream();
  appendFrames(*outgoing, {2});
  EXPECT_EQ(outgoing->drops().videoInput, 1u) << "taken by the input";
  // Ends the input, so frames 3 and 4 are dropped: 1 + 2 = 3.
  outgoing->finishVideoInput();
  appendFrames(*outgoing, {3, 4});
  EXPECT_EQ(outgoing->drops().videoInput, 3u) << "after the input finished";
  EXPECT_EQ(drain(input), (std::vector<CMTime>{ticks(2)}));
}

// Every sample a finished sequence held.
template <class T>
std::vector<T> drainAll(const platform::AsyncStream<T>& stream) {
  std::vector<T> elements;
  while (auto element = platform::blockOn(stream.next())) elements.push_back(std::move(*element));
  return elements;
}

TEST(OutgoingStreamTests, RawVideoDropsTheOldestBeyondItsBoundAndCountsThem) {
  constexpr int kBound = OutgoingStream::defaultVideoInputBufferCounts;
  const auto outgoing = OutgoingStream::make();
  for (const int extra : {0, 5}) {
    const auto before = outgoing->drops().videoInput;
    const auto input = outgoing->videoInputStream();
    std::vector<CMTime> appended;
    // With extra 0 exactly kBound frames fit; with extra 5 the five oldest are dropped, so the
    // drained frames start at appended[5].
    for (int index = 0; index < kBound + extra; ++index) {
      appended.push_back(ticks(index + 1));
      outgoing->append(rawVideoFrame(index, appended.back()));
    }
    EXPECT_EQ(outgoing->drops().videoInput, before + extra);
    outgoing->finishVideoInput();
    EXPECT_EQ(drain(input), std::vector<CMTime>(appended.begin() + extra, appended.end())) << "extra " << extra;
  }
  // Ended sequences keep their count; a tighter bound counts on from it.
  outgoing->setVideoInputBufferCounts(2);
  const auto tighter = outgoing->videoInputStream();
  appendFrames(*outgoing, {1, 2, 3});
  // The loop dropped 0 + 5 frames, and a bound of 2 with three frames drops one more: 5 + 1 = 6 on
  // the video input.
  EXPECT_EQ(outgoing->drops(), (OutgoingStream::Drops{6, 0, 0}));
}

TEST(OutgoingStreamTests, EncodedMediaWaitInOrderUpToTheirBoundAndTheRestIsCounted) {
  const auto outgoing = OutgoingStream::make();
  auto settings = outgoing->videoSettings();
  settings.videoSize = {64, 48};
  outgoing->setVideoSettings(settings);
  outgoing->startRunning();
  // Nobody reads the outputs while the encoders fill them.
  const auto video = outgoing->videoOutputStream();
  const auto audio = outgoing->audioOutputStream();
  constexpr int kExtraFrames = 4;
  // Four frames more than the video output holds, appended while nobody reads.
  const int frames = static_cast<int>(OutgoingStream::videoOutputBufferCounts) + kExtraFrames;
  for (int index = 0; index < frames; ++index) outgoing->appendVideo(rawVideoFrame(index, ticks(index + 1)));
  const auto pcm = platform::AVAudioFormat::makeStandard(48'000, 2);
  const auto buffers = static_cast<std::int64_t>(OutgoingStream::audioOutputBufferCounts) + 20;
  for (std::int64_t index = 0; index < buffers; ++index) {
    // Each buffer is 1024 frames long and starts where the one before ended, so the encoded
    // packets advance by 1024 samples.
    outgoing->append(testing::toneBuffer(pcm, 1024, index * 1024), testing::audioTime(0, index * 1024, 48'000));
  }
  // Stopping drains the encoders and ends both outputs, so drainAll can return.
  outgoing->stopRunning();

  // Every frame the encoder took comes out once it has drained: the first
  // ones are kept, the rest counted.
  const auto encoded = drainAll(video);
  ASSERT_EQ(encoded.size(), OutgoingStream::videoOutputBufferCounts);
  for (std::size_t index = 0; index < encoded.size(); ++index) {
    EXPECT_EQ(encoded[index].presentationTimeStamp(), ticks(static_cast<std::int64_t>(index) + 1)) << index;
  }
  const auto packets = drainAll(audio);
  ASSERT_EQ(packets.size(), OutgoingStream::audioOutputBufferCounts);
  for (std::size_t index = 1; index < packets.size(); ++index) {
    EXPECT_EQ(packets[index].second->sampleTime() - packets[index - 1].second->sampleTime(), 1024) << index;
  }
  const auto drops = outgoing->drops();
  // The frames beyond the bound are exactly the ones counted.
  EXPECT_EQ(drops.videoOutput, static_cast<std::uint64_t>(kExtraFrames));
  // The encoder's delay and the flush at the end make a packet or two more or less.
  EXPECT_GE(drops.audioOutput, 18u);
  EXPECT_LE(drops.audioOutput, 22u);
  EXPECT_EQ(drops.videoInput, 0u);
}

}  // namespace
}  // namespace fluvio
