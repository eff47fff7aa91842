// Non-ASCII names for the installation folder, the per-user data folder and the recording
// folder: the engine starts, logs, and records under each name as given.
#include "e2e/media_probe.h"
#include "e2e/recording_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

TEST_F(RecordingTest, NonAsciiFoldersWorkEverywhere) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  const fs::path base = world->tempDir() / "Programme \xC3\xA4\xC3\xB6 \xE6\x9D\xB1";
  Installation installation(base);
  const fs::path dataHome = world->tempDir() / "donn\xC3\xA9" "es";
  ASSERT_NO_FATAL_FAILURE(
      launchConfigured({"XDG_DATA_HOME=" + dataHome.string()}, installation.executable()));

  const std::string logFile = ready["log_file"];
  EXPECT_EQ(fs::path(logFile).parent_path(), dataHome / "KelvoraRecorder" / "logs");
  EXPECT_TRUE(hasLine(logText(), R"(.* \[info\] log file: )" + logFile));

  Json command = startCommand();
  const fs::path target = world->tempDir() / "Aufnahmen caf\xC3\xA9" / "\xE6\x9D\xB1\xE4\xBA\xAC";
  command["directory"] = target.string();
  const std::string file = startRecording(command).value("file", "");
  EXPECT_EQ(fs::path(file).parent_path(), target);
  ASSERT_TRUE(engine->waitFor("stats", 20s));
  Json stopped = stopRecording();
  EXPECT_EQ(stopped["reason"], "ok") << stopped.dump();
  EXPECT_EQ(stopped["file"], file);
  Json streams = probeStreams(file);
  ASSERT_TRUE(streams.is_array()) << "the file is not playable";
  EXPECT_EQ(streams.size(), 4u);
  quitCleanly();
}

}  // namespace
}  // namespace e2e
