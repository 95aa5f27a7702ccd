#!/bin/sh
# Installs the build into a temporary prefix, then builds a program in C and
# one in C++ against the installed files, both through the CMake package
# (find_package(lumora), target lumora::lumora) and through pkg-config, and
# runs each. Arguments: build directory, consumer source directory, C
# compiler, C++ compiler, extra compiler and linker flags (may be empty).
set -eu
build=$1 consumer=$2 cc=$3 cxx=$4 extra=${5:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

# Through the CMake package.
cmake -S "$consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_FLAGS="$extra" -DCMAKE_CXX_FLAGS="$extra" \
  -DCMAKE_EXE_LINKER_FLAGS="$extra" >/dev/null
cmake --build "$work/build" >/dev/null
for program in consumerc consumercpp; do
  out=$("$work/build/$program" --colour=red)
  [ "$out" = ok ] || { echo "$program (CMake package) printed: $out"; exit 1; }
done

# Through pkg-config.
libdir=$(find "$prefix" -name 'lumora.pc' -path '*pkgconfig*' -exec dirname {} \;)
export PKG_CONFIG_PATH="$libdir"
flags=$(pkg-config --cflags lumora)
libs=$(pkg-config --libs lumora)
libpath=$(pkg-config --variable=libdir lumora)
# shellcheck disable=SC2086
"$cc" -std=c11 -Wall -Wextra -pedantic -Werror $extra $flags "$consumer/consumer.c" -o "$work/pkgc" $libs -Wl,-rpath,"$libpath"
# shellcheck disable=SC2086
"$cxx" -std=c++20 -Wall -Wextra -Werror $extra $flags "$consumer/consumer.cpp" -o "$work/pkgcpp" $libs -Wl,-rpath,"$libpath"
for program in pkgc pkgcpp; do
  out=$("$work/$program" -colour '#ff8000')
  [ "$out" = ok ] || { echo "$program (pkg-config) printed: $out"; exit 1; }
done
echo "installed lumora builds and runs from C and C++, by CMake package and by pkg-config"
