#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include "RTMPFluvio/Tests/RTMP/ScriptedRTMPServer.hpp"
#include "TarvelPortalBroadcast/SharedSettings/BroadcastConfig.hpp"
#include "tests/peers/support/Process.hpp"

namespace tarvelportalbroadcast {

// The synthetic publication takes about 40 kB a second.
constexpr double kStreamRate = 40'000;

// A test of the broadcast service with a broadcast armed for its loopback
// server, in shared settings of its own. What the client's system takes
// follows closely what the server reads.
template <class Case>
class ServiceTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (directory_.path() / "config").c_str(), 1);
    server_.limitReceiveBuffer(4 * 1024);
    saveBroadcastConfig(server_.url(), "service-test");
  }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

  peers::TemporaryDirectory directory_;
  rtmpfluvio::testing::ScriptedRTMPServer server_;
};

}  // namespace tarvelportalbroadcast
