#!/bin/sh
# Installs the library from the build tree into a scratch prefix; builds the
# login example against it with find_package(Lumastrel), and a small
# application (consumer/) once with CMake and once with pkg-config alone;
# runs the application. FLAGS: compiler flags for the application (the
# library's sanitizers).
#
#   check_install.sh BUILD_DIR EXAMPLE_DIR SCRATCH_DIR [FLAGS]
#
# The work goes to a fresh directory beside SCRATCH_DIR (another run of the
# same build's tests may be at work in its own), removed when all went well.
set -eu
build=$1
example=$2
flags=${4:-}
consumer=$(dirname "$0")/consumer
mkdir -p "$(dirname "$3")"
scratch=$(mktemp -d "$3.XXXXXX")
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/lumastrel/Lumastrel.h include/lumastrel/infra/Function.h \
         lib/cmake/Lumastrel/LumastrelConfig.cmake lib/cmake/Lumastrel/LumastrelConfigVersion.cmake \
         lib/pkgconfig/lumastrel.pc; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

# Before 1.0 a minor version may break the interface: the SONAME carries it
# and the CMake package accepts only the same minor version.
version=$(sed -n 's/^Version: //p' "$prefix/lib/pkgconfig/lumastrel.pc")
minor=$(echo "$version" | cut -d. -f1,2)
soname=$(objdump -p "$prefix/lib/liblumastrel.so" | awk '$1 == "SONAME" {print $2}')
case $version in
    0.*) want=liblumastrel.so.$minor ;;
    *) want=liblumastrel.so.$(echo "$version" | cut -d. -f1) ;;
esac
[ "$soname" = "$want" ] || { echo "SONAME $soname, expected $want for version $version"; exit 1; }
[ -e "$prefix/lib/$soname" ] || { echo "not installed: lib/$soname"; exit 1; }
cmake -S "$example" -B "$scratch/example" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/example" >/dev/null 2>&1 || cmake --build "$scratch/example"
[ -x "$scratch/example/login_example" ] || { echo "example not built"; exit 1; }

# An application's own call of a delegate links without the library's
# internals and writes to standard output only what the application prints.
check_run() {
    out=$("$1" 2>"$scratch/stderr") || { echo "$1 failed: $out"; cat "$scratch/stderr"; exit 1; }
    [ "$out" = "consumer ok" ] || { echo "$1 printed: $out"; exit 1; }
    grep -q 'invalid function type : 0' "$scratch/stderr" || { echo "$1: no report of the empty delegate"; exit 1; }
}
# find_package(Lumastrel X.Y) accepts the installed version only where the
# SONAME says it is compatible: the same minor version before 1.0, so an
# older minor version asked for is refused too.
major=$(echo "$version" | cut -d. -f1)
minor_number=$(echo "$version" | cut -d. -f2)
case $version in
    0.0*) other=0.1 ;;
    0.*) other=0.$((minor_number - 1)) ;;
    1.*) other=2.0 ;;
    *) other=$((major - 1)).0 ;;
esac
if cmake -S "$consumer" -B "$scratch/refused" -DCMAKE_PREFIX_PATH="$prefix" -DLUMA_WANT="$other" \
        >"$scratch/refused.log" 2>&1; then
    echo "find_package(Lumastrel $other) accepted version $version"; exit 1
fi
cmake -S "$consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DLUMA_WANT="$minor" \
    -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$scratch/consumer" >/dev/null 2>&1 || cmake --build "$scratch/consumer"
check_run "$scratch/consumer/consumer"

# shellcheck disable=SC2046,SC2086
c++ -Wall -Wextra -Werror $flags -o "$scratch/consumer_pc" "$consumer/main.cpp" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs lumastrel) \
    -Wl,-rpath,"$prefix/lib"
check_run "$scratch/consumer_pc"
echo "installed package builds the example and the application (CMake and pkg-config), which runs"
rm -rf "$scratch"
