#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Concurrency/BlockOn.hpp"
#include "Platform/Concurrency/Tests/Support/Eventually.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPConnection.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPControlMessages.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPDataMessage.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPSharedObject.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPStream.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPUserControlMessage.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPVideoMessage.hpp"
#include "RTMPFluvio/Tests/RTMP/RTMPStreamTestMedia.hpp"
#include "RTMPFluvio/Tests/RTMP/ScriptedPublish.hpp"
#include "RTMPFluvio/Tests/RTMP/ScriptedRTMPServer.hpp"
#include "RTMPFluvio/Tests/RTMP/TestRTMPStream.hpp"

namespace rtmpfluvio {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedRTMPServer;
using testing::TestRTMPStream;
using Clock = std::chrono::steady_clock;
using platform::blockOn;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A publication as "key" to a scripted server whose window is small, so what
// the client's system takes follows what the server reads, holding a second
// of 8 KiB frames: more than the systems hold, and no more than the stream
// keeps without a drop.
struct BackloggedPublication {
  static constexpr int kFrames = 30;
  // The request time-out of a close that nobody answers. It bounds the
  // setup's answers too, which a loaded machine may hold for a second.
  static constexpr auto kRequestTimeout = std::chrono::seconds(3);

  explicit BackloggedPublication(RTMPConnection::Configuration configuration) {
    server.limitReceiveBuffer(16 * 1024);
    connection = RTMPConnection::make(configuration);
    stream = RTMPStream::make(connection, "key");
    testing::publishTo(server, *connection, *stream);
    for (int frame = 0; frame < kFrames; ++frame) {
      blockOn(stream->append(testing::encodedFrameOfSize(1.0 + frame / 30.0, 8 * 1024)));
    }
  }

