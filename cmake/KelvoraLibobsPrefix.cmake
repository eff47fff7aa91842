# Which libobs the Linux build uses: the prefix that scripts/libobs/build-linux.sh (run by
# scripts/setup-debian.sh) built the engine's own libobs into. KELVORA_LIBOBS_GENERATION picks
# the generation (32.2.2 or 30.2.3, for comparisons); empty takes the newest whose source is at
# hand.
set(KELVORA_LIBOBS_GENERATION "" CACHE STRING
    "libobs generation to build against: 32.2.2, 30.2.3, or empty for the newest at hand")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "KELVORA_LIBOBS_GENERATION=${KELVORA_LIBOBS_GENERATION}"
          bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/libobs/build-linux.sh" --print-prefix
  OUTPUT_VARIABLE libobs_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE libobs_rc)
if(NOT libobs_rc EQUAL 0 OR libobs_prefix STREQUAL "")
  message(FATAL_ERROR "cannot tell which libobs to use (scripts/libobs/build-linux.sh)")
endif()
if(NOT EXISTS "${libobs_prefix}/.complete")
  message(FATAL_ERROR "libobs is not built yet in ${libobs_prefix}: run "
          "KELVORA_LIBOBS_GENERATION=${KELVORA_LIBOBS_GENERATION} bash scripts/setup-debian.sh")
endif()
# A new libobs build (other patches) must be found again, not taken from the cache.
if(NOT "${libobs_prefix}" STREQUAL "${KELVORA_LIBOBS_PREFIX}")
  set(KELVORA_LIBOBS_CHANGED TRUE)
endif()
set(KELVORA_LIBOBS_PREFIX "${libobs_prefix}" CACHE INTERNAL "libobs in use: a build prefix")
