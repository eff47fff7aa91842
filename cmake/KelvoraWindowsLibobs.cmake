# libobs for the Windows build, as the target kelvora_libobs.
#
# - With KELVORA_OBS_SDK_DIR (MSVC, or any toolchain): a Windows libobs 30+ SDK. Its CMake
#   package (OBS::libobs) is used when it has one; otherwise <sdk>/include (or <sdk>/libobs) and
#   obs.lib from <sdk>/lib or <sdk>/bin/64bit.
# - Without it (the mingw-w64 cross-build here): the headers of the libobs 30.2+ that the Linux
#   build uses, and an import library for obs.dll made from the functions that this libobs
#   exports plus the Windows-only ones of obs-windows-only.txt, so the link checks every call
#   against the API that Windows users run.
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

include(${CMAKE_CURRENT_LIST_DIR}/KelvoraLibobsPrefix.cmake)
if(KELVORA_LIBOBS_PREFIX STREQUAL "system")
  set(libobs_libdir "/usr/lib/x86_64-linux-gnu")
  set(KELVORA_LIBOBS_INCLUDE_DIR "/usr/include/obs")
else()
  set(libobs_libdir "${KELVORA_LIBOBS_PREFIX}/lib")
  set(KELVORA_LIBOBS_INCLUDE_DIR "${KELVORA_LIBOBS_PREFIX}/include/obs")
endif()
file(REAL_PATH "${libobs_libdir}/libobs.so" KELVORA_LINUX_LIBOBS)
find_program(KELVORA_NM nm REQUIRED)
find_program(KELVORA_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)

execute_process(
  COMMAND "${KELVORA_NM}" -D --defined-only "${KELVORA_LINUX_LIBOBS}"
  OUTPUT_VARIABLE nm_output
  RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
  message(FATAL_ERROR "cannot read the exports of ${KELVORA_LINUX_LIBOBS}")
endif()
# Functions only ("T"/"W"); data symbols would need DATA entries and the engine uses none.
string(REGEX MATCHALL "[0-9a-f]+ [TW] [A-Za-z_][A-Za-z0-9_]*" exports "${nm_output}")
list(TRANSFORM exports REPLACE "^[0-9a-f]+ [TW] " "")
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/obs-windows-only.txt" windows_only REGEX "^[A-Za-z_]")
list(APPEND exports ${windows_only})
list(REMOVE_DUPLICATES exports)
list(SORT exports)
list(JOIN exports "\n" export_lines)

set(def_file "${CMAKE_BINARY_DIR}/obs.def")
set(import_library "${CMAKE_BINARY_DIR}/libobs.dll.a")
file(WRITE "${def_file}.new" "LIBRARY obs.dll\nEXPORTS\n${export_lines}\n")
file(COPY_FILE "${def_file}.new" "${def_file}" ONLY_IF_DIFFERENT)
if("${def_file}" IS_NEWER_THAN "${import_library}")
  execute_process(COMMAND "${KELVORA_DLLTOOL}" -d "${def_file}" -l "${import_library}"
                  RESULT_VARIABLE dlltool_result)
  if(NOT dlltool_result EQUAL 0)
    message(FATAL_ERROR "dlltool could not make ${import_library}")
  endif()
endif()
list(LENGTH exports export_count)
message(STATUS "obs.dll import library: ${export_count} functions")

# The headers compile for Windows without obsconfig.h; SIMDe's SSE2 header becomes the
# compiler's own.
target_include_directories(kelvora_libobs SYSTEM INTERFACE
  "${KELVORA_LIBOBS_INCLUDE_DIR}" "${CMAKE_CURRENT_LIST_DIR}/simde-shim")
target_link_libraries(kelvora_libobs INTERFACE "${import_library}")