  ScriptedRTMPServer server;
  std::shared_ptr<RTMPConnection> connection;
  std::shared_ptr<RTMPStream> stream;
};


std::future<RTMPResponse> connectLater(const std::shared_ptr<RTMPConnection>& connection, std::string url) {
  return std::async(std::launch::async, [connection, url] { return platform::blockOn(connection->connect(url)); });
}

std::string stringMember(const AMFObject& object, std::string_view key) {
  const AMFValue* value = object.find(key);
  return value && value->as<std::string>() ? *value->as<std::string>() : std::string("<none>");
}

RTMPConnection::Error errorOf(std::future<RTMPResponse>& pending) {
  try {
    pending.get();
  } catch (const RTMPConnection::Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error";
  return RTMPConnection::Error(RTMPConnection::Error::Case::invalidState);
}

RTMPConnection::Error::Case errorCaseOf(std::future<RTMPResponse>& pending) { return errorOf(pending).errorCase(); }

// Connects through the scripted server and answers the connect; returns the connect command.
RTMPCommandMessage connectAndAccept(ScriptedRTMPServer& server, const std::shared_ptr<RTMPConnection>& connection,
                                    const std::string& url) {
  auto pending = connectLater(connection, url);
  server.accept();
  const RTMPCommandMessage connect = server.nextCommand();
  server.replyToConnect(connect, "NetConnection.Connect.Success");
  EXPECT_EQ(pending.get().status()->code(), "NetConnection.Connect.Success");
  return connect;
}

TEST(RTMPConnectionTests, ConnectSendsTheCommandObjectAndAnnouncesTheChunkSize) {
  struct Case {
    std::string path;
    std::string app;
  };
  for (const Case& c : {Case{"/live", "live"}, Case{"/live/inst?key=a%26b", "live/inst?key=a%26b"}, Case{"", ""}}) {
    SCOPED_TRACE(c.path);
    ScriptedRTMPServer server;
    auto connection = RTMPConnection::make();
    auto pending = connectLater(connection, "rtmp://alice:secret@127.0.0.1:" + std::to_string(server.port()) + c.path);
    server.accept();
    const RTMPCommandMessage connect = server.nextCommand();
    EXPECT_EQ(connect.commandName(), "connect");
    EXPECT_EQ(connect.transactionId(), 1);
    const AMFObject& object = *connect.commandObject();
    EXPECT_EQ(stringMember(object, "app"), c.app);
    EXPECT_EQ(stringMember(object, "tcUrl"), "rtmp://127.0.0.1:" + std::to_string(server.port()) + c.path)
        << "no credentials";
    EXPECT_EQ(stringMember(object, "flashVer"), "FMLE/3.0 (compatible; FMSc/1.0)");
    EXPECT_FALSE(blockOn(connection->connected())) << "not before the reply";
    server.replyToConnect(connect, "NetConnection.Connect.Success");
    EXPECT_EQ(pending.get().status()->code(), "NetConnection.Connect.Success");
    const auto chunkSize = server.nextMessage();
    ASSERT_TRUE(std::holds_alternative<RTMPSetChunkSizeMessage>(chunkSize));
    EXPECT_EQ(std::get<RTMPSetChunkSizeMessage>(chunkSize).size(), 8192u);
    EXPECT_TRUE(blockOn(connection->connected()));
    blockOn(connection->close());
  }
}

TEST(RTMPConnectionTests, RefusesWhatItCannotConnectTo) {
  auto connection = RTMPConnection::make();
  for (const char* command : {"http://host/live", "rtmp:///live", "not a url", "rtmp://host:70000/live"}) {
    SCOPED_TRACE(command);
    try {
      blockOn(connection->connect(command));
      ADD_FAILURE() << "connected";
    } catch (const RTMPConnection::Error& error) {
      const bool badPort = std::string_view(command).find("70000") != std::string_view::npos;
      EXPECT_EQ(error.errorCase(), badPort ? RTMPConnection::Error::Case::socketErrorOccurred
                                           : RTMPConnection::Error::Case::unsupportedCommand);
    }
  }
  EXPECT_THROW(blockOn(connection->close()), RTMPConnection::Error) << "nothing to close";
}

TEST(RTMPConnectionTests, ARefusedLinkTellsTheNetworksReasonOnce) {
  std::string url;
  {
    ScriptedRTMPServer gone;
    url = gone.url();
  }
  auto connection = RTMPConnection::make();
  try {
    blockOn(connection->connect(url));
    ADD_FAILURE() << "connected to a closed port";
  } catch (const RTMPConnection::Error& error) {
    ASSERT_EQ(error.errorCase(), RTMPConnection::Error::Case::socketErrorOccurred) << error.what();
    ASSERT_TRUE(error.networkError());
    const std::string reason = error.networkError()->what();
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(error.cause(), reason);
    EXPECT_EQ(std::string(error.what()), "socketErrorOccurred: " + reason);
  }
  const auto worded = RTMPConnection::Error::socketErrorOccurred("the server closed the connection");
  EXPECT_FALSE(worded.networkError());
  EXPECT_STREQ(worded.what(), "socketErrorOccurred: the server closed the connection");
}

TEST(RTMPConnectionTests, CommandsMatchRepliesByTransactionAndTimeOut) {
  ScriptedRTMPServer server;
  RTMPConnection::Configuration configuration;
  // Long enough that a loaded machine still answers in time, short enough
  // to wait out once; the connect time-out is far from it, so waiting the
  // wrong one shows.
  configuration.requestTimeout = 2s;
  configuration.timeout = 30s;
  auto connection = RTMPConnection::make(configuration);
  connectAndAccept(server, connection, server.url());

  auto first = std::async(std::launch::async, [&] { return blockOn(connection->call("first", {1.0})); });
  auto second = std::async(std::launch::async, [&] { return blockOn(connection->call("second")); });
  const RTMPCommandMessage a = server.nextCommand();
  const RTMPCommandMessage b = server.nextCommand();
  EXPECT_EQ(std::set<std::int64_t>({a.transactionId(), b.transactionId()}), (std::set<std::int64_t>{2, 3}));
  // Answered in the other order: each caller still gets its own reply.
  for (const RTMPCommandMessage* command : {&b, &a}) {
    server.reply(*command, {AMFValue(command->commandName())}, command->commandName() == "first" ? "_error" : "_result");
  }
  EXPECT_EQ(*second.get().arguments().front().as<std::string>(), "second");
  try {
    first.get();
    ADD_FAILURE() << "an _error reply succeeded";
  } catch (const RTMPConnection::Error& error) {
    ASSERT_EQ(error.errorCase(), RTMPConnection::Error::Case::requestFailed);
    EXPECT_EQ(*error.response()->arguments().front().as<std::string>(), "first");
  }

  const auto start = Clock::now();
  auto unanswered = std::async(std::launch::async, [&] { return blockOn(connection->call("never")); });
  const RTMPCommandMessage never = server.nextCommand();
  EXPECT_EQ(errorCaseOf(unanswered), RTMPConnection::Error::Case::requestTimedOut);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 2s) << "not before the request time-out";
  EXPECT_LT(elapsed, 20s) << "the request time-out, not the connect time-out";
  server.reply(never, {});  // too late: dropped
  auto after = std::async(std::launch::async, [&] { return blockOn(connection->call("after")); });
  server.reply(server.nextCommand(), {AMFValue("fine")});
  EXPECT_EQ(*after.get().arguments().front().as<std::string>(), "fine");
  blockOn(connection->close());
}

TEST(RTMPConnectionTests, StreamsCreateThemselvesAndReceiveWhatIsTheirs) {
  ScriptedRTMPServer server;
  auto connection = RTMPConnection::make();
  auto stream = std::make_shared<TestRTMPStream>(connection);
  auto other = std::make_shared<TestRTMPStream>(connection);
  blockOn(connection->addStream(stream));
  blockOn(connection->addStream(other));
  auto pending = connectLater(connection, server.url());
  server.accept();
  server.replyToConnect(server.nextCommand(), "NetConnection.Connect.Success");
  for (const double id : {1.0, 2.0}) {
    const RTMPCommandMessage create = server.nextCommand();
    EXPECT_EQ(create.commandName(), "createStream");
    server.reply(create, {id});
  }
  pending.get();
  EXPECT_EQ(stream->messageStreamId(), 1u);
  EXPECT_EQ(other->messageStreamId(), 2u);

  const AMFObject information{{"level", "status"}, {"code", "NetStream.Publish.Start"}};
  for (int index = 0; index < 3; ++index) {
    server.send(RTMPCommandMessage(1, 0, RTMPObjectEncoding::amf0, "onStatus", 0, std::nullopt,
                                   {AMFValue(information), AMFValue(index)}),
                5);
  }
  server.send(RTMPUserControlMessage(0, 0, RTMPUserControlMessage::Event::bufferEmpty, 1), 2);
  server.send(RTMPUserControlMessage(0, 0, RTMPUserControlMessage::Event::ping, 1234), 2);
  const auto pong = server.nextMessage();
  ASSERT_TRUE(std::holds_alternative<RTMPUserControlMessage>(pong));
  EXPECT_EQ(std::get<RTMPUserControlMessage>(pong).event(), RTMPUserControlMessage::Event::pong);
  EXPECT_EQ(std::get<RTMPUserControlMessage>(pong).value(), 1234);

  ASSERT_TRUE(stream->waitUntil([&] { return stream->messages().size() == 3 && stream->userEvents().size() == 1; }));
  const auto messages = stream->messages();
  for (int index = 0; index < 3; ++index) {
    const auto& command = std::get<RTMPCommandMessage>(messages[index]);
    EXPECT_EQ(command.arguments()[1], AMFValue(static_cast<double>(index))) << "in arrival order";
  }
  EXPECT_EQ(stream->userEvents().front(), RTMPUserControlMessage::Event::bufferEmpty);
  EXPECT_TRUE(other->messages().empty());
  EXPECT_TRUE(other->userEvents().empty());
  EXPECT_EQ(stream->networkEvents().front(), fluvio::NetworkMonitorEvent::Case::reset);

  blockOn(connection->close());
  EXPECT_EQ(stream->closes(), 1);
  EXPECT_EQ(other->closes(), 1);
}

TEST(RTMPConnectionTests, DoOutputKeepsCallOrderAndAnnouncedChunkSize) {
  ScriptedRTMPServer server;
  auto connection = RTMPConnection::make();
  connectAndAccept(server, connection, server.url());
  const auto chunkSize = server.nextMessage();
  ASSERT_TRUE(std::holds_alternative<RTMPSetChunkSizeMessage>(chunkSize));
  std::vector<std::thread> senders;
  for (int index = 0; index < 50; ++index) {
    blockOn(connection->doOutput(RTMPChunkType::zero, RTMPChunkStreamId::data,
                                 RTMPDataMessage(1, static_cast<std::uint32_t>(index), RTMPObjectEncoding::amf0,
                                                 "@setDataFrame", {AMFValue(std::string(9000, 'x'))})));
  }
  for (int index = 0; index < 50; ++index) {
    const auto message = server.nextMessage();
    ASSERT_TRUE(std::holds_alternative<RTMPDataMessage>(message));
    EXPECT_EQ(std::get<RTMPDataMessage>(message).timestamp(), static_cast<std::uint32_t>(index));
  }
  blockOn(connection->close());
}

// A window size before the connect reply changes the window without an echo;
// then each monitor tick that finds a window's worth more received sends one
// acknowledgement of the total.
TEST(RTMPConnectionTests, AcknowledgesEachWindowOfReceivedBytes) {
  ScriptedRTMPServer server;
  auto connection = RTMPConnection::make();
  auto pending = connectLater(connection, server.url());
  server.accept();
  const RTMPCommandMessage connect = server.nextCommand();
  server.send(RTMPWindowAcknowledgementSizeMessage(0, 0, 4000), 2);
  server.replyToConnect(connect, "NetConnection.Connect.Success");
  pending.get();
  const auto filler = [&] {
    server.send(RTMPCommandMessage(0, 0, RTMPObjectEncoding::amf0, "onFiller", 0, std::nullopt,
                                   {AMFValue(std::string(5000, 'f'))}));
  };
  filler();
  std::vector<std::uint32_t> acknowledged;
  while (acknowledged.size() < 2) {
    const auto message = server.nextMessage();
    ASSERT_FALSE(std::holds_alternative<RTMPWindowAcknowledgementSizeMessage>(message)) << "no echo before connected";
    if (const auto* ack = std::get_if<RTMPAcknowledgementMessage>(&message)) {
      acknowledged.push_back(ack->sequence());
      filler();
    }
  }
  EXPECT_GE(acknowledged[0], 4000u);
  EXPECT_GE(acknowledged[1], 8000u);
  EXPECT_GT(acknowledged[1], acknowledged[0]);
  blockOn(connection->close());
}

TEST(RTMPConnectionTests, ConnectTimesOutOnASilentServer) {
  ScriptedRTMPServer server;
  RTMPConnection::Configuration configuration;
  configuration.timeout = 1s;
  auto connection = RTMPConnection::make(configuration);
  const auto start = Clock::now();
  auto pending = connectLater(connection, server.url());
  server.accept(false);
  EXPECT_EQ(errorCaseOf(pending), RTMPConnection::Error::Case::connectionTimedOut);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, 1s);
  EXPECT_LT(elapsed, 5s);
  EXPECT_TRUE(server.clientClosed()) << "the attempt's socket is closed";
}

