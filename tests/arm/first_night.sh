#!/usr/bin/env bash
# Runs inside a throwaway root (scripts/throwaway-root), as root: installs the
# package of ARCH (arm64 or armhf) that scripts/package built, with apt, and takes a
# demo board through a first night with its programs under qemu-user: the
# look, the gate, the night through the nightly job, its take-back, a run of
# tolvane by hand and a user kept. The same board goes through the same
# commands with this machine's own build (build/dev); both transcripts (what
# each command printed, its status, user.bbs and the log after it) must be
# the same bytes. The clock is fixed for both by the tests' time() library.
set -uo pipefail
project=$1 arch=$2
case $arch in
  arm64) qemu=qemu-aarch64-static ;;
  armhf) qemu=qemu-arm-static ;;
esac
version=$(sed -n 's/^project(tolvane VERSION \([0-9.]*\).*/\1/p' "$project/CMakeLists.txt")
deb=$project/build/package-$arch/tolvane_${version}_$arch.deb
out=$(mktemp -d)
# As on the board's machine: the package with apt, which brings its
# dependencies (the target's C and C++ runtime, multiarch here).
dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"; } \
  >"$out/apt" 2>&1; then
  cat "$out/apt"
  echo "FAIL: $deb does not install"
  exit 1
fi
echo "installed $(dpkg-query -W -f='${Package} ${Version} ${Architecture}' tolvane)"
now="2026-12-16 04:15:00"
board=/srv/bbs

# transcript NAME CLOCK PROGRAM-PREFIX...: the first night of a new demo
# board, each program run as PROGRAM-PREFIX/tolvane... under the clock
# library CLOCK (none: the prefix loads its own), into $out/NAME.
transcript() {
  local name=$1 clock=$2
  shift 2
  rm -rf "$board"
  LD_PRELOAD=$project/build/dev/tests/libfixed_time.so FAKETIME=$now \
    "$project/build/dev/tolvane-gen" demo "$board" >/dev/null
  mkdir "$board/log"
  cp "$board/user.bbs" "$out/before.bbs"
  {
    run() {
      echo "\$ $*"
      (cd "$board" && env LD_PRELOAD="$clock" FAKETIME="$now" TZ=UTC0 "$@" 2>&1)
      echo "status $?"
      sha256sum "$board/user.bbs" | cut -c1-64
    }
    run "$@"/tolvane-report --summary
    run "$@"/tolvane-report --check
    run "$@"/tolvane-nightly --log-dir "$board/log" --max-share 100 "$board"
    cat "$board/log/tolvane.log"
    run "$@"/tolvane-unmark -C "$board" --from-log "$board/log/tolvane.log"
    cmp "$board/user.bbs" "$out/before.bbs" && echo "user.bbs as before the night"
    run "$@"/tolvane
    run "$@"/tolvane-unmark --keep "Eva Fuchs"
    cat "$board/log/tolvane.log"
  } >"$out/$name" 2>&1
}

transcript amd64 "$project/build/dev/tests/libfixed_time.so" "$project/build/dev"
# The installed programs through qemu, the clock library loaded into the
# program under qemu alone (qemu's static binary loads no library).
wrap=$(mktemp -d)
for p in tolvane tolvane-report tolvane-nightly tolvane-unmark; do
  printf '#!/bin/sh\nexec env LD_PRELOAD=%s %s /usr/bin/%s "$@"\n' \
    "$project/build/$arch/tests/libfixed_time.so" "$qemu" "$p" >"$wrap/$p"
  chmod +x "$wrap/$p"
done
transcript "$arch" "" "$wrap"
if ! grep -q "user.bbs as before the night" "$out/$arch"; then
  echo "FAIL: the night taken back under $arch left user.bbs otherwise than before it"
  cat "$out/$arch"
  exit 1
fi
# The transcripts name the programs by their paths; the rest is the same.
sed -i "s|$project/build/dev/|PROGRAMS/|g" "$out/amd64"
sed -i "s|$wrap/|PROGRAMS/|g" "$out/$arch"
if ! diff -u "$out/amd64" "$out/$arch"; then
  echo "FAIL: the demo board's first night under $arch differs from amd64's"
  exit 1
fi
echo "the demo board's first night and its take-back under $arch: $(wc -l <"$out/$arch") lines, the same bytes as on amd64"
