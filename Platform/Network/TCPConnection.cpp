/*
 * Implements a TCP connection whose work all runs on one strand, so handlers never overlap and the
 * flags and counters need no locking. start resolves the host, connects, sets the socket options
 * and reports ready. send writes what it can at once and hands the rest to asio. receive reads
 * whatever arrives, and only one send and one receive may be pending at a time. cancel ends the
 * stream gently within a grace period, while forceCancel closes the socket at once.
 */
#include "Platform/Network/TCPConnection.hpp"

#include <algorithm>
#include <array>
#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <linux/pkt_sched.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

namespace platform {
namespace {

// The socket priority of each quality of service, in the bands the default
// queueing discipline sorts by; none of them needs privileges.
int socketPriority(DispatchQoS qualityOfService) {
  // Covers each enumerator; the return after the switch is reached only for a value outside them.
  switch (qualityOfService) {
    case DispatchQoS::background: return TC_PRIO_FILLER;
    case DispatchQoS::utility: return TC_PRIO_BULK;
    case DispatchQoS::standard: return TC_PRIO_BESTEFFORT;
    case DispatchQoS::userInitiated: return TC_PRIO_INTERACTIVE_BULK;
    case DispatchQoS::userInteractive: return TC_PRIO_INTERACTIVE;
  }
  return TC_PRIO_BESTEFFORT;
}

}  // namespace

// The constructor is private so that every instance is owned by a shared_ptr, which self() needs
// for shared_from_this in each posted handler.
std::shared_ptr<TCPConnection> TCPConnection::make(std::string host, std::uint16_t port, DispatchQoS qualityOfService,
                                                   Executor executor) {
  return std::shared_ptr<TCPConnection>(
      new TCPConnection(StrandExecutor(std::move(executor)), std::move(host), port, qualityOfService));
}

// The resolver, socket and both timers share the connection's strand, so their completions run
// serialized with the posted lambdas.
TCPConnection::TCPConnection(StrandExecutor strand, std::string host, std::uint16_t port,
                             DispatchQoS qualityOfService)
    : NWConnection(strand),
      host_(std::move(host)),
      port_(port),
      qualityOfService_(qualityOfService),
      resolver_(strand),
      socket_(strand),
      closeTimer_(strand),
      acknowledgementTimer_(strand) {}

void TCPConnection::start() {
  asio::post(strand(), [self = self()] {
    // Only the first start proceeds; later calls find the state past setup and do nothing.
    if (self->state() != State::setup) return;
    self->report(State::preparing);
    self->resolver_.async_resolve(
        self->host_, std::to_string(self->port_),
        asio::bind_executor(self->strand(), [self](const std::error_code& error, auto endpoints) {
          self->onResolved(error, endpoints);
        }));
  });
}

void TCPConnection::onResolved(const std::error_code& error, const asio::ip::tcp::resolver::results_type& endpoints) {
  // A resolve that finishes after a cancel or failure has moved the state on is dropped here.
  if (state() != State::preparing) return;
  if (error) return fail(error);
  asio::async_connect(socket_, endpoints,
                      asio::bind_executor(strand(), [self = self()](const std::error_code& error, auto) {
                        self->onConnected(error);
                      }));
}

void TCPConnection::onConnected(const std::error_code& error) {
  // The same guard as onResolved: a connect completing after the state changed does nothing.
  if (state() != State::preparing) return;
  if (error) return fail(error);
  socket_.set_option(asio::ip::tcp::no_delay(true));
  // Refused only for priorities that need privileges, which none of ours does.
  const int priority = socketPriority(qualityOfService_);
  ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority);
  // Applies the mark stored by any setOutgoingBitRate posted before the socket existed.
  applyNotSentLowWater();
  // A send writes what the socket takes at once and leaves the rest to the reactor.
  socket_.non_blocking(true);
  report(State::ready);
}

void TCPConnection::setOutgoingBitRate(std::int64_t bitsPerSecond) {
  asio::post(strand(), [self = self(), bitsPerSecond] {
    // Stored even while unconnected; onConnected applies it once the socket opens.
    self->notSentLowWater_ = notSentLowWater(bitsPerSecond);
    if (self->socket_.is_open()) self->applyNotSentLowWater();
  });
}

