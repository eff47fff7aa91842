// Watches a running recording for what would lose it: the disk running out of the space that
// finishing the file needs, and the file vanishing with its folder. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Why the engine ended a recording, or why its end is not the success the output reported:
// a libobs output code and a text for the parent.
struct RecordingFault {
  int32_t code;
  std::string message;
};

// Bytes of free space that finishing a recording still needs after `elapsedNs` of recording,
// with `bytesSent` media bytes handed to the writer of which `fileBytes` are in the file
// (-1: unknown).
uint64_t finishingReserve(uint64_t elapsedNs, uint64_t bytesSent, int64_t fileBytes);

// One look at a running recording.
struct RecordingSnapshot {
  uint64_t elapsedNs = 0;
  uint64_t bytesSent = 0;
  int64_t freeBytes = -1;  // on the recording's volume; -1 when it cannot be told
  int64_t fileBytes = -1;  // size of the recording file; -1 when it is not there
  bool folderExists = true;
};

class RecordingWatch {
 public:
  // A recording into `file` in `directory` has started.
  void begin(const std::string& directory, const std::string& file);

  // Looks at the recording; a fault when it cannot go on. After a failure the output reported
  // itself, the cause when the disk or the folder explains it.
  std::optional<RecordingFault> check(uint64_t elapsedNs, uint64_t bytesSent);
  // Whether the recording file is where it was written.
  bool fileExists() const;

  // The judgement behind check(), on what was seen. Remembers whether the file was ever seen,
  // so that only its loss counts.
  std::optional<RecordingFault> judge(const RecordingSnapshot& seen);

 private:
  RecordingSnapshot observe(uint64_t elapsedNs, uint64_t bytesSent);

  std::string directory;
  std::string file;
  bool fileSeen = false;
};
