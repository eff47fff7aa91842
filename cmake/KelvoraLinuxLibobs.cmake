# The engine's own libobs for the Linux build, as the target PkgConfig::LIBOBS, and where its
# plug-in modules, their data, libobs's own data, the libraries it carries (FFmpeg, VPL) and its
# helper programs are.
include(${CMAKE_CURRENT_LIST_DIR}/KelvoraLibobsPrefix.cmake)
set(ENV{PKG_CONFIG_PATH} "${KELVORA_LIBOBS_PREFIX}/lib/pkgconfig")
if(KELVORA_LIBOBS_CHANGED)
  unset(__pkg_config_checked_LIBOBS CACHE)
  get_cmake_property(cached CACHE_VARIABLES)
  list(FILTER cached INCLUDE REGEX "^pkgcfg_lib_LIBOBS_")
  foreach(variable IN LISTS cached)
    unset(${variable} CACHE)
  endforeach()
endif()

pkg_check_modules(LIBOBS REQUIRED IMPORTED_TARGET libobs>=30.2)
pkg_get_variable(LIBOBS_LIBDIR libobs libdir)
pkg_get_variable(LIBOBS_ROOT libobs prefix)
set(OBS_PLUGIN_DIR "${LIBOBS_LIBDIR}/obs-plugins")
set(OBS_PLUGIN_DATA_DIR "${LIBOBS_ROOT}/share/obs/obs-plugins")
# libobs's own data (effect files), which an installation carries beside the engine.
set(OBS_LIBOBS_DATA_DIR "${LIBOBS_ROOT}/share/obs/libobs")
# The libraries libobs and its modules were built against, carried beside libobs, and the helper
# programs that modules run from the executable's folder (obs-nvenc's obs-nvenc-test).
# Each under its soname (libavcodec.so.61, libvpl.so.2).
file(GLOB OBS_CARRIED_LIBRARIES LIST_DIRECTORIES false
     "${LIBOBS_LIBDIR}/libav*.so.*" "${LIBOBS_LIBDIR}/libsw*.so.*" "${LIBOBS_LIBDIR}/libvpl.so.*")
list(FILTER OBS_CARRIED_LIBRARIES INCLUDE REGEX "\\.so\\.[0-9]+$")
set(OBS_HELPER_PROGRAMS "")
if(EXISTS "${LIBOBS_ROOT}/bin/obs-nvenc-test")
  list(APPEND OBS_HELPER_PROGRAMS "${LIBOBS_ROOT}/bin/obs-nvenc-test")
endif()
message(STATUS "libobs ${LIBOBS_VERSION} from ${LIBOBS_LIBDIR}")