TEST(RTMPConnectionTests, ADyingServerClosesTheConnectionAndFailsEveryWaiter) {
  ScriptedRTMPServer server;
  auto connection = RTMPConnection::make();
  auto stream = std::make_shared<TestRTMPStream>(connection);
  connectAndAccept(server, connection, server.url());
  blockOn(connection->addStream(stream));
  auto statuses = blockOn(connection->status());
  auto connectedValues = blockOn(connection->connectedPublisher());
  EXPECT_EQ(blockOn(connectedValues.next()), true) << "the present value first";
  auto waiting = std::async(std::launch::async, [&] { return blockOn(connection->call("waits")); });
  server.nextCommand();
  const auto start = Clock::now();
  server.closeClient();
  const auto failure = errorOf(waiting);
  EXPECT_EQ(failure.errorCase(), RTMPConnection::Error::Case::requestFailed);
  EXPECT_THAT(failure.what(), HasSubstr("the server closed the connection"));
  const auto status = blockOn(statuses.next());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), "NetConnection.Connect.Closed");
  EXPECT_EQ(status->level(), "status");
  EXPECT_EQ(status->description(), "the server closed the connection");
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_FALSE(blockOn(connection->connected()));
  EXPECT_EQ(blockOn(connectedValues.next()), false) << "the link's loss is published";
  EXPECT_TRUE(stream->waitUntil([&] { return stream->closes() == 1; }));
  EXPECT_THROW(blockOn(connection->call("after")), RTMPConnection::Error);

  // And it connects again, from transaction 1, and the stream creates itself again.
  auto again = connectLater(connection, server.url());
  server.accept();
  const RTMPCommandMessage connect = server.nextCommand();
  EXPECT_EQ(connect.transactionId(), 1);
  server.replyToConnect(connect, "NetConnection.Connect.Success");
  const RTMPCommandMessage create = server.nextCommand();
  EXPECT_EQ(create.transactionId(), 2);
  server.reply(create, {7.0});
  again.get();
  EXPECT_EQ(stream->messageStreamId(), 7u);
  EXPECT_EQ(blockOn(connectedValues.next()), true) << "and the new connect";

  const auto afterSuccess = [&] {
    auto status = blockOn(statuses.next());
    return status && status->code() == "NetConnection.Connect.Success" ? blockOn(statuses.next()) : status;
  };
  // A reset says so, in the system's words.
  server.resetClient();
  const auto reset = afterSuccess();
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->code(), "NetConnection.Connect.Closed");
  EXPECT_EQ(reset->description(), std::error_code(asio::error::connection_reset).message());

  // Our own close has no cause to tell.
  auto third = connectLater(connection, server.url());
  server.accept();
  server.replyToConnect(server.nextCommand(), "NetConnection.Connect.Success");
  server.reply(server.nextCommand(), {7.0});
  third.get();
  blockOn(connection->close());
  const auto closed = afterSuccess();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code(), "NetConnection.Connect.Closed");
  EXPECT_EQ(closed->description(), "");
}

