/*
 * Carries one network connection's bytes on the socket's strand. connect starts the connection and
 * suspends until it is ready, fails or times out; after that, a receive loop feeds the returned
 * stream. Sends wait in order with one in flight, and each written send then waits for the
 * server's acknowledgement, which periodic progress readings report and also use to spot a stalled
 * server. Every connection handler passes through onStrand and runs only for the generation it was
 * made in. closeWith starts a new generation, tells every cut-off send how it ended and finishes
 * the received stream, and shutdown drains, ends and waits for that settling.
 */
#include "RTMPFluvio/Sources/RTMP/RTMPSocket.hpp"

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <cstdio>

#include "Fluvio/Sources/Network/NetworkMonitor.hpp"
#include "Platform/Concurrency/Sleep.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPFluvioLogger.hpp"

namespace rtmpfluvio {
namespace {

// Any value outside the listed cases reads "unknown".
std::string caseText(RTMPSocket::Error::Case errorCase) {
  switch (errorCase) {
    case RTMPSocket::Error::Case::connectionNotEstablished: return "connectionNotEstablished";
    case RTMPSocket::Error::Case::invalidState: return "invalidState";
    case RTMPSocket::Error::Case::endOfStream: return "endOfStream";
    case RTMPSocket::Error::Case::connectionTimedOut: return "connectionTimedOut";
    case RTMPSocket::Error::Case::outputStalled: return "outputStalled";
  }
  return "unknown";
}

// One decimal place: 1.5 seconds reads "1.5 s".
std::string seconds(std::chrono::steady_clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
  return text;
}

}  // namespace

// Without an explicit cause, the network error's text becomes the cause, so "endOfStream" with
// "the server closed the connection" reads "endOfStream: the server closed the connection". This
// relies on networkError_ being declared before cause_.
RTMPSocket::Error::Error(Case errorCase, std::optional<platform::NWError> networkError, std::string cause)
    : case_(errorCase),
      networkError_(std::move(networkError)),
      cause_(cause.empty() && networkError_ ? std::string(networkError_->what()) : std::move(cause)),
      text_(caseText(errorCase) + (cause_.empty() ? std::string() : ": " + cause_)) {}

std::shared_ptr<RTMPSocket> RTMPSocket::make(platform::NWParameters parameters,
                                             std::chrono::steady_clock::duration timeout,
                                             platform::Executor executor, RTMPSocketEnvironment environment) {
  return Actor::make<RTMPSocket>(parameters, timeout, SharedStrand{Strand(std::move(executor))},
                                 std::move(environment));
}

std::shared_ptr<RTMPSocket> RTMPSocket::make(platform::NWParameters parameters,
                                             std::chrono::steady_clock::duration timeout, SharedStrand strand) {
  return Actor::make<RTMPSocket>(parameters, timeout, std::move(strand));
}

RTMPSocket::RTMPSocket(Key key, platform::NWParameters parameters, std::chrono::steady_clock::duration timeout,
                       SharedStrand shared, RTMPSocketEnvironment environment)
    : NetworkTransportReporter(key, std::move(shared)),
      parameters_(parameters),
      timeout_(timeout),
      environment_(std::move(environment)),
      timer_(strand()),
      outputTimer_(strand()) {}

// The generation is captured when the handler is made, and closeWith increments generation_, so a
// handler of a closed connection runs nothing. The weak reference keeps pending handlers from
// keeping the socket alive. post, never dispatch, means the body never runs nested in its caller.
template <class Body>
auto RTMPSocket::onStrand(Body body) {
  return [weak = weak_from_this(), generation = generation_, body = std::move(body)](auto&&... arguments) mutable {
    auto self = weak.lock();
    if (!self) return;
    asio::post(self->strand(), [self, generation, body = std::move(body),
                                ... arguments = std::forward<decltype(arguments)>(arguments)]() mutable {
      if (generation == self->generation_) body(*self, std::move(arguments)...);
    });
  };
}

platform::Async<platform::AsyncStream<RTMPSocket::Bytes>> RTMPSocket::connect(std::string host, std::int64_t port) {
  return isolated([this, host = std::move(host), port]() mutable { return connectBody(std::move(host), port); });
}

platform::Async<platform::AsyncStream<RTMPSocket::Bytes>> RTMPSocket::connectBody(std::string host,
                                                                                  std::int64_t port) {
  // Checked before anything changes, so a rejected call leaves the current connection alone. The
  // port range makes the uint16_t conversion below exact.
  if (connected_ || pendingConnect_) throw Error(Error::Case::invalidState);
  if (port < 1 || port > 65535) throw Error(Error::Case::connectionNotEstablished);
  closeWith(std::nullopt);
  // These start from zero together: outputDue compares acknowledged_ with totalBytesOut_.
  closeReason_.reset();
  acknowledged_ = 0;
  totalBytesIn_ = 0;
  queueBytesOut_ = 0;
  totalBytesOut_ = 0;
  auto [received, continuation] = platform::AsyncStream<Bytes>::makeStream();
  // Set before the connection starts, so the receive loop that begins on ready has somewhere to
  // yield.
  incoming_ = continuation;
  // Not on our strand: a strand over it would run nested in ours.
  connection_ = environment_.makeConnection(host, static_cast<std::uint16_t>(port), parameters_,
                                            strand().get_inner_executor());
  connection_->setStateUpdateHandler(onStrand([](RTMPSocket& self, platform::NWConnection::State state,
                                                 std::optional<platform::NWError> error) {
    self.stateDidChange(state, std::move(error));
  }));
  connection_->setViabilityUpdateHandler(onStrand([](RTMPSocket& self, bool viable) {
    TP_INFO(logger(), "Connection viability changed to ", viable ? "true" : "false");
    if (!viable) self.closeWith(Error(Error::Case::connectionNotEstablished, std::nullopt, "the path to the server was lost"));
  }));
  // pendingConnect_ is resumed by ready, or resumed throwing by the timer or by closeWith. The
  // timer is armed before start() so the time-out covers the whole setup.
  co_await platform::withContinuation<void>([&](platform::Continuation<void> waiter) {
    pendingConnect_ = waiter;
    timer_.expires_after(timeout_);
    timer_.async_wait(onStrand([](RTMPSocket& self, const std::error_code& error) {
      // A cancelled wait (ready cancels the timer) or a connect already answered does nothing.
      if (error || !self.pendingConnect_) return;
      self.pendingConnect_->resumeThrowing(Error(Error::Case::connectionTimedOut));
      self.pendingConnect_.reset();
      // pendingConnect_ is reset first, so this close does not throw into the connect a second
      // time.
      self.closeWith(std::nullopt);
    }));
    connection_->start();
  });
  co_return std::move(received);
}

void RTMPSocket::stateDidChange(platform::NWConnection::State state, std::optional<platform::NWError> error) {
  using State = platform::NWConnection::State;
  switch (state) {
    case State::setup:
      TP_DEBUG(logger(), "Connection is setting up.");
      return;
    case State::preparing:
      TP_DEBUG(logger(), "Connection is preparing.");
      return;
    // Ready cancels the time-out, lets connect return and starts the receive loop.
    case State::ready:
      TP_INFO(logger(), "Connection is ready.");
      connected_ = true;
      timer_.cancel();
      if (pendingConnect_) {
        pendingConnect_->resume();
        pendingConnect_.reset();
      }
      receiveNext();
      return;
    case State::waiting:
      // The socket does not wait for the network to come back.
      TP_WARN(logger(), "Connection waiting:", error ? error->what() : "");
      closeWith(Error(Error::Case::connectionNotEstablished, std::move(error)));
      return;
    case State::failed:
      TP_WARN(logger(), "Connection failed:", error ? error->what() : "");
      closeWith(Error(Error::Case::connectionNotEstablished, std::move(error)));
      return;
    // A close with no reason leaves closeReason empty; the end of shutdown's stream takes this
    // path.
    case State::cancelled:
      TP_INFO(logger(), "Connection cancelled.");
      closeWith(std::nullopt);
      return;
  }
}

void RTMPSocket::setReceiveGate(std::function<bool()> admitsMore) { admitsMore_ = std::move(admitsMore); }

// A receive already in flight continues the loop itself, so repeated calls start no second
// receive.
void RTMPSocket::receiveAdmitted() {
  asio::dispatch(strand(), [self = shared_from_this()] {
    if (self->connected_ && !self->receiving_) self->receiveNext();
  });
}

void RTMPSocket::receiveNext() {
  // Unread bytes stay with the system, whose window then holds the server back.
  if (admitsMore_ && !admitsMore_()) return;
  receiving_ = true;
  connection_->receive(kReceiveSize, onStrand([](RTMPSocket& self, Bytes data, std::optional<platform::NWError> error) {
    self.receiving_ = false;
    // Empty data means the stream ended or the receive failed.
    if (data.empty()) {
      // Ending the stream ends the receive; the state report closes.
      if (self.closing_ == Closing::ending) return;
      if (error) return self.closeWith(Error(Error::Case::connectionNotEstablished, std::move(error)));
      return self.closeWith(Error(Error::Case::endOfStream, std::nullopt, "the server closed the connection"));
    }
    self.totalBytesIn_ += static_cast<std::int64_t>(data.size());
    if (self.incoming_) self.incoming_->yield(std::move(data));
    // Each completed receive asks for the next one, subject to the gate.
    self.receiveNext();
  }));
}

// dispatch runs inline on the strand and keeps the caller's order from any one thread.
void RTMPSocket::send(platform::OutgoingBytes bytes, DeliveryNotice delivered) {
  asio::dispatch(strand(), [self = shared_from_this(), bytes = std::move(bytes),
                            delivered = std::move(delivered)]() mutable {
    self->queue(std::move(bytes), std::move(delivered));
  });
}

// The limit counts this send too: with 100 bytes short of kMaxQueuedBytes queued, a 200-byte send
// closes the socket, and the check below then tells it lost.
void RTMPSocket::queue(platform::OutgoingBytes bytes, DeliveryNotice delivered) {
  if (connected_ && closing_ == Closing::none &&
      queueBytesOut_ + static_cast<std::int64_t>(bytes.size()) > kMaxQueuedBytes) {
    // A peer that stops reading must not make us hold its backlog without end.
    closeWith(Error(Error::Case::outputStalled, std::nullopt,
                    "the server stopped reading: " + std::to_string(queueBytesOut_) + " bytes wait unsent"));
  }
  // While draining or ending, nothing new is taken.
  if (!connected_ || closing_ != Closing::none) {
    if (delivered) delivered(Delivery::lost);
    return;
  }
  // Judged before this send is counted, so the wait starts only when output goes from none due to
  // some due.
  if (!outputDue()) {
    // Nothing was due until now: the wait for the server starts here.
    awaitedSince_ = environment_.now();
    awaitedReading_ = false;
  }
  queueBytesOut_ += static_cast<std::int64_t>(bytes.size());
  outgoing_.push_back({std::move(bytes), std::move(delivered)});
  sendNext();
}

// One send at a time. An empty queue during draining lets shutdown go on to end the stream.
void RTMPSocket::sendNext() {
  if (sending_) return;
  if (outgoing_.empty()) {
    if (closing_ == Closing::draining && closingStep_) closingStep_->resume();
    return;
  }
  sending_ = true;
  watchOutput();
  auto [bytes, delivered] = std::move(outgoing_.front());
  outgoing_.pop_front();
  // The size is kept before the bytes are moved into the connection.
  sendingCount_ = static_cast<std::int64_t>(bytes.size());
  sendingNotice_ = std::move(delivered);
  // On error sending_ is still true, so closeWith puts this send's notice into the cut-off.
  connection_->send(std::move(bytes), onStrand([](RTMPSocket& self, std::optional<platform::NWError> error) {
    // The close tells the send in flight how it ended.
    if (error) return self.closeWith(Error(Error::Case::connectionNotEstablished, std::move(error)));
    self.sending_ = false;
    self.totalBytesOut_ += self.sendingCount_;
    self.queueBytesOut_ -= self.sendingCount_;
    // A send without a notice is not tracked for acknowledgement. Its end offset is totalBytesOut_
    // now that it counts this send.
    if (auto delivered = std::exchange(self.sendingNotice_, nullptr)) {
      delivered(Delivery::written);
      self.unacknowledged_.push_back({static_cast<std::uint64_t>(self.totalBytesOut_), std::move(delivered)});
      // Many small sends between two checks: looked at now, they stay few.
      if (self.unacknowledged_.size() % kUnacknowledgedBatch == 0) self.readProgress();
    }
    self.sendNext();
  }));
}

// One timer at a time. The interval is a tenth of the time-out, clamped: 15 s gives 100 ms and 50
// ms gives 10 ms.
void RTMPSocket::watchOutput() {
  if (std::exchange(watchingOutput_, true)) return;
  outputTimer_.expires_after(checkInterval(timeout_));
  outputTimer_.async_wait(onStrand([](RTMPSocket& self, const std::error_code& error) {
    // A cancelled timer (close) reads nothing.
    if (!error) self.readProgress();
  }));
}

void RTMPSocket::readProgress() {
  // The one under way re-arms the watch when it comes.
  if (std::exchange(readingProgress_, true)) return;
  connection_->progress(onStrand([](RTMPSocket& self, platform::NWConnection::Progress progress) {
    self.readingProgress_ = false;
    // Clearing the watch flag lets checkOutput arm the next check.
    self.watchingOutput_ = false;
    self.checkOutput(progress);
  }));
}

// Sends sit in wire order with rising ends: with ends 100, 250 and 400 and 300 acknowledged, the
// first two are told.
void RTMPSocket::acknowledge(UnacknowledgedSends& sends, std::uint64_t acknowledged) {
  for (; !sends.empty() && sends.front().end <= acknowledged; sends.pop_front()) {
    sends.front().delivered(Delivery::acknowledged);
  }
}

void RTMPSocket::checkOutput(platform::NWConnection::Progress progress) {
  const auto now = environment_.now();
  // Only the server's acknowledgement is progress: the system takes bytes
  // (a little, but some) from a server that reads nothing.
  if (progress.acknowledged > acknowledged_) {
    acknowledged_ = progress.acknowledged;
    awaitedSince_ = now;
    acknowledge(unacknowledged_, acknowledged_);
  }
  // With nothing due the watch stops; the next send re-arms it in sendNext.
  if (!outputDue()) return;
  // The first reading since the wait began only marks that one came; a stall is judged from the
  // second on. With a 15 s time-out, a later reading 15 s or more after awaitedSince_ closes the
  // socket.
  if (std::exchange(awaitedReading_, true) && now - awaitedSince_ >= timeout_) {
    return closeWith(Error(Error::Case::outputStalled, std::nullopt,
                           "the server stopped reading: it acknowledged nothing for " +
                               seconds(now - awaitedSince_) + ", " +
                               std::to_string(progress.written - acknowledged_ + std::uint64_t(queueBytesOut_)) +
                               " bytes wait"));
  }
  watchOutput();
}

// Without a current connection the rate is dropped.
void RTMPSocket::setOutgoingBitRate(std::int64_t bitsPerSecond) {
  asio::dispatch(strand(), [self = shared_from_this(), bitsPerSecond] {
    if (self->connection_) self->connection_->setOutgoingBitRate(bitsPerSecond);
  });
}

// No reason is given, so closeReason stays empty.
void RTMPSocket::close() {
  asio::dispatch(strand(), [self = shared_from_this()] { self->closeWith(std::nullopt); });
}

platform::Async<void> RTMPSocket::shutdown() {
  return isolated([this] { return shutdownBody(); });
}

// The turn's bound exceeds what one shutdown waits: the time-out for draining and ending plus
// kSettleLimit for settling.
platform::Async<void> RTMPSocket::shutdownBody() {
  // One at a time: a shutdown that comes while one is under way returns once
  // that one has told every send how it ended, finding its own work done.
  const auto turn = co_await shutdowns_.enter(timeout_ + 2 * kSettleLimit);
  // The one under way outlasted its own bounds; it still ends the link.
  if (!turn) co_return;
  // Any close meanwhile, such as a failure or close(), changes generation_, and the steps after it
  // are then skipped.
  const std::uint64_t generation = generation_;
  if (connected_) {
    // One deadline bounds draining and ending together.
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    closing_ = Closing::draining;
    // Resumed by sendNext when the queue empties, or by closeWith.
    if (outputPending()) co_await waitIn(closingStep_, deadline);
    if (generation == generation_ && outputPending()) {
      TP_WARN(logger(), "Closing with ", queueBytesOut_, " bytes unsent: they were not taken within ",
              seconds(timeout_), ".");
    } else if (generation == generation_) {
      // In the ending state an empty receive is ignored. A graceful cancel ends the stream, and
      // the cancelled state report then closes, which resumes closingStep_.
      closing_ = Closing::ending;
      co_await waitIn(closingStep_, deadline, [this, deadline] {
        connection_->cancel(platform::timeLeft(deadline));
      });
    }
  }
  // However it ended (the stream's end, a failure, time running out), the
  // sends hear how before we return.
  if (generation == generation_) closeWith(std::nullopt);
  // Until the last close has told every send how it ended; a connection
  // that never gives its final reading is waited for kSettleLimit.
  if (settledGeneration_ != generation_) {
    // Bounded by kSettleLimit in case the final progress reading never comes.
    co_await waitIn(settling_, std::chrono::steady_clock::now() + kSettleLimit);
  }
}

// The waiter is stored before `start` runs, so a step that ends during `start` can still resume
// it.
platform::Async<void> RTMPSocket::waitIn(std::optional<platform::Continuation<void>>& waiter,
                                         std::chrono::steady_clock::time_point deadline,
                                         std::function<void()> start) {
  try {
    co_await platform::withContinuation<void>(
        [&](platform::Continuation<void> continuation) {
          waiter = continuation;
          if (start) start();
        },
        platform::timeLeft(deadline));
  } catch (const platform::ContinuationError&) {
    // Out of time: the caller goes on at once.
  }
  // Emptied so later resume attempts find nothing.
  waiter.reset();
}

// For the send in flight: with end 1000, written 1000 and acknowledged 800, it is told written
// only; with written 900, lost. Every still-queued send is lost.
void RTMPSocket::tellEnded(CutOff& sends, platform::NWConnection::Progress progress) {
  acknowledge(sends.unacknowledged, progress.acknowledged);
  // Its completion no longer counts, but the system may have taken it whole.
  if (auto& sending = sends.sending; sending && sending->delivered) {
    if (progress.written < sending->end) {
      sending->delivered(Delivery::lost);
    } else {
      sending->delivered(Delivery::written);
      if (progress.acknowledged >= sending->end) sending->delivered(Delivery::acknowledged);
    }
  }
  for (auto& queued : sends.queued) {
    if (queued.delivered) queued.delivered(Delivery::lost);
  }
}

// Without a connection this is a no-op, so repeated closes do nothing. The new generation makes
// every outstanding onStrand handler do nothing.
void RTMPSocket::closeWith(std::optional<Error> reason) {
  if (!connection_) return;
  const std::uint64_t generation = ++generation_;
  // A pending connect learns of the close by its exception, which carries the network error; the
  // reason is logged only otherwise.
  if (pendingConnect_) {
    pendingConnect_->resumeThrowing(
        Error(Error::Case::connectionNotEstablished, reason ? reason->networkError() : std::nullopt));
    pendingConnect_.reset();
  } else if (reason) {
    TP_WARN(logger(), "Closing: ", reason->what());
  }
  auto cutOff = std::make_shared<CutOff>(CutOff{std::move(unacknowledged_), std::nullopt, std::move(outgoing_)});
  if (sending_) {
    // totalBytesOut_ does not yet count the send in flight, so its end adds sendingCount_.
    cutOff->sending = Unacknowledged{static_cast<std::uint64_t>(totalBytesOut_ + sendingCount_),
                                     std::exchange(sendingNotice_, nullptr)};
  }
  // Cleared after the moves, so the state left behind is known to be empty.
  unacknowledged_.clear();
  outgoing_.clear();
  closeReason_ = std::move(reason);
  connected_ = false;
  sending_ = false;
  receiving_ = false;
  watchingOutput_ = false;
  readingProgress_ = false;
  closing_ = Closing::none;
  timer_.cancel();
  outputTimer_.cancel();
  // A shutdown waiting to drain or end goes on at once.
  if (closingStep_) closingStep_->resume();
  // The last word on how each send ended: read before the cut, told before
  // the received sequence ends, which is how the owner learns of the close.
  connection_->progress([self = shared_from_this(), cutOff, incoming = std::exchange(incoming_, std::nullopt),
                         generation](platform::NWConnection::Progress progress) {
    // Posted directly rather than through onStrand, since the generation has already moved on and
    // onStrand would drop it; `self` keeps the socket alive until it runs.
    asio::post(self->strand(), [self, cutOff, incoming, generation, progress] {
      tellEnded(*cutOff, progress);
      if (incoming) incoming->finish();
      // max keeps it from going back if an earlier close settles after a later one.
      self->settledGeneration_ = std::max(self->settledGeneration_, generation);
      // Only the settling of the latest close releases a waiting shutdown.
      if (self->settling_ && self->settledGeneration_ == self->generation_) self->settling_->resume();
    });
  });
  connection_->forceCancel();
  // With the connection gone, later closes are no-ops until the next connect.
  connection_.reset();
}

platform::Async<bool> RTMPSocket::connected() {
  return isolated([self = shared_from_this()]() -> platform::Async<bool> { co_return self->connected_; });
}

platform::Async<std::optional<RTMPSocket::Error>> RTMPSocket::closeReason() {
  return isolated([self = shared_from_this()]() -> platform::Async<std::optional<Error>> {
    co_return self->closeReason_;
  });
}

platform::Async<std::shared_ptr<fluvio::NetworkMonitor>> RTMPSocket::makeNetworkMonitor() {
  co_return fluvio::NetworkMonitor::make(shared_from_this());
}

// queueBytesOut_ includes the send in flight until its completion subtracts it.
platform::Async<fluvio::NetworkTransportReport> RTMPSocket::makeNetworkTransportReport() {
  return isolated([self = shared_from_this()]() -> platform::Async<fluvio::NetworkTransportReport> {
    co_return fluvio::NetworkTransportReport{self->queueBytesOut_, self->totalBytesIn_, self->totalBytesOut_};
  });
}

}  // namespace rtmpfluvio
