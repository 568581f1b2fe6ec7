# The same sources give the same bytes, wherever they and the build tree
# are. scripts/release.sh turns on ORVI_REPRODUCIBLE and sets
# SOURCE_DATE_EPOCH; tests/release checks the DLL that way.
if(MINGW)
  # ld would stamp the link time into the PE header and the export directory.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
option(ORVI_REPRODUCIBLE "Record source and build paths relative to their trees" OFF)
if(ORVI_REPRODUCIBLE)
  # The build tree's map last: GCC takes the last that matches, and the build
  # tree is often inside the source tree. Debuggers then find the sources
  # relative to the source tree, which is why this is not the default.
  add_compile_options(
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>
    $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=.>)
endif()
