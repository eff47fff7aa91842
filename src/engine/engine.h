// The one state record of the recorder: capture sources, meters, the recording's encoders and
// output, the encoder catalogue, the recording state and the report times. Confined to the main
// thread; other threads reach it only through the CommandQueue (and the meters' atomics).
#pragma once

#include <obs.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keep_awake.h"
#include "engine/level_meter.h"
#include "engine/recording_watch.h"
#include "engine/screen_token.h"
#include "platform/capture_types.h"
#include "platform/display.h"

enum class RecState : int32_t { Idle = 0, Recording = 1, Stopping = 2 };

class Engine;

// User data of an output's signal handlers: the generation of the output they belong to.
struct OutputSignalContext {
  Engine* engine;
  const uint64_t gen;
};

class Engine {
 public:
  // The process's arguments are handed to libobs when it starts.
  Engine(int argc, char** argv) : argc(argc), argv(argv) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Start-up and shutdown of the media host.
  bool init(std::string& errorText);
  void shutdown();

  // One message popped by the main loop (borrowed).
  void handle(obs_data_t* message);
  // Periodic reports and the stop watchdog; runs after every main-loop turn.
  void tick();
  bool shouldExit() const { return forceExit || (quitRequested && recState == RecState::Idle); }

  // Read by main for the ready event.
  const std::vector<std::string>& availableEncoders() const { return encoderIds; }

 private:
  // Steps of the media host's start-up (resetVideo also serves configure).
  bool loadModules(std::string& errorText);
  bool resetVideo(uint32_t width, uint32_t height, std::string& errorText);
  // After the first video reset: whether frames are converted to NV12 on the GPU (the graphics
  // device is a GPU) or on the CPU (a software renderer); logged.
  bool chooseGpuConversion();
  bool discoverEncoders(std::string& errorText);
  // After the modules: which screen capture this session can use, logged with the reason.
  void chooseScreenCapture();

  // One row of the command table.
  struct Command {
    const char* name;
    void (*run)(Engine&, obs_data_t*);
  };
  static const Command commands[];

  // Commands.
  void cmdListDevices();
  void cmdConfigure(obs_data_t* cmd);
  void cmdRelease();
  void cmdStart(obs_data_t* cmd);
  void cmdStop();
  void cmdQuit(obs_data_t* cmd);

  // Internal notices from the recording output.
  void handleNotice(const char* name, obs_data_t* notice);
  void onOutputStopped(int32_t code, const std::string& error);

  // What keeps a recording from being lost: the watch while it runs, a stop that waits for
  // the first frames, and the judgement of how it ended.
  void watchRecording(uint64_t now);
  void stopForFault(const RecordingFault& fault, uint64_t now);
  void releaseDeferredStop(uint64_t now);
  RecordingFault endOfRecording(int32_t code, const std::string& error);

  // Recording output assembly.
  bool startOutput(const std::string& id, const std::string& path, std::string& errorText);
  void teardownOutput();
  bool createAudioEncoders();
  void releaseAudioEncoders();

  // Reports.
  void sendLevels(uint64_t now);
  void sendStats(uint64_t now);
  void runStopWatchdog(uint64_t now);

  // Resets the video to the screen's size when it differs (waits for the size first).
  void fitVideoToScreen();
  void fitVideoTo(uint32_t width, uint32_t height);
  // What the desktop delivered since the last turn: the portal's answers, a new restore token,
  // and a screen chosen in the system's dialog after configure stopped waiting for it.
  void onDesktopEvents();
  void keepScreenToken();
  void fitArrivedScreen();

  int argc;
  char** argv;

  // Operating-system pieces the media host needs; declared first so they go last.
  platform::DisplayConnection display;
  KeepAwake keepAwake;

  // How the screen is captured here (null: not at all), and the restore token of a capture
  // whose screen is chosen in the system's dialog.
  const platform::ScreenCapture* screenCapture = nullptr;
  std::string noScreenCaptureReason;
  std::optional<ScreenToken> screenToken;
  // configure stopped waiting for the screen before the system's dialog answered: the video
  // is fitted to it once it arrives.
  bool screenFitPending = false;

  OBSSourceAutoRelease screenSource;
  OBSSourceAutoRelease micSource;
  OBSSourceAutoRelease desktopSource;
  LevelMeter micMeter;
  LevelMeter desktopMeter;
  OBSOutputAutoRelease output;
  OBSEncoderAutoRelease videoEncoder;
  std::array<OBSEncoderAutoRelease, 3> audioEncoders;
  std::unique_ptr<OutputSignalContext> signalContext;
  uint64_t outputGen = 0;
  std::vector<std::string> encoderIds;
  RecState recState = RecState::Idle;
  std::string recordingPath;
  uint64_t startNs = 0;
  uint64_t stopRequestedNs = 0;
  uint32_t laggedFramesAtStart = 0;
  uint32_t totalFramesAtStart = 0;
  bool forceStopIssued = false;
  RecordingWatch recordingWatch;
  uint64_t lastWatchNs = 0;
  // Set when the engine itself ended the recording, or decided that its end is a failure.
  std::optional<RecordingFault> pendingFault;
  // A stop that waits for the first frames to reach the file.
  bool stopDeferred = false;
  // The parent asked for the current recording's end (stop or quit).
  bool stopRequested = false;
  bool quitRequested = false;
  bool forceExit = false;
  uint64_t lastLevelsNs = 0;
  uint64_t lastStatsNs = 0;
  uint32_t baseWidth = 0;
  uint32_t baseHeight = 0;
  // NV12 conversion on the GPU, unless the first video reset found a software renderer.
  bool gpuConversion = true;
  bool conversionChosen = false;
};
