#!/bin/sh
# The command-line interface that scripts rely on: one JSON line on standard output, exit 0 on an
# answer, the {"code", "message"} line and exit 1 on a failure, the same line and exit 2 for a
# command line that can't be used; "-" reads the arguments from standard input.
#   velmio_call_test.sh PATH_TO_VELMIO_CALL
set -u
call=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
d="$work/data"
mkdir "$d"
failures=0

# expect NAME WANTED_OUTPUT WANTED_EXIT [STDIN_FILE] -- ARGUMENTS...
expect() {
  name=$1 want=$2 want_exit=$3
  shift 3
  input=/dev/null
  if [ "$1" != "--" ]; then input=$1; shift; fi
  shift
  out=$("$call" "$@" <"$input" 2>"$work/stderr")
  got_exit=$?
  if [ "$out" != "$want" ] || [ "$got_exit" != "$want_exit" ]; then
    echo "FAILED: $name"
    echo "  wanted (exit $want_exit): $want"
    echo "  got    (exit $got_exit): $out"
    sed 's/^/  stderr: /' "$work/stderr"
    failures=$((failures + 1))
  fi
}

usage='{"code":"invalid","message":"Usage: velmio-call [--data-dir DIR] COMMAND [ARGS_JSON | -]"}'

expect "an answer" '{"locked":false}' 0 -- --data-dir "$d" app_lock_state
expect "arguments on the command line" '{"saved":true}' 0 -- \
  --data-dir "$d" set_setting '{"key":"theme","value":"dark"}'
expect "unknown command" '{"code":"invalid","message":"Unknown command: No_such_command"}' 1 -- \
  --data-dir "$d" No_such_command
expect "arguments that are not JSON" '{"code":"invalid","message":"Bad request."}' 1 -- \
  --data-dir "$d" set_setting '{oops'
# The search rows read their filters strictly: a key given twice is refused, not quietly narrowed.
expect "a key given twice in the filters" '{"code":"invalid","message":"Bad request."}' 1 -- \
  --data-dir "$d" search_mail '{"filters":{"words":["a"],"words":["b"]}}'

# Usage errors: the error line on standard output, exit 2.
expect "no command" "$usage" 2 -- --data-dir "$d"
expect "no folder after --data-dir" "$usage" 2 -- --data-dir
expect "too many arguments" "$usage" 2 -- --data-dir "$d" app_settings '{}' '{}'
# An empty folder is refused, and no store appears in the folder the command runs in.
mkdir "$work/here"
(cd "$work/here" && "$call" --data-dir "" app_lock_state >"$work/out" 2>/dev/null; echo "exit=$?" >>"$work/out")
if [ "$(cat "$work/out")" != '{"code":"invalid","message":"The data folder can'"'"'t be empty."}
exit=2' ] || [ -n "$(ls -A "$work/here")" ]; then
  echo "FAILED: an empty data folder"
  cat "$work/out"
  ls -A "$work/here"
  failures=$((failures + 1))
fi

# "-": the arguments come from standard input, also beyond what one command-line argument may
# hold (128 KiB on Linux): here 200 KiB of leading blanks, which JSON allows.
printf '{"key":"theme","value":"light"}' >"$work/args"
expect "arguments from standard input" '{"saved":true}' 0 "$work/args" -- --data-dir "$d" set_setting -
head -c 204800 /dev/zero | tr '\0' ' ' >"$work/big"
printf '{"key":"theme","value":"system"}' >>"$work/big"
expect "large arguments from standard input" '{"saved":true}' 0 "$work/big" -- --data-dir "$d" set_setting -
if [ "$("$call" --data-dir "$d" app_settings 2>/dev/null | grep -c '"theme":"system"')" != 1 ]; then
  echo "FAILED: the setting sent on standard input was not saved"
  failures=$((failures + 1))
fi
expect "empty standard input" '{"code":"invalid","message":"Bad request."}' 1 -- --data-dir "$d" set_setting -

[ "$failures" -eq 0 ]
