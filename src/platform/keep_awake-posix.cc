/*
 * Holds off sleep through a libobs inhibitor, created on first request and kept until withdrawn.
 */
#include "platform/keep_awake.h"

#include <util/platform.h>

KeepAwake::~KeepAwake() { withdraw(); }

void KeepAwake::request() {
  if (!inhibit) inhibit = os_inhibit_sleep_create("Kelvora recording in progress");
  if (inhibit) os_inhibit_sleep_set_active(inhibit, true);
}

void KeepAwake::withdraw() {
  if (!inhibit) return;
  os_inhibit_sleep_set_active(inhibit, false);
  os_inhibit_sleep_destroy(inhibit);
  // Lets the destructor's repeat call return early, and a later request create a fresh inhibitor.
  inhibit = nullptr;
}
