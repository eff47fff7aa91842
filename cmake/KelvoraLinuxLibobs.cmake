# libobs 30.2 or newer for the Linux build, as the target PkgConfig::LIBOBS, and where its
# plug-in modules, their data and libobs's own data are.
include(${CMAKE_CURRENT_LIST_DIR}/KelvoraLibobsPrefix.cmake)
if(NOT KELVORA_LIBOBS_PREFIX STREQUAL "system")
  set(ENV{PKG_CONFIG_PATH} "${KELVORA_LIBOBS_PREFIX}/lib/pkgconfig")
endif()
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
message(STATUS "libobs ${LIBOBS_VERSION} from ${LIBOBS_LIBDIR}")
