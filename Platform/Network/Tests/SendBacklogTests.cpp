#include <gtest/gtest.h>

#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <numeric>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

#include "Platform/Network/TCPConnection.hpp"
#include "Platform/Network/TLSConnection.hpp"
#include "Platform/Network/Tests/ConnectionTestSupport.hpp"
#include "tests/peers/support/TestCertificateAuthority.hpp"

namespace platform {
namespace {

using namespace platform::testing;
using Progress = NWConnection::Progress;

constexpr int kPeerReceiveBuffer = 4096;
constexpr std::size_t kSent = std::size_t{4} << 20;
constexpr std::size_t kPiece = 16 * 1024;
// What the system may hold past what the peer took: the low-water mark, the
// segment being filled and a closed window's worth in flight. Without the
// mark it holds megabytes on loopback.
constexpr std::uint64_t kHeldBound = 256 * 1024;

// Sends `content` in pieces of `pieceSize`, each once the one before
// completed (so a TLS connection counts each piece written when it is); the
// first error, or none.
std::future<std::optional<NWError>> sendInPieces(const std::shared_ptr<NWConnection>& connection,
                                                 const Bytes& content, std::size_t pieceSize = kPiece) {
  struct Sending {
    std::shared_ptr<NWConnection> connection;
    const Bytes& content;
    std::size_t pieceSize;
    std::size_t offset = 0;
    std::promise<std::optional<NWError>> done;
    void next(const std::shared_ptr<Sending>& self) {
      if (offset == content.size()) return done.set_value(std::nullopt);
      const std::size_t size = std::min(pieceSize, content.size() - offset);
      OutgoingBytes piece(content.begin() + static_cast<std::ptrdiff_t>(offset),
                          content.begin() + static_cast<std::ptrdiff_t>(offset + size));
      offset += size;
      connection->send(std::move(piece), [self](std::optional<NWError> error) {
        if (error) return self->done.set_value(std::move(error));
        self->next(self);
      });
    }
  };
  auto sending = std::make_shared<Sending>(Sending{connection, content, pieceSize});
  auto future = sending->done.get_future();
  sending->next(sending);
  return future;
}

// Reads `progress` until `settled` holds for it, within the patience; the
// readings in between must all satisfy `always`.
template <class Settled, class Always>
Progress readUntil(NWConnection& connection, Settled settled, Always always) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  Progress previous = progressOf(connection);
  for (int unchanged = 0; std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const Progress now = progressOf(connection);
    always(now);
    unchanged = now == previous ? unchanged + 1 : 0;
    previous = now;
    if (settled(now, unchanged)) return now;
  }
  ADD_FAILURE() << "progress never settled: " << previous.written << " written, " << previous.acknowledged
                << " acknowledged";
  return previous;
}

class SendBacklogTests : public ::testing::TestWithParam<bool> {
 protected:
  SendBacklogTests() : acceptor_(io_) {
    acceptor_.open(asio::ip::tcp::v4());
    // Before listening, so the accepted socket's window starts small.
    acceptor_.set_option(asio::socket_base::receive_buffer_size(kPeerReceiveBuffer));
    acceptor_.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    server_.use_certificate_chain_file(certificate_.certificate.string());
    server_.use_private_key_file(certificate_.key.string(), asio::ssl::context::pem);
  }

  bool isTLS() const { return GetParam(); }

  // A ready connection, and the peer's end, which reads nothing until asked
  // and takes about `receiveBuffer` bytes into its window.
  std::shared_ptr<NWConnection> open(int receiveBuffer = kPeerReceiveBuffer) {
    acceptor_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    const std::uint16_t port = acceptor_.local_endpoint().port();
    auto tcp = TCPConnection::make("localhost", port, DispatchQoS::standard);
    transport_ = tcp;
    auto connection = isTLS() ? std::shared_ptr<NWConnection>(TLSConnection::make("localhost", tcp)) : tcp;
    ConnectionEvents events(*connection);
    connection->start();
    peer_.emplace(acceptor_.accept(), server_);
    if (isTLS()) peer_->handshake(asio::ssl::stream_base::server);
    events.waitFor(State::ready);
    return connection;
  }

  // The TCP connection under the one open() made.
  NWConnection& transport() { return *transport_; }
  int peerSocket() { return peer_->next_layer().native_handle(); }

