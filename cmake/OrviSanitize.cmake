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

  # Programs keep the driver manager (libodbc) and its installer library
  # (libodbcinst) loaded for their whole life. Otherwise both come and go with
  # what uses them: the SQLite driver dlopens libodbcinst on every connect to
  # read the data source and unloads it before the connect returns, and a host
  # that unloads the plugin unloads libodbc with it. Each time, their global
  # state is lost still allocated (libodbcinst's profile cache: about 1.2 KB
  # per connect, in any process), and LeakSanitizer reports it with frames in
  # libraries already gone, which no suppression can name. Kept loaded, that
  # memory stays reachable, and a leak of our own is still reported.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,--no-as-needed -lodbc -lodbcinst")

  # The sanitizers' run-time options for every test ctest starts in this
  # build, unless already set in the environment; what is left of the
  # drivers' own leaks is suppressed in tests/suppressions/lsan.supp.
  get_filename_component(orvi_lsan_suppressions
    ${CMAKE_CURRENT_LIST_DIR}/../tests/suppressions/lsan.supp ABSOLUTE)
  file(WRITE ${CMAKE_BINARY_DIR}/orvi-sanitizer-env.cmake
    "if(NOT DEFINED ENV{ASAN_OPTIONS})\n"
    "  set(ENV{ASAN_OPTIONS} \"detect_leaks=1:strict_string_checks=1:check_initialization_order=1\")\n"
    "endif()\n"
    "if(NOT DEFINED ENV{UBSAN_OPTIONS})\n"
    "  set(ENV{UBSAN_OPTIONS} \"print_stacktrace=1:halt_on_error=1\")\n"
    "endif()\n"
    "if(NOT DEFINED ENV{LSAN_OPTIONS})\n"
    "  set(ENV{LSAN_OPTIONS} \"suppressions=${orvi_lsan_suppressions}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_BINARY_DIR}/orvi-sanitizer-env.cmake)
endif()
