# One strict warning set for GCC, mingw-w64 and MSVC; KELVORA_WARNINGS_AS_ERRORS (CI) makes
# them errors.
option(KELVORA_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

if(MSVC)
  # /utf-8: sources and string literals are UTF-8, as on the other compilers.
  add_compile_options(/W4 /utf-8 /permissive-)
  if(KELVORA_WARNINGS_AS_ERRORS)
    add_compile_options(/WX)
  endif()
else()
  add_compile_options(-Wall -Wextra)
  if(KELVORA_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
  endif()
endif()
