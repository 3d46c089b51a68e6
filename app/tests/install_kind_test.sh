#!/bin/sh
# What a build installs: a fresh build configured without a build type makes and installs the
# release kind of the app; a build of the test or dev kind installs nothing and says why.
#
#   install_kind_test.sh CMAKE GENERATOR SOURCE_DIR
#
# Only configures (the app is not compiled): the installed program is a stand-in file at the
# target's place, and the kind it would be compiled as is read from the compile database.
set -u
cmake=$1 generator=$2 source=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/velmio-install-kind-XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$work/build
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A value of the build's cache.
cached() {
  sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}

# CMake takes a build type from the environment when none is given on the command line.
if ! env -u CMAKE_BUILD_TYPE "$cmake" -S "$source" -B "$build" -G "$generator" -DVELMIO_BENCH=OFF \
    >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  echo "FAIL: the fresh configure failed"
  exit 1
fi

[ "$(cached CMAKE_BUILD_TYPE)" = RelWithDebInfo ] || fail "build type '$(cached CMAKE_BUILD_TYPE)', not RelWithDebInfo"
[ "$(cached VELMIO_APP_KIND)" = release ] || fail "default kind '$(cached VELMIO_APP_KIND)', not release"
# The installed target's main.cpp is compiled as the release kind.
if ! grep -q -- "-DVELMIO_APP_KIND=Release .*-o \(app/\)\?CMakeFiles/velmio.dir/src/main.cpp.o" \
    "$build/compile_commands.json"; then
  fail "app/velmio's main.cpp is not compiled as the release kind:"
  grep -- "velmio.dir/src/main.cpp.o" "$build/compile_commands.json"
fi

# The app and the signature checker it starts from its own folder.
for program in velmio velmio-dkim; do
  echo "a stand-in for $program" >"$build/app/$program"
  chmod +x "$build/app/$program"
done
prefix=$work/release
if "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  for file in bin/velmio bin/velmio-dkim share/applications/com.brenic.zibbo.desktop \
      share/icons/hicolor/scalable/apps/com.brenic.zibbo.svg; do
    [ -f "$prefix/$file" ] || fail "the release build did not install $file"
  done
  cmp -s "$build/app/velmio" "$prefix/bin/velmio" || fail "bin/velmio is not the build's app/velmio"
  # The app lock's PAM service, under a prefix other than /usr in the prefix's own etc/pam.d.
  cmp -s "$source/app/data/pam/velmio" "$prefix/etc/pam.d/velmio" ||
    fail "the release build did not install etc/pam.d/velmio under its prefix"
else
  cat "$work/install.log"
  fail "the release build's install failed"
fi

# The same build switched to another kind: the install stops with the reason and copies nothing.
for kind in test dev; do
  if ! "$cmake" -S "$source" -B "$build" -DVELMIO_APP_KIND=$kind >"$work/configure.log" 2>&1; then
    cat "$work/configure.log"
    fail "configuring the $kind kind failed"
    continue
  fi
  prefix=$work/$kind
  if "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    fail "the $kind build's install succeeded"
  fi
  grep -q "this build makes the $kind kind of app, which is never installed" "$work/install.log" ||
    { cat "$work/install.log"; fail "the $kind build's install did not give the reason"; }
  if [ -e "$prefix" ] && [ -n "$(find "$prefix" ! -type d)" ]; then
    fail "the $kind build installed:"
    find "$prefix" ! -type d
  fi
done

[ $failures -eq 0 ] && echo "install kinds: ok"
[ $failures -eq 0 ]
