#include "platform/platform.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <shellapi.h>
#include <shlobj.h>

#include <obs.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/run_end_gate.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// Windows ends the process about 5 s after a console close event, or as soon as the handler
// returns; the engine uses that time to finish the file.
constexpr auto kCloseGrace = std::chrono::milliseconds(5000);

void (*controlCallback)() = nullptr;

std::string narrow(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int needed = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), needed, nullptr, nullptr);
  return out;
}

BOOL WINAPI onConsoleControl(DWORD type) {
  return answerConsoleControl(type, controlCallback, runEndGate(), kCloseGrace) ? TRUE : FALSE;
}

}  // namespace

void prepareProcess() {
  // Sizes read from the system and from screen capture are then physical pixels.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

CommandLine::CommandLine(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide) {
    for (int i = 0; i < count; ++i) args_.push_back(narrow(wide[i], lstrlenW(wide[i])));
    LocalFree(wide);
  } else {
    args_.assign(argv, argv + argc);
  }
  for (std::string& arg : args_) pointers_.push_back(arg.data());
  pointers_.push_back(nullptr);
}

fs::path executablePath() {
  std::wstring buffer(260, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<fs::path> userDataBase() {
  PWSTR folder = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<fs::path> base;
  if (SUCCEEDED(result) && folder) base = fs::path(folder);
  CoTaskMemFree(folder);
  return base;
}

void setWorkingDirectory(const fs::path& dir) {
  // Unchecked by design: the engine uses absolute paths everywhere.
  if (!dir.empty()) SetCurrentDirectoryW(dir.c_str());
}

void raisePriority() { SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS); }

void installSystemCrashHandler() { obs_init_win32_crash_handler(); }

void installConsoleControl(void (*onControl)()) {
  controlCallback = onControl;
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void runFinished() { runEndGate().finish(); }

ControlStreams takeControlStreams() {
  // No CR/LF translation either way: every event ends in one LF, and input bytes reach the
  // reader unchanged. Standard error keeps its text mode.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  return {stdin, stdout};
}

bool readLine(FILE* in, std::string& line) {
  line.clear();
  bool any = false;
  // One lock for the whole line instead of one per byte.
  _lock_file(in);
  for (int c; (c = _getc_nolock(in)) != EOF;) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  _unlock_file(in);
  return any;
}

void exitImmediately(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  _exit(code);  // not reached
}

int64_t freeBytesAt(const fs::path& path) {
  if (path.empty()) return -1;
  std::error_code aec;
  fs::path p = fs::absolute(path, aec);
  if (aec) return -1;
  for (;;) {
    std::error_code ec;
    if (fs::exists(p, ec) && !ec) {
      ULARGE_INTEGER available{};
      if (!GetDiskFreeSpaceExW(p.c_str(), &available, nullptr, nullptr)) return -1;
      return static_cast<int64_t>(available.QuadPart);
    }
    if (!p.has_parent_path() || p.parent_path() == p) return -1;
    p = p.parent_path();
  }
}

FILE* openExclusiveLog(const fs::path& path) {
  // Other processes may read the file while the engine runs, but not write it.
  return _wfsopen(path.c_str(), L"w", _SH_DENYWR);
}

LocalTime localNow() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  LocalTime local{};
  local.calendar.tm_year = now.wYear - 1900;
  local.calendar.tm_mon = now.wMonth - 1;
  local.calendar.tm_mday = now.wDay;
  local.calendar.tm_wday = now.wDayOfWeek;
  local.calendar.tm_hour = now.wHour;
  local.calendar.tm_min = now.wMinute;
  local.calendar.tm_sec = now.wSecond;
  local.calendar.tm_isdst = -1;
  local.millisecond = now.wMilliseconds;
  return local;
}

bool replacePrivateFile(const fs::path& path, const std::string& content) {
  // The per-user folder is its owner's alone already; the file inherits that.
  const fs::path temporary = path.wstring() + L".new";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                      nullptr) && written == content.size();
  ok = FlushFileBuffers(file) && ok;
  CloseHandle(file);
  if (!ok || !MoveFileExW(temporary.c_str(), path.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
