# How the library entry target orvi-odbc is linked on each platform.
if(WIN32)
  # orvi_odbc.dll: the .def names the module and gives GetClassObject ordinal
  # 1 as its only export; the runtime is linked in, so the DLL imports only
  # system DLLs (KERNEL32, msvcrt, ODBC32).
  configure_file(odbc/orvi_odbc.rc.in ${PROJECT_BINARY_DIR}/orvi_odbc.rc @ONLY)
  target_sources(orvi-odbc PRIVATE odbc/orvi_odbc.def ${PROJECT_BINARY_DIR}/orvi_odbc.rc)
  set_target_properties(orvi-odbc PROPERTIES PREFIX "" OUTPUT_NAME orvi_odbc)
  target_link_options(orvi-odbc PRIVATE -static-libgcc -static-libstdc++ -Wl,--kill-at)
  orvi_split_debug(orvi-odbc)
  # The plugin throws and catches nothing and asks nothing of RTTI. Without
  # them the static libstdc++ brings no exception machinery, whose emergency
  # pool would be a second static initialiser allocating heap at load.
  foreach(target orvi-core orvi-odbc)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  endforeach()
else()
  # Only GetClassObject is exported, and no symbol is STB_GNU_UNIQUE: such a
  # symbol would pin the library in memory, dlclose would not unload it and
  # the plugin object would not be destroyed until the process ends.
  set(orvi_export_map ${CMAKE_CURRENT_SOURCE_DIR}/odbc/orvi-odbc.map)
  target_link_options(orvi-odbc PRIVATE -Wl,--version-script=${orvi_export_map})
  set_property(TARGET orvi-odbc APPEND PROPERTY LINK_DEPENDS ${orvi_export_map})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(orvi-odbc PRIVATE -fno-gnu-unique)
    target_compile_options(orvi-core PRIVATE -fno-gnu-unique)
  endif()
endif()
