// scripts/demo run at a terminal as a person runs it, with its local
// ingest: Ctrl-C (or SIGTERM to the script) finishes the broadcast, the
// ingest and the output outlive it, and the recording holds every frame
// the summary counts sent; Ctrl-Z in an interactive shell stops the job
// without a line written over the shell's, and `fg` brings the status line
// back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "Platform/ReplayKit/Tests/Support/RecordedEvents.hpp"
#include "Platform/ReplayKit/Tests/Support/TerminalSession.hpp"

namespace broadcast_tests {
namespace {

using namespace std::chrono_literals;
using replaykit_tests::summaryCount;
using replaykit_tests::summaryLine;
using replaykit_tests::TerminalSession;

// The synthetic source, whatever display the test runs under.
const std::map<std::string, std::string> kDemoEnvironment = {{"DISPLAY", ""}, {"PS1", "$ "}};
// The demo first checks its packages and build.
constexpr auto kUntilBroadcasting = 180s;
// What only the service's status line shows.
constexpr std::string_view kStatusText = " frames  ";

// The status line of the broadcast's time `time` ("00:03"), as it starts.
std::string statusAt(const std::string& time) { return "\x1b[K" + time + "  "; }

struct Finish {
  const char* name;
  bool byTerminal;  // Ctrl-C typed, or SIGTERM to the script alone
};

void PrintTo(const Finish& finish, std::ostream* out) { *out << finish.name; }

class DemoFinishTest : public ::testing::TestWithParam<Finish> {};

TEST_P(DemoFinishTest, TheBroadcastEndsWholeWithItsSummaryAndTheIngestRecordsWhatWasSent) {
  const Finish finish = GetParam();
  TerminalSession terminal({"/bin/bash", "scripts/demo", "--seconds", "30"}, kDemoEnvironment, FLUVIO_SOURCE_DIR);
  ASSERT_TRUE(terminal.waitFor(statusAt("00:03"), kUntilBroadcasting)) << terminal.output();
  if (finish.byTerminal) {
    terminal.type(std::string(1, TerminalSession::interrupt));
  } else {
    terminal.signal(SIGTERM);
  }
  const auto exitCode = terminal.wait(90s);
  ASSERT_TRUE(exitCode) << terminal.output();
  const auto output = terminal.output();
  const auto summary = summaryLine(output);
  std::cout << "[ demo ] " << finish.name << ": exit " << *exitCode << "; " << summary << "\n";
  EXPECT_EQ(*exitCode, 0) << output;
  EXPECT_NE(output.find("finishing: sending what the stream still holds"), std::string::npos) << output;
  ASSERT_FALSE(summary.empty()) << output;
  EXPECT_LT(std::stod(summary.substr(std::string("broadcast: ").size())), 10) << "finished early: " << summary;
  EXPECT_TRUE(replaykit_tests::countsEveryFrameOnce(summary)) << summary;

  const auto framesAt = terminal.waitFor("video frames=", 0ms);
  ASSERT_TRUE(framesAt) << "the ingest recorded: " << output;
  const long recorded = std::stol(output.substr(*framesAt));
  const long sent = static_cast<long>(summaryCount(summary, " frames and"));
  std::cout << "[ demo ] sent " << sent << ", recorded " << recorded << "\n";
  EXPECT_GT(sent, 60) << summary;
  EXPECT_LE(std::labs(recorded - sent), 2) << output;
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoFinishTest,
                         ::testing::Values(Finish{"CtrlC", true}, Finish{"TerminateTheScript", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemoJobControlTest, CtrlZLeavesTheShellsLineAloneAndFgBringsTheStatusBack) {
  TerminalSession terminal({"/bin/bash", "--norc", "--noprofile", "-i"}, kDemoEnvironment, FLUVIO_SOURCE_DIR);
  ASSERT_TRUE(terminal.waitFor("$ ", 10s)) << terminal.output();
  terminal.type("scripts/demo --seconds 60\n");
  ASSERT_TRUE(terminal.waitFor(statusAt("00:02"), kUntilBroadcasting)) << terminal.output();
  terminal.type(std::string(1, TerminalSession::suspend));
  const auto stopped = terminal.waitFor("Stopped", 10s);
  ASSERT_TRUE(stopped) << terminal.output();
  const auto prompt = terminal.waitFor("$ ", 10s, *stopped);
  ASSERT_TRUE(prompt) << terminal.output();
  // Three of the status line's seconds: it would have come back by now.
  EXPECT_FALSE(terminal.waitFor(kStatusText, 3s, *prompt)) << "written over the shell: " << terminal.output().substr(*prompt);
  EXPECT_EQ(terminal.output().size(), *prompt) << "nothing at all while stopped: " << terminal.output().substr(*prompt);

  terminal.type("fg\n");
  const auto resumed = terminal.waitFor("fg", 10s, *prompt);
  ASSERT_TRUE(resumed) << terminal.output();
  EXPECT_TRUE(terminal.waitFor(kStatusText, 5s, *resumed)) << "the status line is back: " << terminal.output();
  terminal.type(std::string(1, TerminalSession::interrupt));
  ASSERT_TRUE(terminal.waitFor("recording: ", 90s, *resumed)) << terminal.output();
  const auto summary = summaryLine(terminal.output());
  std::cout << "[ demo ] after Ctrl-Z and fg: " << summary << "\n";
  // The job was stopped, and so the broadcast paused, for about 3 s (each
  // signal is taken a moment after it was sent).
  const auto paused = summary.find(" s paused");
  ASSERT_NE(paused, std::string::npos) << summary;
  EXPECT_GE(std::stod(summary.substr(summary.rfind(' ', paused - 1) + 1)), 2.5) << summary;
  terminal.type("exit $?\n");
  EXPECT_EQ(terminal.wait(30s), 0) << terminal.output();
}

}  // namespace
}  // namespace broadcast_tests
