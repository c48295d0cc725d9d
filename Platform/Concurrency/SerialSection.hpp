#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/Concurrency/Continuation.hpp"

namespace platform {

// Lets the steps that enter it through one at a time, in the order they
// came: a step that suspends keeps the later ones waiting until its turn
// ends, so two runs of one actor operation (two closes of one link) do not
// interleave at their suspension points. Not synchronised: enter on the
// owner's strand, and end each turn there.
class SerialSection {
  struct State;

 public:
  // The right to go through; ending it lets the next waiter in.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : state_(std::move(other.state_)) {}
    Turn& operator=(Turn&& other) noexcept {
      if (this != &other) {
        end();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { end(); }

   private:
    friend class SerialSection;
    explicit Turn(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    void end() noexcept {
      if (auto state = std::exchange(state_, nullptr)) passOn(std::move(state));
    }

    std::shared_ptr<State> state_;
  };

 private:
  struct State {
    bool taken = false;
    std::deque<Continuation<Turn>> waiting;
  };

 public:
  // The turn once every step that entered before has ended its own; nothing
  // when that takes longer than `limit`. A cancelled wait ends with
  // operation_aborted. A wait that ended either way is passed over.
  Async<std::optional<Turn>> enter(std::chrono::steady_clock::duration limit) {
    auto state = state_;
    if (!std::exchange(state->taken, true)) co_return Turn(std::move(state));
    try {
      co_return co_await withContinuation<Turn>(
          [&](Continuation<Turn> turn) { state->waiting.push_back(std::move(turn)); }, limit);
    } catch (const ContinuationError&) {
      co_return std::nullopt;
    }
  }

 private:
  static void passOn(std::shared_ptr<State> state) noexcept {
    if (state->waiting.empty()) {
      state->taken = false;
      return;
    }
    auto next = std::move(state->waiting.front());
    state->waiting.pop_front();
    // A wait that has ended drops the turn, and one cancelled meanwhile gives
    // it back: either way it goes on to the next.
    next.resume(Turn(std::move(state)), [](Turn) {});
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform
