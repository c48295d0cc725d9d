#pragma once

#include <optional>
#include <string>

namespace platform::broadcastservice {

enum class VideoInput { automatic, screen, synthetic };
enum class AudioInput { automatic, pulse, synthetic };

struct BroadcastServiceOptions {
  std::string modulePath;
  std::string principalClass = "SampleHandler";
  // Without a limit the broadcast runs until SIGINT or SIGTERM.
  std::optional<double> seconds;
  // automatic: the X11 screen when DISPLAY is set, the sound server when one
  // answers; the synthetic sources otherwise.
  VideoInput video = VideoInput::automatic;
  AudioInput audio = AudioInput::automatic;
  // Without it no microphone is opened and no microphone buffer delivered.
  bool microphone = true;
};

// Blocks the service's control signals (SIGINT, SIGTERM, SIGTSTP, SIGCONT,
// SIGUSR1) in the calling thread, so every thread started after it inherits
// the mask and only the service's own waits take them; and sets them back to
// their default actions whatever the process was started with (a shell
// starts a command in the background of a script with SIGINT ignored, which
// would leave Ctrl-C without effect). Call it before any thread starts.
void takeControlSignals();

// Runs one broadcast through the extension's principal class and returns
// the process's exit code: 0 when it finished, 1 when the extension ended it
// with an error (whose description has then been printed) or its end was
// cut short, 2 when it could not start. takeControlSignals must have run.
int runBroadcast(const BroadcastServiceOptions& options);

}  // namespace platform::broadcastservice
