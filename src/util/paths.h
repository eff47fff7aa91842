// The two roots of everything the engine reads or writes on disk (its own folder and the
// per-user data folder), and the one way between UTF-8 text and paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Folder of the running executable; empty when it cannot be told.
std::filesystem::path exeDir();

// <per-user base>/KelvoraRecorder/<sub>, created with its parents when missing. The base is
// the desktop's per-user data folder, else exeDir()/userdata. Creation errors are ignored:
// the path is returned either way.
std::filesystem::path userDataDir(std::string_view sub);

// UTF-8 text (protocol, libobs) as a path, and a path as UTF-8 text. Where paths are UTF-16
// the text is converted (U+FFFD for malformed input); where they are bytes, the bytes are kept
// as they are. A path must never be built from a std::string directly: on Windows that reads
// the bytes in the ANSI code page.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);
