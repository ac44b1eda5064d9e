#!/bin/sh
# Configures a build directory for what is about to be built, and no more:
#   scripts/configure.sh BUILD demo   the command-line updater and the simulator
#   scripts/configure.sh BUILD gui    the same and the window
#   scripts/configure.sh BUILD full   everything, tests included
# Further arguments go to cmake. A directory configured for less is
# configured again for more; one configured for more is left as it is.
set -eu
build=$1
kind=$2
shift 2

cached() { sed -n "s/^$1:BOOL=//p" "$build/CMakeCache.txt" 2>/dev/null; }

case $kind in
demo) want_gui=OFF want_tests=OFF ;;
gui) want_gui=ON want_tests=OFF ;;
full) want_gui=ON want_tests=ON ;;
*) echo "configure.sh: unknown kind $kind" >&2; exit 2 ;;
esac

if [ -f "$build/build.ninja" ]; then
    gui=$(cached VARDEX_GUI)
    tests=$(cached VARDEX_TESTS)
    # Arguments given (CMAKE_ARGS) decide for themselves.
    case " $* " in *VARDEX_GUI=*) want_gui=$gui ;; esac
    more=no
    if [ "$want_gui" = ON ] && [ "$gui" = OFF ]; then more=yes; fi
    if [ "$want_tests" = ON ] && [ "$tests" = OFF ]; then more=yes; fi
    [ "$more" = yes ] || exit 0
    [ "$gui" = ON ] && want_gui=ON
    [ "$tests" = ON ] && want_tests=ON
fi
exec cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVARDEX_GUI=$want_gui -DVARDEX_TESTS=$want_tests "$@"
