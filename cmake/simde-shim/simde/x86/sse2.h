/* Debian's libobs headers reach SSE2 through SIMDe; on x86-64 Windows the compiler's own
   intrinsics are the same thing. */
#pragma once
#include <emmintrin.h>
