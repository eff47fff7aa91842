# Installing the engine: `cmake --install <build> --prefix P` gives P/engine/bin/kelvora-engine
# and P/core/<module>/<module>.so with its data folder, the layout the engine loads its plug-in
# modules from (two folders above its own). The modules are links to the system's libobs 29
# plug-ins, so they always match the system's libobs; the links are absolute, so the tree runs
# from wherever it is copied or moved. `cpack` (run in the build folder) makes a Debian package
# of the same tree that depends on Debian's libobs and plug-in packages.

set(KELVORA_VERSION "0.1.10" CACHE STRING "Version of the engine's packages")

# Installing and packaging take what `cmake --build` made; they do not walk the whole build
# (tests included) again first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS kelvora-engine RUNTIME DESTINATION engine/bin)

# The system's plug-ins, linked; a Windows tree ships its own modules instead.
foreach(m IN LISTS KELVORA_MODULES)
  if(WIN32 OR NOT EXISTS "${OBS_PLUGIN_DIR}/${m}.so")
    continue()
  endif()
  set(data "")
  if(EXISTS "${OBS_PLUGIN_DATA_DIR}/${m}")
    set(data "${OBS_PLUGIN_DATA_DIR}/${m}")
  endif()
  install(CODE "
    set(slot \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/core/${m}\")
    message(STATUS \"Installing: \${slot} -> ${OBS_PLUGIN_DIR}/${m}.so\")
    file(MAKE_DIRECTORY \"\${slot}\")
    file(CREATE_LINK \"${OBS_PLUGIN_DIR}/${m}.so\" \"\${slot}/${m}.so\" SYMBOLIC)
    if(NOT \"${data}\" STREQUAL \"\")
      file(CREATE_LINK \"${data}\" \"\${slot}/data\" SYMBOLIC)
    endif()
  ")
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
  # The libraries the engine links (libobs, libcurl, X11, ...) come from dpkg-shlibdeps; the
  # plug-in modules it links to come with obs-studio, which matches libobs exactly.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libobs0 (<< 30), obs-studio (>= 29), obs-studio (<< 30)")
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
