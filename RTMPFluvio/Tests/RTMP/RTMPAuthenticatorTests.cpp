#include <gtest/gtest.h>

#include <regex>

#include "RTMPFluvio/Sources/RTMP/RTMPAuthenticator.hpp"

namespace rtmpfluvio {
namespace {

RTMPStatus rejection(std::string description) {
  return RTMPStatus("NetConnection.Connect.Rejected", "error", std::move(description));
}

TEST(RTMPAuthenticatorTests, FirstRoundNamesTheMethodAndUserOnce) {
  struct Case {
    const char* command;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"rtmp://alice:secret@host/live", "rtmp://alice:secret@host/live?authmod=adobe&user=alice"},
      {"rtmp://alice:secret@host/live?x=1", "rtmp://alice:secret@host/live?x=1&authmod=adobe&user=alice"},
      {"rtmp://alice:secret@host/live?", "rtmp://alice:secret@host/live?authmod=adobe&user=alice"},
      {"rtmp://alice:secret@host/live?authmod=adobe&user=alice", std::nullopt},
      {"rtmp://alice@host/live", std::nullopt},
      {"rtmp://host/live", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RTMPAuthenticator authenticator;
    EXPECT_EQ(authenticator.makeCommand(c.command, rejection("[ AccessManager.Reject ] : [ code=403 need auth; authmod=adobe ] : ")),
              c.expected);
    EXPECT_EQ(authenticator.makeCommand(c.command, rejection("authmod=adobe")), std::nullopt) << "one round only";
  }
}

TEST(RTMPAuthenticatorTests, SecondRoundAnswersTheChallenge) {
  EXPECT_EQ(RTMPAuthenticator::challengeResponse("alice", "secret", "s4lt", "op", "0000abcd"),
            "Hdt2IDd4AxmcS49IqZ6qTQ==");
  EXPECT_EQ(RTMPAuthenticator::challengeResponse("alice", "secret", "s4lt", "ch", "0000abcd"),
            "9QAURNx2DOLFAYOEflaSIA==");

  const std::string command = "rtmp://alice:secret@host/live?authmod=adobe&user=alice";
  const std::regex answer(R"(&challenge=([0-9a-f]{8})&response=(\S+)$)");
  {
    RTMPAuthenticator authenticator;
    const auto next = authenticator.makeCommand(
        command, rejection("[ AccessManager.Reject ] : [ authmod=adobe ] : ?reason=needauth&user=alice&salt=s4lt&challenge=ch&opaque=op"));
    ASSERT_TRUE(next);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*next, match, answer)) << *next;
    EXPECT_TRUE(next->starts_with(command + "&opaque=op&challenge="));
    EXPECT_EQ(match[2], RTMPAuthenticator::challengeResponse("alice", "secret", "s4lt", "op", match[1].str()));
    EXPECT_EQ(authenticator.makeCommand(*next, rejection("?reason=needauth&salt=s4lt")), std::nullopt) << "one round only";
  }
  {
    RTMPAuthenticator authenticator;
    const auto next = authenticator.makeCommand(command, rejection("authmod=adobe ?reason=needauth&salt=s4lt&challenge=ch"));
    ASSERT_TRUE(next);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(*next, match, answer));
    EXPECT_EQ(next->find("opaque"), std::string::npos);
    EXPECT_EQ(match[2], RTMPAuthenticator::challengeResponse("alice", "secret", "s4lt", "ch", match[1].str()));
  }
}

TEST(RTMPAuthenticatorTests, FinalRejectionsGetNoRetry) {
  const std::string command = "rtmp://alice:secret@host/live?authmod=adobe&user=alice";
  for (const char* description : {"authmod=adobe ?reason=authfailed&opaque=x", "?reason=needauth&challenge=c",
                                  "reason=needauth", "Connection refused", ""}) {
    SCOPED_TRACE(description);
    RTMPAuthenticator authenticator;
    EXPECT_EQ(authenticator.makeCommand(command, rejection(description)), std::nullopt);
  }
}

}  // namespace
}  // namespace rtmpfluvio
