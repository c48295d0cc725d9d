#include "Platform/Concurrency/SerialSection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Concurrency/BlockOn.hpp"
#include "Platform/Concurrency/StrandExecutor.hpp"
#include "Platform/Concurrency/Task.hpp"
#include "Platform/Concurrency/Tests/Support/Watched.hpp"

using namespace platform;
using namespace std::chrono_literals;

namespace {

using Log = platform::testing::Watched<std::vector<std::string>>;

// Steps of one owner, on its strand: each enters the section, says so, and
// keeps its turn until the test lets it go.
struct Owner {
  const Executor strand = StrandExecutor(globalExecutor());
  SerialSection section;
  Log log;
  std::array<std::optional<Continuation<void>>, 4> holds;

  void note(std::string event) {
    log.update([&](std::vector<std::string>& events) { events.push_back(std::move(event)); });
  }
  bool saw(const std::string& event) {
    return log.waitUntil([&](const auto& events) { return std::find(events.begin(), events.end(), event) != events.end(); });
  }
  Task step(int index, std::chrono::milliseconds limit = 10s) {
    return spawn(strand, [this, index, limit]() -> Async<void> {
      const auto name = std::to_string(index);
      note("asks " + name);
      try {
        auto turn = co_await section.enter(limit);
        if (!turn) {
          note("timed out " + name);
          co_return;
        }
        note("in " + name);
        co_await withContinuation<void>([&](Continuation<void> hold) { holds[index] = hold; });
        note("out " + name);
      } catch (...) {
        note("cancelled " + name);
      }
    });
  }
  // Everything posted to the strand before this has run.
  void settle() {
    blockOn([]() -> Async<void> { co_return; }, strand);
  }
  bool hasSeen(const std::string& event) {
    const auto events = log.load();
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  void release(int index) {
    asio::post(strand, [this, index] { holds[index]->resume(); });
  }
};

}  // namespace

// A step that comes while another has the turn waits until that one ends,
// not before; the next in line then goes in, and the section is free again
// after the last.
TEST(SerialSection, ALaterStepGoesInOnceTheEarlierHasEnded) {
  Owner owner;
  owner.step(0);
  ASSERT_TRUE(owner.saw("in 0"));
  owner.step(1);
  owner.step(2);
  ASSERT_TRUE(owner.saw("asks 2"));
  owner.settle();
  EXPECT_EQ(owner.log.load(), (std::vector<std::string>{"asks 0", "in 0", "asks 1", "asks 2"})) << "none went in early";

  owner.release(0);
  ASSERT_TRUE(owner.saw("in 1"));
  owner.settle();
  EXPECT_FALSE(owner.hasSeen("in 2")) << "the third waits for the second";
  owner.release(1);
  ASSERT_TRUE(owner.saw("in 2"));
  owner.release(2);
  ASSERT_TRUE(owner.saw("out 2"));

  owner.step(3);
  ASSERT_TRUE(owner.saw("in 3")) << "free again";
  owner.release(3);
  ASSERT_TRUE(owner.saw("out 3"));
}

// A waiter whose limit ran out, or whose task was cancelled, is passed
// over: the turn goes on to the next one in line.
TEST(SerialSection, AWaitThatEndedIsPassedOver) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "timed out");
    Owner owner;
    owner.step(0);
    ASSERT_TRUE(owner.saw("in 0"));
    const auto gone = owner.step(1, cancelled ? 10s : 1ms);
    owner.step(2);
    if (cancelled) {
      ASSERT_TRUE(owner.saw("asks 1"));
      owner.settle();
      gone.cancel();
    }
    ASSERT_TRUE(owner.saw(cancelled ? "cancelled 1" : "timed out 1"));
    ASSERT_TRUE(owner.saw("asks 2"));
    owner.settle();
    EXPECT_FALSE(owner.hasSeen("in 2")) << "the third still waits";
    owner.release(0);
    ASSERT_TRUE(owner.saw("in 2"));
    owner.release(2);
    ASSERT_TRUE(owner.saw("out 2"));
  }
}
