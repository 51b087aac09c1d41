#!/usr/bin/env bash
# Runs inside the throwaway root of scripts/check-sysop-path, as root: the
# README's quick start, block by block as the sysop types it, each followed by
# what the sysop must find then. PROJECT is the source tree, with the dev build.
set -uo pipefail
project=$1
readme=$project/README.md
out=$(mktemp -d)
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The Nth sh block of the quick start, its indent taken off.
block() {
  awk -v n="$1" '
    /^## Quick start for sysops/ { inside = 1; next }
    inside && /^## / { exit }
    inside && /^ *```sh/ { k++; if (k == n) on = 1; next }
    on && /^ *```/ { exit }
    on { sub(/^   /, ""); print }' "$readme"
}

# Runs block N in DIR as a sysop's shell would, printing the commands and what
# they print; its output is kept in $out/N, its status returned.
step() {
  local n=$1 dir=$2 status began=$SECONDS
  echo "-- block $n, in $dir:"
  block "$n" | sed 's/^/   $ /'
  [ -n "$(block "$n")" ] || fail "the quick start has no block $n"
  (cd "$dir" && bash -o pipefail <(block "$n")) >"$out/$n" 2>&1
  status=$?
  echo "   (status $status, $((SECONDS - began)) s)"
  sed 's/^/     /' "$out/$n" | head -n 12
  [ "$(wc -l <"$out/$n")" -le 12 ] || echo "     ..."
  return "$status"
}

last_line() { tail -n 1 "$out/$1"; }

# The board: 4,000 users of the user bbs, a third of those with a limit away
# too long, as on a board that tolvane never kept.
useradd --system --user-group --home-dir /srv/bbs --no-create-home --shell /bin/sh bbs
mkdir -p /srv/bbs
"$project/build/dev/tolvane-gen" bulk /srv/bbs 4000 >/dev/null
chown -R bbs:bbs /srv/bbs
cp -p /srv/bbs/user.bbs /root/user.bbs.before

SECONDS=0
step 1 "$project" || fail "installing the package ended with $?"
[ "$(dpkg-query -W -f '${Status}' tolvane 2>/dev/null)" = "install ok installed" ] ||
  fail "the package is not installed"

step 2 /
[ "$(last_line 2)" = 3 ] || fail "the gate did not refuse the first night of an old board"
cmp -s /srv/bbs/user.bbs /root/user.bbs.before || fail "looking changed user.bbs"

step 3 / || fail "making the log directory ended with $?"
[ "$(stat -c %U:%a /var/log/tolvane)" = "bbs:750" ] || fail "the log directory is not bbs's, 750"
logrotate --debug --state /tmp/logrotate.state /etc/logrotate.conf >"$out/rotate" 2>&1 ||
  fail "logrotate does not take its configuration: $(tail -n 3 "$out/rotate")"
grep -q "/var/log/tolvane/tolvane.log" "$out/rotate" || fail "logrotate does not know the log"

step 4 /
grep -qx 0 "$out/4" || fail "the first night did not end with 0"
[ "$(last_line 4)" = 0 ] || fail "the gate refuses the nights after the first"
grep -q "^== .* tolvane in /srv/bbs: status 0, newly marked [1-9]" /var/log/tolvane/tolvane.log ||
  fail "the first night is not in the log"
cmp -s /srv/bbs/user.bbs /root/user.bbs.before && fail "the first night marked nobody"
[ "$(stat -c %U /var/log/tolvane/tolvane.log)" = bbs ] || fail "the log is not the board user's"

step 5 / || fail "taking the first night back ended with $?"
cmp /srv/bbs/user.bbs /root/user.bbs.before || fail "the first night taken back is not byte for byte"

echo "-- the first night again: the users are to go"
step 4 / >/dev/null
grep -qx 0 "$out/4" || fail "the first night, again, did not end with 0"
cp -p /srv/bbs/user.bbs /root/user.bbs.first

step 6 / || fail "installing the cron file ended with $?"
line=$(grep -v '^#' /etc/cron.d/tolvane | grep -E '^[0-9*]' | head -n 1)
read -r _ _ _ _ _ user command <<<"$line"
[ "$user" = bbs ] || fail "the cron line runs as $user"
# As cron runs it: the line's user, a bare environment, the user's home.
env -i SHELL=/bin/sh PATH=/usr/bin:/bin MAILTO=root \
  /usr/sbin/runuser -u "$user" -- sh -c "cd /srv/bbs && HOME=/srv/bbs LOGNAME=$user exec sh -c \"\$0\"" \
  "$command" >"$out/cron" 2>&1
status=$?
[ "$status" = 0 ] || fail "the cron line ended with $status"
[ -s "$out/cron" ] && fail "the cron line printed (cron mails it): $(cat "$out/cron")"
[ "$(grep -c '^== .* tolvane in /srv/bbs' /var/log/tolvane/tolvane.log)" -ge 3 ] ||
  fail "the cron night is not in the log"
cmp -s /srv/bbs/user.bbs /root/user.bbs.first || fail "the night after the first marked anew"

echo "-- a month later, logrotate"
logrotate --force --state /tmp/logrotate.state /etc/logrotate.conf >"$out/rotate" 2>&1 ||
  fail "logrotate failed: $(cat "$out/rotate")"
[ -f /var/log/tolvane/tolvane.log.1 ] || fail "logrotate did not rotate the log"
[ "$(stat -c %U /var/log/tolvane/tolvane.log 2>/dev/null)" = bbs ] ||
  fail "the new log is not the board user's"
runuser -u bbs -- tolvane-unmark -C /srv/bbs --dry-run \
  --from-log /var/log/tolvane/tolvane.log >"$out/rotated" 2>&1
status=$?
sed 's/^/     /' "$out/rotated"
[ "$status" = 2 ] || fail "a take-back from the emptied log ended with $status"
grep -q "tolvane.log.1" "$out/rotated" || fail "a take-back from the emptied log does not say where the night is"

echo "-- started as root by mistake"
tolvane-nightly /srv/bbs >"$out/root" 2>&1
status=$?
sed 's/^/     /' "$out/root"
[ "$status" = 11 ] || fail "the night as root ended with $status"
grep -q "bbs" "$out/root" || fail "the advice to root does not name the board's user"
grep -q "chown root" "$out/root" && fail "the advice gives the log to root"

# Without systemd as init (a container, this root) systemctl enables the
# timer but cannot start it, and says so.
if ! step 7 /; then
  grep -q "has not been booted with systemd" "$out/7" ||
    fail "installing the systemd units failed"
  echo "     (no systemd running here: the timer is enabled, not started)"
fi
[ -L /etc/systemd/system/timers.target.wants/tolvane.timer ] || fail "the timer is not enabled"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no /etc/systemd/system/tolvane.service \
    /etc/systemd/system/tolvane.timer >"$out/verify" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$out/verify")"
  grep -q tolvane "$out/verify" && fail "systemd-analyze verify: $(cat "$out/verify")"
else
  echo "no systemd-analyze: the units are not verified"
fi

if [ "$failures" -ne 0 ]; then
  echo "the sysop's path: $failures failures"
  exit 1
fi
echo "the sysop's path: every step as the README says ($SECONDS s)"
