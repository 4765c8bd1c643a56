#!/usr/bin/env bash
# The shipped product, tried as its users get it, from a finished build
# (default: build/):
#   1. cmake --install into a temporary prefix; `run` in a folder holding only
#      image.jpg prints the sample plate with the installed configuration;
#   2. cpack -G DEB; the packages' dependencies are listed; the packages are
#      unpacked with dpkg -x into a temporary root (never installed);
#   3. pelorin-read from that root reads the sample;
#   4. the examples build against the root with find_package and with
#      pkg-config, and recognise the sample plate;
#   5. the Python package (python3-pelorin, when built) from that root reads
#      the sample with the engine beside it.
# Leaves the packages in <build>/packages.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
build=$(cd "${1:-build}" && pwd)
sample=$build/sample/image.jpg
plate=7ABC123
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

expect_plate() {  # what, output
  if ! grep -q "$plate" <<<"$2"; then
    echo "FAIL: $1 did not print $plate:"; echo "$2"; exit 1
  fi
  echo "ok: $1"
}

echo "-- install into a temporary prefix"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir "$work/only-image" && cp "$sample" "$work/only-image/"
expect_plate "installed run in a folder holding only image.jpg" \
  "$(cd "$work/only-image" && env -u LD_LIBRARY_PATH "$work/prefix/bin/run" </dev/null)"
unexpected=$(cd "$work/prefix/include/pelorin" && ls | grep -vx -e alpr_c_api.h -e bitmap.h -e engine_answer.h -e engine_client.h \
  -e openalpr.h -e openalpr_result.h || true)
[ -z "$unexpected" ] || { echo "FAIL: headers installed that are not public: $unexpected"; exit 1; }

echo "-- Debian packages"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >/dev/null)
debs=("$build"/packages/*.deb)
for deb in "${debs[@]}"; do
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
done
engine_deb=$(ls "$build"/packages/libopenalpr*.deb)
programs_deb=$(ls "$build"/packages/pelorin_*.deb)
dev_deb=$(ls "$build"/packages/pelorin-dev_*.deb)
dpkg-deb -f "$engine_deb" Depends | grep -q libopencv || { echo "FAIL: engine package lacks computed dependencies"; exit 1; }
dpkg-deb -f "$programs_deb" Depends | grep -q libopenalpr || { echo "FAIL: programs package does not depend on the engine"; exit 1; }
dpkg-deb -f "$dev_deb" Depends | grep -q libopenalpr || { echo "FAIL: development package does not depend on the engine"; exit 1; }
service_deb=$(ls "$build"/packages/pelorin-service_*.deb)
dpkg-deb -f "$service_deb" Depends | grep -q libhiredis || { echo "FAIL: service package lacks computed dependencies"; exit 1; }

unpacked=$work/root
for deb in "${debs[@]}"; do dpkg -x "$deb" "$unpacked"; done
usr=$unpacked/usr

echo "-- pelorin-read from the unpacked packages"
expect_plate "pelorin-read" "$(env -u LD_LIBRARY_PATH "$usr/bin/pelorin-read" -j 1 "$sample")"

python_deb=$(ls "$build"/packages/python3-pelorin_*.deb 2>/dev/null || true)
if [ -n "$python_deb" ]; then
  echo "-- the Python package from the unpacked packages"
  dpkg-deb -f "$python_deb" Depends | grep -q libopenalpr || { echo "FAIL: Python package does not depend on the engine"; exit 1; }
  expect_plate "python3 -c 'import pelorin' in a folder holding only image.jpg" \
    "$(cd "$work/only-image" && env -u LD_LIBRARY_PATH -u PELORIN_ENGINE_LIBRARY PYTHONPATH="$usr/lib/python3/dist-packages" \
      /usr/bin/python3 -c "import pelorin; print(pelorin.Engine('us').read('image.jpg').plates[0].text)")"
fi

echo "-- the examples against the unpacked packages"
# The consumer is not installed beside the engine, so the loader is told
# where the unpacked engine is; installed packages need no such hint.
export LD_LIBRARY_PATH=$usr/lib
cmake -S "$root_dir/examples" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$usr" >/dev/null
cmake --build "$work/consumer" >/dev/null
expect_plate "find_package example (C++ binding)" "$("$work/consumer/read_plate" "$sample")"
expect_plate "find_package example (C interface)" "$("$work/consumer/read_plate_c" "$sample")"
export PKG_CONFIG_PATH=$usr/lib/pkgconfig
# shellcheck disable=SC2046
c++ -o "$work/read_plate_pc" "$root_dir/examples/read_plate.cc" $(pkg-config --cflags --libs pelorin)
expect_plate "pkg-config example (C++ binding)" "$("$work/read_plate_pc" "$sample")"
echo "packaging checks passed"
