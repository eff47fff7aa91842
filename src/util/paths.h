// The two roots of everything the engine reads or writes on disk: its own folder and the
// per-user data folder.
#pragma once

#include <filesystem>
#include <string_view>

// Folder of the running executable; empty when it cannot be told.
std::filesystem::path exeDir();

// <per-user base>/KelvoraRecorder/<sub>, created with its parents when missing. The base is
// the desktop's per-user data folder, else exeDir()/userdata. Creation errors are ignored:
// the path is returned either way.
std::filesystem::path userDataDir(std::string_view sub);