void TCPConnection::applyNotSentLowWater() {
  // Otherwise the system's buffer grows to megabytes and takes whatever we
  // write long after the peer stopped keeping up.
  ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &notSentLowWater_, sizeof notSentLowWater_);
}

void TCPConnection::fail(const std::error_code& error) {
  close();
  // A missing path leaves the connection waiting rather than failed.
  report(meansNoPath(error) ? State::waiting : State::failed, NWError(error));
}

void TCPConnection::close() {
  // What the peer had acknowledged stays known after the socket is gone.
  unacknowledgedBytes();
  std::error_code ignored;
  resolver_.cancel();
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void TCPConnection::noteTransferError(const std::error_code& error) {
  // Errors met while closing, or before ready, never change viability.
  if (state() == State::ready && !closing_ && meansNoPath(error)) reportNotViable();
}

void TCPConnection::receive(std::size_t maximumLength, ReceiveCompletion completion) {
  asio::post(strand(), [self = self(), maximumLength, completion = std::move(completion)]() mutable {
    // A second receive gets in_progress; any other refusal, including one during closing, gets
    // not_connected.
    if (self->state() != State::ready || self->receiving_ || self->closing_) {
      return completion({}, NWError(self->receiving_ ? asio::error::in_progress : asio::error::not_connected));
    }
    self->receiving_ = true;
    auto buffer = std::make_shared<Bytes>(maximumLength);
    self->socket_.async_read_some(
        asio::buffer(*buffer),
        asio::bind_executor(self->strand(), [self, buffer, completion = std::move(completion)](
                                                const std::error_code& error, std::size_t count) mutable {
          self->receiving_ = false;
          buffer->resize(count);
          // Data is delivered even if an error came with it; the error shows up on the next
          // receive.
          if (count > 0) return completion(std::move(*buffer), std::nullopt);
          if (error == asio::error::eof) return completion({}, std::nullopt);
          self->noteTransferError(error);
          // Zero bytes with no error is treated as an end of stream reported as an error.
          completion({}, NWError(error ? error : asio::error::eof));
        }));
  });
}

void TCPConnection::send(OutgoingBytes content, SendCompletion completion) {
  asio::post(strand(), [self = self(), content = std::move(content), completion = std::move(completion)]() mutable {
    // Unlike receive, a send is still accepted while closing, as long as the state is ready.
    if (self->state() != State::ready || self->sending_) {
      return completion(NWError(self->sending_ ? asio::error::in_progress : asio::error::not_connected));
    }
    self->write(std::move(content), std::move(completion));
  });
}

void TCPConnection::write(OutgoingBytes content, SendCompletion completion) {
  // Most sends fit the socket's buffer: written here, they complete without
  // a trip through the reactor and another thread.
  std::error_code error;
  const std::size_t written = asio::write(socket_, asio::buffer(content), error);
  // Counted even on failure, since those bytes reached the system.
  bytesWritten_ += written;
  if (written == content.size()) return completion(std::nullopt);
  // Only a full buffer moves on to the async path; any other error ends the send here.
  if (error != asio::error::would_block && error != asio::error::try_again) {
    noteTransferError(error);
    return completion(NWError(error));
  }
  sending_ = true;
  // The shared copy keeps the bytes alive until async_write completes.
  auto buffer = std::make_shared<OutgoingBytes>(std::move(content));
  // What the system took of the rest so far; asio asks the condition after
  // each partial write but the last, which the completion adds.
  auto counted = std::make_shared<std::size_t>(0);
  // asio passes running totals; this adds only the increase. For example, calls with 1000 then
  // 2500 add 1000 and 1500, and a completion with 3000 adds the last 500.
  const auto count = [self = self(), counted](std::size_t transferred) {
    self->bytesWritten_ += transferred - *counted;
    *counted = transferred;
  };
  auto counting = [count](const std::error_code& error, std::size_t transferred) -> std::size_t {
    count(transferred);
    // Returning 0 stops the write on error; otherwise asio is allowed to take as much as it can
    // next.
    return error ? 0 : asio::detail::default_max_transfer_size;
  };
  auto done = asio::bind_executor(strand(), [self = self(), buffer, count, completion = std::move(completion)](
                                                const std::error_code& error, std::size_t transferred) {
    count(transferred);
    self->sending_ = false;
    if (!error) return completion(std::nullopt);
    self->noteTransferError(error);
    completion(NWError(error));
  });
  // Starts after the bytes the synchronous write already took.
  asio::async_write(socket_, asio::buffer(*buffer) + written, std::move(counting), std::move(done));
}

void TCPConnection::cancel(std::chrono::steady_clock::duration grace) {
  asio::post(strand(), [self = self(), grace] {
    // A second cancel, or one arriving during a graceful close, is ignored.
    if (self->state() == State::cancelled || self->closing_) return;
    // Nothing can end the stream cleanly before it is up or halfway through a send.
    if (self->state() != State::ready || self->sending_) return self->finishCancel();
    self->closing_ = true;
    std::error_code ignored;
    // Ends a pending receive; its owner is told through the state.
    self->socket_.cancel(ignored);
    self->closeTimer_.expires_after(grace);
    // The timer errors when finishCancel cancels it, so only a real expiry ends the close.
    self->closeTimer_.async_wait(asio::bind_executor(self->strand(), [self](const std::error_code& error) {
      if (!error) self->finishCancel();
    }));
    // Both the discard loop and the acknowledgement wait may run this; the state check in
    // finishCancel makes the second call do nothing.
    self->endStream([self] { self->finishCancel(); });
  });
}

void TCPConnection::finishCancel() {
  // Makes cancellation idempotent across the timer, the peer's close and acknowledgement.
  if (state() == State::cancelled) return;
  closeTimer_.cancel();
  acknowledgementTimer_.cancel();
  close();
  report(State::cancelled);
}

void TCPConnection::endStream(const std::function<void()>& done) {
  std::error_code error;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
  // The FIN is discounted only if the shutdown actually sent it.
  streamEnded_ = !error;
  discardUntilEnd(done);
  awaitAcknowledged(done);
}

void TCPConnection::awaitAcknowledged(std::function<void()> done) {
  // Closing with unread input resets the link, which may cost the peer what
  // it has not read yet; once it acknowledged everything, that is safe.
  if (unacknowledgedBytes() == 0) return done();
  // Polls every 10 ms until everything is acknowledged; cancelling the timer stops the polling.
  acknowledgementTimer_.expires_after(std::chrono::milliseconds(10));
  acknowledgementTimer_.async_wait(
      asio::bind_executor(strand(), [self = self(), done = std::move(done)](const std::error_code& error) mutable {
        if (!error) self->awaitAcknowledged(std::move(done));
      }));
}

std::uint64_t TCPConnection::unacknowledgedBytes() {
  int unacknowledged = 0;
  // SIOCOUTQ gives the bytes still in the send queue, which on Linux are those not yet
  // acknowledged.
  if (socket_.is_open() && ::ioctl(socket_.native_handle(), SIOCOUTQ, &unacknowledged) == 0) {
    const int fin = streamEnded_ ? 1 : 0;
    // After shutdown, a queue of 1 is just the FIN and yields 0; the max keeps the value from
    // going negative.
    lastUnacknowledged_ = static_cast<std::uint64_t>(std::max(unacknowledged - fin, 0));
  }
  return lastUnacknowledged_;
}

void TCPConnection::progress(std::function<void(Progress)> completion) {
  asio::post(strand(), [self = self(), completion = std::move(completion)] {
    // The min keeps the subtraction from underflowing if the queue reports more than was counted
    // as written.
    const auto unacknowledged = std::min(self->unacknowledgedBytes(), self->bytesWritten_);
    completion(Progress{self->bytesWritten_, self->bytesWritten_ - unacknowledged});
  });
}

void TCPConnection::discardUntilEnd(std::function<void()> done) {
  auto buffer = std::make_shared<std::array<std::uint8_t, 4096>>();
  socket_.async_read_some(asio::buffer(*buffer),
                          asio::bind_executor(strand(), [self = self(), buffer, done = std::move(done)](
                                                            const std::error_code& error, std::size_t) mutable {
                            // Any error, including the peer's end of stream or the cancel from
                            // close, ends the loop.
                            if (error) return done();
                            self->discardUntilEnd(std::move(done));
                          }));
}

void TCPConnection::forceCancel() {
  asio::post(strand(), [self = self()] {
    // Unlike finishCancel, reports no state.
    self->detach();
    self->closeTimer_.cancel();
    self->acknowledgementTimer_.cancel();
    self->close();
  });
}

}  // namespace platform
