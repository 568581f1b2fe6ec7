# Sourced by the Win32 test scripts when they run on the Windows ODBC stack
# (ORVI_ODBC_ROUTE=windows): the driver manager there reads the driver and
# the data source "vuk" from the registry. The keys are the ones
# docs/windows-deployment.md gives an administrator, taken from its .reg
# example, with only the database file changed (and, for a system data
# source, the machine's keys for the user's). The driver DLL is the one the
# prefix has installed where the example says (tests/native/make-prefix.sh).
#
#   define_vuk user|system DATABASE-PATH   "vuk" in that scope only; with
#       VUK_DRIVER_FILE=sqlite3odbc.dll, on the Unicode edition of the driver
#   remove_vuk                             no "vuk" in either scope
# (WINEPREFIX set; `wine` is the Windows stack's.)

vuk_guide=${ORVI_DEPLOYMENT_GUIDE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/docs/windows-deployment.md}

# The guide's example: the indented lines from "REGEDIT4" to the first line
# that is not indented.
guide_reg_example() {
  awk '/^    REGEDIT4/ {on = 1} on && !/^    / && !/^$/ {exit} on {sub(/^    /, ""); print}' \
    "$vuk_guide"
}

# The registry view of the prefix's programs, as the guide's `reg import
# vuk.reg /reg:32` for a 32-bit host: a 64-bit prefix's 64-bit programs read
# the plain keys, 32-bit ones those under WOW6432Node.
vuk_import() {
  local view=32
  [[ ${WINEARCH:-win32} == win64 ]] && view=64
  view=${VUK_REG_VIEW:-$view}
  wine reg import "$(vuk_windows_path "$1")" /reg:$view >/dev/null
}

