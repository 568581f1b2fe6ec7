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

  # The sanitizers' run-time options for every test ctest starts in this
  # build, unless already set in the environment. Full stacks for leaks, so
  # that the suppressions (tests/suppressions/lsan.supp) can name the driver's
  # frames: the driver stack is built without frame pointers.
  set(ORVI_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_LIST_DIR}/../tests/suppressions/lsan.supp)
  file(WRITE ${CMAKE_BINARY_DIR}/orvi-sanitizer-env.cmake
    "if(NOT DEFINED ENV{ASAN_OPTIONS})\n"
    "  set(ENV{ASAN_OPTIONS} \"detect_leaks=1:fast_unwind_on_malloc=0:strict_string_checks=1:check_initialization_order=1\")\n"
    "endif()\n"
    "if(NOT DEFINED ENV{UBSAN_OPTIONS})\n"
    "  set(ENV{UBSAN_OPTIONS} \"print_stacktrace=1:halt_on_error=1\")\n"
    "endif()\n"
    "if(NOT DEFINED ENV{LSAN_OPTIONS})\n"
    "  set(ENV{LSAN_OPTIONS} \"suppressions=${ORVI_LSAN_SUPPRESSIONS}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_BINARY_DIR}/orvi-sanitizer-env.cmake)
endif()
