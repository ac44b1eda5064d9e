#!/bin/sh
# Builds the Debian packages (make package), lints them, installs them with
# apt, runs the installed programs from a folder outside the checkout, purges
# them and checks that the file system is as it was before.
#   scripts/package-tests.sh [PKG_BUILD]
set -eu
cd "$(dirname "$0")/.."
ROOT=$PWD
build=${1:-build-pkg}
START=$(date +%s)
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
# Other apt runs on the machine hold the lock for a while: wait for them.
apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }
fail() { echo "package-tests: $*" >&2; exit 1; }

for p in vardex-cli vardex-updater; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        fail "$p is installed already; purge it first (apt-get purge $p)"
    fi
done

echo "=== Build the packages"
make package PKG_BUILD="$build"
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cached CMAKE_PROJECT_VERSION)
deb_version=$version-$(cached VARDEX_DEB_RELEASE)
cli_deb=$ROOT/$build/vardex-cli_${deb_version}_$(dpkg --print-architecture).deb
gui_deb=$ROOT/$build/vardex-updater_${deb_version}_$(dpkg --print-architecture).deb
[ -f "$cli_deb" ] && [ -f "$gui_deb" ] || fail "no packages $cli_deb and $gui_deb"

echo "=== lintian"
lintian --fail-on error "$cli_deb" "$gui_deb"
desktop-file-validate contrib/vardex-updater.desktop

BIN=/usr/bin
. "$ROOT/scripts/simulators.sh"
installed=no
cleanup() {
    status=$?
    cd "$ROOT"
    if [ "$installed" = yes ]; then
        echo "package-tests: failed with the packages installed; purging them" >&2
        apt_get purge $new_packages >/dev/null || true
    fi
    stop_started
    exit $status
}
trap cleanup EXIT INT TERM

# Every path of the system's own trees, less what changes by itself: caches
# that dpkg triggers rebuild (desktop and icon databases, the linker's cache)
# and Python's byte code.
listing() {
    find /usr /etc /opt /var/lib/dpkg/info -xdev 2>/dev/null |
        grep -v -e '/__pycache__' -e '^/usr/share/applications/mimeinfo\.cache$' \
            -e '^/usr/share/icons/[^/]*/icon-theme\.cache$' -e '^/etc/ld\.so\.cache$' | sort
}
packages() { dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | sed -n 's/^ii  *//p' | sort; }

