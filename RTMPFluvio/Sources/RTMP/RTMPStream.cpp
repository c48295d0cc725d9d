/*
 * Implements one RTMP net stream on top of a weakly held connection. make() builds the stream and
 * start() registers it, and once the connection reports itself up, createStreamBody() asks the
 * server for the message stream id. Public calls hand their bodies to isolated(), and the bodies
 * read and change the shared state there: readyState_, id_, the command slot, the send queue and
 * the encoder task groups. Commands go through request(), which sets the ready state, sends the
 * command and waits on command_ for the expected code, an invalidState error or a time-out.
 * Closing follows a fixed order: finishOutgoing() flushes the encoders and the send queue,
 * incoming media stops, and only then are the closing commands sent.
 */
#include "RTMPFluvio/Sources/RTMP/RTMPStream.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <cmath>
#include <limits>
#include <utility>

#include "Platform/Concurrency/Sleep.hpp"
#include "RTMPFluvio/Sources/RTMP/CoroutineFrameWarning.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPFluvioLogger.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPStatusDescription.hpp"
#include "Tracepost/Sources/TPLogger.hpp"

namespace rtmpfluvio {

using fluvio::StreamReadyState;
using platform::Async;

namespace {

// The request time-out used when the connection is already gone, both by request() and by
// connectionWillCloseBody(), so a command still ends after 3 s.
constexpr std::chrono::milliseconds kRequestTimeoutAlone{3000};

// unsupportedCodec is handled after the switch, so it is also the text for any value outside the
// four listed cases.
std::string caseText(RTMPStream::Error::Case errorCase) {
  using Case = RTMPStream::Error::Case;
  switch (errorCase) {
    case Case::requestFailed:
      return "RTMPStream.Error.requestFailed";
    case Case::invalidState:
      return "RTMPStream.Error.invalidState";
    case Case::requestTimedOut:
      return "RTMPStream.Error.requestTimedOut";
    case Case::unsupportedCodec:
      break;
  }
  return "RTMPStream.Error.unsupportedCodec";
}

}  // namespace

// A requestFailed error whose response has a status gets the text "RTMPStream.Error.requestFailed:
// " followed by the refusal description. Without a response, or without a status in it, the text
// is just the case name.
RTMPStream::Error::Error(Case errorCase, std::optional<RTMPResponse> response)
    : case_(errorCase), response_(std::move(response)), text_(caseText(errorCase)) {
  if (response_ && response_->status()) text_ += ": " + describeRefusal(*response_->status());
}

// As with caseText, "live" is returned after the switch, so any unlisted value also maps to
// "live".
std::string_view rawValue(RTMPStream::HowToPublish type) noexcept {
  switch (type) {
    case RTMPStream::HowToPublish::record:
      return "record";
    case RTMPStream::HowToPublish::append:
      return "append";
    case RTMPStream::HowToPublish::appendWithGap:
      return "appendWithGap";
    case RTMPStream::HowToPublish::live:
      break;
  }
  return "live";
}

// Tries each of the four types and compares its raw value exactly, so "live" gives live, while
// "Live" or "" give nullopt.
std::optional<RTMPStream::HowToPublish> howToPublishFromRawValue(std::string_view rawValue) noexcept {
  using HowToPublish = RTMPStream::HowToPublish;
  for (const auto type : {HowToPublish::record, HowToPublish::append, HowToPublish::appendWithGap, HowToPublish::live}) {
    if (rtmpfluvio::rawValue(type) == rawValue) return type;
  }
  return std::nullopt;
}

// start() runs only after Actor::make has returned, because start() calls shared_from_this(),
// which needs an owning shared_ptr to exist.
std::shared_ptr<RTMPStream> RTMPStream::make(const std::shared_ptr<RTMPStreamTransport>& connection,
                                             std::optional<std::string> fcPublishName) {
  auto stream = Actor::make<RTMPStream>(std::move(fcPublishName));
  stream->start(connection);
  return stream;
}

RTMPStream::RTMPStream(Key key, std::optional<std::string> fcPublishName)
    : Stream_(key), fcPublishName_(std::move(fcPublishName)) {
  // A backlog that drops video past its last key frame asks the encoder for
  // the next one at once (an idle one, for video appended encoded, ignores it).
  sendQueue_.setKeyFrameRequest([outgoing = outgoing_] { outgoing->requestKeyFrame(); });
}

// Clearing in the body releases the outputs before any member is destroyed.
RTMPStream::~RTMPStream() { outputs_.clear(); }

// Only a weak reference is stored. The spawned task locks it and does nothing if the connection
// has already gone.
void RTMPStream::start(const std::shared_ptr<RTMPStreamTransport>& connection) {
  connection_ = connection;
  // Registered before anything else can run on the strand; set up on the
  // server at once when the connection is up.
  platform::spawn(
      strand(),
      [self = shared_from_this()]() -> Async<void> {
        const auto connection = self->connection_.lock();
        if (!connection) co_return;
        auto added = connection->addStream(self);
        const bool connected = co_await std::move(added);
        // createStreamBody() runs here only when addStream reports the connection as up.
        if (connected) co_await self->createStreamBody();
      },
      "RTMPStream.register");
}

// The release store pairs with the acquire load in messageStreamId(), which the connection calls
// from its own strand. The packager gets the same id so that media messages carry it.
void RTMPStream::setId(std::uint32_t id) {
  id_.store(id, std::memory_order_release);
  packager_.setStreamId(id);
}

// The result is clamped to 32 bits: a zero or negative elapsed time gives 0, 1500 ms gives 1500,
// and anything at or above the uint32 maximum gives that maximum.
std::uint32_t RTMPStream::elapsedMilliseconds(std::chrono::steady_clock::time_point since) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
  if (elapsed <= 0) return 0;
  if (elapsed >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(elapsed);
}

// Accessors.

Async<std::uint32_t> RTMPStream::id() {
  return isolated([&self = *this]() -> Async<std::uint32_t> { co_return self.id_.load(); });
}

// Drop counts and backlog size are not kept in info_. They are read from the send queue at the
// moment of the call and written into the copy.
Async<RTMPStreamInfo> RTMPStream::info() {
  return isolated([&self = *this]() -> Async<RTMPStreamInfo> {
    auto info = self.info_;
    info.videoFramesDroppedForBacklog = static_cast<std::int64_t>(self.sendQueue_.drops().videoFrames);
    info.audioBuffersDroppedForBacklog = static_cast<std::int64_t>(self.sendQueue_.drops().audioBuffers);
    const auto backlog = self.sendQueue_.backlog();
    info.bytesQueued = static_cast<std::int64_t>(backlog.bytes);
    info.secondsQueued = backlog.seconds;
    co_return info;
  });
}

Async<AMFArray> RTMPStream::metadata() {
  return isolated([&self = *this]() -> Async<AMFArray> { co_return self.metadata_; });
}

Async<std::uint16_t> RTMPStream::currentFPS() {
  return isolated([&self = *this]() -> Async<std::uint16_t> { co_return self.currentFPS_.value(); });
}

Async<platform::AsyncStream<std::uint16_t>> RTMPStream::currentFPSPublisher() {
  return isolated([&self = *this]() -> Async<platform::AsyncStream<std::uint16_t>> {
    co_return self.currentFPS_.subscribe();
  });
}

Async<platform::AsyncStream<StreamReadyState>> RTMPStream::readyStatePublisher() {
  return isolated([&self = *this]() -> Async<platform::AsyncStream<StreamReadyState>> {
    co_return self.readyState_.subscribe();
  });
}

Async<bool> RTMPStream::isPaused() {
  return isolated([&self = *this]() -> Async<bool> { co_return self.isPaused_; });
}

Async<StreamReadyState> RTMPStream::readyState() {
  return isolated([&self = *this]() -> Async<StreamReadyState> { co_return self.readyState_.value(); });
}

Async<std::optional<std::uint8_t>> RTMPStream::videoTrackId() {
  return isolated([&self = *this]() -> Async<std::optional<std::uint8_t>> { co_return self.videoTrackId_; });
}

Async<std::optional<std::uint8_t>> RTMPStream::audioTrackId() {
  return isolated([&self = *this]() -> Async<std::optional<std::uint8_t>> { co_return self.audioTrackId_; });
}

// Only audio and video types change anything. Passing nullopt clears the selection for that type.
Async<void> RTMPStream::selectTrack(std::optional<std::uint8_t> trackId, platform::CMMediaType mediaType) {
  return isolated([&self = *this, id = trackId, type = mediaType]() -> Async<void> {
    if (type == platform::kCMMediaType_Audio) self.audioTrackId_ = id;
    if (type == platform::kCMMediaType_Video) self.videoTrackId_ = id;
    co_return;
  });
}

// Finishing the earlier continuation ends the sequence that the previous caller holds, so
// yieldStatus() only ever reaches the newest reader.
Async<platform::AsyncStream<RTMPStatus>> RTMPStream::status() {
  auto replaced = isolated([&self = *this]() -> Async<std::optional<platform::AsyncStream<RTMPStatus>>> {
    auto [stream, continuation] = platform::AsyncStream<RTMPStatus>::makeStream();
    if (self.statusContinuation_) self.statusContinuation_->finish();
    self.statusContinuation_ = std::move(continuation);
    co_return std::move(stream);
  });
  // The inner lambda always returns an engaged optional, so dereferencing it here is sound.
  co_return std::move(*co_await std::move(replaced));
}

// Built lazily on first use. Because the method is const, it writes the mutable member and casts
// away constness so the IncomingStream gets a non-const pointer to this stream.
std::shared_ptr<fluvio::IncomingStream> RTMPStream::incoming() const {
  if (!incoming_) {
    incoming_ = fluvio::IncomingStream::make(std::const_pointer_cast<RTMPStream>(shared_from_this()));
  }
  return incoming_;
}

// Server-side set-up.

Async<void> RTMPStream::createStream() {
  return isolated([this] { return createStreamBody(); });
}

Async<void> RTMPStream::createStreamBody() {
  // Once per connection: not while one is asked for or an id is held.
  if (isCreating_ || id_ != 0) co_return;
  // The flag is set before the first suspension, so a second call arriving during the request
  // returns at once.
  isCreating_ = true;
  // Send-queue accounting starts over for the new link before anything is sent on it.
  startNewLink();
  // The announcements' answers are not awaited (some servers never send
  // them); each starts on the strand in turn, so they leave before the
  // request for the stream.
  if (fcPublishName_) {
    startCall("releaseStream", {*fcPublishName_});
    startCall("FCPublish", {*fcPublishName_});
  }
  std::optional<RTMPResponse> response;
  try {
    // A thrown call is only logged, and response stays empty, so no id is set and the ready state
    // stays as it was.
    auto asked = asio::co_spawn(strand(), callConnection("createStream", {}), asio::use_awaitable);
    response = co_await std::move(asked);
  } catch (const std::exception& error) {
    TP_ERROR(logger(), "createStream() ", error.what());
  }
  // The flag is cleared on every path after the call, so a later call can try again while no id is
  // held.
  isCreating_ = false;
  if (!response || response->arguments().empty()) co_return;
  const double* number = response->arguments().front().as<double>();
  // The first argument must be a finite number between 0 and the uint32 maximum. An answer of 1.0
  // gives id 1 and 1.7 truncates to 1, while -1, NaN or a string are rejected.
  if (!number || !std::isfinite(*number) || *number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) {
    TP_ERROR(logger(), "createStream() answered without a usable stream id");
    co_return;
  }
  setId(static_cast<std::uint32_t>(*number));
  readyState_.setValue(StreamReadyState::idle);
}

// Runs detached on the strand, so the answer and any exception are discarded.
void RTMPStream::startCall(std::string commandName, AMFList arguments) {
  asio::co_spawn(
      strand(),
      [self = shared_from_this(), commandName = std::move(commandName), arguments = std::move(arguments)]() mutable {
        return self->callConnection(std::move(commandName), std::move(arguments));
      },
      asio::detached);
}

// Swallowing failures here means that, in connectionWillCloseBody, one failed answer does not end
// the && early and cancel the other.
Async<void> RTMPStream::awaitAnswer(std::string commandName, AMFList arguments) {
  try {
    co_await callConnection(std::move(commandName), std::move(arguments));
  } catch (const std::exception& error) {
    TP_DEBUG(logger(), "close: ", error.what());
  }
}

// Returns nullopt without sending anything when the connection is gone.
Async<std::optional<RTMPResponse>> RTMPStream::callConnection(std::string commandName, AMFList arguments) {
  const auto connection = connection_.lock();
  if (!connection) co_return std::nullopt;
  auto call = connection->call(std::move(commandName), std::move(arguments));
  co_return co_await std::move(call);
}

Async<void> RTMPStream::connectionWillClose() {
  return isolated([this] { return connectionWillCloseBody(); });
}

Async<void> RTMPStream::connectionWillCloseBody() {
  // The connection goes on to close the link once the media flush and the
  // request time-out have passed: every wait here ends by then, so what this
  // close hands over is handed over before the link closes, and its counts
  // are final.
  const auto state = readyState_.value();
  // The state is read before the flush and before readyState_ is set to idle below, because both
  // decisions that follow depend on it.
  const bool unpublishes = fcPublishName_ && state == StreamReadyState::publishing;
  co_await finishOutgoing();
  // The answers to the unpublishing have their own time, whatever the media took.
  const auto connection = connection_.lock();
  // The deadline is taken after the flush, so the unpublishing gets the full time-out no matter
  // how long the media took.
  const auto deadline =
      std::chrono::steady_clock::now() + (connection ? connection->requestTimeout() : kRequestTimeoutAlone);
  stopIncoming();
  // A command still waiting on the slot fails with invalidState rather than waiting for an answer
  // that will not come.
  command_.cancel(std::make_exception_ptr(Error(Error::Case::invalidState)));
  readyState_.setValue(StreamReadyState::idle);
  if (unpublishes) {
    // Both go out at once and the link stays until both are answered or the
    // time is up; when the link is already gone, each fails at once.
    using namespace asio::experimental::awaitable_operators;
    auto unpublished = awaitAnswer("FCUnpublish", AMFList{*fcPublishName_});
    auto deleted = awaitAnswer("deleteStream", AMFList{id_.load()});
    // The pair of answers races a sleep until the deadline, and whichever side ends first ends the
    // wait.
    co_await ((std::move(unpublished) && std::move(deleted)) ||
              platform::sleepFor(platform::timeLeft(deadline)));
  } else if (state == StreamReadyState::playing || state == StreamReadyState::publishing) {
    // closeStream is sent for a playback, or for a publication without a publish name, and its
    // answer is not awaited.
    sendCommand("closeStream", {});
  }
  // Clearing the id lets createStreamBody() pass its guard again on the next connect.
  setId(0);
}

// Commands.

bool RTMPStream::output(RTMPChunkType chunkType, RTMPChunkStreamId chunkStreamId, RTMPStreamMessage message,
                        DeliveryNotice delivered) {
  const auto connection = connection_.lock();
  if (!connection) return false;
  // Counts the payload bytes of every message handed over, whether command, data or media, but no
  // chunk headers. Nothing is counted when there is no connection.
  info_.byteCount += static_cast<std::int64_t>(
      std::visit([](const auto& sent) { return sent.payload().size(); }, message));
  connection->output(chunkType, chunkStreamId, std::move(message), std::move(delivered));
  return true;
}

// An empty media value sends nothing and returns false, just as a missing connection does.
bool RTMPStream::output(std::optional<RTMPOutgoingMedia> media, DeliveryNotice delivered) {
  if (!media) return false;
  return std::visit(
      [&](auto& message) {
        return output(media->chunkType, media->chunkStreamId, std::move(message), std::move(delivered));
      },
      media->message);
}

// Errors from building or handing over the message are logged and dropped, so callers such as
// connectionWillCloseBody() carry on.
void RTMPStream::sendCommand(std::string commandName, AMFList arguments) {
  try {
    output(RTMPChunkType::zero, RTMPChunkStreamId::command,
           RTMPCommandMessage(id_, 0, objectEncoding_, std::move(commandName), 0, std::nullopt, std::move(arguments)));
  } catch (const std::exception& error) {
    TP_ERROR(logger(), "command not sent: ", error.what());
  }
}

Async<RTMPResponse> RTMPStream::request(RTMPStreamCode expected, StreamReadyState state, std::string commandName,
                                       AMFList arguments) {
  // Without a connection nothing is sent; the command still ends in time.
  const auto connection = connection_.lock();
  // Without a connection, a plain 3 s sleep stands in as the time-out, so the command still ends.
  auto timeout = connection ? connection->waitForRequestTimeout() : platform::sleepFor(kRequestTimeoutAlone);
  // The slot gets the expected code, the time-out, the step that sets the state and sends, and the
  // errors to end with when superseded or timed out. The step captures by reference, which holds
  // because the answer is awaited within this frame.
  auto answer = command_.wait(
      expected, std::move(timeout),
      [&] {
        readyState_.setValue(state);
        sendCommand(std::move(commandName), std::move(arguments));
      },
      std::make_exception_ptr(Error(Error::Case::invalidState)),
      std::make_exception_ptr(Error(Error::Case::requestTimedOut)));
  co_return co_await std::move(answer);
}

Async<RTMPResponse> RTMPStream::close() {
  return isolated([this] { return closeBody(); });
}

Async<RTMPResponse> RTMPStream::closeBody() {
  const auto state = readyState_.value();
  if (state != StreamReadyState::playing && state != StreamReadyState::publishing) throw Error(Error::Case::invalidState);
  // A playback ends on playStop and a publication on unpublishSuccess.
  const auto expected = state == StreamReadyState::playing ? Code::playStop : Code::unpublishSuccess;
  // Flushing before the request lets queued media leave ahead of closeStream.
  co_await finishOutgoing();
  stopIncoming();
  auto answer = request(expected, StreamReadyState::idle, "closeStream", {});
  co_return co_await std::move(answer);
}

namespace {

// How long the encoders may take to hand over what they hold.
constexpr auto kEncoderDrainLimit = std::chrono::seconds(2);

// When an encoder step of the flush that begins now must end: within its own
// limit and the flush's deadline.
std::chrono::steady_clock::time_point stepDeadline(std::chrono::steady_clock::time_point deadline) {
  // For example, with the flush deadline 1 s away a step gets 1 s, and with it 5 s away the step
  // gets the 2 s limit.
  return std::min(deadline, std::chrono::steady_clock::now() + kEncoderDrainLimit);
}

// Lets `tasks` end by themselves for up to `limit`, then cancels the rest.
Async<void> drain(platform::TaskGroup& tasks, std::chrono::steady_clock::duration limit) {
  using namespace asio::experimental::awaitable_operators;
  // Whichever ends first ends the wait. cancelAll then stops anything still running, which is
  // nothing if the tasks had already ended.
  co_await (tasks.wait() || platform::sleepFor(limit));
  co_await tasks.cancelAll();
}

}  // namespace

Async<void> RTMPStream::finishOutgoing() {
  // One at a time: the connection's close that comes while the stream's own
  // close flushes waits for that flush to end, then finds nothing left.
  const auto turn = co_await flushes_.enter(2 * kMediaFlushLimit);
  // Without a turn inside the limit, nothing is flushed.
  if (!turn) co_return;
  const auto deadline = std::chrono::steady_clock::now() + kMediaFlushLimit;
  // Video input is ended first so the encoding tasks can finish with what they already hold.
  outgoing_->finishVideoInput();
  co_await drain(encodingTasks_, platform::timeLeft(stepDeadline(deadline)));
  // Stopping flushes the encoders, then ends their output sequences.
  outgoing_->stopRunning();
  // Each drain is bounded by its own step deadline, and finishSendQueue by the overall deadline,
  // so the whole flush stays within kMediaFlushLimit of its start.
  co_await drain(sendingTasks_, platform::timeLeft(stepDeadline(deadline)));
  bool isLinkUp = false;
  if (const auto connection = connection_.lock()) {
    auto connected = connection->connected();
    isLinkUp = co_await std::move(connected);
  }
  co_await finishSendQueue(deadline, isLinkUp);
  packager_.setPublishing(false);
}

void RTMPStream::stopIncoming() {
  // Undecoded media of this play goes, and with it its holds on the connection's reading.
  receivedMedia_.clear();
  if (!incoming_) return;
  // Stopping the incoming stream is spawned and not awaited, so the caller moves on at once.
  platform::spawn(strand(), [incoming = incoming_]() -> Async<void> { co_await incoming->stopRunning(); },
                  "RTMPStream.stopIncoming");
}

Async<void> RTMPStream::send(std::string handlerName, AMFList arguments, bool isResetTimestamp) {
  return isolated(
      [this, handlerName = std::move(handlerName), arguments = std::move(arguments), isResetTimestamp]() mutable {
        return sendBody(std::move(handlerName), std::move(arguments), isResetTimestamp);
      });
}

Async<void> RTMPStream::sendBody(std::string handlerName, AMFList arguments, bool isResetTimestamp) {
  // Data messages are refused unless the stream is publishing.
  if (readyState_.value() != StreamReadyState::publishing) throw Error(Error::Case::invalidState);
  sendData(std::move(handlerName), std::move(arguments), isResetTimestamp);
  co_return;
}

void RTMPStream::sendData(std::string handlerName, AMFList arguments, bool isResetTimestamp) {
  // A reset makes the next message carry a whole header again.
  if (isResetTimestamp) dataTimestamp_.reset();
  // The data chunk stream carries one time line: a whole header gives the
  // time since the publication began, a delta header the time since the
  // previous data message.
  const auto chunkType = dataTimestamp_ ? RTMPChunkType::one : RTMPChunkType::zero;
  // Say the publication began 5000 ms ago and no data message has left yet: the message goes as
  // type zero with timestamp 5000. One sent 40 ms later goes as type one with 40.
  const auto timestamp = elapsedMilliseconds(dataTimestamp_ ? *dataTimestamp_ : startedAt_);
  RTMPDataMessage message(id_, timestamp, objectEncoding_, std::move(handlerName), std::move(arguments));
  output(chunkType, RTMPChunkStreamId::data, std::move(message));
  dataTimestamp_ = std::chrono::steady_clock::now();
}

// Network reports.

Async<void> RTMPStream::dispatch(fluvio::NetworkMonitorEvent event) {
  return isolated([this, event] { return dispatchNetworkBody(event); });
}

void RTMPStream::didReceive(const RTMPReceivedMessage& message, RTMPChunkType type, RTMPReceiveBacklog::Hold hold) {
  // Copies the message and moves the hold into the queued job, so arrival order is kept and the
  // backlog stays held until handle() has run.
  enqueue([this, message, type, hold = std::move(hold)]() mutable { handle(message, type, std::move(hold)); });
}

void RTMPStream::didReceive(const RTMPUserControlMessage& message) {
  enqueue([this, event = message.event()] { handle(event); });
}

void RTMPStream::didReceive(const fluvio::NetworkMonitorEvent& event) {
  // The captured shared pointer keeps the stream alive until the network body has run on the
  // strand.
  platform::spawn(
      strand(), [self = shared_from_this(), event] { return self->dispatchNetworkBody(event); }, "RTMPStream.network");
}

Async<void> RTMPStream::dispatchNetworkBody(fluvio::NetworkMonitorEvent event) {
  // The strategy is copied into a local pointer so it stays alive across the await even if
  // bitRateStrategy_ is replaced meanwhile.
  if (auto strategy = bitRateStrategy_) {
    auto adjusted = strategy->adjustBitrate(event, shared_from_this());
    co_await std::move(adjusted);
  }
  // The frame rate published here comes from the packager's frame count.
  currentFPS_.setValue(packager_.takeFrameCount());
  info_.sample();
}

void RTMPStream::yieldStatus(const RTMPStatus& status) {
  // With no reader holding a sequence, the status is dropped.
  if (statusContinuation_) statusContinuation_->yield(status);
}

}  // namespace rtmpfluvio
