# How the plugin library's own code is compiled, in every build of it
# (Linux, 32-bit Linux, Win32, Win64, sanitized or not).
function(orvi_library_code target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # The plugin throws and catches nothing and asks nothing of RTTI. The DLL
  # links libstdc++ in statically, and code built with exceptions brings in
  # its exception machinery: an emergency pool, a second static initialiser
  # that allocates heap at load, and twice the DLL's size. Every build goes
  # without both, so that the Linux library, where most tests run, is the
  # code the DLL is, and a throw or a dynamic_cast fails every build rather
  # than the Windows one only. The library's classes then have no type
  # information, so whatever derives from them (a test's probe) is built
  # without RTTI too: PUBLIC.
  target_compile_options(${target}
    PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
    PUBLIC $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>)
  # ELF: no symbol is STB_GNU_UNIQUE. Such a symbol would pin the library
  # in memory, dlclose would not unload it and the plugin object would not
  # be destroyed until the process ends.
  if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -fno-gnu-unique)
  endif()
  orvi_warnings(${target})
endfunction()
