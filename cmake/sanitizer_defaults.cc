// Run-time settings of the sanitizer builds, built into every executable of such a build (see
// sanitizers.cmake). The sanitizer runtimes ask for these functions at start-up; settings given
// in the environment (ASAN_OPTIONS, UBSAN_OPTIONS, TSAN_OPTIONS) come after them.
//
// There are no suppressions. What the sanitizers found in our code was fixed; the two quirks of
// third-party code below are handled so that nothing else is hidden with them.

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

#if KELVORA_TSAN
#include <pthread.h>
#include <time.h>
#endif

#if KELVORA_ASAN

// Plug-in modules stay mapped until the process ends. libobs unloads them at shutdown, before
// the leak check at exit, and whatever a module still held from its globals would then look
// leaked, from code that can no longer be named. Replaces the C library's dlclose for the
// executable and every library it loads.
KELVORA_SANITIZER_HOOK int dlclose(void*) { return 0; }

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

#endif  // KELVORA_ASAN

#if KELVORA_TSAN

// libstdc++'s timed_mutex waits with pthread_mutex_clocklock, which the ThreadSanitizer of
// LLVM 14 does not intercept: it would miss the lock and report its unlock as an error, and
// every access under it as a race. Routed through pthread_mutex_timedlock, which it intercepts,
// with the deadline moved onto the real-time clock.
KELVORA_SANITIZER_HOOK int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock,
                                                   const struct timespec* deadline) {
  if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, deadline);
  timespec now{}, realNow{};
  clock_gettime(clock, &now);
  clock_gettime(CLOCK_REALTIME, &realNow);
  long long left = (deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
  if (left < 0) left = 0;
  long long at = realNow.tv_nsec + left % 1000000000LL;
  timespec realDeadline{};
  realDeadline.tv_sec = realNow.tv_sec + left / 1000000000LL + at / 1000000000LL;
  realDeadline.tv_nsec = at % 1000000000LL;
  return pthread_mutex_timedlock(mutex, &realDeadline);
}

KELVORA_SANITIZER_HOOK const char* __tsan_default_options() {
  return "halt_on_error=1:second_deadlock_stack=1";
}

#endif  // KELVORA_TSAN