TEST(RTMPConnectionTests, ProtocolViolationsCloseTheConnection) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"chunk size 0", {0x02, 0, 0, 0, 0, 0, 4, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"chunk size 0x80000000", {0x02, 0, 0, 0, 0, 0, 4, 0x01, 0, 0, 0, 0, 0x80, 0, 0, 0}},
      {"set chunk size of 2 bytes", {0x02, 0, 0, 0, 0, 0, 2, 0x01, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRTMPServer server;
    auto connection = RTMPConnection::make();
    connectAndAccept(server, connection, server.url());
    auto statuses = blockOn(connection->status());
    auto waiting = std::async(std::launch::async, [&] { return blockOn(connection->call("waits")); });
    server.nextCommand();
    server.sendBytes(c.bytes);
    const auto status = blockOn(statuses.next());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code(), "NetConnection.Connect.Closed");
    EXPECT_THAT(status->description(), StartsWith("protocol error: "));
    EXPECT_GT(status->description().size(), std::string("protocol error: ").size()) << "says what was wrong";
    const auto failure = errorOf(waiting);
    EXPECT_EQ(failure.errorCase(), RTMPConnection::Error::Case::protocolError);
    EXPECT_THAT(status->description(), HasSubstr(failure.cause()));
    EXPECT_TRUE(server.clientClosed());
  }
}

