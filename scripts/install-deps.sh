#!/bin/sh
# Installs, from Debian's packages, whatever the build, the tests and the demos
# need and this machine lacks, the tests' PostgreSQL server among them.
# `install-deps.sh demo` installs only what the command-line updater and the
# simulator need, `install-deps.sh gui` that and
# the window's toolkit. `install-deps.sh fuzz` adds clang and its
# libFuzzer for `make fuzz`; `install-deps.sh bench` what bench/run.sh needs;
# `install-deps.sh windows` the mingw-w64 cross compiler (posix threads),
# Wine, zip and unzip for `make windows`; `install-deps.sh package` what
# `make package` and `make package-test` need: the build without the tests,
# dpkg-dev (dpkg-shlibdeps, dpkg-buildflags), lintian and the tools they call.
set -eu
PACKAGES="cmake ninja-build g++ make pkg-config ccache libgtest-dev libgmock-dev
qt6-base-dev libgl-dev srecord binutils xvfb xauth man-db groff-base
nlohmann-json3-dev libtomlplusplus-dev nettle-dev clang-format openbox xdotool wmctrl x11-utils libxcb1-dev imagemagick
libsqlite3-dev libpq-dev sqlite3 postgresql"
# Built by every kind of build: the command-line updater and the simulator.
DEMO_PACKAGES="cmake ninja-build g++ make pkg-config ccache nlohmann-json3-dev libtomlplusplus-dev nettle-dev srecord
libsqlite3-dev libpq-dev"
[ "${1:-}" = demo ] && PACKAGES="$DEMO_PACKAGES"
[ "${1:-}" = gui ] && PACKAGES="$DEMO_PACKAGES qt6-base-dev libgl-dev libxcb1-dev"
[ "${1:-}" = fuzz ] && PACKAGES="$PACKAGES clang libclang-rt-dev"
[ "${1:-}" = bench ] && PACKAGES="$PACKAGES strace time python3"
[ "${1:-}" = windows ] && PACKAGES="$PACKAGES g++-mingw-w64-x86-64-posix wine wine64 zip unzip bsdextrautils"
[ "${1:-}" = package ] && PACKAGES="$DEMO_PACKAGES qt6-base-dev libgl-dev libxcb1-dev dpkg-dev lintian fakeroot file
desktop-file-utils man-db groff-base bsdextrautils"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
