/*
 * Tests RTMPStream against an RTMPCaptureConnection, which records every message the stream sends
 * and lets the test answer commands or hold, release and drop writes. A command that waits for a
 * server answer runs on a thread of its own through launch. That leaves the test thread free to
 * dispatch the onStatus answer, which Fixture::start lets through only once the command message
 * has been recorded. The tests cover the stream id, the publish, play, pause and close states,
 * status sequences and time-outs. They also cover chunk types and timestamps of data and media,
 * frame accounting across lost links, error text, server sample access and codec settings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <algorithm>
#include <atomic>
#include <future>

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "Fluvio/Sources/View/PreviewOutput.hpp"
#include "Fluvio/Tests/Stream/StreamTestMedia.hpp"
#include "Platform/Concurrency/BlockOn.hpp"
#include "Platform/Concurrency/Tests/Support/Eventually.hpp"
#include "Platform/Concurrency/Tests/Support/NextWithin.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPFluvioLogger.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPPeerText.hpp"
#include "RTMPFluvio/Tests/RTMP/RTMPCaptureConnection.hpp"
#include "RTMPFluvio/Tests/RTMP/RTMPStreamTestMedia.hpp"
#include "Tracepost/Tests/Support/RecordingAppender.hpp"

namespace rtmpfluvio {
namespace {

using fluvio::StreamReadyState;
using platform::blockOn;
using platform::testing::nextWithin;
using testing::Captured;
using testing::onStatus;
using testing::RTMPCaptureConnection;
using namespace std::chrono_literals;

// Runs a command on a thread of its own, so the test can answer it meanwhile.
template <class T>
std::future<T> launch(platform::Async<T> body) {
  // The lambda is mutable so the captured body can be moved into blockOn. blockOn drives the
  // awaitable to its end on the async thread, and the future's get rethrows whatever the command
  // threw.
  return std::async(std::launch::async, [body = std::move(body)]() mutable { return blockOn(std::move(body)); });
}

// Blocks until the command ends and returns the case of the RTMPStream::Error it threw; other
// exception types leave through get uncaught. A command that returns normally records a non-fatal
// test failure.
RTMPStream::Error::Case errorOf(std::future<RTMPResponse>& future) {
  try {
    future.get();
  } catch (const RTMPStream::Error& error) {
    return error.errorCase();
  }
  ADD_FAILURE() << "no error";
  return RTMPStream::Error::Case::unsupportedCodec;
}

// A stream on a connected capture connection, with id 1.
struct Fixture {
  // The connection is built connected and with the given command time-out. The constructor blocks
  // on createStream, so every test starts with the id already taken.
  explicit Fixture(std::optional<std::string> name = std::nullopt, std::chrono::milliseconds timeout = 3000ms)
      : connection(std::make_shared<RTMPCaptureConnection>(true, timeout)),
        stream(RTMPStream::make(connection, std::move(name))) {
    blockOn(stream->createStream());
  }

  // Sends a command and waits until it has left.
  std::future<RTMPResponse> start(platform::Async<RTMPResponse> command) {
    // The count is read before launching, so waitForSent(before + 1) returns only after this
    // command has been recorded. Any answer dispatched after start therefore follows the command
    // it answers.
    const auto before = connection->sent().size();
    auto future = launch(std::move(command));
    connection->waitForSent(before + 1);
    return future;
  }
  void answer(const std::string& code, const std::string& level = "status") {
    // The answer is dispatched from the test thread as a whole chunk of type zero, as an incoming
    // onStatus with the given code and level.
    blockOn(stream->dispatch(onStatus(code, level), RTMPChunkType::zero));
  }
  void publish(const std::string& name = "key") {
    // The command is answered at once with its start code; get rethrows if the stream refused it.
    auto published = start(stream->publish(name));
    answer("NetStream.Publish.Start");
    published.get();
  }
  void play(const std::string& name = "key") {
    auto played = start(stream->play({name}));
    answer("NetStream.Play.Start");
    played.get();
  }
  // Copies, in send order, every recorded message whose command or handler name matches; an
  // unknown name gives an empty vector.
  std::vector<Captured> sentNamed(const std::string& name) const {
    std::vector<Captured> named;
    for (auto& sent : connection->sent()) {
      if (sent.name == name) named.push_back(sent);
    }
    return named;
  }

  std::shared_ptr<RTMPCaptureConnection> connection;
  std::shared_ptr<RTMPStream> stream;
};

TEST(RTMPStreamTests, SetsItselfUpOncePerConnection) {
  Fixture named("key");
  // A named stream sends releaseStream and FCPublish ahead of createStream. A second createStream
  // on the same connection sends nothing more, so the count stays at three.
  EXPECT_EQ(named.connection->calls(), (std::vector<std::string>{"releaseStream", "FCPublish", "createStream"}));
  EXPECT_EQ(blockOn(named.stream->id()), 1u);
  blockOn(named.stream->createStream());
  EXPECT_EQ(named.connection->calls().size(), 3u);
  // A closed connection forgets the id: the next connect asks again.
  named.connection->setAnswer("createStream", [](const AMFList&) { return RTMPResponse(std::nullopt, {4.0}); });
  // After connectionWillClose the next createStream asks the server again, and the answer 4.0
  // becomes id 4.
  blockOn(named.stream->connectionWillClose());
  blockOn(named.stream->createStream());
  EXPECT_EQ(blockOn(named.stream->id()), 4u);

  // An unconnected connection gets no calls at all, and the id stays 0.
  auto offline = std::make_shared<RTMPCaptureConnection>(false);
  const auto waiting = RTMPStream::make(offline);
  EXPECT_EQ(blockOn(waiting->id()), 0u);
  EXPECT_TRUE(offline->calls().empty());
}

TEST(RTMPStreamTests, OnlyAnIdInRangeIsTaken) {
  // Each of these answers leaves the id at 0: no value, a negative number, 2^32 (4294967296), NaN,
  // a string and an AMF null.
  for (const AMFList& answer : std::vector<AMFList>{AMFList{}, AMFList{-1.0}, AMFList{4294967296.0}, AMFList{std::nan("")}, AMFList{"1"},
                                               AMFList{AMFNull()}}) {
    auto connection = std::make_shared<RTMPCaptureConnection>();
    connection->setAnswer("createStream", [answer](const AMFList&) { return RTMPResponse(std::nullopt, answer); });
    const auto stream = RTMPStream::make(connection);
    blockOn(stream->createStream());
    EXPECT_EQ(blockOn(stream->id()), 0u) << answer;
  }
  auto connection = std::make_shared<RTMPCaptureConnection>();
  // 4294967295, that is 2^32 - 1, is the largest answer taken, so an id must fit an unsigned
  // 32-bit value.
  connection->setAnswer("createStream", [](const AMFList&) { return RTMPResponse(std::nullopt, {4294967295.0}); });
  const auto stream = RTMPStream::make(connection);
  blockOn(stream->createStream());
  EXPECT_EQ(blockOn(stream->id()), 4294967295u);
}

TEST(RTMPStreamTests, PublishSendsTheCommandThenTheMetadataOnce) {
  Fixture fixture("key");
  auto published = fixture.start(fixture.stream->publish("key"));
  // While the publish waits for its answer the state is already publish; it becomes publishing
  // only on the start code.
  EXPECT_EQ(blockOn(fixture.stream->readyState()), StreamReadyState::publish);
  const auto command = fixture.sentNamed("publish");
  ASSERT_EQ(command.size(), 1u);
  EXPECT_EQ(command[0].chunkType, RTMPChunkType::zero);
  EXPECT_EQ(command[0].chunkStreamId, RTMPChunkStreamId::command);
  EXPECT_EQ(command[0].streamId, 1u);
  EXPECT_EQ(command[0].payload,
            (std::vector<std::uint8_t>{0x02, 0x00, 0x07, 'p', 'u', 'b', 'l', 'i', 's', 'h', 0x00, 0, 0, 0, 0, 0, 0, 0,
                                       0, 0x05, 0x02, 0x00, 0x03, 'k', 'e', 'y', 0x02, 0x00, 0x04, 'l', 'i', 'v', 'e'}));
  // No metadata is sent before the server accepts the publication.
  EXPECT_TRUE(fixture.sentNamed("@setDataFrame").empty());
  fixture.answer("NetStream.Publish.Start");
  EXPECT_EQ(published.get().status()->code(), "NetStream.Publish.Start");
  EXPECT_EQ(blockOn(fixture.stream->readyState()), StreamReadyState::publishing);
  // Exactly one @setDataFrame follows the start code. It goes on the data chunk stream as AMF0
  // data, with onMetaData as its first argument.
  const auto metadata = fixture.sentNamed("@setDataFrame");
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0].chunkType, RTMPChunkType::zero);
  EXPECT_EQ(metadata[0].chunkStreamId, RTMPChunkStreamId::data);
  EXPECT_EQ(metadata[0].type, RTMPMessageType::amf0Data);
  EXPECT_EQ(metadata[0].arguments.at(0), AMFValue("onMetaData"));
  EXPECT_EQ(blockOn(fixture.stream->info()).resourceName, "key");
}

// Raw video reaches the encoder after the publication began: the metadata
// goes out again, with the video keys, before the first video message.
TEST(RTMPStreamTests, MetadataGainsTheMediaKeysBeforeTheMediaTheyDescribe) {
  Fixture fixture("key");
  // The video settings are set before the publication. Yet the test below expects the first
  // metadata without a width, so settings alone add no video keys.
  blockOn(fixture.stream->setVideoSettings(fluvio::VideoCodecSettings({640, 360}, 1'000'000)));
  fixture.publish();
  // Argument 1 of @setDataFrame holds the metadata array. The lambda returns -1 when that argument
  // is no AMFArray, has no width entry, or the entry is not a double.
  const auto widthOf = [](const Captured& sent) {
    const auto* metadata = sent.arguments.at(1).as<AMFArray>();
    const auto* width = metadata ? metadata->dict.find("width") : nullptr;
    const auto* number = width ? width->as<double>() : nullptr;
    return number ? *number : -1.0;
  };
  ASSERT_EQ(fixture.sentNamed("@setDataFrame").size(), 1u);
  EXPECT_EQ(widthOf(fixture.sentNamed("@setDataFrame")[0]), -1.0) << "no width yet";

  // One raw frame at 640x360 followed by two encoded frames. Only the raw frame carries the size
  // the second metadata must report.
  blockOn(fixture.stream->append(fluvio::testing::rawVideoFrame(0, platform::CMTime::make(1, 30), 640, 360)));
  blockOn(fixture.stream->append(testing::encodedFrameAt(1.0)));
  blockOn(fixture.stream->append(testing::encodedFrameAt(1.04)));
  const auto metadata = fixture.sentNamed("@setDataFrame");
  // Two encoded frames were appended, yet there is only one extra metadata message.
  ASSERT_EQ(metadata.size(), 2u) << "once more, not per frame";
  EXPECT_EQ(metadata[1].chunkType, RTMPChunkType::one);
  EXPECT_EQ(widthOf(metadata[1]), 640.0);
  const auto sent = fixture.connection->sent();
  // Index of the first sent message that matches the predicate, or sent.size() when none does.
  const auto position = [&](auto predicate) { return std::find_if(sent.begin(), sent.end(), predicate) - sent.begin(); };
  EXPECT_LT(position([](const Captured& c) { return c.name == "@setDataFrame" && c.chunkType == RTMPChunkType::one; }),
            position([](const Captured& c) { return c.type == RTMPMessageType::video; }));
}

TEST(RTMPStreamTests, StatusAnswersResolveTheWaitingCommandByCodeAndLevel) {
  struct Row {
    const char* code;
    const char* level;
    bool completes;
    bool fails;
  };
  // Each row answers a waiting publish. A status-level code for another command is yielded but
  // leaves the publish waiting; a warning level fails it just as an error level does.
  const Row rows[] = {
      {"NetStream.Publish.Start", "status", true, false},
      {"NetStream.Play.Reset", "status", false, false},
      {"NetStream.Publish.BadName", "error", false, true},
      {"NetStream.Play.InsufficientBW", "warning", false, true},
  };
  for (const auto& row : rows) {
    Fixture fixture;
    // The sequence is taken before the publish starts, so it sees the answer below.
    auto status = blockOn(fixture.stream->status());
    auto published = fixture.start(fixture.stream->publish("key"));
    fixture.answer(row.code, row.level);
    auto yielded = blockOn(status.next());
    ASSERT_TRUE(yielded) << row.code;
    EXPECT_EQ(yielded->code(), row.code);
    if (row.completes) {
      EXPECT_NO_THROW(published.get());
      EXPECT_EQ(blockOn(fixture.stream->readyState()), StreamReadyState::publishing);
    } else if (row.fails) {
      EXPECT_EQ(errorOf(published), RTMPStream::Error::Case::requestFailed) << row.code;
      EXPECT_EQ(blockOn(fixture.stream->readyState()), StreamReadyState::idle);
    } else {
      // Fifty milliseconds without a result show the command still waiting. The proper start code
      // must then still complete it.
      EXPECT_EQ(published.wait_for(50ms), std::future_status::timeout) << row.code;
      fixture.answer("NetStream.Publish.Start");
      EXPECT_NO_THROW(published.get());
    }
  }
}

TEST(RTMPStreamTests, AnAnswerWithoutStatusFailsTheCommandAndIsNotYielded) {
  Fixture fixture;
  auto status = blockOn(fixture.stream->status());
  auto published = fixture.start(fixture.stream->publish("key"));
  // An onStatus whose only argument is a string carries no status object.
  const RTMPCommandMessage bare(1, 0, RTMPObjectEncoding::amf0, "onStatus", 0, std::nullopt, {"no object"});
  blockOn(fixture.stream->dispatch(bare, RTMPChunkType::zero));
  EXPECT_EQ(errorOf(published), RTMPStream::Error::Case::requestFailed);
  // Other commands are only logged, their names as text safe for one line.
  const auto recorder = std::make_shared<tracepost::testing::RecordingAppender>();
  const auto previous = logger().appender();
  logger().setAppender(recorder);
  // The name holds a newline, an escape sequence and 70 trailing x's, to check how names are
  // escaped and shortened in the log.
  const std::string name = "on\nFake\x1b[2J" + std::string(70, 'x');
  const RTMPCommandMessage other(1, 0, RTMPObjectEncoding::amf0, name, 0, std::nullopt, {});
  blockOn(fixture.stream->dispatch(other, RTMPChunkType::zero));
  // The previous appender goes back right after the one dispatch, so the recorder holds only what
  // that dispatch and the lines before it logged.
  logger().setAppender(previous);
  std::vector<tracepost::testing::RecordingAppender::Record> lines;
  for (const auto& record : recorder->records()) {
    // Only records labelled with the dispatch method count; other log lines of the stream are
    // ignored.
    if (record.message.find("dispatch(_:type:)") != std::string::npos) lines.push_back(record);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, tracepost::TPLoggerLevel::info);
  EXPECT_NE(lines[0].message.find(peerText(name)), std::string::npos) << lines[0].message;
  // The newline shows as the text \x0a and the escape byte as \x1b, and neither raw byte remains
  // in the line.
  EXPECT_NE(lines[0].message.find("on\\x0aFake\\x1b[2J"), std::string::npos) << lines[0].message;
  EXPECT_EQ(lines[0].message.find_first_of("\n\x1b"), std::string::npos);
  EXPECT_EQ(lines[0].message.find(std::string(70, 'x')), std::string::npos) << "capped";
  // If the bare answer had been yielded it would come first. Instead the next value is the status
  // made from the bufferFull user control event.
  blockOn(fixture.stream->dispatch(RTMPUserControlMessage::Event::bufferFull));
  auto yielded = blockOn(status.next());
  ASSERT_TRUE(yielded);
  EXPECT_EQ(yielded->code(), "NetStream.Buffer.Full");
}

TEST(RTMPStreamTests, ANewStatusSequenceFinishesTheOldOne) {
  Fixture fixture;
  auto first = blockOn(fixture.stream->status());
  auto second = blockOn(fixture.stream->status());
  // The newer call finishes the older sequence, so its next yields nothing.
  EXPECT_FALSE(blockOn(first.next()));
  blockOn(fixture.stream->dispatch(RTMPUserControlMessage::Event::bufferEmpty));
  EXPECT_EQ(blockOn(second.next())->code(), "NetStream.Buffer.Empty");
}

// On a manual clock: whatever a time-out does reaches the stream's strand
// before the next call into the stream does.
TEST(RTMPStreamTests, TimeOutsBelongToTheirOwnCommand) {
  // Unanswered: fails at the time-out, not before.
  Fixture silent(std::nullopt, 300ms);
  // With the manual clock, time moves only through advance, so the deadline can be hit to the
  // millisecond.
  silent.connection->useManualClock();
  auto unanswered = silent.start(silent.stream->publish("key"));
  silent.connection->advance(299ms);
  EXPECT_EQ(blockOn(silent.stream->readyState()), StreamReadyState::publish) << "still waiting";
  // 299 ms plus 1 ms reaches the 300 ms time-out exactly. The publish fails with requestTimedOut,
  // and the state returns to idle.
  silent.connection->advance(1ms);
  EXPECT_EQ(errorOf(unanswered), RTMPStream::Error::Case::requestTimedOut);
  EXPECT_EQ(blockOn(silent.stream->readyState()), StreamReadyState::idle);

  // Answered: its time-out, passing while the next command waits, cannot fail it.
  Fixture fixture(std::nullopt, 300ms);
  fixture.connection->useManualClock();
  fixture.publish();
  fixture.connection->advance(200ms);
  auto closing = fixture.start(fixture.stream->close());
  // 400 ms after the publish started, its 300 ms deadline has passed, but the close has waited
  // only 200 ms. The state is already idle while the close waits, and the close still succeeds on
  // its answer.
  fixture.connection->advance(200ms);
  EXPECT_EQ(blockOn(fixture.stream->readyState()), StreamReadyState::idle);
  fixture.answer("NetStream.Unpublish.Success");
  EXPECT_EQ(closing.get().status()->code(), "NetStream.Unpublish.Success");
}

TEST(RTMPStreamTests, ASecondCommandFailsTheWaitingOne) {
  Fixture fixture;
  fixture.play();
  auto pausing = fixture.start(fixture.stream->pause(true));
  auto closing = fixture.start(fixture.stream->close());
  // Starting the close fails the pause still waiting with invalidState, not with a time-out. The
  // close itself then completes on its own answer.
  EXPECT_EQ(errorOf(pausing), RTMPStream::Error::Case::invalidState);
  fixture.answer("NetStream.Play.Stop");
  EXPECT_NO_THROW(closing.get());
}

TEST(RTMPStreamTests, PauseWaitsForTheStatusOfTheRequestedState) {
  Fixture fixture;
  fixture.play();
  auto pausing = fixture.start(fixture.stream->pause(true));
  // pause(true) sends true as its argument. The returned command then waits for Pause.Notify and
  // ignores Unpause.Notify.
  EXPECT_EQ(fixture.sentNamed("pause").back().arguments.at(0), AMFValue(true));
  fixture.answer("NetStream.Unpause.Notify");
  EXPECT_EQ(pausing.wait_for(50ms), std::future_status::timeout);
  fixture.answer("NetStream.Pause.Notify");
  EXPECT_NO_THROW(pausing.get());
  EXPECT_TRUE(blockOn(fixture.stream->isPaused()));
  // togglePause from the paused state sends false and waits for Unpause.Notify instead.
  auto resuming = fixture.start(fixture.stream->togglePause());
  EXPECT_EQ(fixture.sentNamed("pause").back().arguments.at(0), AMFValue(false));
  fixture.answer("NetStream.Pause.Notify");
  EXPECT_EQ(resuming.wait_for(50ms), std::future_status::timeout);
  fixture.answer("NetStream.Unpause.Notify");
  EXPECT_NO_THROW(resuming.get());
  EXPECT_FALSE(blockOn(fixture.stream->isPaused()));
}

TEST(RTMPStreamTests, CommandsAreRefusedOutsideTheirStates) {
  Fixture fixture;
  // Runs a command on the test thread, since a refusal returns without waiting for an answer. It
  // is true only for invalidState; no error or any other case gives false.
  const auto refused = [&](platform::Async<void> command) {
    try {
      blockOn(std::move(command));
    } catch (const RTMPStream::Error& error) {
      return error.errorCase() == RTMPStream::Error::Case::invalidState;
    }
    return false;
  };
  // In idle, seek, send, close, a publish without a name and pause are all refused.
  EXPECT_TRUE(refused(fixture.stream->seek(10)));
  EXPECT_TRUE(refused(fixture.stream->send("@setDataFrame", {})));
  const auto refusedResponse = [&](platform::Async<RTMPResponse> command) {
    auto future = launch(std::move(command));
    return errorOf(future) == RTMPStream::Error::Case::invalidState;
  };
  EXPECT_TRUE(refusedResponse(fixture.stream->close()));
  EXPECT_TRUE(refusedResponse(fixture.stream->publish(std::nullopt)));
  EXPECT_TRUE(refusedResponse(fixture.stream->pause(true)));
  fixture.publish();
  // While publishing, a second publish, a play and receiveVideo are refused.
  EXPECT_TRUE(refusedResponse(fixture.stream->publish("again")));
  EXPECT_TRUE(refusedResponse(fixture.stream->play({"other"})));
  EXPECT_TRUE(refused(fixture.stream->receiveVideo(false)));

  Fixture playing;
  playing.play();
  // While playing, seek is taken: it sends one seek command with 10.0 as a whole chunk of type
  // zero.
  blockOn(playing.stream->seek(10));
  const auto seek = playing.sentNamed("seek");
  ASSERT_EQ(seek.size(), 1u);
  EXPECT_EQ(seek[0].arguments, (AMFList{10.0}));
  EXPECT_EQ(seek[0].chunkType, RTMPChunkType::zero);
}

TEST(RTMPStreamTests, DataMessagesKeepOneTimeLineOnTheirChunkStream) {
  Fixture fixture;
  // Data cannot be sent before a publication.
  EXPECT_ANY_THROW(blockOn(fixture.stream->send("onCuePoint", {})));
  fixture.publish();
  // The stream stamps data with the steady clock it reads itself: this lets
  // a measurable time pass between two messages; it waits for no event.
  std::this_thread::sleep_for(20ms);
  blockOn(fixture.stream->send("onCuePoint", {1}));
  blockOn(fixture.stream->send("onTextData", {2}, true));
  const auto sent = fixture.connection->sent();
  ASSERT_GE(sent.size(), 3u);
  // The publish sent its metadata last, so the final three messages are the metadata, the cue and
  // the text data.
  const auto& metadata = sent[sent.size() - 3];
  const auto& cue = sent[sent.size() - 2];
  const auto& text = sent.back();
  EXPECT_EQ(metadata.chunkType, RTMPChunkType::zero);
  EXPECT_LT(metadata.timestamp, 20u);
  // A delta from the previous data message, whatever its handler.
  EXPECT_EQ(cue.chunkType, RTMPChunkType::one);
  EXPECT_GE(cue.timestamp, 20u);
  EXPECT_LT(cue.timestamp, 2000u);
  // Reset: whole again, counted from the start of the publication.
  EXPECT_EQ(text.chunkType, RTMPChunkType::zero);
  EXPECT_GE(text.timestamp, cue.timestamp);
}

TEST(RTMPStreamTests, EncodedMediaLeaveInOrderAndASecondPublicationStartsAtZero) {
  Fixture fixture;
  fixture.publish();
  // A hundred frames 1/30 s apart, from 1.0 s up to 1.0 + 99/30 = 4.3 s.
  for (int frame = 0; frame < 100; ++frame) blockOn(fixture.stream->append(testing::encodedFrameAt(1.0 + frame / 30.0)));
  // An audio sample buffer is no video.
  const auto audioTime = platform::CMTime::make(5, 1);
  blockOn(fixture.stream->append(
      testing::encodedFrame(testing::aacPacket(48000, 2)->format()->formatDescription(), audioTime, audioTime)));
  auto sent = fixture.connection->sent();
  std::vector<Captured> video;
  for (auto& message : sent) {
    if (message.chunkStreamId == RTMPChunkStreamId::video) video.push_back(message);
  }
  // 101 messages on the video chunk stream: one sequence header plus 100 bodies. The audio buffer
  // added none.
  ASSERT_EQ(video.size(), 101u);
  // The test reads the second payload byte as 0x00 for the sequence header and 0x01 for a body, as
  // the bodies lambda further down does.
  EXPECT_EQ(video[0].payload[1], 0x00);
  std::uint32_t total = 0;
  for (std::size_t index = 1; index < video.size(); ++index) {
    EXPECT_EQ(video[index].payload[1], 0x01);
    total += video[index].timestamp;
  }
  // The timestamps here are deltas, so they add up to the 3.3 s span: 99 gaps of about 33.3 ms
  // make 3300. Rounding each gap to whole milliseconds moves the sum by at most 1.
  EXPECT_NEAR(total, 3300u, 1);
  blockOn(fixture.stream->dispatch(fluvio::NetworkMonitorEvent::reset()));
  // After the network monitor's reset event the rate reports the 100 frames appended.
  EXPECT_EQ(blockOn(fixture.stream->currentFPS()), 100);

  auto closing = fixture.start(fixture.stream->close());
  fixture.answer("NetStream.Unpublish.Success");
  closing.get();
  // The same format again, at times before the end of the first publication:
  // a new sequence header and a clock from zero.
  fixture.publish();
  // Counted after the publish, so only messages of the second publication are checked below.
  const std::size_t firstPublication = fixture.connection->sent().size();
  blockOn(fixture.stream->append(testing::encodedFrameAt(0.5)));
  blockOn(fixture.stream->append(testing::encodedFrameAt(0.75)));
  sent = fixture.connection->sent();
  video.clear();
  for (std::size_t index = firstPublication; index < sent.size(); ++index) {
    if (sent[index].chunkStreamId == RTMPChunkStreamId::video) video.push_back(sent[index]);
  }
  ASSERT_EQ(video.size(), 3u);
  EXPECT_EQ(video[0].chunkType, RTMPChunkType::zero);
  EXPECT_EQ(video[0].payload[1], 0x00);
  EXPECT_EQ(video[0].timestamp, 0u);
  EXPECT_EQ(video[1].payload[1], 0x01);
  EXPECT_EQ(video[1].timestamp, 0u);
  EXPECT_EQ(video[2].payload[1], 0x01);
  // The clock restarts at the first frame of this publication: 0.5 s becomes 0. 0.75 s then gives
  // a delta of (0.75 - 0.5) * 1000 = 250 ms.
  EXPECT_EQ(video[2].timestamp, 250u);
}

// While a body waits to be written the rest wait in the stream, where the
// backlog's bound applies; frames count as sent once the server has them.
TEST(RTMPStreamTests, FramesCountAsSentOnlyOnceTheServerAcknowledgedThem) {
  Fixture fixture;
  // Raw frames wait for the encoder, which does not run before a publication.
  for (int frame = 0; frame < 3; ++frame) {
    // Raw frames before a publication reach no encoder, so nothing is counted as sent.
    blockOn(fixture.stream->append(fluvio::testing::rawVideoFrame(frame, platform::CMTime::make(frame, 30))));
  }
  EXPECT_EQ(blockOn(fixture.stream->info()).videoFramesSent, 0);
  fixture.publish();
  fixture.connection->holdWrites();
  // 1.1 appears twice. Only three frames have distinct times.
  for (const double time : {1.0, 1.1, 1.1, 1.2}) blockOn(fixture.stream->append(testing::encodedFrameAt(time)));
  blockOn(fixture.stream->append(testing::aacPacket(48000, 2), testing::audioTimeAt(1.0)));
  // Counts messages on the video chunk stream whose second payload byte marks a body.
  const auto bodies = [&] {
    std::size_t count = 0;
    for (const auto& message : fixture.connection->sent()) {
      count += message.chunkStreamId == RTMPChunkStreamId::video && message.payload[1] == 0x01;
    }
    return count;
  };
  EXPECT_EQ(bodies(), 1u) << "only one body is handed over while it waits";
  const auto info = blockOn(fixture.stream->info());
  EXPECT_EQ(info.videoFramesSent, 0) << "handed over is not sent";
  EXPECT_EQ(info.videoFramesNotDelivered(), 1);
  // The repeated time is dropped; the sequence header and the sound are no frames.
  fixture.connection->releaseWrites();
  // After the release the two frames waiting in the stream follow the first. That makes three
  // bodies, all acknowledged, and none left undelivered.
  EXPECT_TRUE(platform::testing::eventually([&] { return blockOn(fixture.stream->info()).videoFramesSent == 3; }));
  EXPECT_EQ(bodies(), 3u);
  EXPECT_EQ(blockOn(fixture.stream->info()).videoFramesNotDelivered(), 0);
}

// A link that goes lets go of what it held untold, as its socket does: the
// close waits for none of it and counts every frame once, what the queue
// held as abandoned; a frame handed to the dead link after the close is
// counted too, and does not hold back the next link's publication.
TEST(RTMPStreamTests, ALostLinkEndsTheCloseAtOnceAndTheNextLinkSends) {
  Fixture fixture;
  fixture.publish();
  fixture.connection->holdWrites();
  // With writes held, the first frame is handed to the connection while the other two stay queued
  // in the stream.
  for (const double time : {1.0, 1.1, 1.2}) blockOn(fixture.stream->append(testing::encodedFrameAt(time)));
  fixture.connection->setConnected(false);
  // Writes are dropped and the link reports itself unconnected before the close, so the close has
  // nothing to wait for.
  fixture.connection->dropWrites();
  const auto start = std::chrono::steady_clock::now();
  blockOn(fixture.stream->connectionWillClose());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "well within the time a standing link has";
  auto info = blockOn(fixture.stream->info());
  EXPECT_EQ(info.videoFramesHandedOver, 1);
  // The frame handed over and the two still queued make the three undelivered frames, none of them
  // sent.
  EXPECT_EQ(info.videoFramesAbandoned, 2);
  EXPECT_EQ(info.videoFramesSent, 0);
  EXPECT_EQ(info.videoFramesNotDelivered(), 3);
  blockOn(fixture.stream->append(testing::encodedFrameAt(1.3)));
  // A frame appended after the close still counts as undelivered, bringing the count from 3 to 4.
  EXPECT_EQ(blockOn(fixture.stream->info()).videoFramesNotDelivered(), 4);

  fixture.connection->setConnected(true);
  fixture.connection->writeAgain();
  // The reconnected link asks for a new stream id before publishing again.
  blockOn(fixture.stream->createStream());
  fixture.publish();
  for (const double time : {2.0, 2.1}) blockOn(fixture.stream->append(testing::encodedFrameAt(time)));
  EXPECT_TRUE(platform::testing::eventually([&] { return blockOn(fixture.stream->info()).videoFramesSent == 2; }));
  info = blockOn(fixture.stream->info());
  EXPECT_EQ(info.videoFramesHandedOver, 4);
  // The two frames of the new link are delivered, so the four undelivered from the lost link stay
  // as they were.
  EXPECT_EQ(info.videoFramesNotDelivered(), 4);
}

TEST(RTMPStreamTests, ARefusalCarriesTheServersCodeAndDescription) {
  Fixture fixture;
  auto published = fixture.start(fixture.stream->publish("taken"));
  // A refusal as the server sends it: an onStatus object with level, code and description.
  const RTMPCommandMessage refusal(1, 0, RTMPObjectEncoding::amf0, "onStatus", 0, std::nullopt,
                                   {AMFObject{{"level", "error"},
                                              {"code", "NetStream.Publish.BadName"},
                                              {"description", "Already publishing"}}});
  blockOn(fixture.stream->dispatch(refusal, RTMPChunkType::zero));
  try {
    published.get();
    ADD_FAILURE() << "published";
  } catch (const RTMPStream::Error& error) {
    EXPECT_EQ(error.errorCase(), RTMPStream::Error::Case::requestFailed);
    // The message joins the case, the server's code and its description, each separated by a colon
    // and a space.
    EXPECT_STREQ(error.what(), "RTMPStream.Error.requestFailed: NetStream.Publish.BadName: Already publishing");
  }
  // Without a description the code stands alone; without a status, the case alone.
  fixture.publish();
  auto closing = fixture.start(fixture.stream->close());
  fixture.answer("NetStream.Failed", "error");
  try {
    closing.get();
    ADD_FAILURE() << "closed";
  } catch (const RTMPStream::Error& error) {
    EXPECT_STREQ(error.what(), "RTMPStream.Error.requestFailed: NetStream.Failed");
  }
  // An error built from a case alone names only that case.
  EXPECT_STREQ(RTMPStream::Error(RTMPStream::Error::Case::requestTimedOut).what(), "RTMPStream.Error.requestTimedOut");
}

TEST(RTMPStreamTests, ReceivedDataSetsMetadataAndSampleAccess) {
  Fixture fixture;
  AMFArray metadata;
  metadata.dict = {{"width", 640.0}};
  const auto received = [&](std::string handler, AMFList arguments) {
    blockOn(fixture.stream->dispatch(RTMPDataMessage(1, 0, RTMPObjectEncoding::amf0, std::move(handler), std::move(arguments)),
                                     RTMPChunkType::zero));
  };
  received("onMetaData", {metadata});
  // An array in onMetaData becomes the stream's metadata.
  EXPECT_EQ(blockOn(fixture.stream->metadata()), metadata);
  received("onMetaData", {"not an array"});
  // A non-array argument resets the metadata to an empty array rather than keeping the old one.
  EXPECT_EQ(blockOn(fixture.stream->metadata()), AMFArray());
  const auto infoBefore = blockOn(fixture.stream->info()).byteCount;
  received("|RtmpSampleAccess", {false, true});
  // The sample access message counts toward the bytes the stream received.
  EXPECT_GT(blockOn(fixture.stream->info()).byteCount, infoBefore);
}

// Every observer gets every change, and a new observer adds nothing to the
// sequences of the others.
TEST(RTMPStreamTests, ReadyStateAndFrameRateArePublishedAsTheyChange) {
  Fixture fixture;
  auto states = blockOn(fixture.stream->readyStatePublisher());
  auto observer = blockOn(fixture.stream->readyStatePublisher());
  for (auto* sequence : {&states, &observer}) {
    // A new sequence yields the present state before any change.
    EXPECT_EQ(nextWithin(*sequence), StreamReadyState::idle) << "the present state first";
  }
  fixture.publish();
  for (auto* sequence : {&states, &observer}) {
    EXPECT_EQ(nextWithin(*sequence), StreamReadyState::publish);
    EXPECT_EQ(nextWithin(*sequence), StreamReadyState::publishing);
  }
  auto late = blockOn(fixture.stream->readyStatePublisher());
  // A sequence taken while publishing starts at publishing and gets none of the earlier states.
  EXPECT_EQ(nextWithin(late), StreamReadyState::publishing);
  auto closing = fixture.start(fixture.stream->close());
  fixture.answer("NetStream.Unpublish.Success");
  closing.get();
  EXPECT_EQ(blockOn(states.next()), StreamReadyState::idle);
  // The older observer's next value is the idle after the close, with no extra value caused by the
  // late sequence.
  EXPECT_EQ(nextWithin(observer), StreamReadyState::idle) << "the late observer added nothing here";
  // A refused play goes to play and back.
  auto played = fixture.start(fixture.stream->play({"missing"}));
  fixture.answer("NetStream.Play.StreamNotFound", "error");
  EXPECT_EQ(errorOf(played), RTMPStream::Error::Case::requestFailed);
  // The refused play still passes through play before it returns to idle.
  EXPECT_EQ(blockOn(states.next()), StreamReadyState::play);
  EXPECT_EQ(blockOn(states.next()), StreamReadyState::idle);

  auto rates = blockOn(fixture.stream->currentFPSPublisher());
  auto rateObserver = blockOn(fixture.stream->currentFPSPublisher());
  for (const double time : {1.0, 1.1, 1.2}) blockOn(fixture.stream->append(testing::encodedFrameAt(time)));
  blockOn(fixture.stream->dispatch(fluvio::NetworkMonitorEvent::reset()));
  // The reset event publishes the three frames counted since the last reset. A second reset with
  // no frames in between publishes 0.
  for (auto* sequence : {&rates, &rateObserver}) EXPECT_EQ(nextWithin(*sequence), 3) << "the newest value";
  blockOn(fixture.stream->dispatch(fluvio::NetworkMonitorEvent::reset()));
  for (auto* sequence : {&rates, &rateObserver}) EXPECT_EQ(nextWithin(*sequence), 0);
  EXPECT_EQ(blockOn(fixture.stream->currentFPS()), 0);
}

TEST(RTMPStreamTests, HowToPublishIsMadeFromItsRawValueOnly) {
  using HowToPublish = RTMPStream::HowToPublish;
  // Each way to publish survives a round trip through its raw value.
  for (const auto type : {HowToPublish::record, HowToPublish::append, HowToPublish::appendWithGap, HowToPublish::live}) {
    EXPECT_EQ(howToPublishFromRawValue(rawValue(type)), type) << rawValue(type);
  }
  EXPECT_EQ(rawValue(HowToPublish::appendWithGap), "appendWithGap");
  // The match is exact: a different case, trailing space, an empty string or an unknown word all
  // give no value.
  for (const std::string_view other : {"", "Live", "live ", "appendwithgap", "recorded"}) {
    EXPECT_FALSE(howToPublishFromRawValue(other)) << other;
  }
}

// Counts the frames a stream hands it.
class CountingOutput : public fluvio::StreamOutput {
 public:
  void stream(fluvio::StreamConvertible&, const std::shared_ptr<platform::AVAudioBuffer>&,
              const std::shared_ptr<platform::AVAudioTime>&) override {}
  // Only video sample buffers are counted; audio buffers are ignored. The count is atomic because
  // the test thread reads it.
  void stream(fluvio::StreamConvertible&, const platform::CMSampleBuffer&) override { ++frames; }
  std::atomic<int> frames = 0;
};

// A preview whose frames reach `shown` on its own strand.
class PromisingPreview final : public fluvio::PreviewOutput {
 public:
  // The preview runs on the global executor, so show is called on the preview's own strand.
  explicit PromisingPreview(Key key) : PreviewOutput(key, platform::globalExecutor()) {}
  std::promise<void> shown;

 protected:
  // Fulfils the promise the test waits on; one raw frame per fixture means one call.
  void show(const platform::CMSampleBuffer&) override { shown.set_value(); }
};

TEST(RTMPStreamTests, ServerSampleAccessWithholdsRawVideoFromOutputsButNotFromPreviews) {
  for (const bool videoAccess : {false, true}) {
    Fixture fixture;
    const auto output = std::make_shared<CountingOutput>();
    const auto preview = platform::Actor::make<PromisingPreview>();
    blockOn(fixture.stream->addOutput(output));
    blockOn(fixture.stream->addOutput(preview));
    // The second argument of |RtmpSampleAccess is the one this test varies, and it decides whether
    // the counting output gets raw video.
    blockOn(fixture.stream->dispatch(
        RTMPDataMessage(1, 0, RTMPObjectEncoding::amf0, "|RtmpSampleAccess", {true, videoAccess}), RTMPChunkType::zero));
    blockOn(fixture.stream->append(fluvio::testing::rawVideoFrame(0, platform::CMTime::make(0, 30))));
    // The output count is checked right after append returns. The preview is checked through its
    // promise instead, with a wait of up to 10 s.
    EXPECT_EQ(output->frames, videoAccess ? 1 : 0) << videoAccess;
    EXPECT_EQ(preview->shown.get_future().wait_for(10s), std::future_status::ready) << videoAccess;
  }
}

// Runs `body` on the stream's strand, as the stream's own work runs.
template <class Body>
auto onStrand(RTMPStream& stream, Body body) {
  // Body is passed by value, so it lives in the coroutine frame. The stream is passed by
  // reference, which holds because blockOn waits until the coroutine ends.
  return blockOn([](RTMPStream& stream, Body body) -> platform::Async<decltype(body(stream.outgoing()))> {
    // Resuming on the strand orders the body after the stream's own queued work.
    co_await asio::post(stream.strand(), asio::use_awaitable);
    co_return body(stream.outgoing());
  }(stream, std::move(body)));
}

TEST(RTMPStreamTests, AFailedPlayStopsTheEncodersToo) {
  for (const auto& [code, level] : std::vector<std::pair<std::string, std::string>>{
           {"NetStream.Play.Start", "status"}, {"NetStream.Play.StreamNotFound", "error"}}) {
    Fixture fixture;
    // The encoders are started on the strand before the play, as the stream's own work would start
    // them.
    onStrand(*fixture.stream, [](fluvio::OutgoingStream& outgoing) { outgoing.startRunning(); });
    auto played = fixture.start(fixture.stream->play({"name"}));
    fixture.answer(code, level);
    const bool fails = level == "error";
    if (fails) {
      EXPECT_EQ(errorOf(played), RTMPStream::Error::Case::requestFailed);
    } else {
      EXPECT_NO_THROW(played.get());
    }
    // The running state is read on the strand. The encoders stay running after a play that started
    // and stop after a refused one.
    EXPECT_EQ(onStrand(*fixture.stream, [](fluvio::OutgoingStream& outgoing) { return outgoing.isRunning(); }), !fails)
        << code;
  }
}

TEST(RTMPStreamTests, SettingsWithoutAnRTMPFormIsRefused) {
  Fixture fixture;
  // PCM has no RTMP form, so the setter throws RTMPStream::Error.
  EXPECT_THROW(blockOn(fixture.stream->setAudioSettings(fluvio::AudioCodecSettings(64000, true, std::nullopt, 0,
                                                                                     fluvio::AudioCodecFormat::pcm))),
               RTMPStream::Error);
  for (const auto format : {fluvio::AudioCodecFormat::aac, fluvio::AudioCodecFormat::opus}) {
    // AAC and Opus are both taken, and each reads back with the format it was set to.
    blockOn(fixture.stream->setAudioSettings(fluvio::AudioCodecSettings(96000, true, std::nullopt, 0, format)));
    EXPECT_EQ(blockOn(fixture.stream->audioSettings()).format, format);
  }
}

}  // namespace
}  // namespace rtmpfluvio
