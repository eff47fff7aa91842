# Settings of every Windows target: Windows 10 API level, wide-character Win32 calls, and
# with mingw-w64 a self-contained .exe (C++ runtime and winpthreads linked in).

function(kelvora_windows_target target)
  target_compile_definitions(${target} PUBLIC
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
endfunction()

function(kelvora_windows_executable target)
  kelvora_windows_target(${target})
  if(MINGW)
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()
