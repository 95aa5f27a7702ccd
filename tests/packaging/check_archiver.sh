#!/bin/sh
# Installs the build into a temporary prefix and archives a small disc with
# the installed filmarchive: its guard is a helper under libexec/, not a
# program on PATH, and the installed archiver finds it there (it warns when
# it starts decoders without it). Arguments: build directory.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/libexec/filmarchive-guard" ] || { echo "no libexec/filmarchive-guard"; exit 1; }
[ ! -e "$prefix/bin/filmarchive-guard" ] || { echo "filmarchive-guard installed in bin/"; exit 1; }

"$build/bin/pcdmake" --disc test "$work/disc"
# The test disc holds a pack that needs repair: status 2.
status=0
"$prefix/bin/filmarchive" -q "$work/disc" "$work/bag" 2>"$work/errors" || status=$?
if [ "$status" -ne 2 ] || grep -q warning "$work/errors"; then
  echo "the installed filmarchive ended with $status:"
  cat "$work/errors"
  exit 1
fi
"$prefix/bin/filmarchive" --verify "$work/bag"
echo "the installed filmarchive runs its decoders through libexec/filmarchive-guard"
