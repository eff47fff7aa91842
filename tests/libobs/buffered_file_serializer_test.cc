// libobs's buffered file serializer, which writes every recording: its sync points commit what
// came before them to the storage device, and a slow device must hold back only that commit.
// What follows a sync point reaches the system at once, where a killed process cannot take it
// back; what overwrites committed data waits for the commit; a failed commit stops the file. A
// header's count of what follows is updated only once the device holds what it counts.
#include <gtest/gtest.h>
#include <obs-config.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <util/serializer.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

// libobs exports these, without installing their header (util/buffered-file-serializer.h).
extern "C" {
bool buffered_file_serializer_init_defaults(struct serializer* s, const char* path);
void buffered_file_serializer_free(struct serializer* s);
void buffered_file_serializer_sync(struct serializer* s);
void buffered_file_serializer_sync_update(struct serializer* s, int64_t offset, const void* data,
                                          size_t size);
}

namespace {

using namespace std::chrono_literals;

// A fake storage device, for what no disk here can be made to do on demand: take as long to
// commit as a test holds it, or fail. libobs's calls to fdatasync() come to the definition below,
// since an executable's symbols come first.
struct FakeDevice {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  int failWith = 0;
  int committing = 0;
  // The file whose content each commit is asked to store is noted in `committed`.
  std::string watched;
  std::vector<std::string> committed;

  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  void release() {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }
  // True once a commit has reached the device and waits there.
  bool waitForACommit() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [this] { return committing > 0; });
  }
};

FakeDevice device;

}  // namespace

extern "C" int fdatasync(int fd) {
  std::unique_lock lock(device.mutex);
  if (!device.watched.empty()) device.committed.push_back(testing_support::readFile(device.watched));
  ++device.committing;
  device.changed.notify_all();
  device.changed.wait(lock, [] { return !device.held; });
  --device.committing;
  if (device.failWith != 0) {
    errno = device.failWith;
    return -1;
  }
  lock.unlock();
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

class BufferedFileSerializerTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = testing_support::TempDir::create("kelvora-serializer-");
    ASSERT_NE(dir, nullptr);
    file = (dir->path() / "out.bin").string();
    ASSERT_TRUE(buffered_file_serializer_init_defaults(&output, file.c_str()));
    open = true;
  }
  void TearDown() override {
    device.release();
    close();
    std::lock_guard lock(device.mutex);
    device.failWith = 0;
    device.watched.clear();
    device.committed.clear();
  }

  void write(const std::string& bytes) {
    EXPECT_EQ(s_write(&output, bytes.data(), bytes.size()), bytes.size());
  }
  void close() {
    if (open) buffered_file_serializer_free(&output);
    open = false;
  }
  // Waits up to 10 s for `condition`.
  static bool eventually(const std::function<bool()>& condition) {
    for (auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(10ms)) {
      if (condition()) return true;
    }
    return false;
  }
  // Waits up to 10 s for the file to hold `expected`, as another process would read it.
  bool fileComesToHold(const std::string& expected) const {
    return eventually([&] { return testing_support::readFile(file) == expected; });
  }
  // Writes kIndex and a sync point, and once the device holds that commit, queues kHeader over
  // the start of the file, as the MP4 writer does when it finishes.
  void queueTheHeaderBehindAHeldCommit() {
    device.hold();
    write(kIndex);
    buffered_file_serializer_sync(&output);
    ASSERT_TRUE(device.waitForACommit());
    serializer_seek(&output, 0, SERIALIZE_SEEK_START);
    write(kHeader);
    buffered_file_serializer_sync(&output);
  }

  // The file as a muxer keeps it: a header "count=N;" of the N fragments after it, N updated in
  // place after each fragment. Fragments are single letters.
  void writeFragment(char fragment, char count) {
    write(std::string(1, fragment));
    buffered_file_serializer_sync_update(&output, kCountAt, &count, 1);
  }
  std::vector<std::string> committed() {
    std::lock_guard lock(device.mutex);
    return device.committed;
  }
  void watch() {
    std::lock_guard lock(device.mutex);
    device.watched = file;
  }

  static constexpr int64_t kCountAt = 6;
  static constexpr const char* kIndex = "placeholder, then the index";
  static constexpr const char* kHeader = "HEADER";

  std::unique_ptr<testing_support::TempDir> dir;
  std::string file;
  struct serializer output{};
  bool open = false;
};

