/*
 * Builds connections and keeps the state that TCP and TLS connections share. `make` wraps TLS
 * around TCP unless the parameters ask for no security. The handler setters post to the strand, so
 * handlers are stored there and are called by `report` and `reportNotViable`, which pass on only
 * changes. `detach` drops both handlers and marks the connection cancelled.
 */
#include "Platform/Network/NWConnection.hpp"

#include <algorithm>
#include <asio/post.hpp>

#include "Platform/Network/TCPConnection.hpp"
#include "Platform/Network/TLSConnection.hpp"

namespace platform {

std::shared_ptr<NWConnection> NWConnection::make(std::string host, std::uint16_t port, NWParameters parameters,
                                                 Executor executor) {
  auto tcp = TCPConnection::make(host, port, parameters.qualityOfService, std::move(executor));
  if (parameters.security == NWParameters::Security::none) return tcp;
  return TLSConnection::make(std::move(host), std::move(tcp));
}

int NWConnection::notSentLowWater(std::int64_t bitsPerSecond) {
  if (bitsPerSecond <= 0) return kNotSentLowWater;
  // The bytes sent in kNotSentTime at this rate: at 1,000,000 bit/s, 0.2 × 1,000,000 / 8 = 25,000;
  // at 100,000 bit/s, 2,500 rises to 8,192; at 10,000,000 bit/s, 250,000 falls to 32,768.
  const double share = std::chrono::duration<double>(kNotSentTime).count() * static_cast<double>(bitsPerSecond) / 8;
  return static_cast<int>(std::clamp(share, double{kNotSentFloor}, double{kNotSentLowWater}));
}

NWConnection::NWConnection(StrandExecutor strand) : strand_(std::move(strand)) {}

NWConnection::~NWConnection() = default;

void NWConnection::setStateUpdateHandler(StateUpdateHandler handler) {
  // Capturing `self` keeps the connection alive until the post runs on the strand.
  asio::post(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
    self->stateUpdateHandler_ = std::move(handler);
  });
}

void NWConnection::setViabilityUpdateHandler(ViabilityUpdateHandler handler) {
  asio::post(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
    self->viabilityUpdateHandler_ = std::move(handler);
  });
}

void NWConnection::report(State state, std::optional<NWError> error) {
  if (state == state_) return;
  state_ = state;
  if (stateUpdateHandler_) stateUpdateHandler_(state, std::move(error));
}

void NWConnection::reportNotViable() {
  if (!viable_) return;
  viable_ = false;
  if (viabilityUpdateHandler_) viabilityUpdateHandler_(false);
}

void NWConnection::detach() {
  stateUpdateHandler_ = nullptr;
  viabilityUpdateHandler_ = nullptr;
  // A later report of `cancelled` is then skipped as no change.
  state_ = State::cancelled;
}

}  // namespace platform
