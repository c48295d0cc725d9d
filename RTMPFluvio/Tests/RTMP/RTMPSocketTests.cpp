#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <future>

#include "Platform/Concurrency/BlockOn.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPSocket.hpp"
#include "RTMPFluvio/Tests/RTMP/ScriptedNWConnection.hpp"

namespace rtmpfluvio {
namespace {

using namespace std::chrono_literals;
using platform::blockOn;
using Delivery = RTMPSocket::Delivery;
using testing::ScriptedNWConnection;
using ::testing::HasSubstr;

// A loopback server for one client: sends it `toClient` bytes, reads
// `fromClient` bytes, then closes (or, `outlasting` the client, waits for
// the client's end first); counts what it read.
class ExchangingServer {
 public:
  ExchangingServer(std::size_t toClient, std::size_t fromClient, bool outlasting = false)
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    read_ = std::async(std::launch::async, [this, toClient, fromClient, outlasting] {
      asio::ip::tcp::socket client(io_);
      acceptor_.accept(client);
      asio::write(client, asio::buffer(std::vector<std::uint8_t>(toClient, 0xA5)));
      std::vector<std::uint8_t> buffer(fromClient);
      std::size_t read = asio::read(client, asio::buffer(buffer));
      if (outlasting) {
        std::error_code end;
        while (!end) read += client.read_some(asio::buffer(buffer.data(), 1), end);
      }
      client.close();
      return read;
    });
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::size_t bytesRead() { return read_.get(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::future<std::size_t> read_;
};

// Bytes out count what the socket sent, bytes in what it received, each on
// its own, as the server counts them; the end of the server's stream is
// the socket's close reason; a new connect starts the counts again.
TEST(RTMPSocketTests, CountsEachDirectionAsTheServerDoesAndTellsWhyItClosed) {
  struct Case {
    std::size_t toClient;
    std::size_t fromClient;
  };
  auto socket = RTMPSocket::make(platform::NWParameters::tcp());
  for (const Case& c : {Case{3000, 700'000}, Case{900'000, 1200}}) {
    SCOPED_TRACE(c.toClient);
    ExchangingServer server(c.toClient, c.fromClient);
    auto received = blockOn(socket->connect("127.0.0.1", server.port()));
    for (std::size_t sent = 0; sent < c.fromClient;) {
      const std::size_t piece = std::min<std::size_t>(c.fromClient - sent, 4096);
      socket->send(platform::OutgoingBytes(piece, 0x3C));
      sent += piece;
    }
    std::size_t got = 0;
    while (const auto bytes = blockOn(received.next())) got += bytes->size();
    EXPECT_EQ(got, c.toClient);
    EXPECT_EQ(server.bytesRead(), c.fromClient);

    const auto report = blockOn(socket->makeNetworkTransportReport());
    EXPECT_EQ(report.totalBytesIn, static_cast<std::int64_t>(c.toClient));
    EXPECT_EQ(report.totalBytesOut, static_cast<std::int64_t>(c.fromClient));
    EXPECT_EQ(report.queueBytesOut, 0);
    const auto reason = blockOn(socket->closeReason());
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->errorCase(), RTMPSocket::Error::Case::endOfStream);
    EXPECT_EQ(reason->cause(), "the server closed the connection");
  }
}

// Our own close is no failure: there is no reason to tell. What was queued
// is written first and told so, then told acknowledged by the time the
// shutdown returns; what comes after the close never is.
TEST(RTMPSocketTests, AClosedSocketHasNoCloseReason) {
  ExchangingServer server(0, 2, true);
  auto socket = RTMPSocket::make(platform::NWParameters::tcp());
  auto received = blockOn(socket->connect("127.0.0.1", server.port()));
  std::atomic<int> written = 0;
  std::atomic<int> acknowledged = 0;
  const auto counting = [&](int weight) {
    return [&, weight](RTMPSocket::Delivery delivery) {
      (delivery == RTMPSocket::Delivery::written ? written : acknowledged) += weight;
    };
  };
  socket->send({1}, counting(1));
  socket->send({2}, counting(10));
  blockOn(socket->shutdown());
  EXPECT_EQ(written, 11);
  EXPECT_EQ(acknowledged, 11);
  EXPECT_EQ(server.bytesRead(), 2u);
  EXPECT_FALSE(blockOn(received.next()));
  EXPECT_FALSE(blockOn(socket->closeReason()));
  std::vector<Delivery> refused;
  socket->send({3}, [&](Delivery delivery) { refused.push_back(delivery); });
  // Behind the send on the socket's strand: the refusal was told by then.
  EXPECT_FALSE(blockOn(socket->connected()));
  EXPECT_EQ(refused, std::vector{Delivery::lost}) << "bytes dropped after the close";
  EXPECT_EQ(blockOn(socket->makeNetworkTransportReport()).queueBytesOut, 0) << "nothing is taken after the close";
  EXPECT_EQ(written, 11);
  EXPECT_EQ(acknowledged, 11);
}


// A socket on an executor that runs only when the test runs it, over a
// scripted connection, judging stalls by a clock that only the test moves.
struct ScriptedLink {
  static constexpr std::chrono::steady_clock::duration kTimeout = 100ms;
  // The socket's clock starts long after its epoch, as a machine's does.
  static constexpr std::chrono::steady_clock::time_point kStart{std::chrono::hours(1)};

