// Keeps the logs folder bounded by deleting its oldest ".txt" files.
#pragma once

#include <filesystem>

// Deletes the oldest regular ".txt" files of `dir` (by last write time) until at most `keep`
// remain. Other entries are never touched; every error is passed over silently.
void pruneLogs(const std::filesystem::path& dir, unsigned keep);
