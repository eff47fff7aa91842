// The installed engine: `cmake --install` gives a tree that carries its own libobs and records
// from wherever it is moved, and the Debian package holds the same tree and depends only on the
// distribution's run-time libraries.
#include "e2e/media_probe.h"
#include "e2e/recording_fixture.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::runCommand;

const char* const kRequiredModules[] = {"linux-capture", "linux-pulseaudio", "obs-ffmpeg",
                                        "obs-outputs", "obs-x264"};

class InstallTest : public RecordingTest {
 protected:
  // The running engine took libobs, its graphics module and every required module from `tree`.
  void expectLibobsFrom(const fs::path& tree) {
    const std::string maps = testing_support::readFile("/proc/" + std::to_string(engine->pid()) +
                                                       "/maps");
    std::vector<std::string> wanted = {(tree / "engine" / "lib" / "libobs.so.").string(),
                                       (tree / "engine" / "lib" / "libobs-opengl.so").string()};
    for (const char* m : kRequiredModules)
      wanted.push_back((tree / "core" / m / (std::string(m) + ".so")).string());
    // obs-ffmpeg alone links libavdevice, so only its run path can have found the tree's.
    if (libobsHasHardwareModules()) wanted.push_back((tree / "engine" / "lib" / "libavdevice.so.").string());
    for (const std::string& path : wanted)
      EXPECT_NE(maps.find(path), std::string::npos) << path << " is not loaded";
    // Nothing from another libobs (the build's, or the system's), nor another copy of what the
    // tree carries.
    std::vector<std::string> names = {"libobs"};
    for (const auto& entry : fs::directory_iterator(tree / "engine" / "lib"))
      names.push_back(entry.path().filename().string());
    for (const std::string& name : names) {
      size_t at = 0;
      while ((at = maps.find("/" + name, at)) != std::string::npos) {
        const size_t start = maps.rfind(' ', at) + 1;
        const std::string path = maps.substr(start, maps.find('\n', at) - start);
        EXPECT_EQ(path.rfind(tree.string(), 0), 0u) << path << " is outside the tree";
        at = maps.find('\n', at);
      }
    }
  }
};

TEST_F(InstallTest, AnInstalledTreeRecordsFromWhereverItIsMoved) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  const fs::path first = world->tempDir() / "first";
  std::string out;
  ASSERT_EQ(runCommand({KELVORA_CMAKE, "--install", KELVORA_BUILD_DIR, "--prefix", first.string()},
                       &out, {}, 300s),
            0)
      << out;
  for (const char* m : kRequiredModules)
    EXPECT_TRUE(
        fs::is_regular_file(fs::symlink_status(first / "core" / m / (std::string(m) + ".so"))))
        << m << " is not a file of the tree";
  EXPECT_TRUE(fs::exists(first / "engine" / "share" / "obs" / "libobs" / "default.effect"));
  if (libobsHasHardwareModules()) {
    for (const char* m : {"obs-nvenc", "obs-qsv11", "linux-pipewire"})
      EXPECT_TRUE(fs::is_regular_file(first / "core" / m / (std::string(m) + ".so"))) << m;
    // obs-nvenc runs NVIDIA's check from the executable's folder.
    EXPECT_TRUE(fs::is_regular_file(first / "engine" / "bin" / "obs-nvenc-test"));
    for (const char* library : {"libavcodec.so.61", "libavdevice.so.61", "libvpl.so.2"})
      EXPECT_TRUE(fs::is_regular_file(first / "engine" / "lib" / library)) << library;
  }

  // Moved, not copied: nothing may still point at the place it was installed to.
  const fs::path moved = world->tempDir() / "elsewhere" / "kelvora";
  fs::create_directories(moved.parent_path());
  fs::rename(first, moved);
  ASSERT_NO_FATAL_FAILURE(launchConfigured({}, moved / "engine" / "bin" / "kelvora-engine"));
  EXPECT_EQ(ready["encoders"][0]["id"], "obs_x264");
  expectLibobsFrom(moved);

  const std::string file = startRecording(startCommand()).value("file", "");
  ASSERT_TRUE(engine->waitFor("stats", 10s));
  ASSERT_TRUE(engine->waitFor("stats", 10s));
  EXPECT_EQ(stopRecording()["reason"], "ok");
  quitCleanly();
  // The hardware modules were found in the moved tree and tried.
  if (libobsHasHardwareModules()) {
    EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] NVENC not supported)"));
  }
  Json streams = probeStreams(file);
  ASSERT_TRUE(streams.is_array()) << "not playable: " << file;
  EXPECT_EQ(streams.size(), 4u) << streams.dump();
}

TEST_F(InstallTest, TheDebianPackageHoldsTheTreeAndDependsOnlyOnRunTimeLibraries) {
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

  // What the engine, libobs, the modules and the libraries the tree carries link, from the
  // distribution; no libobs of its own, nor what the tree carries (FFmpeg and VPL with libobs
  // 32, whose FFmpeg links VA-API).
  std::string depends;
  ASSERT_EQ(runCommand({"dpkg-deb", "-f", deb.string(), "Depends"}, &depends), 0);
  std::vector<std::string> wanted = {"libcurl4", "libx264-164", "libpulse0", "libgl1"};
  std::vector<std::string> unwanted = {"libobs", "obs-studio"};
  if (libobsHasHardwareModules()) {
    wanted.insert(wanted.end(), {"libva2", "libva-drm2"});
    unwanted.insert(unwanted.end(), {"libavcodec", "libavformat", "libswscale", "libvpl"});
  } else {
    wanted.push_back("libavcodec59");
  }
  for (const std::string& name : wanted)
    EXPECT_NE(depends.find(name), std::string::npos) << name << " in " << depends;
  for (const std::string& name : unwanted)
    EXPECT_EQ(depends.find(name), std::string::npos) << name << " in " << depends;

  // Unpacked instead of installed, so the test leaves the system alone; the tree is the same.
  const fs::path root = world->tempDir() / "root";
  ASSERT_EQ(runCommand({"dpkg-deb", "-x", deb.string(), root.string()}, &out), 0) << out;
  const fs::path tree = root / "opt" / "kelvora-engine";
  ASSERT_NO_FATAL_FAILURE(launchConfigured({}, tree / "engine" / "bin" / "kelvora-engine"));
  expectLibobsFrom(tree);
  EXPECT_EQ(request({{"cmd", "ping"}}), Json({{"event", "pong"}}));
  quitCleanly();
}

}  // namespace
}  // namespace e2e