  ScriptedLink()
      : socket(RTMPSocket::make(platform::NWParameters::tcp(), kTimeout, io.get_executor(),
                                RTMPSocketEnvironment{
                                    [this](std::string, std::uint16_t, platform::NWParameters,
                                           platform::Executor executor) {
                                      connection = std::make_shared<ScriptedNWConnection>(std::move(executor));
                                      return connection;
                                    },
                                    [this] { return now; }})) {}

  void connect() {
    spawn([this]() -> platform::Async<void> { received.emplace(co_await socket->connect("server", 1935)); });
    ASSERT_TRUE(runUntil([&] { return received.has_value(); }));
  }
  // Runs the socket until `done` holds or it has nothing left to do, waiting
  // for its timers meanwhile; says whether `done` holds.
  bool runUntil(const std::function<bool()>& done) {
    while (!done()) {
      // Out of work, the executor stopped; what came since is work again.
      io.restart();
      if (io.run_one() == 0) return done();
    }
    return true;
  }
  // Runs what is ready now, waiting for no timer.
  void runReady() {
    io.restart();
    io.poll();
  }
  template <class Body>
  void spawn(Body body) {
    asio::co_spawn(io, std::move(body), asio::detached);
  }
  std::optional<RTMPSocket::Error> closeReason() {
    std::optional<std::optional<RTMPSocket::Error>> reason;
    spawn([&]() -> platform::Async<void> { reason.emplace(co_await socket->closeReason()); });
    runUntil([&] { return reason.has_value(); });
    return reason ? *reason : std::nullopt;
  }

  asio::io_context io;
  std::chrono::steady_clock::time_point now = kStart;
  std::shared_ptr<ScriptedNWConnection> connection;
  std::shared_ptr<RTMPSocket> socket;
  std::optional<platform::AsyncStream<RTMPSocket::Bytes>> received;
};

// What a socket heard of its server's progress, and when, on its own clock
// from the start: sends, readings of what the server acknowledged, and
// spells in which nothing is read.
class ProgressScript {
 public:
  static constexpr std::uint64_t kSend = 1000;

  ProgressScript& send(std::chrono::milliseconds at) { return add({at, Kind::send}); }
  // A reading at `at` that leaves the socket open.
  ProgressScript& read(std::chrono::milliseconds at, std::uint64_t acknowledged) {
    return add({at, Kind::reading, acknowledged});
  }
  // A reading at `at` that closes the socket: it says it waited `waited`.
  ProgressScript& readAndClose(std::chrono::milliseconds at, std::uint64_t acknowledged, const char* waited) {
    return add({at, Kind::reading, acknowledged, waited});
  }
  // One reading each check from `from` to `to`, none of which closes.
  ProgressScript& readEachCheck(std::chrono::milliseconds from, std::chrono::milliseconds to,
                                std::uint64_t acknowledged) {
    for (auto at = from; at <= to; at += kCheck) read(at, acknowledged);
    return *this;
  }
  // Nothing is due, so nothing is read until the next send.
  ProgressScript& quiet() { return add({steps_.empty() ? 0ms : steps_.back().at, Kind::quiet}); }

