#!/usr/bin/env bash
# Kernel tracing for a user who is not root: a member of the tracing group
# captures the kernel with the demo host and with the monitor; a user
# outside the group does not. Run as root (it makes the users and grants
# the group for the test's length, in tracefs, and restores both after).
# Exit 77 (skipped) where that cannot be done here.
#   tests/kernel/tracing_as_member.sh <build bin folder> <source root>
set -euo pipefail
bin=$1
source=$2
skip() { echo "SKIPPED: $*"; exit 77; }

[ "$(id -u)" -eq 0 ] || skip "needs root to make the test users and grant the group"
tracefs=/sys/kernel/tracing
[ "$(stat -f -c %T $tracefs 2>/dev/null)" = tracefs ] || skip "no tracefs at $tracefs"
for tool in useradd groupadd unshare su; do
  command -v $tool >/dev/null || skip "no $tool"
done

suffix=$$
group=ksvtr$suffix
member=ksvtm$suffix
outsider=ksvto$suffix
work=$(mktemp -d /tmp/kestov-tracing-member.XXXXXX)
root_mode=$(stat -c '%a %g' $tracefs)
instances_mode=$(stat -c '%a %g' $tracefs/instances)
cleanup() {
  chgrp "${root_mode#* }" $tracefs; chmod "${root_mode% *}" $tracefs
  chgrp "${instances_mode#* }" $tracefs/instances; chmod "${instances_mode% *}" $tracefs/instances
  userdel "$member" 2>/dev/null || true
  userdel "$outsider" 2>/dev/null || true
  groupdel "$group" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
groupadd "$group"
useradd -M -N -g "$group" -d "$work" "$member"
useradd -M -N -d "$work" "$outsider"

# A tree of each user's own, as an installed one would be: the programs and
# libraries, with the helper root's, set-user-id, run by the group only.
stage() {
  local user=$1 tree=$work/$1
  mkdir -p "$tree/kestov"
  cp -a "$bin"/demo_host "$bin"/libkestov.so* "$bin"/libkestov_platform.so* "$tree/"
  [ -x "$bin/kestov-monitor" ] && cp -a "$bin/kestov-monitor" "$tree/"
  cp "$bin/kestov/kestov-tracing-helper" "$tree/kestov/"
  chown -R "$user" "$tree"
  chown root:"$group" "$tree/kestov" "$tree/kestov/kestov-tracing-helper"
  chmod 0755 "$tree/kestov"
  chmod 4750 "$tree/kestov/kestov-tracing-helper"
}
chmod 0755 "$work"
stage "$member"
stage "$outsider"
KESTOV_TRACING_GROUP=$group bash "$source/tools/setup_tracing/kestov-tracing-grant"

# The kernel logger is the machine's, one per network namespace: each run
# gets a namespace of its own, so that another capture does not take it.
as() {
  local user=$1
  shift
  unshare -n su "$user" -s /bin/bash -c "cd '$work/$user' && TMP='$work/$user' HOME='$work/$user' $*"
}
thread_events() { sed -nE 's/.*There were ([0-9]+) thread events.*/\1/p' <<<"$1" | head -1; }

failed=0
output=$(as "$member" ./demo_host --seconds 1.5 --no-realtime 2>&1) || true
events=$(thread_events "$output")
if [ "${events:-0}" -gt 0 ]; then
  echo "member: the demo host recorded $events context switches"
else
  echo "FAILED: the member's demo host recorded no kernel events:"; echo "$output"; failed=1
fi
output=$(as "$outsider" ./demo_host --seconds 1 --no-realtime 2>&1) || true
events=$(thread_events "$output")
if [ "${events:-0}" -eq 0 ]; then
  echo "outsider: no kernel events, as it should be"
else
  echo "FAILED: a user outside the group recorded $events context switches"; failed=1
fi
[ -z "$(ls $tracefs/instances | grep -E "^kestov-.*" | xargs -r -I{} stat -c '%U' $tracefs/instances/{} | grep -x "$member")" ] \
  || { echo "FAILED: the member's instance was left behind"; failed=1; }

# The monitor on a jackd of the member's own, in the same namespace.
if [ -x "$work/$member/kestov-monitor" ] && command -v jackd >/dev/null; then
  server=ksv-member-$suffix
  output=$(unshare -n su "$member" -s /bin/bash -c "cd '$work/$member' && export HOME='$work/$member' TMP='$work/$member' \
      JACK_NO_AUDIO_RESERVATION=1; jackd -n $server -d dummy -r 48000 -p 256 >jackd.log 2>&1 & j=\$!; \
      sleep 1.5; ./kestov-monitor -s $server --seconds 3; status=\$?; kill \$j; wait \$j; exit \$status" 2>&1) || true
  report=$(ls -t "$work/$member"/MarlowenKestov/Kestov_*.txt 2>/dev/null | head -1 || true)
  if [ -n "$report" ] && grep -q "CSWITCH:" "$report"; then
    echo "member: the monitor's report holds context switches"
  elif grep -q "cannot connect\|no JACK server" <<<"$output"; then
    echo "monitor: jackd did not start here, not tried: $output" | head -3
  else
    echo "FAILED: the member's monitor recorded no kernel events:"; echo "$output" | tail -15; failed=1
  fi
fi
exit $failed
