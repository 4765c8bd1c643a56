#!/usr/bin/env bash
# The shipped product, tried as its users get it, from a finished build
# (default: build/):
#   1. cmake --install into a temporary prefix: `run` (libexec/pelorin/run)
#      in a folder holding only image.jpg prints the sample plate with the
#      installed configuration, and an edited <prefix>/etc/pelorin/openalpr.conf
#      is what the engine reads; pelorin.pc gives plain paths, no C++ flag;
#   2. a build for the packages beside it (<build>-deb: prefix /usr, the
#      multiarch library folder, no tests), cpack -G DEB, the packages'
#      dependencies listed; lintian on every package: no error, no warning
#      without an override, no override left unused;
#   3. the packages unpacked with dpkg -x into a temporary root: pelorin-read
#      from there reads the sample; the examples build against the root with
#      find_package and with pkg-config and recognise the sample plate;
#   4. as root, and only when none of the packages is installed already (a
#      throwaway CI machine, where the test command installs packages
#      anyway): apt-get install of the packages, then their manual pages,
#      --version, the services' units, the worker's user, `run` out of
#      PATH, the sample read by the installed pelorin-read with
#      /etc/pelorin/openalpr.conf; apt-get purge, and nothing of theirs left
#      behind.
#      PELORIN_INSTALL_TEST=0 leaves this stage out.
# Leaves the packages in <build>-deb/packages.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$PWD
build=$(cd "${1:-build}" && pwd)
deb_build=$build-deb
sample=$build/sample/image.jpg
plate=7ABC123
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }
expect_plate() {  # what, output
  grep -q "$plate" <<<"$2" || { echo "FAIL: $1 did not print $plate:"; echo "$2"; exit 1; }
  echo "ok: $1"
}

echo "-- install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
[ ! -e "$prefix/bin/run" ] || fail "run is installed in bin/, in everyone's PATH"
mkdir "$work/only-image" && cp "$sample" "$work/only-image/"
expect_plate "installed run in a folder holding only image.jpg" \
  "$(cd "$work/only-image" && env -u LD_LIBRARY_PATH "$prefix/libexec/pelorin/run" </dev/null)"
unexpected=$(cd "$prefix/include/pelorin" && ls | grep -vx -e alpr_c_api.h -e bitmap.h -e engine_answer.h \
  -e engine_client.h -e file_reader.h -e openalpr.h -e openalpr_result.h || true)
[ -z "$unexpected" ] || fail "headers installed that are not public: $unexpected"
# The local configuration comes before the shipped one: one that reports
# only plates read with full confidence finds none on the sample.
conf=$prefix/etc/pelorin/openalpr.conf
cmp -s "$conf" "$prefix/share/pelorin/openalpr.conf" || fail "$conf is not the shipped configuration"
echo "plate_min_confidence = 100" >>"$conf"
edited=$(env -u LD_LIBRARY_PATH "$prefix/bin/pelorin-read" -j 1 "$sample" 2>&1)
grep -q "no plates" <<<"$edited" || fail "the edited $conf was not read: $edited"
echo "ok: the local configuration, edited, is what the engine reads"
rm "$conf"
expect_plate "the shipped configuration without the local one" \
  "$(env -u LD_LIBRARY_PATH "$prefix/bin/pelorin-read" -j 1 "$sample")"
pc_flags=$(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --cflags --libs pelorin | sed "s/ *$//")
[ "$pc_flags" = "-I$prefix/include -L$prefix/lib -lpelorin-openalpr -ljpeg -ldl" ] ||
  fail "pkg-config pelorin in the prefix: $pc_flags"
echo "ok: pkg-config pelorin: $pc_flags"

