/*
 * Drives an RTMP client link as an actor: the public calls run their bodies through isolated, and
 * connect parses the URL, opens an RTMPSocket and spawns run. run sends the handshake and feeds
 * received bytes to listen, then through the chunk reader to the dispatch overloads. Command
 * replies are matched to waiters in operations_ by transaction id, so connect and call register
 * their waiter before writing and await it with a time-out. Every new or dropped link bumps
 * generation_, and each spawned task stops once the generation differs from the one it began with,
 * so a stale receive loop or monitor never touches a newer link. Registered streams get messages
 * by message stream id, are recreated after each connect, and are closed before observers hear
 * that the link ended.
 */
#include "RTMPFluvio/Sources/RTMP/RTMPConnection.hpp"

#include "Platform/Concurrency/ContinuationError.hpp"
#include "Platform/Concurrency/Sleep.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPChunkError.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPConnectionListener.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPFluvioLogger.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPPeerText.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPSharedObject.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPStatusDescription.hpp"
#include "RTMPFluvio/Sources/RTMP/URLCredentials.hpp"

namespace rtmpfluvio {
namespace {

// Transaction id 1 is reserved for connect; callBody pre-increments from it, so the first call
// after a connect uses 2.
constexpr std::int64_t kConnectTransactionId = 1;
// A stream's close past its last wait: the hops to it and back, and its
// counting of what the close let go.
constexpr std::chrono::milliseconds kStreamCloseWrapUp{500};

// Gives the case's name, which begins every Error text; "unknown" covers a value outside the
// enumerators.
const char* caseText(RTMPConnection::Error::Case errorCase) {
  using Case = RTMPConnection::Error::Case;
  switch (errorCase) {
    case Case::unsupportedCommand: return "unsupportedCommand";
    case Case::socketErrorOccurred: return "socketErrorOccurred";
    case Case::requestFailed: return "requestFailed";
    case Case::invalidState: return "invalidState";
    case Case::connectionTimedOut: return "connectionTimedOut";
    case Case::requestTimedOut: return "requestTimedOut";
    case Case::protocolError: return "protocolError";
  }
  return "unknown";
}

bool isTimeout(const platform::ContinuationError& error) {
  return error.which() == platform::ContinuationError::Case::timedOut;
}

platform::OutgoingBytes outgoing(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace

// The text is the case name, followed by ": " and the cause when there is one; for example,
// Error(Case::socketErrorOccurred, "reset") reads "socketErrorOccurred: reset".
RTMPConnection::Error::Error(Case errorCase, std::string cause)
    : case_(errorCase), cause_(std::move(cause)), text_(caseText(errorCase)) {
  if (!cause_.empty()) text_ += ": " + cause_;
}

RTMPConnection::Error RTMPConnection::Error::unsupportedCommand(std::string command) {
  // The command is kept in command_ for the caller but left out of text_, which stays just the
  // case name.
  Error error(Case::unsupportedCommand);
  // The URL may carry credentials: the text names only the scheme.
  error.command_ = std::move(command);
  return error;
}

RTMPConnection::Error RTMPConnection::Error::socketErrorOccurred(const RTMPSocket::Error& socketError) {
  // Keeps the socket's cause as text and its network error for the caller to inspect.
  Error error(Case::socketErrorOccurred, socketError.cause());
  error.networkError_ = socketError.networkError();
  return error;
}

RTMPConnection::Error RTMPConnection::Error::socketErrorOccurred(std::string cause) {
  return Error(Case::socketErrorOccurred, std::move(cause));
}

// Built step by step so the refusal described from the response's status comes before the cause,
// as in "requestFailed: <refusal>: <cause>"; cause_ holds only the cause.
RTMPConnection::Error RTMPConnection::Error::requestFailed(RTMPResponse response, std::string cause) {
  Error error(Case::requestFailed);
  if (response.status()) error.text_ += ": " + describeRefusal(*response.status());
  if (!cause.empty()) error.text_ += ": " + cause;
  error.cause_ = std::move(cause);
  error.response_ = std::move(response);
  return error;
}

RTMPConnection::Error RTMPConnection::Error::protocolError(const std::string& what) {
  // The message gets its own prefix as well, so the text reads "protocolError: protocol error: …".
  return Error(Case::protocolError, "protocol error: " + what);
}

std::ostream& operator<<(std::ostream& stream, RTMPConnection::ReadyState readyState) {
  // Indexed by the enumerator's raw value, so this list must follow the declaration order of
  // ReadyState.
  constexpr const char* names[] = {"uninitialized", "versionSent", "ackSent", "handshakeDone"};
  return stream << names[static_cast<int>(readyState)];
}

const std::set<std::string>& RTMPConnection::supportedProtocols() {
  // Function-local statics, built once on first use and shared by every connection.
  static const std::set<std::string> protocols{"rtmp", "rtmps"};
  return protocols;
}

const std::vector<std::string>& RTMPConnection::supportedFourCcList() {
  static const std::vector<std::string> list{"hvc1", "Opus"};
  return list;
}

const AMFObject& RTMPConnection::supportedAudioFourCcInfoMap() {
  static const AMFObject map{{"Opus", AMFValue(2)}};
  return map;
}

const AMFObject& RTMPConnection::supportedVideoFourCcInfoMap() {
  static const AMFObject map{{"hvc1", AMFValue(3)}};
  return map;
}

std::shared_ptr<RTMPConnection> RTMPConnection::make(Configuration configuration, platform::Executor executor) {
  return Actor::make<RTMPConnection>(std::move(configuration), std::move(executor));
}

RTMPConnection::RTMPConnection(Key key, Configuration configuration, platform::Executor executor)
    : NetworkConnection(key, std::move(executor)), configuration_(std::move(configuration)) {
  configuration_.validate();
}

template <class Body>
void RTMPConnection::spawnOnStrand(Body body, std::string name) {
  platform::spawn(
      strand(), [self = shared_from_this(), body = std::move(body)]() mutable { return body(); }, std::move(name));
}

void RTMPConnection::setReadyState(ReadyState readyState) {
  TP_INFO(logger(), readyState_, " => ", readyState);
  readyState_ = readyState;
}

// MARK: connect

platform::Async<RTMPResponse> RTMPConnection::connect(std::string command, AMFList arguments) {
  // Hands the work to isolated, so the body runs on the actor and touches its state without racing
  // other entry points.
  return isolated([this, command = std::move(command), arguments = std::move(arguments)]() mutable {
    return connectBody(std::move(command), std::move(arguments));
  });
}

platform::Async<RTMPResponse> RTMPConnection::connectBody(std::string command, AMFList arguments) {
  // One attempt at a time: an established link, or one still connecting, is refused as
  // invalidState.
  if (connected_.value() || connecting_) throw Error(Error::Case::invalidState);
  arguments_ = std::move(arguments);
  // Each connect starts from a reset authenticator, so an earlier attempt's rejection does not
  // carry over.
  authenticator_.reset();
  connecting_ = true;
  std::optional<RTMPResponse> response;
  try {
    // Retries only a rejection the authenticator can answer; every other outcome leaves the loop
    // by break or by throwing.
    for (;;) {
      try {
        response = co_await connectOnce(command);
        break;
      } catch (const Error& error) {
        std::optional<RTMPStatus> status;
        if (error.response()) status = error.response()->status();
        // Anything other than a requestFailed whose status code is connectRejected ends the
        // attempt as it is.
        if (error.errorCase() != Error::Case::requestFailed || !status ||
            status->code() != rawValue(Code::connectRejected)) {
          throw;
        }
        // The authenticator turns the rejection into a new connect command; if it has none to
        // offer, the rejection stands.
        auto next = authenticator_.makeCommand(command, *status);
        if (!next) throw;
        TP_DEBUG(logger(), "Connect rejected; retrying with authentication.");
        // Dropping the socket bumps the generation, so the refused link's receive task ends before
        // the retry opens a new one.
        dropSocket();
        command = std::move(*next);
      }
    }
  } catch (...) {
    // connecting_ is cleared on every failure path, so a later connect is not refused as
    // invalidState.
    connecting_ = false;
    // A refusal that is not retried leaves its link up.
    if (readyState_ != ReadyState::uninitialized) abandonAttempt();
    throw;
  }
  connecting_ = false;

  if (networkMonitor_) {
    // The watcher carries this link's generation and ends once a close or reconnect replaces the
    // link.
    linkTasks_.spawn([self = shared_from_this(), generation = generation_,
                      monitor = networkMonitor_] { return self->watchNetwork(generation, monitor); },
                     "RTMPConnection.network");
  }
  // Iterates a copy, since addStream may append to streams_ while this coroutine is suspended in
  // createStream. Each stream is first told of a network reset, then asked to create itself on the
  // new link.
  for (const auto streams = streams_; const auto& stream : streams) {
    stream->didReceive(fluvio::NetworkMonitorEvent::reset());
    try {
      co_await stream->createStream();
    } catch (const std::exception& error) {
      // The connection stands; the stream reports its own failure.
      TP_WARN(logger(), "A stream failed to create itself: ", error.what());
    }
  }
  // The loop only breaks after response is assigned, so it always holds a value here.
  co_return std::move(*response);
}

platform::Async<RTMPResponse> RTMPConnection::connectOnce(const std::string& command) {
  const auto url = platform::URL::make(command);
  const auto host = url ? url->host() : std::nullopt;
  // These are refused before the current link is touched: a string that does not parse, a scheme
  // other than rtmp or rtmps, or a missing or empty host.
  if (!url || !supportedProtocols().contains(url->scheme()) || !host || host->empty()) {
    throw Error::unsupportedCommand(command);
  }
  const bool secure = url->scheme() == "rtmps";
  uri_ = url;
  // The handshake, chunk reader and writer, acknowledgement sequence and ready state all restart
  // for the new link; dropSocket then retires the previous link and its tasks by bumping the
  // generation.
  handshake_.clear();
  reader_.reset();
  writer_.reset();
  sequence_ = 0;
  setReadyState(ReadyState::uninitialized);
  currentTransactionId_ = kConnectTransactionId;
  dropSocket();
  const auto qualityOfService = configuration_.qualityOfService;
  socket_ = RTMPSocket::make(
      secure ? platform::NWParameters::tls(qualityOfService) : platform::NWParameters::tcp(qualityOfService),
      configuration_.timeout, SharedStrand{strand()});
  // The socket asks the receive backlog before reading more. When the backlog frees up, it resumes
  // the socket through a weak reference, so the backlog never keeps a dropped socket alive.
  socket_->setReceiveGate([backlog = receiveBacklog_] { return backlog.admitsMore(); });
  receiveBacklog_.setResumed([socket = std::weak_ptr<RTMPSocket>(socket_)] {
    if (const auto open = socket.lock()) open->receiveAdmitted();
  });
  networkMonitor_ = fluvio::NetworkMonitor::make(socket_);
  // Without a port in the URL, rtmps uses defaultSecurePort and rtmp uses defaultPort.
  const std::int64_t port = url->port().value_or(secure ? defaultSecurePort : defaultPort);

  // The waiter is in place before anything is sent, so no reply can miss it.
  auto reply = operations_.add(kConnectTransactionId, configuration_.timeout);
  // The receive task gets the socket and generation by value and is kept in linkTasks_, so
  // closeBody can cancel it.
  linkTasks_.spawn([self = shared_from_this(), generation = generation_, socket = socket_, host = *host,
                    port] { return self->run(generation, socket, host, port); },
                   "RTMPConnection.receive");
  try {
    auto answer = std::move(reply).value();
    co_return co_await std::move(answer);
  } catch (const platform::ContinuationError& error) {
    // Only a time-out is handled here; other continuation errors pass through unchanged.
    if (!isTimeout(error)) throw;
    TP_WARN(logger(), "Connect timed out.");
    // An answer that came as the time ran out must not leave the link half up.
    abandonAttempt();
    throw Error(Error::Case::connectionTimedOut);
  } catch (const RTMPSocket::Error& error) {
    // A socket error from run arrives here through the connect waiter. The socket's own time-out
    // maps to connectionTimedOut, and anything else keeps the socket's details.
    if (error.errorCase() == RTMPSocket::Error::Case::connectionTimedOut) throw Error(Error::Case::connectionTimedOut);
    throw Error::socketErrorOccurred(error);
  }
}

// Covers one link's lifetime: connect the socket, send C0 and C1, and feed every received batch of
// bytes to listen until the stream ends or parsing fails. It then closes the link and its streams
// and reports the status. After each suspension it checks the generation and quits silently once a
// newer link or a close has taken over.
platform::Async<void> RTMPConnection::run(std::uint64_t generation, std::shared_ptr<RTMPSocket> socket,
                                          std::string host, std::int64_t port) {
  std::optional<platform::AsyncStream<Bytes>> received;
  try {
    received.emplace(co_await socket->connect(std::move(host), port));
  } catch (const std::exception&) {
    if (generation != generation_) co_return;
    // A failure to connect goes to the connect waiter, which connectOnce turns into an Error.
    operations_.fail(kConnectTransactionId, std::current_exception());
    co_return;
  }
  if (generation != generation_) co_return;
  setReadyState(ReadyState::versionSent);
  socket->send(outgoing(handshake_.c0c1packet()));
  std::optional<Error> failure;
  std::string cause;
  while (auto bytes = co_await received->next()) {
    if (generation != generation_) co_return;
    try {
      listen(*bytes);
    } catch (const std::exception& error) {
      // A parse failure ends the loop with a protocol error, whose cause becomes the close cause.
      failure = Error::protocolError(error.what());
      TP_ERROR(logger(), "Closing the connection: ", failure->cause());
      cause = failure->cause();
      break;
    }
  }
  if (generation != generation_) co_return;
  if (!failure) {
    // On a clean end, the socket's close reason, if any, supplies the cause.
    const auto reason = co_await socket->closeReason();
    if (generation != generation_) co_return;
    if (reason) cause = reason->cause();
  }
  // closeLink fails every waiter and returns nothing when connect was among them, so a connect
  // that reports its own failure gets no separate status.
  const auto status = closeLink(failure, cause);
  // Observers hear of the end once the streams have closed on it: what a
  // stream counts as sent or not delivered is final by then.
  for (const auto streams = streams_; const auto& stream : streams) co_await closeStream(stream);
  if (status) yieldStatus(*status);
}

namespace {

// Resumes done even when the stream's close throws, so closeStream's wait does not run into its
// limit.
platform::Async<void> closeThenSignal(std::shared_ptr<RTMPConnectionListener> stream,
                                     platform::Continuation<void> done) {
  try {
    co_await stream->connectionWillClose();
  } catch (const std::exception& error) {
    TP_DEBUG(logger(), "A stream failed to close: ", error.what());
  }
  done.resume();
}

}  // namespace

platform::Async<void> RTMPConnection::closeStream(std::shared_ptr<RTMPConnectionListener> stream) {
  try {
    // The close runs as its own task. closeStream waits for its signal for at most the stream's
    // media flush limit plus the request time-out plus kStreamCloseWrapUp.
    co_await platform::withContinuation<void>(
        [&](platform::Continuation<void> done) {
          platform::spawn(strand(), [stream, done] { return closeThenSignal(stream, done); }, "RTMPConnection.closeStream");
        },
        RTMPConnectionListener::kMediaFlushLimit + configuration_.requestTimeout + kStreamCloseWrapUp);
  } catch (const platform::ContinuationError&) {
    // What it hands over from now on may not be written; the close goes on without it.
    TP_WARN(logger(), "A stream did not close within its media flush and the request time-out.");
  }
}

platform::Async<void> RTMPConnection::watchNetwork(std::uint64_t generation,
                                                   std::shared_ptr<fluvio::NetworkMonitor> monitor) {
  // Dispatch stops as soon as an event arrives after the link's generation has moved on.
  auto events = co_await monitor->event();
  while (auto event = co_await events.next()) {
    if (generation != generation_) co_return;
    dispatch(*event);
  }
}

// MARK: receiving

void RTMPConnection::listen(const Bytes& bytes) {
  switch (readyState_) {
    // Before the socket is up there is nothing to read, so stray bytes are dropped.
    case ReadyState::uninitialized:
      return;
    case ReadyState::versionSent:
    case ReadyState::ackSent: {
      // The handshake step may give a C2 to send, says when it is done, and returns any bytes past
      // the handshake in rest.
      auto progress = handshake_.receive(bytes);
      if (progress.c2) {
        socket_->send(outgoing(*progress.c2));
        setReadyState(ReadyState::ackSent);
      }
      if (!progress.done) return;
      setReadyState(ReadyState::handshakeDone);
      // Once the handshake is done, the monitor starts and the connect command goes out as the
      // first message. The leftover bytes are already chunk data and would be lost if they were
      // not read here.
      if (networkMonitor_) spawnOnStrand([monitor = networkMonitor_]() { return monitor->startRunning(); }, "monitor");
      write(RTMPChunkType::zero, RTMPChunkStreamId::command, makeConnectMessage());
      readChunks(progress.rest);
      return;
    }
    case ReadyState::handshakeDone:
      readChunks(bytes);
      return;
  }
}

void RTMPConnection::readChunks(std::span<const std::uint8_t> bytes) {
  // The reader buffers partial chunks across calls, and next yields each complete one.
  reader_.put(bytes);
  const std::uint64_t generation = generation_;
  while (const auto chunk = reader_.next()) {
    auto message = decodeMessage(chunk->header);
    // Every later chunk depends on the size this one carries.
    if (!message && chunk->header.messageTypeId == rawValue(RTMPMessageType::chunkSize)) {
      throw RTMPChunkError(RTMPChunkError::Case::malformedChunkSize, chunk->header.payload.size());
    }
    // A message that does not decode is skipped, except a set-chunk-size, which throws above and
    // ends the link.
    if (message) dispatch(*message, chunk->chunkType);
    // A message may have ended this connection (a close reply to a waiter).
    if (generation != generation_) return;
  }
}

void RTMPConnection::dispatch(const RTMPReceivedMessage& received, RTMPChunkType type) {
  const RTMPMessage& message = asMessage(received);
  if (logger().isEnabledFor(tracepost::TPLogger::Level::trace)) {
    TP_TRACE(logger(), ">> ", message.type(), " stream ", message.streamId(), " ", message.payload().size(), " bytes");
  }
  // A non-zero message stream id belongs to media streams. Each stream with that id gets the
  // message, and all of them share one backlog hold, sized by the payload and taken only at the
  // first match.
  if (message.streamId() != 0) {
    RTMPReceiveBacklog::Hold hold;
    for (const auto& stream : streams_) {
      if (stream->messageStreamId() != message.streamId()) continue;
      if (!hold.bytes()) hold = receiveBacklog_.take(message.payload().size());
      stream->didReceive(received, type, hold);
    }
    return;
  }
  // Stream 0 carries control: chunk size and abort go to the reader, window and bandwidth sizes
  // are stored, and commands and shared-object messages go to their own dispatch.
  if (const auto* chunkSize = std::get_if<RTMPSetChunkSizeMessage>(&received)) {
    reader_.setChunkSize(chunkSize->size());
  } else if (const auto* abort = std::get_if<RTMPAbortMessge>(&received)) {
    reader_.abort(abort->chunkStreamId());
  } else if (const auto* window = std::get_if<RTMPWindowAcknowledgementSizeMessage>(&received)) {
    windowSizeC_ = window->size();
    // Once connected, the client echoes the window size back; windowSizeS_ then sets how many
    // received bytes pass between acknowledgements.
    if (connected_.value()) {
      write(RTMPChunkType::zero, RTMPChunkStreamId::control,
            RTMPWindowAcknowledgementSizeMessage(0, 0, static_cast<std::uint32_t>(windowSizeC_)));
    }
    windowSizeS_ = window->size();
  } else if (const auto* bandwidth = std::get_if<RTMPSetPeerBandwidthMessage>(&received)) {
    bandWidth_ = bandwidth->size();
  } else if (const auto* command = std::get_if<RTMPCommandMessage>(&received)) {
    dispatch(*command);
  } else if (const auto* sharedObject = std::get_if<RTMPSharedObjectMessage>(&received)) {
    dispatch(*sharedObject);
  } else if (const auto* user = std::get_if<RTMPUserControlMessage>(&received)) {
    if (user->event() == RTMPUserControlMessage::Event::ping) {
      // A ping is answered at once with a pong carrying the same value, and no stream sees it.
      write(RTMPChunkType::zero, RTMPChunkStreamId::control,
            RTMPUserControlMessage(0, 0, RTMPUserControlMessage::Event::pong, user->value()));
      return;
    }
    for (const auto& stream : streams_) {
      // Other events name a stream by their value; only positive values are matched against stream
      // ids.
      if (user->value() > 0 && stream->messageStreamId() == static_cast<std::uint32_t>(user->value())) {
        stream->didReceive(*user);
      }
    }
  }
}

void RTMPConnection::dispatch(const RTMPCommandMessage& command) {
  RTMPResponse response(command);
  const std::int64_t transactionId = command.transactionId();
  // A command with no waiting transaction is ignored unless it is "close", which ends the link.
  if (!operations_.contains(transactionId)) {
    if (command.commandName() == "close") {
      // Its own task: the close waits for work that this receive step is part of.
      spawnOnStrand([this]() -> platform::Async<void> {
        // Checked when the task runs, since the link may already have closed in between.
        if (readyState_ != ReadyState::uninitialized) co_await closeBody("the server closed the connection");
      }, "RTMPConnection.serverClose");
    }
  } else if (command.commandName() == "_result") {
    // The connect reply marks the link connected, then announces the configured chunk size before
    // the writer switches to it, because the announcement itself must still go out at the old size
    // the peer expects.
    if (transactionId == kConnectTransactionId && connecting_) {
      connected_.assign(true);
      write(RTMPChunkType::zero, RTMPChunkStreamId::control, RTMPSetChunkSizeMessage(0, 0, configuration_.chunkSize));
      writer_.setChunkSize(configuration_.chunkSize);
    }
    operations_.resolve(transactionId, response);
  } else {
    // Any other reply to a waiting transaction fails it with a requestFailed that carries the
    // response.
    operations_.fail(transactionId, std::make_exception_ptr(Error::requestFailed(response)));
  }
  // Whatever the outcome, a status in the reply goes to observers.
  if (response.status()) yieldStatus(*response.status());
}

void RTMPConnection::dispatch(const RTMPSharedObjectMessage& message) {
  // Shared objects are looked up by the connection's URL, so nothing is done without one.
  if (!uri_) return;
  // The object's path is the connection's URL without its query.
  std::string remotePath = uri_->absoluteString();
  if (uri_->query()) remotePath.erase(remotePath.find('?'));
  // The persistence flag is the bit of value 2 in the fourth flag byte.
  const bool persistence = (message.flags()[3] & 2) != 0;
  const auto object = RTMPSharedObject::findRemote(message.sharedObjectName(), remotePath, persistence);
  if (!object) {
    if (const auto admission = peerLogLimit_.admit()) {
      TP_DEBUG(logger(), admission.summary(), "Dropped a message for shared object ",
               peerText(message.sharedObjectName()), ", which no one here uses.");
    }
    return;
  }
  // Applied in arrival order on the object.
  object->enqueue([object, message] { return object->on(message); });
}

void RTMPConnection::dispatch(const fluvio::NetworkMonitorEvent& event) {
  if (const auto& report = event.report()) {
    // Acknowledges once the total bytes received reach the next window boundary. With windowSizeS_
    // = 2,500,000 the first ack goes out at 2,500,000 bytes, sequence_ becomes 1, and the next ack
    // waits for 5,000,000. A report that passes several boundaries still sends only one ack.
    if (report->totalBytesIn >= (sequence_ + 1) * windowSizeS_) {
      // The field holds 32 bits; the count goes on modulo 2^32 as peers expect.
      const auto received = static_cast<std::uint32_t>(static_cast<std::uint64_t>(report->totalBytesIn));
      // The first ack uses a full type-0 header, and later ones use type 1 on the same chunk
      // stream.
      write(sequence_ == 0 ? RTMPChunkType::zero : RTMPChunkType::one, RTMPChunkStreamId::control,
            RTMPAcknowledgementMessage(0, 0, received));
      sequence_ += 1;
    }
  }
  // Every stream sees each monitor event, whether or not an ack was sent.
  for (const auto& stream : streams_) stream->didReceive(event);
}

void RTMPConnection::yieldStatus(const RTMPStatus& status) {
  // Statuses go only to the latest status() subscriber; with none, they are dropped.
  if (statusContinuation_) statusContinuation_->yield(status);
}

// MARK: sending

void RTMPConnection::output(RTMPChunkType type, RTMPChunkStreamId chunkStreamId, RTMPStreamMessage message,
                            DeliveryNotice delivered) {
  // Callers from any context queue the write onto the actor, where the variant is unwrapped to the
  // concrete message type for write.
  enqueue([self = shared_from_this(), type, chunkStreamId, message = std::move(message),
           delivered = std::move(delivered)]() mutable {
    std::visit([&](const auto& sent) { self->write(type, chunkStreamId, sent, std::move(delivered)); }, message);
  });
}

void RTMPConnection::setOutgoingBitRate(std::int64_t bitsPerSecond) {
  enqueue([self = shared_from_this(), bitsPerSecond] {
    // Ignored while there is no socket.
    if (self->socket_) self->socket_->setOutgoingBitRate(bitsPerSecond);
  });
}

// Splits the message into chunks and hands them to the socket with the delivery notice. It returns
// the payload size, or 0 when the writer refuses the message, which is then only logged.
std::size_t RTMPConnection::write(RTMPChunkType type, RTMPChunkStreamId chunkStreamId, const RTMPMessage& message,
                                  DeliveryNotice delivered) {
  if (logger().isEnabledFor(tracepost::TPLogger::Level::trace)) {
    TP_TRACE(logger(), "<< ", message.type(), " stream ", message.streamId(), " ", message.payload().size(), " bytes");
  }
  platform::OutgoingBytes chunks;
  try {
    writer_.write(type, rawValue(chunkStreamId), message, chunks);
  } catch (const RTMPChunkError& error) {
    TP_ERROR(logger(), "Message not sent: ", error.what());
    return 0;
  }
  // Empty output, or no socket, sends nothing.
  if (socket_ && !chunks.empty()) socket_->send(std::move(chunks), std::move(delivered));
  return message.payload().size();
}

// Needs uri_ to be set, as it is after connectOnce.
RTMPCommandMessage RTMPConnection::makeConnectMessage() const {
  const platform::URL& url = *uri_;
  std::string app = url.path().empty() ? std::string() : url.path().substr(1);
  if (const auto query = url.query()) app += "?" + *query;
  const auto optionalString = [](const std::optional<std::string>& text) {
    return text ? AMFValue(*text) : AMFValue();
  };
  AMFList fourCcList;
  if (configuration_.fourCcList) {
    for (const auto& fourCc : *configuration_.fourCcList) fourCcList.emplace_back(fourCc);
  }
  // tcUrl is the full URL with credentials removed; optional settings that are absent go out as an
  // empty AMF value.
  AMFObject commandObject{
      {"app", AMFValue(app)},
      {"flashVer", AMFValue(configuration_.flashVer)},
      {"swfUrl", optionalString(configuration_.swfUrl)},
      {"tcUrl", AMFValue(removingCredentials(url.absoluteString()))},
      {"fpad", AMFValue(false)},
      {"capabilities", AMFValue(defaultCapabilities)},
      {"audioCodecs", AMFValue(1024)},
      {"videoCodecs", AMFValue(128)},
      {"videoFunction", AMFValue(1)},
      {"pageUrl", optionalString(configuration_.pageUrl)},
      {"objectEncoding", AMFValue(rawValue(objectEncoding()))},
      {"fourCcList", configuration_.fourCcList ? AMFValue(std::move(fourCcList)) : AMFValue()},
      {"videoFourCcInfoMap",
       configuration_.videoFourCcInfoMap ? AMFValue(*configuration_.videoFourCcInfoMap) : AMFValue()},
      {"audioFourCcInfoMap",
       configuration_.audioFourCcInfoMap ? AMFValue(*configuration_.audioFourCcInfoMap) : AMFValue()},
      {"capsEx", AMFValue(configuration_.capsEx)},
  };
  // The connect always uses the reserved transaction id, with the arguments stored by connectBody
  // after the command object.
  return RTMPCommandMessage(0, 0, objectEncoding(), "connect", kConnectTransactionId, std::move(commandObject),
                            arguments_);
}

// MARK: commands

platform::Async<RTMPResponse> RTMPConnection::call(std::string commandName, AMFList arguments) {
  return isolated([this, commandName = std::move(commandName), arguments = std::move(arguments)]() mutable {
    return callBody(std::move(commandName), std::move(arguments));
  });
}

platform::Async<RTMPResponse> RTMPConnection::callBody(std::string commandName, AMFList arguments) {
  // Calls need an established link; otherwise they fail with invalidState.
  if (!connected_.value()) throw Error(Error::Case::invalidState);
  const std::int64_t transactionId = ++currentTransactionId_;
  // The waiter is registered before writing, so a fast reply can't miss it; it expires after
  // requestTimeout.
  auto reply = operations_.add(transactionId, configuration_.requestTimeout);
  write(RTMPChunkType::zero, RTMPChunkStreamId::command,
        RTMPCommandMessage(0, 0, objectEncoding(), std::move(commandName), transactionId, std::nullopt,
                           std::move(arguments)));
  try {
    auto answer = std::move(reply).value();
    co_return co_await std::move(answer);
  } catch (const platform::ContinuationError& error) {
    if (!isTimeout(error)) throw;
    // Time-outs become requestTimedOut; other errors, such as a requestFailed from dispatch, pass
    // through.
    throw Error(Error::Case::requestTimedOut);
  }
}

platform::Async<void> RTMPConnection::waitForRequestTimeout() { return platform::sleepFor(configuration_.requestTimeout); }

// MARK: close

platform::Async<void> RTMPConnection::close() {
  return isolated([this] { return closeBody(); });
}

platform::Async<void> RTMPConnection::closeBody(std::string cause) {
  // Only a link that is up or being connected can be closed.
  if (readyState_ == ReadyState::uninitialized && !connecting_) throw Error(Error::Case::invalidState);
  const std::uint64_t generation = generation_;
  if (connected_.value()) {
    // Streams are closed first, over the live link, and only when connected.
    for (const auto streams = streams_; const auto& stream : streams) co_await closeStream(stream);
    // The link may have gone (and been closed) meanwhile.
    if (generation != generation_) co_return;
  }
  // What is queued goes out, and TLS ends with its alert, before the link
  // closes; the receive loop no longer reacts to the socket's end.
  const std::uint64_t closing = ++generation_;
  // shutdown may suspend. If a connect or another close bumps the generation meanwhile, this close
  // leaves the link to it.
  if (socket_) co_await socket_->shutdown();
  // Another close, or a connect, took over meanwhile.
  if (closing != generation_) co_return;
  // The status is yielded here directly, because the receive loop no longer reports the end;
  // cancelAll then stops the link's remaining tasks.
  if (const auto status = closeLink(std::nullopt, cause)) yieldStatus(*status);
  co_await linkTasks_.cancelAll();
}

void RTMPConnection::abandonAttempt() {
  // connected_ is only changed when it was true.
  if (connected_.value()) connected_.assign(false);
  dropSocket();
  setReadyState(ReadyState::uninitialized);
}

void RTMPConnection::dropSocket() {
  // Bumping the generation first makes every task of the old link stop at its next check; the
  // monitor is stopped on its own task.
  ++generation_;
  if (socket_) socket_->close();
  if (networkMonitor_) spawnOnStrand([monitor = networkMonitor_]() { return monitor->stopRunning(); }, "monitor");
}

std::optional<RTMPStatus> RTMPConnection::closeLink(const std::optional<Error>& failure, const std::string& cause) {
  // A link past the handshake reports connectClosed, and anything earlier reports connectFailed.
  const RTMPStatus status =
      makeStatus(readyState_ == ReadyState::handshakeDone ? Code::connectClosed : Code::connectFailed, cause);
  uri_.reset();
  dropSocket();
  connected_.assign(false);
  setReadyState(ReadyState::uninitialized);
  // Read before failAll, which also settles the connect waiter.
  const bool connectWaited = operations_.contains(kConnectTransactionId);
  operations_.failAll(
      std::make_exception_ptr(failure ? *failure : Error::requestFailed(RTMPResponse(status, {}), cause)));
  // When connect was waiting, its own failure reports the end, so no status is returned.
  if (connectWaited) return std::nullopt;
  return status;
}

// MARK: state

platform::Async<bool> RTMPConnection::connected() {
  return isolated([self = shared_from_this()]() -> platform::Async<bool> { co_return self->connected_.value(); });
}

platform::Async<platform::AsyncStream<bool>> RTMPConnection::connectedPublisher() {
  return isolated([self = shared_from_this()]() -> platform::Async<platform::AsyncStream<bool>> {
    co_return self->connected_.subscribe();
  });
}

platform::Async<platform::AsyncStream<RTMPStatus>> RTMPConnection::status() {
  return isolated([self = shared_from_this()]() -> platform::Async<platform::AsyncStream<RTMPStatus>> {
    auto [stream, continuation] = platform::AsyncStream<RTMPStatus>::makeStream();
    // Each call replaces the previous continuation, so only the newest stream receives statuses.
    self->statusContinuation_ = continuation;
    co_return std::move(stream);
  });
}

platform::Async<bool> RTMPConnection::addStream(std::shared_ptr<RTMPConnectionListener> stream) {
  return isolated([self = shared_from_this(), stream = std::move(stream)]() mutable -> platform::Async<bool> {
    // Returns at once whether the link is up, so a stream added to a live connection knows to
    // create itself; for later connects, connectBody creates it.
    self->streams_.push_back(std::move(stream));
    co_return self->connected_.value();
  });
}

platform::Async<std::optional<platform::URL>> RTMPConnection::uri() {
  return isolated(
      [self = shared_from_this()]() -> platform::Async<std::optional<platform::URL>> { co_return self->uri_; });
}

}  // namespace rtmpfluvio
