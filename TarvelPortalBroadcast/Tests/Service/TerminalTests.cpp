// The broadcast service run at a terminal, as a person runs it, publishing
// through the real extension to a loopback server that reads an eighth of
// the stream's rate: the status line shows the backlog the stream holds and
// what its queues drop; Ctrl-C finishes the broadcast, whose time ends there
// and not when the drain does; a second Ctrl-C ends the drain at once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>
#include <regex>
#include <string>

#include "Platform/ReplayKit/Tests/Support/RecordedEvents.hpp"
#include "Platform/ReplayKit/Tests/Support/TerminalSession.hpp"
#include "TarvelPortalBroadcast/Tests/Service/ServiceTest.hpp"

namespace tarvelportalbroadcast {
namespace {

using namespace std::chrono_literals;
using replaykit_tests::summaryCount;
using replaykit_tests::TerminalSession;

// The server reads slowly this long before the Ctrl-C, so the summary's broadcast time must reach
// at least this, less a tenth of a second.
constexpr auto kBeforeTheFinish = 6s;

// How many Ctrl-C the test types: one lets the drain run to its end, two cut it short.
struct Interrupts {
  const char* name;
  int count;
};

void PrintTo(const Interrupts& interrupts, std::ostream* out) { *out << interrupts.name; }

// The largest backlog and stream drops the status lines showed.
struct StatusSeen {
  // The number of status lines matched; the numeric fields below keep the largest value over all
  // of them, and last holds the text of the final match.
  int lines = 0;
  double queuedBytes = 0;
  double queuedSeconds = 0;
  unsigned long streamDrops = 0;
  std::string last;
};

StatusSeen statusSeen(const std::string& output) {
  // Group 1 and 2 capture the queued size and its unit, group 3 the queued seconds, and groups 4
  // and 5 the last two of the four plus-joined drop counts, whose sum is taken as the stream's
  // drops.
  static const std::regex status(
      R"(\d\d:\d\d(?: paused)?  \d+ frames  [0-9.]+ fps  [0-9.]+ Mbit/s  queued ([0-9.]+) (B|kB|MB) ([0-9.]+) s  dropped \d+\+\d+\+(\d+)\+(\d+))");
  StatusSeen seen;
  for (auto match = std::sregex_iterator(output.begin(), output.end(), status); match != std::sregex_iterator();
       ++match) {
    const auto& line = *match;
    // Units are decimal: "12.5 kB" gives 12,500 bytes; a bare "B" multiplies by one.
    const double unit = line[2] == "MB" ? 1e6 : line[2] == "kB" ? 1e3 : 1;
    ++seen.lines;
    seen.last = line.str();
    seen.queuedBytes = std::max(seen.queuedBytes, std::stod(line[1]) * unit);
    seen.queuedSeconds = std::max(seen.queuedSeconds, std::stod(line[3]));
    // For "dropped 0+1+3+2" this adds 3 and 2, giving 5.
    seen.streamDrops = std::max(seen.streamDrops, std::stoul(line[4]) + std::stoul(line[5]));
  }
  return seen;
}

double seconds(std::chrono::steady_clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

using TerminalEndTest = ServiceTest<Interrupts>;

TEST_P(TerminalEndTest, CtrlCEndsTheBroadcastsTimeAndASecondEndsTheDrainAtOnce) {
  const Interrupts interrupts = GetParam();
  const auto startedAt = std::chrono::steady_clock::now();
  TerminalSession terminal({BROADCAST_SERVICE_PATH, "--video", "synthetic", "--audio", "synthetic",
                            "--no-microphone", TARVEL_BROADCAST_EXTENSION_PATH},
                           {});
  std::chrono::steady_clock::time_point interruptedAt;
  // The server thread answers until publishing, reads an eighth of kStreamRate (5,000 bytes a
  // second) for kBeforeTheFinish, types the first Ctrl-C, then reads on slowly so the backlog can
  // drain.
  auto served = std::async(std::launch::async, [&] {
    server_.accept();
    server_.answerUntilPublishing();
    const double rate = kStreamRate / 8;
    server_.messagesReadSlowly(rate, kBeforeTheFinish, [] {});
    interruptedAt = std::chrono::steady_clock::now();
    terminal.type(std::string(1, TerminalSession::interrupt));
    server_.messagesReadSlowly(rate, 60s, [] {});
  });

  // Only the output before this message counts as the running part whose status lines are checked
  // below.
  const auto finishing = terminal.waitFor("finishing: sending what the stream still holds", 30s);
  ASSERT_TRUE(finishing) << terminal.output();
  // While it ran, the line showed the stream's backlog and its drops.
  const auto running = statusSeen(terminal.output().substr(0, *finishing));
  EXPECT_GE(running.lines, 4) << "a line a second";
  EXPECT_GT(running.queuedBytes, 0) << terminal.output();
  EXPECT_GT(running.queuedSeconds, 0) << terminal.output();
  EXPECT_GT(running.streamDrops, 0u) << terminal.output();

  std::chrono::steady_clock::time_point secondAt;
  // The second Ctrl-C comes right after the finishing message, while the backlog is still
  // draining.
  if (interrupts.count == 2) {
    secondAt = std::chrono::steady_clock::now();
    terminal.type(std::string(1, TerminalSession::interrupt));
  }
  const auto exitCode = terminal.wait(60s);
  const auto exitedAt = std::chrono::steady_clock::now();
  // Waits for the server thread and rethrows anything it threw; interruptedAt, which that thread
  // writes, is read only after this.
  served.get();
  ASSERT_TRUE(exitCode) << terminal.output();
  const auto output = terminal.output();
  const auto summary = replaykit_tests::summaryLine(output);
  ASSERT_FALSE(summary.empty()) << output;
  std::cout << "[ terminal ] " << interrupts.name << ": the last status line before the finish: " << running.last
            << "\n";
  std::cout << "[ terminal ] " << interrupts.name << ": exit " << *exitCode << ", "
            << seconds(exitedAt - interruptedAt) << " s after the first Ctrl-C"
            << (interrupts.count == 2 ? ", " + std::to_string(seconds(exitedAt - secondAt)) + " s after the second" : "")
            << "; " << summary << "\n";

  // The broadcast's time ends at the Ctrl-C, not with the drain after it.
  const double broadcastSeconds = std::stod(summary.substr(std::string("broadcast: ").size()));
  // The lower bound is the slow reading before the Ctrl-C; the upper one is the whole time up to
  // the Ctrl-C plus 0.2 s, which a count running on through the drain would exceed.
  EXPECT_GE(broadcastSeconds, seconds(kBeforeTheFinish) - 0.1) << summary;
  EXPECT_LE(broadcastSeconds, seconds(interruptedAt - startedAt) + 0.2) << summary;
  const auto fpsAt = summary.find(" frames delivered (");
  ASSERT_NE(fpsAt, std::string::npos) << summary;
  const double fps = std::stod(summary.substr(fpsAt + std::string(" frames delivered (").size()));
  // The rate in parentheses must match frames delivered over broadcast seconds to within 0.3, e.g.
  // 180 frames over 6 s gives 30 fps.
  EXPECT_NEAR(fps, summaryCount(summary, " frames delivered") / broadcastSeconds, 0.3) << summary;
  EXPECT_TRUE(replaykit_tests::countsEveryFrameOnce(summary)) << summary;

  // One Ctrl-C: the drain finishes, exit code 0, and the summary carries no cut-short note.
  if (interrupts.count == 1) {
    EXPECT_EQ(*exitCode, 0) << output;
    EXPECT_GE(exitedAt - interruptedAt, 2s) << "the drain took a while, and the summary left it out";
    EXPECT_EQ(summary.find("cut short"), std::string::npos) << summary;
  } else {
    // Two Ctrl-C: exit code 1 within two seconds of the second, with the leftover backlog counted
    // as not delivered.
    EXPECT_EQ(*exitCode, 1) << output;
    EXPECT_LE(exitedAt - secondAt, 2s) << "the second Ctrl-C ends it at once";
    EXPECT_NE(summary.find("; the end was cut short"), std::string::npos) << summary;
    EXPECT_NE(output.find("the end was cut short: "), std::string::npos) << output;
    EXPECT_GT(summaryCount(summary, " frames not delivered"), 0u) << "the backlog was left: " << summary;
  }
}

// The parameter's name becomes the test's name, so each case reports as OneCtrlC or TwoCtrlC.
INSTANTIATE_TEST_SUITE_P(AtATerminal, TerminalEndTest,
                         ::testing::Values(Interrupts{"OneCtrlC", 1}, Interrupts{"TwoCtrlC", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelportalbroadcast
