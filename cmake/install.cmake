# Installing the engine: `cmake --install <build> --prefix P` gives a tree that carries its own
# libobs and runs from wherever it is copied or moved:
#   P/engine/bin/kelvora-engine           run path $ORIGIN/../lib
#   P/engine/lib/libobs.so.<n>            run path $ORIGIN (finds its OpenGL module beside it)
#   P/engine/lib/libobs-opengl.so         the graphics module, loaded by that name
#   P/engine/lib/libav*.so.<n>, libvpl... the FFmpeg and VPL that libobs was built against
#   P/engine/bin/obs-nvenc-test           NVIDIA's check, which obs-nvenc runs from the
#                                         executable's folder
#   P/engine/share/obs/libobs/            libobs's effect files, found beside the executable
#   P/core/<module>/<module>.so, data/    the plug-in modules, where the engine loads them from
#                                         (run path $ORIGIN/../../engine/lib)
# `cpack` (run in the build folder) makes a Debian package of the same tree that depends only on
# the distribution's run-time libraries.

set(KELVORA_VERSION "0.1.10" CACHE STRING "Version of the engine's packages")

# Installing and packaging take what `cmake --build` made; they do not walk the whole build
# (tests included) again first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set_target_properties(kelvora-engine PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS kelvora-engine RUNTIME DESTINATION engine/bin)

# libobs under the name its users ask for (its soname), and the graphics module under the name
# libobs opens it by.
file(REAL_PATH "${LIBOBS_LIBDIR}/libobs.so" libobs_file)
execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${libobs_file}" OUTPUT_VARIABLE libobs_headers)
if(NOT libobs_headers MATCHES "SONAME +([^\n]+)")
  message(FATAL_ERROR "no soname in ${libobs_file}")
endif()
set(libobs_soname "${CMAKE_MATCH_1}")
file(REAL_PATH "${LIBOBS_LIBDIR}/libobs-opengl.so" libobs_opengl_file)
install(FILES "${libobs_file}" DESTINATION engine/lib RENAME "${libobs_soname}")
install(FILES "${libobs_opengl_file}" DESTINATION engine/lib RENAME libobs-opengl.so)
install(DIRECTORY "${OBS_LIBOBS_DATA_DIR}/" DESTINATION engine/share/obs/libobs)
# The FFmpeg and VPL that libobs and the modules were built against, under their sonames, and
# the helper programs that modules run from the executable's folder.
foreach(library IN LISTS OBS_CARRIED_LIBRARIES)
  file(REAL_PATH "${library}" library_file)
  get_filename_component(name "${library}" NAME)
  install(FILES "${library_file}" DESTINATION engine/lib RENAME "${name}")
endforeach()
foreach(program IN LISTS OBS_HELPER_PROGRAMS)
  install(PROGRAMS "${program}" DESTINATION engine/bin)
endforeach()

foreach(m IN LISTS KELVORA_MODULES)
  if(NOT EXISTS "${OBS_PLUGIN_DIR}/${m}.so")
    continue()
  endif()
  file(REAL_PATH "${OBS_PLUGIN_DIR}/${m}.so" module_file)
  install(FILES "${module_file}" DESTINATION "core/${m}" RENAME "${m}.so")
  if(EXISTS "${OBS_PLUGIN_DATA_DIR}/${m}")
    install(DIRECTORY "${OBS_PLUGIN_DATA_DIR}/${m}/" DESTINATION "core/${m}/data")
  endif()
endforeach()

if(UNIX AND NOT APPLE)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME kelvora-engine)
  set(CPACK_PACKAGE_VERSION "${KELVORA_VERSION}")
  set(CPACK_PACKAGE_VENDOR "Kelvora")
  set(CPACK_PACKAGE_CONTACT "Kelvora engine team")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "Kelvora recording engine: headless screen and audio recorder driven over JSON lines")
  set(KELVORA_DEB_PREFIX "/opt/kelvora-engine" CACHE PATH "Where the Debian package installs the engine")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${KELVORA_DEB_PREFIX}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  # The libraries that the engine, libobs and the modules link come from dpkg-shlibdeps, which
  # finds the package's own libobs in its tree. libobs's OpenGL loader opens libGL at run time.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  string(REGEX REPLACE "^/" "" deb_tree "${KELVORA_DEB_PREFIX}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      "${deb_tree}/engine/lib")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1")
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
