# Which libobs 30.2+ the build uses: KELVORA_LIBOBS_PREFIX is "system" (the distribution's, as on
# Debian 13) or the prefix that scripts/libobs/build-linux.sh (run by scripts/setup-debian.sh)
# built libobs 30.2.3 into.
execute_process(
  COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/libobs/build-linux.sh" --print-prefix
  OUTPUT_VARIABLE libobs_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE libobs_rc)
if(NOT libobs_rc EQUAL 0 OR libobs_prefix STREQUAL "")
  message(FATAL_ERROR "cannot tell which libobs to use (scripts/libobs/build-linux.sh)")
endif()
if(NOT libobs_prefix STREQUAL "system" AND NOT EXISTS "${libobs_prefix}/.complete")
  message(FATAL_ERROR "libobs 30.2.3 is not built yet: run bash scripts/setup-debian.sh")
endif()
# A new libobs build (other patches) must be found again, not taken from the cache.
if(NOT "${libobs_prefix}" STREQUAL "${KELVORA_LIBOBS_PREFIX}")
  set(KELVORA_LIBOBS_CHANGED TRUE)
endif()
set(KELVORA_LIBOBS_PREFIX "${libobs_prefix}" CACHE INTERNAL "libobs in use: system or a build prefix")