// A stream that never finishes its part of a close holds the close for its
// media flush and the request time-out and no longer; then the link closes
// all the same.
TEST(RTMPConnectionTests, AStuckStreamHoldsACloseForItsFlushAndTheRequestTimeOutOnly) {
  class StuckStream final : public RTMPConnectionListener {
   public:
    std::uint32_t messageStreamId() const noexcept override { return 0; }
    void didReceive(const RTMPReceivedMessage&, RTMPChunkType, RTMPReceiveBacklog::Hold) override {}
    void didReceive(const RTMPUserControlMessage&) override {}
    void didReceive(const fluvio::NetworkMonitorEvent&) override {}
    platform::Async<void> createStream() override { co_return; }
    platform::Async<void> connectionWillClose() override {
      co_await platform::withContinuation<void>([this](platform::Continuation<void> waiter) {
        std::lock_guard lock(mutex_);
        waiter_ = std::move(waiter);
      });
    }
    void release() {
      std::lock_guard lock(mutex_);
      if (waiter_) waiter_->resume();
    }

   private:
    std::mutex mutex_;
    std::optional<platform::Continuation<void>> waiter_;
  };
  ScriptedRTMPServer server;
  RTMPConnection::Configuration configuration;
  configuration.requestTimeout = 400ms;
  auto connection = RTMPConnection::make(configuration);
  auto stuck = std::make_shared<StuckStream>();
  blockOn(connection->addStream(stuck));
  connectAndAccept(server, connection, server.url());
  auto statuses = blockOn(connection->status());
  const auto start = Clock::now();
  blockOn(connection->close());
  const auto allowed = RTMPConnectionListener::kMediaFlushLimit + configuration.requestTimeout;
  EXPECT_GE(Clock::now() - start, allowed) << "the stream had its time";
  EXPECT_LT(Clock::now() - start, allowed + 2s) << "but no more";
  const auto status = blockOn(statuses.next());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), "NetConnection.Connect.Closed");
  EXPECT_TRUE(server.clientClosed());
  stuck->release();
}

// Shared-object messages on stream 0 reach the object named by the
// connection's URL without its query and by the message's persistence flag;
// those for objects no one here asked for leave no trace.
TEST(RTMPConnectionTests, SharedObjectMessagesReachOnlyTheObjectsAskedFor) {
  ScriptedRTMPServer server;
  auto connection = RTMPConnection::make();
  connectAndAccept(server, connection, server.url("/live?token=t"));
  const std::string path = server.url("/live");
  for (const bool persistent : {false, true}) {
    SCOPED_TRACE(persistent);
    const auto object = RTMPSharedObject::getRemote("scores", path, persistent);
    server.send(RTMPSharedObjectMessage(0, 0, RTMPObjectEncoding::amf0, "unasked", 1,
                                        RTMPSharedObjectMessage::makeFlags(persistent),
                                        {{RTMPSharedObjectType::change, "p0", AMFValue(0.0)}}));
    server.send(RTMPSharedObjectMessage(0, 0, RTMPObjectEncoding::amf0, "scores", 1,
                                        RTMPSharedObjectMessage::makeFlags(persistent),
                                        {{RTMPSharedObjectType::change, "p1", AMFValue(persistent ? 2.0 : 1.0)}}));
    server.send(RTMPSharedObjectMessage(0, 0, RTMPObjectEncoding::amf0, "scores", 2,
                                        RTMPSharedObjectMessage::makeFlags(persistent),
                                        {{RTMPSharedObjectType::change, "p2", AMFValue("later")}}));
    // The object offers no change hook: its data is polled, with a deadline.
    EXPECT_TRUE(platform::testing::eventually([&] {
      return blockOn(object->data()) == AMFObject{{"p1", persistent ? 2.0 : 1.0}, {"p2", "later"}};
    }));
    // The connection handled the earlier message before these.
    EXPECT_FALSE(RTMPSharedObject::findRemote("unasked", path, persistent));
  }
  blockOn(connection->close());
}