echo "-- Debian packages (build in $deb_build)"
cmake -S "$root_dir" -B "$deb_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALPR_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" >/dev/null
cmake --build "$deb_build" -j "$(nproc)" >/dev/null
rm -rf "$deb_build/packages"
(cd "$deb_build" && cpack -G DEB -B "$deb_build/packages" >/dev/null)
rm -rf "$deb_build/packages/_CPack_Packages"
debs=("$deb_build"/packages/*.deb)
for deb in "${debs[@]}"; do
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
done
deb_of() { ls "$deb_build"/packages/"$1"_*.deb; }
depends() { dpkg-deb -f "$(deb_of "$1")" Depends; }
depends libopenalpr0 | grep -q libopencv || fail "engine package lacks computed dependencies"
depends libopenalpr0 | grep -q pelorin-data || fail "engine package does not depend on its data"
for package in pelorin-tools pelorin-window pelorin-service pelorin-server pelorin-dev python3-pelorin; do
  depends $package | grep -q libopenalpr0 || fail "$package does not depend on the engine"
done
depends pelorin-service | grep -q libhiredis || fail "service package lacks computed dependencies"
dpkg-deb -f "$(deb_of pelorin-service)" Recommends | grep -q redis-server || fail "service does not recommend redis-server"
# A server that wants pelorin-read gets no desktop toolkit with it.
! depends pelorin-tools | grep -qi qt || fail "pelorin-tools depends on Qt: $(depends pelorin-tools)"
[ "$(dpkg-deb -f "$(deb_of pelorin-data)" Architecture)" = all ] || fail "pelorin-data is not Architecture: all"

echo "-- lintian"
# Exit status 1 on any error or warning that is not overridden; an override
# that no longer matches is reported too, so that none goes stale.
lintian_out=$(lintian --fail-on error,warning --tag-display-limit 0 -I "${debs[@]}" 2>&1) ||
  { echo "$lintian_out"; fail "lintian"; }
if grep -E "^[EWI]: .*(unused-override|mismatched-override|malformed-override)" <<<"$lintian_out"; then fail "stale lintian overrides"; fi
echo "ok: lintian, $(grep -c "^I:" <<<"$lintian_out" || true) informational tags, no error or warning"

unpacked=$work/root
for deb in "${debs[@]}"; do dpkg -x "$deb" "$unpacked"; done
usr=$unpacked/usr
libdir=$(cd "$usr/lib" && dirname "$(ls */libopenalpr.so)")
[ "$libdir" = "$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ] || fail "the engine is in usr/lib/$libdir"

echo "-- pelorin-read from the unpacked packages"
# The loader is told where the unpacked engine is; installed packages need
# no such hint. The engine finds etc/pelorin and usr/share/pelorin of the
# root from its own place, as it finds /etc/pelorin once installed.
export LD_LIBRARY_PATH=$usr/lib/$libdir
expect_plate "pelorin-read" "$("$usr/bin/pelorin-read" -j 1 "$sample")"
"$usr/bin/pelorin-read" --version | grep -qx "pelorin-read (Pelorin) [0-9.]*" || fail "pelorin-read --version"

echo "-- the examples against the unpacked packages"
cmake -S "$root_dir/examples" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$usr" >/dev/null
cmake --build "$work/consumer" >/dev/null
expect_plate "find_package example (C++ binding)" "$("$work/consumer/read_plate" "$sample")"
expect_plate "find_package example (C interface)" "$("$work/consumer/read_plate_c" "$sample")"
export PKG_CONFIG_PATH=$usr/lib/$libdir/pkgconfig
pc=(pkg-config --define-variable=prefix="$usr")
[ "$("${pc[@]}" --cflags pelorin | sed "s/ *$//")" = "-I$usr/include" ] || fail "pkg-config --cflags pelorin: $("${pc[@]}" --cflags pelorin)"
# shellcheck disable=SC2046
c++ -std=c++20 -o "$work/read_plate_pc" "$root_dir/examples/read_plate.cc" $("${pc[@]}" --cflags --libs pelorin)
expect_plate "pkg-config example (C++ binding)" "$("$work/read_plate_pc" "$sample")"
# shellcheck disable=SC2046
cc -Werror -o "$work/read_plate_c_pc" "$root_dir/examples/read_plate.c" $("${pc[@]}" --cflags --libs pelorin)
expect_plate "pkg-config example (C interface, no warning)" "$("$work/read_plate_c_pc" "$sample")"
unset LD_LIBRARY_PATH PKG_CONFIG_PATH

echo "-- the Python package from the unpacked packages"
# It finds the engine beside it in the same root, with no hint to the loader.
expect_plate "python3 -c 'import pelorin' in a folder holding only image.jpg" \
  "$(cd "$work/only-image" && env -u PELORIN_ENGINE_LIBRARY PYTHONPATH="$usr/lib/python3/dist-packages" \
    /usr/bin/python3 -c "import pelorin; print(pelorin.Engine('us').read('image.jpg').plates[0].text)")"

echo "-- install, use and purge the packages"
names=()
for deb in "${debs[@]}"; do names+=("$(dpkg-deb -f "$deb" Package)"); done
# The combined package of earlier versions counts as well.
installed=$(dpkg-query -W -f '${Package} ${db:Status-Status}\n' "${names[@]}" pelorin 2>/dev/null |
  awk '$2 != "not-installed"' || true)
if [ "${PELORIN_INSTALL_TEST:-1}" = 0 ] || [ "$(id -u)" -ne 0 ] || [ -n "$installed" ]; then
  echo "skipped: needs root, PELORIN_INSTALL_TEST not 0, and none of the packages installed already"
  echo "packaging checks passed"
  exit 0
fi
purge() { DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${names[@]}" >/dev/null 2>&1 || true; }
trap 'purge; rm -rf "$work"' EXIT
apt_out=$(DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" 2>&1) ||
  { echo "$apt_out"; fail "apt-get install"; }
files=$(dpkg -L "${names[@]}" | sort -u)
for page in pelorin-read pelorin-run pelorin-worker pelorin-submit pelorin-server Pelorin; do
  man -w "$page" >/dev/null || fail "no manual page $page"
done
for program in pelorin-read pelorin-worker pelorin-submit pelorin-server Pelorin; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not in /usr/bin"
  "$program" --version | grep -qx "$program (Pelorin) [0-9.]*" || fail "$program --version"
done
if command -v run >/dev/null; then fail "run is in PATH: $(command -v run)"; fi
/usr/libexec/pelorin/run --version | grep -qx "run (Pelorin) [0-9.]*" || fail "/usr/libexec/pelorin/run --version"
for unit in /lib/systemd/system/pelorin-worker.service /lib/systemd/system/pelorin-server.service; do
  [ -f "$unit" ] || fail "no $unit"
  systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
done
getent passwd pelorin >/dev/null || fail "no pelorin system user"
conffiles=$(dpkg-query -W -f '${Conffiles}\n' "${names[@]}" | awk 'NF {print $1}' | sort | xargs)
[ "$conffiles" = "/etc/pelorin/openalpr.conf /etc/pelorin/server.conf /etc/pelorin/worker.conf" ] ||
  fail "conffiles: $conffiles"
expect_plate "installed pelorin-read" "$(cd "$work" && env -u LD_LIBRARY_PATH pelorin-read -j 1 "$sample")"
echo "plate_min_confidence = 100" >>/etc/pelorin/openalpr.conf
edited=$(cd "$work" && pelorin-read -j 1 "$sample" 2>&1)
grep -q "no plates" <<<"$edited" || fail "/etc/pelorin/openalpr.conf is not what the installed engine reads: $edited"
sed -i '$d' /etc/pelorin/openalpr.conf
expect_plate "installed run in a folder holding only image.jpg" \
  "$(cd "$work/only-image" && /usr/libexec/pelorin/run </dev/null)"
expect_plate "installed python3-pelorin" \
  "$(cd "$work/only-image" && env -u PELORIN_ENGINE_LIBRARY /usr/bin/python3 -c \
    "import pelorin; print(pelorin.Engine('us').read('image.jpg').plates[0].text)")"
purge
left=$(while read -r path; do [ -e "$path" ] && [ ! -d "$path" ] && echo "$path"; done <<<"$files" || true)
[ -z "$left" ] || fail "left after purge: $left"
[ ! -e /etc/pelorin ] || fail "/etc/pelorin is left after purge"
[ ! -e /usr/share/pelorin ] || fail "/usr/share/pelorin is left after purge"
echo "ok: installed, used and purged; the pelorin system user stays, as Debian leaves system users"
echo "packaging checks passed"
