# Installing the Windows engine: `cmake --install <build> --prefix P` gives the folder that an
# installer ships, with the libobs that scripts/libobs/build-windows.sh cross-built:
#   P/engine/bin/kelvora-engine.exe    with obs.dll, its Direct3D 11 and OpenGL modules, FFmpeg's
#                                      DLLs, the threads DLL that libobs and its modules share, and
#                                      the hardware encoders' helper programs (obs-nvenc-test.exe,
#                                      obs-amf-test.exe, obs-qsv-test.exe), which the modules run
#                                      from the executable's folder to check the GPU
#   P/data/libobs/                     libobs's effect files, which it looks for two folders above
#                                      the executable's
#   P/core/<module>/<module>.dll, data/  the plug-in modules, where the engine loads them from

set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS kelvora-engine RUNTIME DESTINATION engine/bin)

set(libobs_prefix "${KELVORA_WINDOWS_LIBOBS_PREFIX}")
file(GLOB deps_dlls "${KELVORA_WINDOWS_DEPS_PREFIX}/bin/*.dll")
find_file(KELVORA_WINPTHREAD_DLL libwinpthread-1.dll
  PATHS /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin NO_DEFAULT_PATH REQUIRED)
install(FILES
  "${libobs_prefix}/bin/obs.dll"
  "${libobs_prefix}/bin/libobs-d3d11.dll"
  "${libobs_prefix}/bin/libobs-opengl.dll"
  ${deps_dlls}
  "${KELVORA_WINPTHREAD_DLL}"
  DESTINATION engine/bin)
install(PROGRAMS
  "${libobs_prefix}/bin/obs-nvenc-test.exe"
  "${libobs_prefix}/bin/obs-amf-test.exe"
  "${libobs_prefix}/bin/obs-qsv-test.exe"
  DESTINATION engine/bin)
install(DIRECTORY "${libobs_prefix}/data/libobs/" DESTINATION data/libobs)

foreach(m IN LISTS KELVORA_MODULES)
  if(EXISTS "${libobs_prefix}/obs-plugins/64bit/${m}.dll")
    install(FILES "${libobs_prefix}/obs-plugins/64bit/${m}.dll" DESTINATION "core/${m}")
    if(EXISTS "${libobs_prefix}/data/obs-plugins/${m}")
      install(DIRECTORY "${libobs_prefix}/data/obs-plugins/${m}/" DESTINATION "core/${m}/data")
    endif()
  endif()
endforeach()
