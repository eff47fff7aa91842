// The installed engine: `cmake --install` gives a tree that records from wherever it is moved,
// and the Debian package holds the same tree with the system's libobs and plug-ins as its
// dependencies.
#include "e2e/media_probe.h"
#include "e2e/recording_fixture.h"
#include "support/subprocess.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::runCommand;

const char* const kRequiredModules[] = {"linux-capture", "linux-pulseaudio", "obs-ffmpeg",
                                        "obs-outputs", "obs-x264"};

class InstallTest : public RecordingTest {};

TEST_F(InstallTest, AnInstalledTreeRecordsFromWhereverItIsMoved) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  const fs::path first = world->tempDir() / "first";
  std::string out;
  ASSERT_EQ(runCommand({KELVORA_CMAKE, "--install", KELVORA_BUILD_DIR, "--prefix", first.string()},
                       &out, {}, 300s),
            0)
      << out;
  for (const char* m : kRequiredModules)
    EXPECT_TRUE(fs::exists(first / "core" / m / (std::string(m) + ".so"))) << m;

  // Moved, not copied: nothing may still point at the place it was installed to.
  const fs::path moved = world->tempDir() / "elsewhere" / "kelvora";
  fs::create_directories(moved.parent_path());
  fs::rename(first, moved);
  ASSERT_NO_FATAL_FAILURE(launchConfigured({}, moved / "engine" / "bin" / "kelvora-engine"));
  EXPECT_EQ(ready["encoders"][0]["id"], "obs_x264");

  const std::string file = startRecording(startCommand()).value("file", "");
  ASSERT_TRUE(engine->waitFor("stats", 10s));
  ASSERT_TRUE(engine->waitFor("stats", 10s));
  EXPECT_EQ(stopRecording()["reason"], "ok");
  quitCleanly();
  Json streams = probeStreams(file);
  ASSERT_TRUE(streams.is_array()) << "not playable: " << file;
  EXPECT_EQ(streams.size(), 4u) << streams.dump();
}

TEST_F(InstallTest, TheDebianPackageHoldsTheTreeAndDependsOnTheSystemsLibobs) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  const fs::path packages = world->tempDir() / "packages";
  std::string out;
  const std::string config = std::string(KELVORA_BUILD_DIR) + "/CPackConfig.cmake";
  ASSERT_EQ(runCommand({KELVORA_CPACK, "--config", config, "-G", "DEB", "-B", packages.string()},
                       &out, {}, 300s),
            0)
      << out;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(packages))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << out;

  std::string depends;
  ASSERT_EQ(runCommand({"dpkg-deb", "-f", deb.string(), "Depends"}, &depends), 0);
  for (const char* wanted :
       {"libobs0 (<< 30)", "obs-studio (>= 29)", "obs-studio (<< 30)", "libcurl4"})
    EXPECT_NE(depends.find(wanted), std::string::npos) << wanted << " in " << depends;

  // Unpacked instead of installed, so the test leaves the system alone; the tree is the same.
  const fs::path root = world->tempDir() / "root";
  ASSERT_EQ(runCommand({"dpkg-deb", "-x", deb.string(), root.string()}, &out), 0) << out;
  const fs::path tree = root / "opt" / "kelvora-engine";
  for (const char* m : kRequiredModules) {
    fs::path link = tree / "core" / m / (std::string(m) + ".so");
    EXPECT_TRUE(fs::is_symlink(link) && fs::exists(link)) << link;
  }
  ASSERT_NO_FATAL_FAILURE(launchConfigured({}, tree / "engine" / "bin" / "kelvora-engine"));
  EXPECT_EQ(request({{"cmd", "ping"}}), Json({{"event", "pong"}}));
  quitCleanly();
}

}  // namespace
}  // namespace e2e
