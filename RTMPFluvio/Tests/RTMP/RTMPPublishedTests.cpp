#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Platform/Concurrency/BlockOn.hpp"
#include "RTMPFluvio/Sources/RTMP/RTMPPublished.hpp"

namespace rtmpfluvio {
namespace {

// Everything a finished sequence held.
std::vector<int> drained(const platform::AsyncStream<int>& sequence) {
  std::vector<int> values;
  while (const auto value = platform::blockOn(sequence.next())) values.push_back(*value);
  return values;
}

// A value set again unchanged tells no subscriber; an assigned one tells
// every subscriber, changed or not. The sequences end with the value.
TEST(RTMPPublishedTests, SubscribersGetEachChangeOnceAndEveryAssignment) {
  std::optional<platform::AsyncStream<int>> early;
  std::optional<platform::AsyncStream<int>> late;
  {
    RTMPPublished<int> published(0);
    early = published.subscribe();
    published.setValue(0);
    published.setValue(1);
    published.setValue(1);
    late = published.subscribe();
    published.setValue(2);
    published.setValue(2);
    published.assign(2);
    EXPECT_EQ(published.value(), 2);
  }
  EXPECT_EQ(drained(*early), (std::vector<int>{0, 1, 2, 2}));
  EXPECT_EQ(drained(*late), (std::vector<int>{1, 2, 2}));
}

}  // namespace
}  // namespace rtmpfluvio
