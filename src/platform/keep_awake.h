// Keeps the system and the display awake while a recording runs. One implementation per
// system (keep_awake-posix.cc through libobs, keep_awake-win32.cc).
#pragma once

struct os_inhibit_info;

class KeepAwake {
 public:
  KeepAwake() = default;
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;
  ~KeepAwake();

  void request();
  // Ends the request and frees what it held; harmless when nothing was requested.
  void withdraw();

 private:
  os_inhibit_info* inhibit = nullptr;  // unused where the request is a thread state
};
