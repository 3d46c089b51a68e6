#!/bin/sh
# The libraries loaded on their first call (cmake/load_late.cmake) stay out of every program's
# start: no program names them among the libraries it needs, and none exports a trampoline (the
# window's process also holds WebKitGTK's own ICU, which must never bind to ours).
#
#   late_libraries_test.sh "SONAME;SONAME;..." PROGRAM...
sonames=$(printf '%s' "$1" | tr ';' ' ')
shift
[ -n "$sonames" ] || { echo "no libraries are loaded late in this build"; exit 1; }
failed=0
for program in "$@"; do
  needed=$(readelf -d -W "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  [ -n "$needed" ] || { echo "$program: no NEEDED entries read"; failed=1; }
  for soname in $sonames; do
    if printf '%s\n' "$needed" | grep -qxF "$soname"; then
      echo "$program needs $soname at start"
      failed=1
    fi
  done
  exported=$(nm -D --defined-only "$program" | grep -E ' (curl_|ares_|g_mime_|internet_address_|gumbo_|rnp_|u_|ucal_|ubrk_|_ZN6icu_|_ZNK6icu_|late_probe_|late_gone)' | head -5)
  if [ -n "$exported" ]; then
    echo "$program exports trampolines: $exported"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "$# programs, none needs: $sonames"
exit $failed
