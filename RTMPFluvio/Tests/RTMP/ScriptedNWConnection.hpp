#pragma once

#include <asio/post.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Network/NWConnection.hpp"

namespace rtmpfluvio::testing {

// A network connection whose every step the test decides: it is ready once
// started, the system takes each send whole at once unless sends are held,
// and each reading of its progress waits until the test answers it. Not
// thread-safe: the test runs the one executor it shares with its socket.
class ScriptedNWConnection final : public platform::NWConnection {
 public:
  explicit ScriptedNWConnection(platform::Executor executor)
      : NWConnection(platform::StrandExecutor(std::move(executor))) {}

  void start() override { onStrand([](ScriptedNWConnection& self) { self.report(State::ready); }); }
  // The server sends nothing: the receive waits until the close drops it.
  void receive(std::size_t, ReceiveCompletion completion) override { receive_ = std::move(completion); }
  void send(platform::OutgoingBytes content, SendCompletion completion) override {
    if (holdingSends_) {
      heldSend_ = std::move(completion);
      return;
    }
    written_ += content.size();
    onStrand([completion = std::move(completion)](ScriptedNWConnection&) mutable { completion(std::nullopt); });
  }
  void progress(std::function<void(Progress)> completion) override { readings_.push_back(std::move(completion)); }
  void setOutgoingBitRate(std::int64_t) override {}
  void cancel(std::chrono::steady_clock::duration) override {
    onStrand([](ScriptedNWConnection& self) { self.report(State::cancelled); });
  }
  void forceCancel() override {
    isCut_ = true;
    onStrand([](ScriptedNWConnection& self) {
      self.receive_ = nullptr;
      self.detach();
    });
  }

  // Sends from now on stay in flight, untaken.
  void holdSends() { holdingSends_ = true; }
  // The send held in flight fails.
  void failHeldSend(platform::NWError error) {
    onStrand([error](ScriptedNWConnection& self) { std::exchange(self.heldSend_, nullptr)(error); });
  }
  void fail(platform::NWError error) {
    onStrand([error](ScriptedNWConnection& self) { self.report(State::failed, error); });
  }
  bool readingAsked() const { return !readings_.empty(); }
  // Answers every reading asked so far: the system took `written` bytes, and
  // the server acknowledged `acknowledged` of them.
  void answerReadings(std::uint64_t written, std::uint64_t acknowledged) {
    for (auto& reading : std::exchange(readings_, {})) reading(Progress{written, acknowledged});
  }
  // Bytes of the sends taken whole.
  std::uint64_t written() const { return written_; }
  // The socket force-cancelled it.
  bool isCut() const { return isCut_; }

 private:
  template <class Step>
  void onStrand(Step step) {
    asio::post(strand(), [self = std::static_pointer_cast<ScriptedNWConnection>(shared_from_this()),
                          step = std::move(step)]() mutable { step(*self); });
  }

  bool holdingSends_ = false;
  SendCompletion heldSend_;
  ReceiveCompletion receive_;
  std::vector<std::function<void(Progress)>> readings_;
  std::uint64_t written_ = 0;
  bool isCut_ = false;
};

}  // namespace rtmpfluvio::testing
