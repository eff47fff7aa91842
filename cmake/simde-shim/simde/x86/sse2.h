/* libobs's headers reach SSE2 through SIMDe where they do not know the compiler; on x86-64
   Windows the compiler's own intrinsics are the same thing. */
#pragma once
#include <emmintrin.h>
