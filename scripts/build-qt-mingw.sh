#!/bin/sh
# Builds a static Qt 6 (Core, Gui, Widgets, Test and the Windows and offscreen
# platform plugins) for mingw-w64 from Debian's own qt6-base sources, the
# version of the host tools (moc, uic, rcc) that Debian's qt6-base-dev
# installed, and installs it in PREFIX. The window's Windows build needs it:
#   scripts/build-qt-mingw.sh /opt/qt6-mingw
#   make windows WIN_QT=/opt/qt6-mingw
# Takes most of an hour on 2 cores; WORK (default /tmp/vardex-qt6-mingw)
# holds the sources and the build.
set -eu
cd "$(dirname "$0")/.."
prefix=${1:?usage: scripts/build-qt-mingw.sh PREFIX}
work=${WORK:-/tmp/vardex-qt6-mingw}
scripts/install-deps.sh windows
mkdir -p "$work/apt/lists/partial" "$work/src"

# The sources through apt, from a source list of our own: the system's
# lists and sources stay as they are.
cat >"$work/apt/sources.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt_own="-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=$work/apt -o Dir::State::Lists=$work/apt/lists"
# shellcheck disable=SC2086
apt-get $apt_own update
version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
# shellcheck disable=SC2086
(cd "$work/src" && apt-get $apt_own source --download-only "qt6-base=$version")
tar -C "$work/src" -xf "$work"/src/qt6-base_*.orig.tar.xz
source_dir=$(find "$work/src" -maxdepth 1 -type d -name 'qtbase-everywhere-src-*' | head -n 1)

cmake -S "$source_dir" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_system_zlib=OFF
cmake --build "$work/build" -j "${JOBS:-2}"
cmake --install "$work/build"