TEST(RTMPConnectionTests, CloseAbortsAPendingConnectAndASecondConnectIsRefused) {
  ScriptedRTMPServer server;
  auto connection = RTMPConnection::make();
  auto pending = connectLater(connection, server.url());
  server.accept();
  server.nextCommand();
  EXPECT_THROW(blockOn(connection->connect(server.url())), RTMPConnection::Error);
  blockOn(connection->close());
  try {
    pending.get();
    ADD_FAILURE() << "connected";
  } catch (const RTMPConnection::Error& error) {
    ASSERT_EQ(error.errorCase(), RTMPConnection::Error::Case::requestFailed);
    EXPECT_EQ(error.response()->status()->code(), "NetConnection.Connect.Closed");
  }
  EXPECT_TRUE(server.clientClosed());
}

TEST(RTMPConnectionTests, AServerCloseCommandClosesTheConnection) {
  ScriptedRTMPServer server;
  auto connection = RTMPConnection::make();
  connectAndAccept(server, connection, server.url());
  auto statuses = blockOn(connection->status());
  server.send(RTMPCommandMessage(0, 0, RTMPObjectEncoding::amf0, "close", 0, std::nullopt, {}));
  const auto status = blockOn(statuses.next());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code(), "NetConnection.Connect.Closed");
  EXPECT_EQ(status->description(), "the server closed the connection");
  EXPECT_TRUE(server.clientClosed());
}

TEST(RTMPConnectionTests, AuthenticationRetriesOnceWithTheMethodThenWithTheResponse) {
  ScriptedRTMPServer server;
  auto connection = RTMPConnection::make();
  const std::string url = "rtmp://alice:secret@127.0.0.1:" + std::to_string(server.port()) + "/live";
  auto pending = connectLater(connection, url);
  server.accept();
  RTMPCommandMessage connect = server.nextCommand();
  EXPECT_EQ(stringMember(*connect.commandObject(), "app"), "live");
  server.replyToConnect(connect, "NetConnection.Connect.Rejected", "[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : ");
  server.accept();
  connect = server.nextCommand();
  EXPECT_EQ(stringMember(*connect.commandObject(), "app"), "live?authmod=adobe&user=alice");
  server.replyToConnect(connect, "NetConnection.Connect.Rejected",
                        "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=needauth&user=alice&salt=s4lt&challenge=ch&opaque=op");
  server.accept();
  connect = server.nextCommand();
  const std::string app = stringMember(*connect.commandObject(), "app");
  const auto parameters = RTMPAuthenticator::challengeParameters(app);
  ASSERT_TRUE(parameters.contains("challenge") && parameters.contains("response")) << app;
  EXPECT_EQ(parameters.at("opaque"), "op");
  EXPECT_EQ(parameters.at("response"),
            RTMPAuthenticator::challengeResponse("alice", "secret", "s4lt", "op", parameters.at("challenge")));
  // A server that rejects the answer gets no further attempt.
  server.replyToConnect(connect, "NetConnection.Connect.Rejected", "[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=authfailed&opaque=op");
  try {
    pending.get();
    ADD_FAILURE() << "connected";
  } catch (const RTMPConnection::Error& error) {
    ASSERT_EQ(error.errorCase(), RTMPConnection::Error::Case::requestFailed);
    EXPECT_NE(error.response()->status()->description().find("authfailed"), std::string::npos);
  }
  EXPECT_TRUE(server.clientClosed()) << "a refusal that is not retried ends its link";
  EXPECT_FALSE(blockOn(connection->connected()));
}

