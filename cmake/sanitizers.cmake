# Sanitizer builds. Only this project's code is instrumented: libobs, its plug-in modules and the
# system libraries stay the distribution's.
#
#   -DKELVORA_SANITIZE=ON         AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer
#   -DKELVORA_THREAD_SANITIZE=ON  ThreadSanitizer
#
# Every executable of such a build carries its sanitizer settings and the suppressions for
# third-party code (cmake/sanitizer_defaults.cc), so a plain ctest run behaves like CI. Variables
# such as ASAN_OPTIONS still add to them.

option(KELVORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KELVORA_THREAD_SANITIZE "Build with ThreadSanitizer" OFF)

if(KELVORA_SANITIZE AND KELVORA_THREAD_SANITIZE)
  message(FATAL_ERROR "KELVORA_SANITIZE and KELVORA_THREAD_SANITIZE need separate build folders")
endif()

if(KELVORA_SANITIZE)
  # Undefined behaviour stops the program like a memory error does, so no report goes unnoticed.
  set(KELVORA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(KELVORA_THREAD_SANITIZE)
  set(KELVORA_SANITIZER_FLAGS -fsanitize=thread)
endif()

if(KELVORA_SANITIZER_FLAGS)
  add_compile_options(${KELVORA_SANITIZER_FLAGS} -fno-omit-frame-pointer)
  add_link_options(${KELVORA_SANITIZER_FLAGS})

  # Adds the settings file to every executable of the project, once all of them are declared.
  function(kelvora_collect_executables dir out)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    set(found)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        list(APPEND found ${target})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
      kelvora_collect_executables("${subdir}" more)
      list(APPEND found ${more})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
  endfunction()

  function(kelvora_add_sanitizer_defaults)
    kelvora_collect_executables("${CMAKE_SOURCE_DIR}" executables)
    foreach(target IN LISTS executables)
      target_sources(${target} PRIVATE "${CMAKE_SOURCE_DIR}/cmake/sanitizer_defaults.cc")
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL kelvora_add_sanitizer_defaults)
endif()
