// Run-time settings of the sanitizer builds, built into every executable of such a build (see
// sanitizers.cmake). The sanitizer runtimes ask for these functions at start-up; settings given
// in the environment (ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS) come after them.
//
// Suppressions name third-party code only. Our own code is never suppressed: what the
// sanitizers find there gets fixed.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVORA_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define KELVORA_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KELVORA_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define KELVORA_TSAN 1
#endif

#define KELVORA_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

#if KELVORA_ASAN

// Plug-in modules stay mapped until the process ends: the leak check runs at exit, after libobs
// has unloaded them, and could neither name their code in a report nor match a suppression
// against it. Replaces the C library's dlclose for the executable and every library it loads.
extern "C" __attribute__((visibility("default"), used)) int dlclose(void*) { return 0; }

KELVORA_SANITIZER_HOOK const char* __asan_default_options() {
  return "detect_leaks=1:"
         "check_initialization_order=1:"
         "strict_init_order=1:"
         "detect_stack_use_after_return=1:"
         "strict_string_checks=1";
}

KELVORA_SANITIZER_HOOK const char* __ubsan_default_options() {
  return "print_stacktrace=1:halt_on_error=1";
}

KELVORA_SANITIZER_HOOK const char* __lsan_default_suppressions() {
  return "";
}

#endif  // KELVORA_ASAN

#if KELVORA_TSAN

KELVORA_SANITIZER_HOOK const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1";
}

KELVORA_SANITIZER_HOOK const char* __tsan_default_suppressions() {
  return "";
}

#endif  // KELVORA_TSAN
