/*
 * Finds a helper among the processes whose parent id is this process, and tells whether it still
 * runs. The search walks a snapshot of the process list and has processRunning confirm a match,
 * because a process may have ended since the snapshot was taken.
 */
#include "platform/child_process.h"

#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace platform {
namespace {

std::wstring exeName(std::string_view program) {
  // Program names are plain ASCII.
  return std::wstring(program.begin(), program.end()) + L".exe";
}

// The name must fill the whole last part of the path: for mux.exe, C:\a\MUX.EXE matches and
// C:\a\obs-mux.exe does not.
bool endsWithName(const wchar_t* path, const std::wstring& name) {
  const std::wstring full(path);
  if (full.size() < name.size()) return false;
  const size_t start = full.size() - name.size();
  if (start > 0 && full[start - 1] != L'\\' && full[start - 1] != L'/') return false;
  return _wcsicmp(full.c_str() + start, name.c_str()) == 0;
}

}  // namespace

int64_t findChildProcess(std::string_view program) {
  const std::wstring wanted = exeName(program);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  int64_t found = 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID == self && _wcsicmp(entry.szExeFile, wanted.c_str()) == 0 &&
        processRunning(entry.th32ProcessID, program))
      found = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return found;
}

bool processRunning(int64_t pid, std::string_view program) {
  if (pid <= 0) return false;
  // The query right is for reading the image path, SYNCHRONIZE for the wait below.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                               static_cast<DWORD>(pid));
  if (!process) return false;
  wchar_t path[MAX_PATH * 2];
  DWORD size = static_cast<DWORD>(sizeof path / sizeof path[0]);
  const bool same = QueryFullProcessImageNameW(process, 0, path, &size) &&
                    endsWithName(path, exeName(program));
  // A process that has ended can still be opened while another handle to it exists. Its handle is
  // signalled from its end on, so a zero wait that times out means it still runs.
  const bool running = same && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace platform