// The answers to a publication's "FCUnpublish" and "deleteStream" come
// before the link goes; a server that gives none holds the close for the
// request time-out and no longer.
TEST(RTMPConnectionTests, ACloseAwaitsThePublicationsUnpublishAndDelete) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "unanswered");
    RTMPConnection::Configuration configuration;
    // Answered, the close must wait for the answers, not for a time-out.
    configuration.requestTimeout = answered ? 60s : BackloggedPublication::kRequestTimeout;
    // The close's flush waits for the server, which reads nothing for
    // longer than the request time-out: the answers still have their own
    // time after the media.
    BackloggedPublication publication(configuration);
    auto& [server, connection, stream] = publication;
    constexpr auto kStall = 2s;

    const auto start = Clock::now();
    auto closing = std::async(std::launch::async, [&] { blockOn(connection->close()); });
    // The server's stall itself, not a wait for an event.
    std::this_thread::sleep_for(kStall);
    std::map<std::string, RTMPCommandMessage> asked;
    while (asked.size() < 2) {
      const RTMPCommandMessage command = server.nextCommand();
      if (command.commandName() == "FCUnpublish" || command.commandName() == "deleteStream") {
        asked.emplace(command.commandName(), command);
      }
    }
    EXPECT_EQ(asked.at("FCUnpublish").arguments(), (AMFList{"key"}));
    EXPECT_EQ(asked.at("deleteStream").arguments(), (AMFList{1.0}));
    if (answered) {
      // The link answers a ping while an answer is missing.
      std::int32_t ping = 0;
      const auto linkStands = [&] {
        server.send(RTMPUserControlMessage(0, 0, RTMPUserControlMessage::Event::ping, ++ping), 2);
        try {
          for (;;) {
            const auto message = server.nextMessage();
            const auto* control = std::get_if<RTMPUserControlMessage>(&message);
            if (control && control->event() == RTMPUserControlMessage::Event::pong && control->value() == ping) {
              return true;
            }
          }
        } catch (const std::system_error&) {
          return false;
        }
      };
      for (const char* name : {"deleteStream", "FCUnpublish"}) {
        ASSERT_TRUE(linkStands()) << "closed before the answer to " << name;
        EXPECT_EQ(closing.wait_for(0s), std::future_status::timeout);
        server.reply(asked.at(name), {});
      }
      closing.get();
    } else {
      closing.get();
      EXPECT_GE(Clock::now() - start, kStall + configuration.requestTimeout) << "the answers had their time";
      EXPECT_LT(Clock::now() - start, kStall + configuration.timeout) << "but no more";
    }
    EXPECT_EQ(blockOn(stream->info()).videoFramesSent, BackloggedPublication::kFrames)
        << "the media went before the answers were awaited";
    EXPECT_TRUE(server.clientClosed());
    EXPECT_EQ(blockOn(stream->readyState()), fluvio::StreamReadyState::idle);

    // Answered or not, the close let go of the stream's id: the next connect
    // asks for a new one, which the publication then uses.
    auto again = std::async(std::launch::async, [&] {
      blockOn(connection->connect(server.url()));
      return blockOn(stream->publish("key"));
    });
    server.accept();
    std::vector<std::string> names;
    for (bool published = false; !published;) {
      const RTMPCommandMessage command = server.nextCommand();
      names.push_back(command.commandName());
      if (command.commandName() == "connect") {
        server.replyToConnect(command, "NetConnection.Connect.Success");
      } else if (command.commandName() == "createStream") {
        server.reply(command, {2.0});
      } else if (command.commandName() == "publish") {
        EXPECT_EQ(command.streamId(), 2u);
        const AMFObject started{{"level", "status"}, {"code", "NetStream.Publish.Start"}, {"description", ""}};
        server.send(RTMPCommandMessage(command.streamId(), 0, RTMPObjectEncoding::amf0, "onStatus", 0, std::nullopt,
                                       {AMFValue(started)}));
        published = true;
      }
    }
    EXPECT_THAT(names, ::testing::Contains("createStream"));
    EXPECT_EQ(again.get().status()->code(), "NetStream.Publish.Start");
    EXPECT_EQ(blockOn(stream->id()), 2u);
  }
}

