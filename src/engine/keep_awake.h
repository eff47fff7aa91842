// Keeps the system and the display awake while a recording runs.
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
  os_inhibit_info* inhibit = nullptr;
};
