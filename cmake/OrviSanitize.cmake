# ORVI_SANITIZE=ON builds every target, tests included, with AddressSanitizer
# and UndefinedBehaviorSanitizer. Undefined behaviour stops the program at the
# first report instead of printing and going on, so a test cannot pass over it.
option(ORVI_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(ORVI_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "ORVI_SANITIZE needs GCC or clang")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