  Bytes readAll(std::size_t size) {
    Bytes arrived(size);
    if (isTLS()) {
      asio::read(*peer_, asio::buffer(arrived));
    } else {
      asio::read(peer_->next_layer(), asio::buffer(arrived));
    }
    return arrived;
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  peers::TestCertificateAuthority authority_;
  peers::TrustedCertificateFile trusted_{authority_.certificateFile()};
  peers::NginxRTMPServer::TLSCertificate certificate_ = authority_.issue("localhost", "localhost");
  asio::ssl::context server_{asio::ssl::context::tls_server};
  std::optional<asio::ssl::stream<asio::ip::tcp::socket>> peer_;
  std::shared_ptr<NWConnection> transport_;
};

// A peer that stops reading: the system takes only a little of what is sent,
// the rest stays pending, and what it holds beyond the peer's window is bounded;
// progress counts as acknowledged only what the peer took. Once the peer
// reads it all, the send completes and every byte counts as acknowledged, in
// the connection's own bytes (for TLS not the records' larger count).
TEST_P(SendBacklogTests, APeerThatStopsReadingHoldsTheSendAndTheAcknowledgedCount) {
  const auto connection = open();
  Bytes content(kSent);
  std::iota(content.begin(), content.end(), std::uint8_t{3});
  auto sent = sendInPieces(connection, content);

  const auto held = readUntil(
      *connection, [](const Progress&, int unchanged) { return unchanged >= 25; },
      [](const Progress& now) {
        ASSERT_LE(now.acknowledged, now.written);
        ASSERT_LE(now.written - now.acknowledged, kHeldBound);
      });
  EXPECT_LT(held.written, kSent / 4) << "the system took most of the send from a peer that reads nothing";
  EXPECT_LT(held.acknowledged, held.written) << "written bytes the peer never took counted as acknowledged";
  EXPECT_EQ(sent.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  EXPECT_EQ(readAll(kSent), content);
  EXPECT_FALSE(await(std::move(sent)));
  const auto done = readUntil(
      *connection, [](const Progress& now, int) { return now.acknowledged == kSent; },
      [](const Progress& now) { ASSERT_LE(now.acknowledged, kSent); });
  EXPECT_EQ(done.written, kSent);
}

// What the peer can read of the first `size` bytes of its receive queue: all
// of them over TCP; over TLS the plaintext of the records there whole, each
// of `recordPlaintext` bytes.
std::uint64_t readableInQueue(int socket, std::size_t size, bool isTLS, std::size_t recordPlaintext) {
  if (!isTLS) return size;
  Bytes queued(size);
  EXPECT_EQ(::recv(socket, queued.data(), size, MSG_PEEK | MSG_DONTWAIT), static_cast<ssize_t>(size));
  std::uint64_t whole = 0;
  for (std::size_t offset = 0; offset + 5 <= size;) {
    offset += 5 + (std::size_t{queued[offset + 3]} << 8 | queued[offset + 4]);
    if (offset <= size) whole += recordPlaintext;
  }
  return whole;
}

// The peer's window fills and the rest of the output waits: what counts as
// acknowledged is exactly what the peer can read of what it holds, over TLS
// the plaintext of the records it has whole, not their size in the
// transport's bytes (which the handshake and each record's overhead make
// larger); also within one large send under way, record by record.
TEST_P(SendBacklogTests, WhatCountsAsAcknowledgedIsWhatThePeerHoldsWhole) {
  const struct {
    const char* name;
    std::size_t pieceSize;
    std::size_t recordPlaintext;
  } cases[] = {{"one large send", kSent, 16 * 1024}, {"small sends", 1000, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto connection = open(64 * 1024);
    const std::uint64_t handshake = progressOf(transport()).written;
    Bytes content(kSent);
    std::iota(content.begin(), content.end(), std::uint8_t{5});
    auto sent = sendInPieces(connection, content, c.pieceSize);
    readUntil(
        *connection, [](const Progress&, int unchanged) { return unchanged >= 25; }, [](const Progress&) {});

    // Read when the peer's queue and the transport's count agree.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      int queued = -1;
      ::ioctl(peerSocket(), FIONREAD, &queued);
      const Progress before = progressOf(transport());
      const Progress progress = progressOf(*connection);
      const Progress after = progressOf(transport());
      int queuedAfter = -2;
      ::ioctl(peerSocket(), FIONREAD, &queuedAfter);
      if (queued == queuedAfter && before.acknowledged == after.acknowledged &&
          before.acknowledged == handshake + static_cast<std::uint64_t>(queued)) {
        const auto readable =
            readableInQueue(peerSocket(), static_cast<std::size_t>(queued), isTLS(), c.recordPlaintext);
        EXPECT_GT(readable, 0u);
        EXPECT_EQ(progress.acknowledged, readable);
        break;
      }
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the peer's queue and the count never agreed";
    }
    EXPECT_EQ(sent.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    EXPECT_EQ(readAll(kSent), content);
    EXPECT_FALSE(await(std::move(sent)));
    readUntil(
        *connection, [](const Progress& now, int) { return now.acknowledged == kSent; }, [](const Progress&) {});
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, SendBacklogTests, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TLS" : "TCP"; });

}  // namespace
}  // namespace platform
