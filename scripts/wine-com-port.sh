#!/bin/sh
# Points a Wine COM port at a Unix device (a pseudo-terminal of the device
# simulator, say), creating the Wine prefix first when it does not exist.
#
#   scripts/wine-com-port.sh PREFIX N DEVICE
#   . scripts/wine-com-port.sh; wine_com_port PREFIX N DEVICE
#
# e.g. scripts/wine-com-port.sh /tmp/vardex-wine 1 /dev/pts/3, then
#   WINEPREFIX=/tmp/vardex-wine wine vardex-cli.exe --port COM1 ...
#
# A new prefix takes 11 to 15 s (2 cores) and needs no display. Wine's mount
# manager rewrites dosdevices/comN each time a wineserver starts, from
# HKLM\Software\Wine\Ports and then from the serial devices it finds
# (/dev/ttyS0 becomes COM1 on most machines), so a bare link does not last.
# The registry therefore names a link of ours, PREFIX/comN.device, and only
# that link follows DEVICE. The first call for a port writes the registry and
# waits for the prefix's wineserver to end (about 3 s once idle); later calls
# only move the link and also hold for a wineserver already running.

wine_com_port() {
    if [ $# -ne 3 ]; then
        echo "usage: wine_com_port PREFIX N DEVICE" >&2
        return 2
    fi
    (
        set -e
        case $1 in
        /*) WINEPREFIX=$1 ;;
        *) WINEPREFIX=$(pwd)/$1 ;;
        esac
        WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
        unset DISPLAY WAYLAND_DISPLAY
        link=$WINEPREFIX/com$2.device
        [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
        ln -sfn "$3" "$link"
        if ! grep -qsF "\"COM$2\"=\"$link\"" "$WINEPREFIX/system.reg"; then
            wine reg add 'HKLM\Software\Wine\Ports' /v "COM$2" /t REG_SZ /d "$link" /f >/dev/null 2>&1
            wineserver -w
        fi
        ln -sfn "$link" "$WINEPREFIX/dosdevices/com$2"
    )
}

case ${0##*/} in
wine-com-port.sh) wine_com_port "$@" ;;
esac
