#!/usr/bin/env bash
# The manual page, written by hand, against orvi-host --help: the same
# options (each short and long name, and which go together) and the same
# exit statuses, neither more nor fewer; and groff formats it without a
# warning. With DOC (docs/orvi-host.md), its table of exit statuses too, and
# the requests of all three alike; --help's lines fit 80 columns.
#   man-page.sh ORVI-HOST PAGE [DOC]
set -euo pipefail
host=$1 page=$2 doc=${3:-}

help=$("$host" --help)
# The page's text without fonts, "\-" as "-".
plain=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' "$page")

# The lines of one section of the page (.SH NAME up to the next .SH) that
# follow a .TP: the tags of its list.
tags() { awk -v name="$1" '/^\.SH / { on = ($2 == name) } on && tp { print; tp = 0 }
  on && /^\.TP/ { tp = 1 }' <<<"$plain"; }

status=0
same() {
  local what=$1 from_help=$2 from_page=$3
  if [[ $from_help != "$from_page" ]]; then
    echo "FAILED: $what differ between orvi-host --help (<) and $page (>):"
    diff <(printf '%s\n' "$from_help") <(printf '%s\n' "$from_page") || true
    status=1
  fi
}

# "-x, --name" or "--name" where a line of --help begins with an option.
option_pattern='^(-[A-Za-z], )?--[a-z][a-z-]*'
same "the options" \
  "$(sed -nE 's/^ {2,6}(-)/\1/p' <<<"$help" | grep -oE -- "$option_pattern" | sort)" \
  "$(tags OPTIONS | grep -oE -- "$option_pattern" | sort)"
[[ -n $(tags OPTIONS) ]] || { echo "FAILED: $page has no OPTIONS list"; status=1; }

# The statuses listed under "Exit status:", up to the next blank line.
same "the exit statuses" \
  "$(awk '/^Exit status:/ { on = 1; next } on && /^$/ { exit }
    on && /^  [0-9]/ { print $1 }' <<<"$help" | sort)" \
  "$(tags "EXIT" | sed 's/^\.B //' | sort)"

# --help read on an 80-column terminal.
long=$(awk 'length > 80' <<<"$help")
if [[ -n $long ]]; then
  echo "FAILED: lines of orvi-host --help longer than 80 columns:"
  printf '%s\n' "$long"
  status=1
fi

# The words of the requests: EXEC, FETCH and the forms of help and quit.
words() { grep -oE '(\\[?q])|(\.(help|quit))|\<(help|quit|exit|EXEC|FETCH)\>' | sort -u; }
help_requests=$(sed -n '/\(terminal\|console\):$/,/SQL runs up to/p' <<<"$help" |
  grep -E '^ {26}[^ ]' | sed -E 's/^ +//; s/  .*//' | words || true)
page_requests=$(awk '/^\.SS Requests/ { on = 1; next } on && /^\.PP/ { exit } on && tp { print; tp = 0 }
  on && /^\.TP/ { tp = 1 }' <<<"$plain" | sed 's/\\e/\\/g' | words || true)
same "the requests" "$help_requests" "$page_requests"
[[ -n $help_requests ]] || { echo "FAILED: no requests found in orvi-host --help"; status=1; }

if [[ -n $doc ]]; then
  same "the exit statuses of $doc" \
    "$(awk '/^Exit status:/ { on = 1; next } on && /^$/ { exit }
      on && /^  [0-9]/ { print $1 }' <<<"$help" | sort)" \
    "$(awk '/^\| status \| when \|/ { on = 1; next } on && !/^\|/ { exit }
      on && !/^\|---/ { split($0, cell, "|"); gsub(/ /, "", cell[2]); print cell[2] }' "$doc" | sort)"
  same "the requests of $doc" "$help_requests" \
    "$(awk '/^\| request \| what \|/ { on = 1; next } on && !/^\|/ { exit }
      on && !/^\|---/ { split($0, cell, "|"); print cell[2] }' "$doc" | words || true)"
fi

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
  if [[ -n $warnings ]]; then
    echo "FAILED: groff on $page: $warnings"
    status=1
  fi
else
  echo "groff is missing (Debian: groff-base): the page's formatting is not checked"
fi
if ((status == 0)); then
  echo "man page${doc:+ and $doc}: the options, requests and exit statuses of orvi-host --help"
fi
exit $status