TEST_F(BufferedFileSerializerTest, WritesOnWhileTheDeviceCommits) {
  device.hold();
  write("first fragment ");
  buffered_file_serializer_sync(&output);
  ASSERT_TRUE(device.waitForACommit());

  write("second fragment");
  buffered_file_serializer_sync(&output);
  EXPECT_TRUE(fileComesToHold("first fragment second fragment"))
      << "what followed a commit waited for the device: " << testing_support::readFile(file);

  device.release();
  close();
  EXPECT_EQ(testing_support::readFile(file), "first fragment second fragment");
}

TEST_F(BufferedFileSerializerTest, AnOverwriteWaitsForTheCommitBeforeIt) {
  ASSERT_NO_FATAL_FAILURE(queueTheHeaderBehindAHeldCommit());
  // The overwrite must not land while the commit before it is outstanding.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(testing_support::readFile(file), "placeholder, then the index");

  device.release();
  close();
  EXPECT_EQ(testing_support::readFile(file), "HEADERolder, then the index");
}

TEST_F(BufferedFileSerializerTest, AFailedCommitStopsTheFile) {
  device.failWith = EIO;
  // Queued before the commit fails: the header that would point at data the device lost.
  ASSERT_NO_FATAL_FAILURE(queueTheHeaderBehindAHeldCommit());

  device.release();
  EXPECT_TRUE(eventually([&] { return serializer_get_pos(&output) == -1; }))
      << "the writer did not learn of the failed commit";
  close();
  EXPECT_EQ(testing_support::readFile(file), "placeholder, then the index");
}

// libobs 30.2.3 has no updates in place.
#if LIBOBS_API_MAJOR_VER >= 32
// The count must never reach the device before the fragments it counts, so a power cut at any
// moment leaves a header that is true; the writes after it go on meanwhile, and the count itself
// is committed without waiting for the next fragment.
TEST_F(BufferedFileSerializerTest, AnUpdateInPlaceLandsOnlyOnceWhatItCountsIsStored) {
  watch();
  device.hold();
  write("count=0;");
  writeFragment('a', '1');
  ASSERT_TRUE(device.waitForACommit());
  writeFragment('b', '2');
  EXPECT_TRUE(fileComesToHold("count=0;ab")) << testing_support::readFile(file);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(testing_support::readFile(file), "count=0;ab") << "counted before it was stored";

  device.release();
  EXPECT_TRUE(fileComesToHold("count=2;ab")) << testing_support::readFile(file);
  EXPECT_TRUE(eventually([&] {
    const auto states = committed();
    return !states.empty() && states.back() == "count=2;ab";
  })) << "the last count was not committed";

  // What each commit stored counts no more fragments than an earlier commit had stored.
  size_t stored = 0;
  for (const std::string& state : committed()) {
    SCOPED_TRACE(state);
    ASSERT_EQ(state.rfind("count=", 0), 0u);
    EXPECT_LE(static_cast<size_t>(state[kCountAt] - '0'), stored);
    stored = std::max(stored, state.size() - 8);
  }
  close();
  EXPECT_EQ(testing_support::readFile(file), "count=2;ab");
}

TEST_F(BufferedFileSerializerTest, AFailedCommitKeepsTheUpdateOut) {
  device.failWith = EIO;
  device.hold();
  write("count=0;");
  writeFragment('a', '1');
  ASSERT_TRUE(device.waitForACommit());

  device.release();
  EXPECT_TRUE(eventually([&] { return serializer_get_pos(&output) == -1; }))
      << "the writer did not learn of the failed commit";
  close();
  EXPECT_EQ(testing_support::readFile(file), "count=0;a");
}
#endif

}  // namespace
