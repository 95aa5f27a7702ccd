#!/bin/sh
# No RUNPATH or RPATH of a program or library in the build tree has an empty
# entry (which makes the loader search the current directory). Argument: the
# build directory.
set -eu
status=0
checked=0
for file in $(find "$1" -type f \( -perm -u+x -o -name '*.so*' \) ! -path '*/CMakeFiles/*'); do
  head -c 4 "$file" | grep -q 'ELF' || continue
  checked=$((checked + 1))
  paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p')
  for path in $paths; do
    case ":$path:" in
      *::*) echo "$file: empty entry in '$path'"; status=1 ;;
    esac
  done
done
[ "$checked" -gt 0 ] || { echo "no programs found in $1"; exit 1; }
echo "$checked programs and libraries checked"
exit $status
