// What a crash of the engine or of the machine may take from a recording, and the check that a
// file kept the rest.
#pragma once

#include <filesystem>
#include <string>

namespace e2e {

// The fragment being written (fragments end at key frames, every 2 s) and what is still inside
// the encoders (about a second here). Cut at a whole even second, the fragment before the last
// has just reached the disk.
constexpr double kMayLoseSeconds = 3.0;

// Every one of the four streams of `file` plays up to `seconds` minus what a crash may take;
// prints what each kept, under `what`.
void expectKeptUntil(const std::filesystem::path& file, double seconds, const std::string& what);

}  // namespace e2e
