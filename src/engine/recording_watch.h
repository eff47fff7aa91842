// Watches a running recording for what would lose it: the disk running out of the space that
// finishing the file needs, the file vanishing with its folder, and the file writer process
// dying. Main thread only.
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
  enum class Writer { unseen, running, gone };

  uint64_t elapsedNs = 0;
  uint64_t bytesSent = 0;
  int64_t freeBytes = -1;  // on the recording's volume; -1 when it cannot be told
  int64_t fileBytes = -1;  // size of the recording file; -1 when it is not there
  bool folderExists = true;
  Writer writer = Writer::unseen;
};

class RecordingWatch {
 public:
  // A recording into `file` in `directory` has started through an output of `outputType`.
  void begin(const std::string& directory, const std::string& file, const char* outputType);

  // Looks at the recording; a fault when it cannot go on.
  std::optional<RecordingFault> check(uint64_t elapsedNs, uint64_t bytesSent);
  // The cause of a failure the output reported itself, when the disk or the folder explains it.
  std::optional<RecordingFault> causeOfFailure(uint64_t elapsedNs, uint64_t bytesSent);
  // Whether the recording file is where it was written.
  bool fileExists() const;

  // The judgement behind check(), on what was seen. Remembers whether the file and the writer
  // were ever seen, so that only their loss counts.
  std::optional<RecordingFault> judge(const RecordingSnapshot& seen);

 private:
  RecordingSnapshot observe(uint64_t elapsedNs, uint64_t bytesSent);

  std::string directory;
  std::string file;
  // The program that writes the file outside the engine's process; empty when the output
  // writes it itself.
  std::string writerProgram;
  int64_t writerPid = 0;
  bool fileSeen = false;
};
