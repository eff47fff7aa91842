# libobs for the Windows build, as the target kelvora_libobs.
#
# - With KELVORA_OBS_SDK_DIR (MSVC, or any toolchain): a Windows libobs 30+ SDK. Its CMake
#   package (OBS::libobs) is used when it has one; otherwise <sdk>/include (or <sdk>/libobs) and
#   obs.lib from <sdk>/lib or <sdk>/bin/64bit.
# - Without it (the mingw-w64 cross-build here): libobs 32.2.2 cross-built by
#   scripts/libobs/build-windows.sh (which scripts/build-windows.sh runs first), so the engine
#   links against the very obs.dll that runs under Wine and ships in its installation.
#   KELVORA_WINDOWS_LIBOBS_PREFIX and KELVORA_WINDOWS_DEPS_PREFIX tell where its DLLs, data and
#   modules are.
set(KELVORA_OBS_SDK_DIR "" CACHE PATH "Windows libobs SDK (headers and obs.lib)")

add_library(kelvora_libobs INTERFACE)

if(KELVORA_OBS_SDK_DIR)
  find_package(libobs CONFIG QUIET PATHS "${KELVORA_OBS_SDK_DIR}" NO_DEFAULT_PATH)
  if(TARGET OBS::libobs)
    target_link_libraries(kelvora_libobs INTERFACE OBS::libobs)
  else()
    find_path(KELVORA_OBS_INCLUDE_DIR obs.h
      PATHS "${KELVORA_OBS_SDK_DIR}/include" "${KELVORA_OBS_SDK_DIR}/include/obs"
            "${KELVORA_OBS_SDK_DIR}/libobs"
      NO_DEFAULT_PATH REQUIRED)
    find_library(KELVORA_OBS_LIBRARY obs
      PATHS "${KELVORA_OBS_SDK_DIR}/lib" "${KELVORA_OBS_SDK_DIR}/bin/64bit"
      NO_DEFAULT_PATH REQUIRED)
    target_include_directories(kelvora_libobs SYSTEM INTERFACE "${KELVORA_OBS_INCLUDE_DIR}")
    target_link_libraries(kelvora_libobs INTERFACE "${KELVORA_OBS_LIBRARY}")
  endif()
  return()
endif()

execute_process(
  COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/libobs/build-windows.sh" --print-prefix
  OUTPUT_VARIABLE KELVORA_WINDOWS_LIBOBS_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE prefix_rc)
execute_process(
  COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/libobs/windows-deps.sh" --print-prefix
  OUTPUT_VARIABLE KELVORA_WINDOWS_DEPS_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE deps_rc)
if(NOT prefix_rc EQUAL 0 OR NOT deps_rc EQUAL 0)
  message(FATAL_ERROR "cannot tell where libobs for Windows is built (scripts/libobs/build-windows.sh)")
endif()
if(NOT EXISTS "${KELVORA_WINDOWS_LIBOBS_PREFIX}/.complete")
  message(FATAL_ERROR "libobs for Windows is not built yet: run bash scripts/build-windows.sh")
endif()

set(KELVORA_LIBOBS_INCLUDE_DIR "${KELVORA_WINDOWS_LIBOBS_PREFIX}/include/obs")
# The headers compile without obsconfig.h; SIMDe's SSE2 header becomes the compiler's own.
target_include_directories(kelvora_libobs SYSTEM INTERFACE
  "${KELVORA_LIBOBS_INCLUDE_DIR}" "${CMAKE_CURRENT_LIST_DIR}/simde-shim")
target_link_libraries(kelvora_libobs INTERFACE "${KELVORA_WINDOWS_LIBOBS_PREFIX}/lib/libobs.dll.a")