echo "=== Install"
listing >"$WORK/files.before"
packages >"$WORK/packages.before"
mkdir "$WORK/debs"
# apt's own user must be able to read them.
cp "$cli_deb" "$gui_deb" "$WORK/debs/"
chmod 755 "$WORK" "$WORK/debs"
chmod 644 "$WORK"/debs/*.deb
installed=yes
new_packages="vardex-cli vardex-updater"
apt_get install "$WORK/debs/$(basename "$cli_deb")" "$WORK/debs/$(basename "$gui_deb")"
# What apt brought in for them goes too when they are purged.
new_packages=$(packages | comm -13 "$WORK/packages.before" - | tr '\n' ' ')
echo "Installed: $new_packages"

echo "=== Exercise the installed programs"
examples=/usr/share/doc/vardex-cli/examples
mkdir "$WORK/run"
cd "$WORK/run"
for program in vardex-cli vardex-devsim vardex-updater; do
    [ "$(command -v $program)" = /usr/bin/$program ] || fail "$program is not /usr/bin/$program"
done
[ "$(vardex-cli --version)" = "vardex-cli $version" ] || fail "vardex-cli --version: $(vardex-cli --version)"
echo "vardex-cli --version: $version"

[ "$(man -w vardex-cli)" = /usr/share/man/man1/vardex-cli.1.gz ] || fail "man -w vardex-cli: $(man -w vardex-cli)"
LC_ALL=C MANWIDTH=80 man vardex-cli 2>"$WORK/man.err" | col -b >"$WORK/man.txt"
[ ! -s "$WORK/man.err" ] || fail "man vardex-cli: $(cat "$WORK/man.err")"
grep -Eq "vardex-cli +- +update the firmware" "$WORK/man.txt" || fail "man vardex-cli did not render its NAME"
echo "man vardex-cli: $(wc -l <"$WORK/man.txt") lines"

vardex-cli --check --base-dir $examples $examples/script.ini >"$WORK/check.out"
for image in boot bank0 bank3; do
    grep -q "^P[B0-7] $image.hex: [0-9]* bytes in [0-9]* records, checksum [0-9A-F]*$" "$WORK/check.out" ||
        fail "--check does not plan $image.hex: $(cat "$WORK/check.out")"
done
# Without --base-dir the HEX files are looked for beside the program, and the
# check says so.
if vardex-cli --check $examples/script.ini >/dev/null 2>"$WORK/check.err"; then
    fail "--check without --base-dir found the HEX files in /usr/bin"
fi
grep -q "/usr/bin/boot.hex" "$WORK/check.err" || fail "--check without --base-dir: $(cat "$WORK/check.err")"
echo "vardex-cli --check: the examples plan as they should"

start_simulator device --quiet --runs 1 --dump "$WORK"
vardex-cli --port "$SIM_PORT" --base-dir $examples --timeout 10 --wait-device 10 $examples/script.ini \
    >"$WORK/run.out" || fail "the update failed: $(cat "$WORK/run.out")"
wait "$SIM_PID" 2>/dev/null || true
STARTED_PIDS=""
[ "$(tail -n 1 "$WORK/run.out")" = "Program operation completed" ] || fail "the update: $(cat "$WORK/run.out")"
for image in boot bank0 bank3; do
    srec_cat "$examples/$image.hex" -intel -fill 0xFF 0x0000 0x10000 -o "$WORK/$image.expected" -binary
    cmp -s "$WORK/$image.expected" "$WORK/$image.bin" || fail "device memory '$image' differs from $image.hex"
done
echo "Update of the installed vardex-devsim: completed, its memory holds the examples"

bash -c 'source /usr/share/bash-completion/completions/vardex-cli; complete -p vardex-cli' >"$WORK/complete"
grep -q "_vardex_cli vardex-cli$" "$WORK/complete" || fail "completion: $(cat "$WORK/complete")"
touch script.ini
completions=$(bash -c 'source /usr/share/bash-completion/completions/vardex-cli
    COMP_WORDS=(vardex-cli --che); COMP_CWORD=1; _vardex_cli; echo "${COMPREPLY[*]}"
    COMP_WORDS=(vardex-cli scr); _vardex_cli; echo "${COMPREPLY[*]}"')
[ "$completions" = "$(printf '%s\n%s' --check script.ini)" ] || fail "completion gave: $completions"
echo "bash completion: options and file names"

desktop-file-validate /usr/share/applications/vardex-updater.desktop
[ -f /usr/share/icons/hicolor/scalable/apps/vardex-updater.svg ] || fail "no icon"
[ -f /usr/lib/udev/rules.d/99-vardex-low-latency.rules ] || fail "no udev rule"
if ldd /usr/bin/vardex-updater | grep "not found"; then fail "vardex-updater lacks libraries"; fi
# Still running after 3 s on Qt's offscreen platform: it started.
rc=0
QT_QPA_PLATFORM=offscreen timeout -k 2 3 vardex-updater >/dev/null 2>&1 </dev/null || rc=$?
[ $rc -eq 124 ] || fail "vardex-updater ended with status $rc within 3 s"
echo "vardex-updater: starts on the offscreen platform"
cd "$ROOT"

echo "=== Purge"
apt_get purge $new_packages
installed=no
listing >"$WORK/files.after"
if ! cmp -s "$WORK/files.before" "$WORK/files.after"; then
    diff "$WORK/files.before" "$WORK/files.after" >&2 || true
    fail "the file system differs after the purge (< gone, > left behind)"
fi
echo "=== Packages: lintian clean of errors, installed, exercised and purged without a trace in $(($(date +%s) - START)) s"
