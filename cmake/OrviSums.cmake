# Run by cmake --install (and so by cpack) after the Windows files are in
# place: SHA256SUMS beside them, in the format of sha256sum, so that
# "sha256sum -c SHA256SUMS" checks them, as do certutil -hashfile and
# PowerShell's Get-FileHash one file at a time. ORVI_SUMMED_FILES: the files,
# relative to the prefix.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(sums "")
foreach(file IN LISTS ORVI_SUMMED_FILES)
  file(SHA256 "${root}/${file}" sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(WRITE "${root}/SHA256SUMS" "${sums}")
message(STATUS "Installing: ${root}/SHA256SUMS")
