# The Windows binaries ship without their DWARF debug information (two thirds
# of the DLL's size): right after the link it moves into TARGET.debug beside
# the binary, which keeps a debug link (file name and CRC) to it, so that gdb
# or objdump read a crash report from a user's machine with the .debug file
# of the same build. Every test runs the stripped binary, the one that is
# packed. The .debug files go into the debug zip (cmake/OrviPackage.cmake).
#
# The debug information is made in every build type, Release too: GCC
# generates the same code with -g as without, and without it a Release
# build's .debug files would hold only the mingw-w64 start-up files' own,
# nothing of the project's code.
if(MINGW)
  add_compile_options(-g)
endif()

function(orvi_split_debug target)
  if(NOT MINGW)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "objcopy was not found: it splits the debug information off ${target}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
      $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
      $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()
