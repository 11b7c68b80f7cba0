#!/usr/bin/env bash
# Builds the Debian package from the repository's files and checks it: the
# build (dpkg-buildpackage -us -uc -b, with its short check of the program),
# lintian, the desktop entry, the AppStream metainfo and the manual page;
# then, as root, installs it, plays the installed program (its version, a
# headless script, the desktop entry's command in a window on a virtual X
# server) and purges it again, checking that nothing of it is left.
# Usage: scripts/package.sh [--no-install]
# The package and the build's log stay in build/package.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
install=1
[ "${1:-}" = "--no-install" ] && install=0
"$top/scripts/setup.sh"

say() { echo "package: $*"; }
fail() { echo "package: $*" >&2; exit 1; }
started=$(date +%s)

# The tree to build: the repository's own files, nothing built beside them.
out="$top/build/package"
rm -rf "$out"
mkdir -p "$out/src"
version=$(sed -n '1s/^zemotra (\([^)]*\)).*/\1/p' "$top/debian/changelog")
tree="$out/src/zemotra-$version"
mkdir -p "$tree"
(cd "$top" && git ls-files -z | tar --null -T - -cf - | tar -x -C "$tree")

say "building zemotra $version"
jobs=$(nproc)
[ "$jobs" -gt 6 ] && jobs=6
if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b) \
    >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log" >&2
  fail "dpkg-buildpackage failed (the whole log: $out/build.log)"
fi
deb=$(ls "$out"/src/zemotra_*.deb)
say "built $(basename "$deb"), depending on: $(dpkg-deb -f "$deb" Depends)"

# Lintian: no error; what it warns of is shown.
lintian --fail-on error --info "$deb" | tee "$out/lintian.txt" || fail "lintian reports errors"

# The files a desktop reads, and the manual page, as shipped.
desktop-file-validate "$top/data/zemotra.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$top/data/org.zemotra.zemotra.metainfo.xml" || fail "the metainfo is not valid"
warnings=$(MANWIDTH=80 man --warnings -l "$top/data/zemotra.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"

if [ "$install" = 0 ] || [ "$(id -u)" -ne 0 ]; then
  [ "$install" = 1 ] && say "not root: the package is not installed and played"
  say "done in $(( $(date +%s) - started )) s"
  exit 0
fi

if dpkg-query -W -f='${Status}' zemotra 2>/dev/null | grep -q "install ok installed"; then
  fail "a zemotra package is installed already; it is left alone"
fi
export DEBIAN_FRONTEND=noninteractive
work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
  # Never leave the package behind on the machine.
  if dpkg-query -W zemotra >/dev/null 2>&1; then
    apt-get purge -y -qq zemotra >/dev/null 2>&1 || dpkg --purge zemotra >/dev/null 2>&1 || true
  fi
}
trap cleanup EXIT
say "installing"
apt-get install -y -qq --no-install-recommends "$deb" >"$out/install.log" 2>&1 || {
  cat "$out/install.log" >&2
  fail "the package does not install"
}
files=$(dpkg -L zemotra)

# The installed program: its version, and a headless run that plays.
/usr/bin/zemotra --version | grep -qx "zemotra $version" || fail "the installed program gives no version $version"
printf 'wait 10\nscreen %s/page.txt\n' "$work" > "$work/play.script"
(cd "$work" && /usr/bin/zemotra --headless --script play.script --trace trace.txt) || fail "the headless run failed"
grep -q ' cmd 60 -> 04' "$work/trace.txt" || fail "the headless run did not play"
grep -q 'ZEMOTRA Compact Disc Player' "$work/page.txt" || fail "the headless run showed no page"
man --warnings zemotra >/dev/null 2>"$work/man.err" && [ ! -s "$work/man.err" ] || fail "man zemotra: $(cat "$work/man.err")"

# The desktop entry's command, as a desktop runs it, in a window under Xvfb.
entry=/usr/share/applications/zemotra.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
read -r -a command <<<"${exec_line//%f/}"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start"
(cd "$work" && DISPLAY=":$(head -1 "$work/display")" exec "${command[@]}" --no-audio --no-mpris --trace window.trace) \
  >"$work/window.out" 2>&1 &
player=$!
shown=""
for _ in $(seq 150); do
  if grep -q ' cmd 60 -> 04' "$work/window.trace" 2>/dev/null &&
     DISPLAY=":$(head -1 "$work/display")" xdotool search --onlyvisible --pid "$player" >/dev/null 2>&1; then
    shown=1
    break
  fi
  sleep 0.1
done
kill -TERM "$player" 2>/dev/null || true
status=0
wait "$player" || status=$?
[ -n "$shown" ] || fail "the desktop entry's command showed no playing window: $(cat "$work/window.out")"
[ "$status" = 0 ] || fail "the window's program ended with status $status: $(cat "$work/window.out")"
say "installed: ${command[*]} played in a window"

# Purged: the package and every file it brought are gone.
apt-get purge -y -qq zemotra >/dev/null 2>&1 || fail "the package does not purge"
if dpkg-query -W zemotra >/dev/null 2>&1 && dpkg-query -W -f='${Status}' zemotra | grep -qv "not-installed"; then
  fail "the package is still known after the purge"
fi
while read -r f; do
  if [ -f "$f" ] || [ -L "$f" ]; then
    fail "$f is left after the purge"
  fi
done <<<"$files"
say "purged cleanly; done in $(( $(date +%s) - started )) s"
