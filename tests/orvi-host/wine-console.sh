# Sourced by the scripts that type at orvi-host.exe's console under wine,
# which gives a program a console when its standard input is a terminal
# (here the pseudo-terminal of script(1)). They set work, their work folder.
#
#   fail TEXT...          a FAIL line, and failed=1
#   wait_for FILE TEXT    until FILE holds TEXT, at most 30 seconds
#   on_console COMMAND    COMMAND run under a terminal of its own, fed from
#                         standard input; its exit status in $work/status
#                         and in status (not seen after a pipeline, which
#                         runs it in a subshell: read $work/status there)
#   wait_ended            in the input fed to on_console, last: holds it open
#                         until the session has ended, at most 60 seconds
#                         (script(1) ends the session when its input ends)

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

wait_for() {
  for _ in $(seq 150); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.2
  done
}

# The Ctrl-C typed at the prompt also reaches the terminal's process group
# as SIGINT (wine leaves the terminal's ISIG on), so the shell around
# COMMAND is bash, which waits to see whether its child died of it: dash,
# script(1)'s shell when SHELL is /bin/sh or unset, dies at once and never
# writes the status.
on_console() {
  rm -f "$work/status"
  SHELL=/bin/bash timeout 60 script -qfec "$1; echo \$? >'$work/status'" /dev/null >"$work/terminal" || true
  status=$(cat "$work/status" 2>/dev/null || echo none)
}

wait_ended() {
  for _ in $(seq 300); do
    [[ -s $work/status ]] && break
    sleep 0.2
  done
}
