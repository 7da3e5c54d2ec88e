#!/bin/sh
# Installs the library from the build tree into a scratch prefix and builds
# the login example against it with find_package(Lumastrel).
set -eu
build=$1
example=$2
scratch=$3
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in lib/liblumastrel.so include/lumastrel/Lumastrel.h include/lumastrel/infra/Function.h \
         lib/cmake/Lumastrel/LumastrelConfig.cmake; do
    [ -e "$scratch/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
cmake -S "$example" -B "$scratch/example" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/example" >/dev/null 2>&1 || cmake --build "$scratch/example"
[ -x "$scratch/example/login_example" ] || { echo "example not built"; exit 1; }
echo "installed package builds the example"