  void run(ScriptedLink& link) const {
    for (const Step& step : steps_) {
      SCOPED_TRACE(::testing::Message() << "at " << step.at.count() << " ms");
      link.now = ScriptedLink::kStart + step.at;
      switch (step.kind) {
        case Kind::send:
          link.socket->send(platform::OutgoingBytes(kSend, 0x5A));
          link.runReady();
          break;
        case Kind::reading: {
          ASSERT_TRUE(link.runUntil([&] { return link.connection->readingAsked(); }))
              << "output that waits for the server is no longer watched";
          link.connection->answerReadings(link.connection->written(), step.acknowledged);
          link.runReady();
          ASSERT_EQ(link.connection->isCut(), step.waited != nullptr);
          if (!step.waited) break;
          const auto reason = link.closeReason();
          ASSERT_TRUE(reason);
          EXPECT_EQ(reason->errorCase(), RTMPSocket::Error::Case::outputStalled);
          EXPECT_THAT(reason->cause(), HasSubstr(std::string("the server stopped reading: it acknowledged nothing for ") +
                                                 step.waited + ", "));
          return;
        }
        case Kind::quiet:
          EXPECT_FALSE(link.runUntil([&] { return link.connection->readingAsked(); }));
          EXPECT_FALSE(link.connection->isCut());
          break;
      }
    }
  }

 private:
  static constexpr std::chrono::milliseconds kCheck{10};
  static_assert(kCheck == RTMPSocket::checkInterval(ScriptedLink::kTimeout));
  enum class Kind { send, reading, quiet };
  struct Step {
    std::chrono::milliseconds at;
    Kind kind;
    std::uint64_t acknowledged = 0;
    const char* waited = nullptr;
  };
  ProgressScript& add(Step step) {
    steps_.push_back(step);
    return *this;
  }