# The folder of the example's driver DLL, under C:, with slashes:
# "Program Files (x86)/SQLite ODBC Driver".
vuk_driver_folder() {
  local driver
  driver=$(guide_reg_example | sed -n 's/^"Driver"="C:\\\\\(.*\)\\\\[^\\]*"\r\{0,1\}$/\1/p' | head -n1)
  [[ -n $driver ]] || { echo "no driver path in the .reg example of $vuk_guide" >&2; return 1; }
  driver=${driver//\\\\/\/}
  printf '%s' "$driver"
}

vuk_windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# A .reg file's string value needs its backslashes doubled.
vuk_reg_string() { local s=${1//\\/\\\\}; printf '%s' "${s//\"/\\\"}"; }

remove_vuk() {
  local reg=$WINEPREFIX/orvi-remove-vuk.reg
  printf '%s\r\n' REGEDIT4 '' \
    '[-HKEY_CURRENT_USER\Software\ODBC\ODBC.INI\vuk]' \
    '[HKEY_CURRENT_USER\Software\ODBC\ODBC.INI\ODBC Data Sources]' '"vuk"=-' '' \
    '[-HKEY_LOCAL_MACHINE\SOFTWARE\ODBC\ODBC.INI\vuk]' \
    '[HKEY_LOCAL_MACHINE\SOFTWARE\ODBC\ODBC.INI\ODBC Data Sources]' '"vuk"=-' >"$reg"
  vuk_import "$reg"
}

define_vuk() {
  local scope=$1 database
  database=$(vuk_reg_string "$(vuk_windows_path "$2")")
  local reg=$WINEPREFIX/orvi-vuk.reg example
  example=$(guide_reg_example)
  [[ $example == REGEDIT4* ]] || { echo "no .reg example in $vuk_guide" >&2; return 1; }
  remove_vuk
  # The example's database file becomes the test's; a system data source
  # lives under the machine's keys.
  local line
  while IFS= read -r line; do
    [[ $line == '"Database"='* ]] && line="\"Database\"=\"$database\""
    line=${line//sqlite3odbcnw.dll/${VUK_DRIVER_FILE:-sqlite3odbcnw.dll}}
    if [[ $scope == system ]]; then
      line=${line//'HKEY_CURRENT_USER\Software\ODBC\ODBC.INI'/'HKEY_LOCAL_MACHINE\SOFTWARE\ODBC\ODBC.INI'}
    fi
    printf '%s\r\n' "$line"
  done <<<"$example" >"$reg"
  vuk_import "$reg"
}

# psqlODBC: "vuk" on PostgreSQL, as the guide's psqlODBC example defines it
# (the indented .reg block that names psqlodbc30a.dll), with the server's
# address, port, database and role put in, and the driver registered as its
# installer registers it. The DLLs are those tests/native/make-prefix.sh put
# in the example's folder.
#
#   define_vuk_postgres user|system PORT [ansi|unicode]
#       VUK_EXTRA: more lines for the data source's key ("Name"="value")

guide_psqlodbc_reg_example() {
  awk '/^    REGEDIT4/ {on = 1; block = ""} on && !/^    / && !/^$/ {on = 0; if (block ~ /psqlodbc30a/) {printf "%s", block; exit}}
    on {line = $0; sub(/^    /, "", line); block = block line "\n"}
    END {if (on && block ~ /psqlodbc30a/) printf "%s", block}' "$vuk_guide"
}

# "Program Files (x86)/psqlODBC/1302/bin"
vuk_psqlodbc_folder() {
  local driver
  driver=$(guide_psqlodbc_reg_example | sed -n 's/^"Driver"="C:\\\\\(.*\)\\\\psqlodbc30a\.dll"\r\{0,1\}$/\1/p' | head -n1)
  [[ -n $driver ]] || { echo "no psqlODBC driver path in $vuk_guide" >&2; return 1; }
  printf '%s' "${driver//\\\\/\/}"
}

define_vuk_postgres() {
  local scope=$1 port=$2 edition=${3:-ansi} folder example line
  folder=$(vuk_psqlodbc_folder) || return 1
  example=$(guide_psqlodbc_reg_example)
  [[ $example == REGEDIT4* ]] || { echo "no psqlODBC .reg example in $vuk_guide" >&2; return 1; }
  local dll=psqlodbc30a.dll name="PostgreSQL ANSI"
  [[ $edition == unicode ]] && dll=psqlodbc35w.dll name="PostgreSQL Unicode"
  local path
  path=$(vuk_reg_string "C:\\${folder//\//\\}\\$dll")
  remove_vuk
  local reg=$WINEPREFIX/orvi-vuk.reg
  {
    printf '%s\r\n' REGEDIT4 '' '[HKEY_LOCAL_MACHINE\SOFTWARE\ODBC\ODBCINST.INI\ODBC Drivers]' \
      "\"$name\"=\"Installed\"" '' "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ODBC\\ODBCINST.INI\\$name]" \
      '"APILevel"="1"' '"ConnectFunctions"="YYN"' "\"Driver\"=\"$path\"" "\"Setup\"=\"$path\"" \
      '"FileUsage"="0"' '"SQLLevel"="1"' ''
    while IFS= read -r line; do
      line=${line%$'\r'}
      [[ $line == REGEDIT4 ]] && continue
      case $line in
        '"Servername"='*) line='"Servername"="127.0.0.1"' ;;
        '"Port"='*) line="\"Port\"=\"$port\"" ;;
        '"Database"='*) line='"Database"="vuk"' ;;
        '"Username"='*) line='"Username"="vuk"' ;;
        '"vuk"='*) line="\"vuk\"=\"$name\"" ;;
      esac
      line=${line//psqlodbc30a.dll/$dll}
      if [[ $scope == system ]]; then
        line=${line//'HKEY_CURRENT_USER\Software\ODBC\ODBC.INI'/'HKEY_LOCAL_MACHINE\SOFTWARE\ODBC\ODBC.INI'}
      fi
      printf '%s\r\n' "$line"
      # The data source's key ends its block: the test's own values go there.
      if [[ $line == *'ODBC.INI\vuk]' && -n ${VUK_EXTRA:-} ]]; then
        printf '%s\n' "$VUK_EXTRA" | sed 's/$/\r/'
      fi
    done <<<"$example"
  } >"$reg"
  vuk_import "$reg"
}

# MariaDB Connector/ODBC: "vuk" on a MariaDB server, with the values of the
# Linux route's data source (latin1, the host's 8-bit text; the driver's own
# connection timeout), the driver registered under its installer's name in
# its installer's folder (tests/native/make-prefix.sh puts it there).
#
#   define_vuk_mariadb user|system PORT
vuk_mariadb_folder="Program Files (x86)/MariaDB/MariaDB ODBC Driver"

define_vuk_mariadb() {
  local scope=$1 port=$2 keys='HKEY_CURRENT_USER\Software\ODBC\ODBC.INI' path
  [[ $scope == system ]] && keys='HKEY_LOCAL_MACHINE\SOFTWARE\ODBC\ODBC.INI'
  path=$(vuk_reg_string "C:\\${vuk_mariadb_folder//\//\\}\\maodbc.dll")
  remove_vuk
  local reg=$WINEPREFIX/orvi-vuk.reg
  printf '%s\r\n' REGEDIT4 '' '[HKEY_LOCAL_MACHINE\SOFTWARE\ODBC\ODBCINST.INI\ODBC Drivers]' \
    '"MariaDB ODBC 3.1 Driver"="Installed"' '' \
    '[HKEY_LOCAL_MACHINE\SOFTWARE\ODBC\ODBCINST.INI\MariaDB ODBC 3.1 Driver]' \
    "\"Driver\"=\"$path\"" '' "[$keys\\ODBC Data Sources]" '"vuk"="MariaDB ODBC 3.1 Driver"' '' \
    "[$keys\\vuk]" "\"Driver\"=\"$path\"" '"SERVER"="127.0.0.1"' "\"PORT\"=\"$port\"" \
    '"DATABASE"="vuk"' '"USER"="vuk"' '"CHARSET"="latin1"' '"CONN_TIMEOUT"="10"' >"$reg"
  vuk_import "$reg"
}