// A close on a link slower than the stream's backlog: the stream's flush
// goes on while the server reads, then "FCUnpublish" and "deleteStream" follow
// all the media, and the link stays until their time is up. Read at a
// quarter of the backlog a second, the server gets every frame; read so
// slowly that the flush's time runs out, it gets what it read by then and
// the rest is counted as dropped at the end, none as not delivered.
TEST(RTMPConnectionTests, ACloseOnASlowLinkSendsWhatTheServerTakesBeforeTheCommands) {
  struct Case {
    const char* name;
    double bytesPerSecond;
    bool flushRunsOut;
  } cases[] = {{"a quarter of the backlog a second", 64 * 1024, false},
               {"too slow for the flush", 16 * 1024, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RTMPConnection::Configuration configuration;
    configuration.requestTimeout = BackloggedPublication::kRequestTimeout;
    configuration.timeout = 10s;
    BackloggedPublication publication(configuration);
    auto& [server, connection, stream] = publication;
    constexpr int kFrames = BackloggedPublication::kFrames;
    auto reading = std::async(std::launch::async, [&] {
      return server.messagesReadSlowly(c.bytesPerSecond, 60s, [] {});
    });
    blockOn(connection->close());
    const auto info = blockOn(stream->info());
    const auto messages = reading.get();

    int framesRead = 0;
    std::vector<std::string> commands;
    for (const auto& message : messages) {
      const auto* video = std::get_if<RTMPVideoMessage>(&message);
      if (video && video->payload()[1] == 0x01) {
        ++framesRead;
        EXPECT_TRUE(commands.empty()) << "a frame after the unpublishing";
      }
      if (const auto* command = std::get_if<RTMPCommandMessage>(&message)) commands.push_back(command->commandName());
    }
    std::cout << "[ slow close ] " << c.name << ": " << kFrames << " frames made, " << info.videoFramesHandedOver
              << " handed over, " << info.videoFramesSent << " acknowledged, " << framesRead
              << " read by the server, " << info.videoFramesDroppedAtEnd << " dropped at the end\n";
    EXPECT_EQ(commands, (std::vector<std::string>{"FCUnpublish", "deleteStream"}));
    EXPECT_EQ(info.videoFramesAbandoned, 0);
    EXPECT_EQ(info.videoFramesNotDelivered(), 0) << "the server kept reading";
    EXPECT_EQ(info.videoFramesSent + info.videoFramesDroppedAtEnd, kFrames);
    EXPECT_EQ(info.videoFramesDroppedAtEnd > 0, c.flushRunsOut);
    EXPECT_EQ(framesRead, info.videoFramesSent) << "what the server acknowledged it read";
  }
}

// A stream's own close and its connection's close at once, while the
// server has stopped reading for a moment: one flush waits for the other,
// so neither lets go of what the first still sends, and the server gets
// every frame.
TEST(RTMPConnectionTests, AStreamClosedWhileItsConnectionClosesSendsAllItHolds) {
  RTMPConnection::Configuration configuration;
  configuration.requestTimeout = BackloggedPublication::kRequestTimeout;
  BackloggedPublication publication(configuration);
  auto& [server, connection, stream] = publication;
  auto streamClosing = std::async(std::launch::async, [&] {
    try {
      blockOn(stream->close());
    } catch (const RTMPStream::Error&) {
      // Nobody answers "closeStream" here.
    }
  });
  auto connectionClosing = std::async(std::launch::async, [&] { blockOn(connection->close()); });
  // The server's pause itself, not a wait for an event.
  std::this_thread::sleep_for(1s);
  server.messagesReadSlowly(1e9, 30s, [] {});
  streamClosing.get();
  connectionClosing.get();
  const auto info = blockOn(stream->info());
  EXPECT_EQ(info.videoFramesSent, BackloggedPublication::kFrames);
  EXPECT_EQ(info.videoFramesDroppedAtEnd, 0);
  EXPECT_EQ(info.videoFramesNotDelivered(), 0);
}

// Two publications on one connection share its media chunk streams: the
// server reads each one's frames on that publication's own clock.
TEST(RTMPConnectionTests, TwoPublicationsOnOneConnectionKeepTheirOwnTimes) {
  ScriptedRTMPServer server;
  auto connection = RTMPConnection::make();
  const std::shared_ptr<RTMPStream> streams[] = {RTMPStream::make(connection, "first"),
                                                 RTMPStream::make(connection, "second")};
  // Frame times in milliseconds by message stream id, as the server reads them.
  std::map<std::uint32_t, std::vector<std::uint32_t>> times;
  auto serving = std::async(std::launch::async, [&] {
    server.accept();
    server.servePublisher([&](const RTMPReceivedMessage& message) {
      const auto* video = std::get_if<RTMPVideoMessage>(&message);
      if (video && video->payload().size() > 1 && video->payload()[1] == 0x01) {
        times[video->streamId()].push_back(video->timestamp());
      }
    });
  });
  blockOn(connection->connect(server.url()));
  std::uint32_t ids[2];
  for (int index = 0; index < 2; ++index) {
    blockOn(streams[index]->publish(*streams[index]->fcPublishName()));
    ids[index] = blockOn(streams[index]->id());
  }
  EXPECT_NE(ids[0], ids[1]);
  // Interleaved, each at its own pace; within the second of media a stream
  // holds before it drops, however slowly the socket writes.
  constexpr double kSpacing[] = {0.25, 0.125};
  constexpr int kFrames = 4;
  for (int frame = 0; frame < kFrames; ++frame) {
    for (int index = 0; index < 2; ++index) {
      blockOn(streams[index]->append(testing::encodedFrameAt(1.0 + 4 * index + frame * kSpacing[index])));
    }
  }
  blockOn(connection->close());
  serving.get();
  for (int index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    std::vector<std::uint32_t> expected;
    for (int frame = 0; frame < kFrames; ++frame) expected.push_back(static_cast<std::uint32_t>(frame * kSpacing[index] * 1000));
    EXPECT_EQ(times[ids[index]], expected);
  }
}

}  // namespace
}  // namespace rtmpfluvio