  std::vector<Step> steps_;
};

// The server is waited for from the moment output becomes due after none
// was, or it last acknowledged more, and the socket closes at the first
// reading a time-out (100 ms, read each 10 ms) after that, not one earlier:
// whatever the round trip, however long output was idle, however often
// more is sent meanwhile, and however late a wait's first reading comes.
TEST(RTMPSocketTests, TheServerIsWaitedForFromWhenOutputBecameDueOrItLastAcknowledgedMore) {
  struct Case {
    const char* name;
    ProgressScript script;
  };
  constexpr auto kSend = ProgressScript::kSend;
  const Case cases[] = {
      {"a round trip longer than a check", ProgressScript().send(0ms).readEachCheck(10ms, 30ms, 0).read(40ms, kSend).quiet()},
      {"an idle spell longer than the time-out, then a send",
       ProgressScript()
           .send(0ms)
           .read(10ms, kSend)
           .quiet()
           .send(500ms)
           .readEachCheck(510ms, 590ms, kSend)
           .readAndClose(600ms, kSend, "0.1 s")},
      {"a send while output waits",
       ProgressScript().send(0ms).readEachCheck(10ms, 40ms, 0).send(50ms).readEachCheck(60ms, 90ms, 0).readAndClose(100ms, 0, "0.1 s")},
      {"the server acknowledging part of it",
       ProgressScript()
           .send(0ms)
           .send(0ms)
           .readEachCheck(10ms, 70ms, 0)
           .read(80ms, kSend)
           .readEachCheck(90ms, 170ms, kSend)
           .readAndClose(180ms, kSend, "0.1 s")},
      {"a wait's first reading coming late", ProgressScript().send(0ms).read(300ms, 0).readAndClose(310ms, 0, "0.3 s")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLink link;
    link.connect();
    c.script.run(link);
  }
}

// Each send's notice, one list per send.
struct Notices {
  RTMPSocket::DeliveryNotice operator()(std::size_t index) {
    heard.resize(std::max(heard.size(), index + 1));
    return [this, index](Delivery delivery) { heard[index].push_back(delivery); };
  }
  std::vector<std::vector<Delivery>> heard;
};

// However the link closes (closed, a send failing, the queue overflowing),
// every send hears exactly once how it ended: the final reading tells which
// of those written arrived, and whether the send in flight was taken whole;
// the queued ones, the one that overflowed the queue, and those refused
// before the connect and after the close are lost.
TEST(RTMPSocketTests, EverySendHearsOnceHowItEndedWhenTheLinkCloses) {
  using enum RTMPDelivery;
  using Heard = std::vector<Delivery>;
  enum class Cut { close, failedSend, overflow };
  struct Case {
    const char* name;
    platform::NWConnection::Progress finalReading;
    Cut cut;
    // The sends of 100, 200, 300 (in flight) and 400 bytes, then the one
    // that overflowed the queue when there is one.
    std::vector<Heard> expected;
  };
  const Case cases[] = {
      {"cut in the middle of a send", {450, 300}, Cut::close,
       {{written, acknowledged}, {written, acknowledged}, {lost}, {lost}}},
      {"nothing acknowledged", {450, 0}, Cut::failedSend, {{written}, {written}, {lost}, {lost}}},
      {"the send in flight taken whole", {600, 100}, Cut::close, {{written, acknowledged}, {written}, {written}, {lost}}},
      {"the send in flight arrived", {600, 600}, Cut::overflow,
       {{written, acknowledged}, {written, acknowledged}, {written, acknowledged}, {lost}, {lost}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLink link;
    Notices notices;
    link.socket->send({1}, notices(0));
    link.runReady();
    EXPECT_EQ(notices.heard[0], Heard{lost}) << "refused before the connect";
    link.connect();
    Notices sends;
    link.socket->send(platform::OutgoingBytes(100, 1), sends(0));
    link.socket->send(platform::OutgoingBytes(200, 2), sends(1));
    link.runReady();
    link.connection->holdSends();
    link.socket->send(platform::OutgoingBytes(300, 3), sends(2));
    link.socket->send(platform::OutgoingBytes(400, 4), sends(3));
    switch (c.cut) {
      case Cut::close: link.socket->close(); break;
      case Cut::failedSend: link.connection->failHeldSend(platform::NWError(asio::error::broken_pipe)); break;
      case Cut::overflow: link.socket->send(platform::OutgoingBytes(RTMPSocket::kMaxQueuedBytes, 5), sends(4)); break;
    }
    link.runReady();
    ASSERT_TRUE(link.connection->isCut());
    EXPECT_EQ(sends.heard[2], Heard{}) << "told once the final reading comes";
    link.connection->answerReadings(c.finalReading.written, c.finalReading.acknowledged);
    link.runReady();
    EXPECT_EQ(sends.heard, c.expected);
    link.socket->send({6}, notices(1));
    link.runReady();
    EXPECT_EQ(notices.heard[1], Heard{lost}) << "refused after the close";
  }
}

// shutdown() returns only once the final reading told each send how it
// ended, whether the stream ended as asked or the link failed meanwhile, and
// so does every shutdown that came while one was under way.
TEST(RTMPSocketTests, ShutdownReturnsOnceTheLastAcknowledgementsAreTold) {
  using enum RTMPDelivery;
  using Heard = std::vector<Delivery>;
  struct Case {
    const char* name;
    bool failing;
    std::vector<Heard> expected;
  };
  const Case cases[] = {
      {"the stream ends", false, {{written, acknowledged}, {written, acknowledged}, {written, acknowledged}}},
      {"the link fails while the queue drains", true, {{written, acknowledged}, {written, acknowledged}, {lost}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLink link;
    link.connect();
    Notices sends;
    link.socket->send(platform::OutgoingBytes(100, 1), sends(0));
    link.socket->send(platform::OutgoingBytes(100, 2), sends(1));
    link.runReady();
    if (c.failing) link.connection->holdSends();
    link.socket->send(platform::OutgoingBytes(100, 3), sends(2));
    link.runReady();
    // Three at once: one that drains, one that comes meanwhile, and one
    // that comes once the link is cut and the first waits for the reading.
    std::optional<std::vector<Heard>> heardOnReturn[3];
    const auto shutDown = [&](int index) {
      link.spawn([&, index]() -> platform::Async<void> {
        co_await link.socket->shutdown();
        heardOnReturn[index] = sends.heard;
      });
    };
    shutDown(0);
    shutDown(1);
    link.runReady();
    if (c.failing) {
      ASSERT_FALSE(link.connection->isCut()) << "the shutdown waits for the queue to drain";
      link.connection->fail(platform::NWError(asio::error::connection_reset));
      link.runReady();
    }
    ASSERT_TRUE(link.connection->isCut());
    shutDown(2);
    link.runReady();
    for (const auto& heard : heardOnReturn) EXPECT_FALSE(heard) << "returned before the final reading";
    link.connection->answerReadings(link.connection->written(), link.connection->written());
    ASSERT_TRUE(link.runUntil([&] { return heardOnReturn[0] && heardOnReturn[1] && heardOnReturn[2]; }));
    for (const auto& heard : heardOnReturn) EXPECT_EQ(*heard, c.expected);
  }
}

}  // namespace
}  // namespace rtmpfluvio
