# Sourced by the scripts that run a Win32 program under wine against a SQLite
# "vuk": the wine environment, and the data source for the route in use.
#
#   wine_environment                     WINEPREFIX required; WINEARCH win32
#                                        unless set; no debug output
#   wine_sqlite_vuk WORK DRIVER-I386 [ODBC.INI-LINE...]
#       "vuk" on WORK/vuk.db: in WORK's odbcinst.ini and odbc.ini for the
#       unixODBC route (ODBCSYSINI, ODBCINI), and in the registry as well on
#       the Windows ODBC stack (ORVI_ODBC_ROUTE=windows), where odbc32 reads it
#       from there.

wine_environment() {
  : "${WINEPREFIX:?WINEPREFIX must name a win32 prefix}"
  export WINEARCH=${WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

wine_sqlite_vuk() {
  local work=$1 driver=$2
  shift 2
  printf '[SQLite3]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
  {
    printf '[vuk]\nDriver=SQLite3\nDatabase=%s\n' "$work/vuk.db"
    if (($#)); then
      printf '%s\n' "$@"
    fi
  } >"$work/odbc.ini"
  export ODBCSYSINI=$work ODBCINI=$work/odbc.ini
  if [[ ${ORVI_ODBC_ROUTE:-unixodbc} == windows ]]; then
    source "$(dirname "${BASH_SOURCE[0]}")/../native/vuk-registry.sh"
    define_vuk user "$work/vuk.db"
  fi
}
