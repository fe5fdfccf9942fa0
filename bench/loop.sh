#!/usr/bin/env bash
# How the monitor's loop shares itself out, in a private network namespace: prints one
# table per measure, the monitor beside an older build when one is given.
#
#   bench/loop.sh BUILD [BEFORE]
#     BUILD   a Release tree (its Examples/Lurkit/lurkit and lurkit-feed)
#     BEFORE  another lurkit binary to run beside it on the same loads
#
# Measures:
#   fair     a feed of 65 000-byte frames of stacked 802.1Q tags on group 1 (LOOP_TAG_RATE
#            a second, default 300) beside 1 014-byte frames on group 2 (LOOP_RATE,
#            default 20 000) for LOOP_SECONDS (3): group 2's loss once everything sent is
#            read, and how long a SIGTERM takes then
#   stop     LOOP_TAG_GROUPS groups (64) fed those frames in turn at LOOP_STOP_RATE a second
#            (3 000): how long a SIGTERM takes once the flood has gone on for 2 s
#   backlog  the monitor stopped (SIGSTOP), LOOP_BACKLOG datagrams (1 000) sent, then
#            SIGTERM and SIGCONT: what its counters (-s) say of them
#   groups   LOOP_GROUPS groups (1 024) against two, LOOP_GROUP_RATE 60-byte frames a
#            second (200 000) for LOOP_SECONDS: loss, CPU per datagram, peak resident,
#            time until every group is joined, time a SIGTERM takes; LOOP_SENDERS feed
#            processes (2) share the load, each going round every group
#   LOOP_SKIP  any of: fair stop backlog groups
set -euo pipefail

build=${1:?usage: bench/loop.sh BUILD [BEFORE]}
before=${2:-}
here=$(cd "$(dirname "$0")/.." && pwd)
if ! "$here/tools/netns-run" --check 2>/dev/null; then
  exec "$here/tools/netns-run" "$0" "$@"
fi
lurkit=$(cd "$build" && pwd)/Examples/Lurkit/lurkit
feed=$(cd "$build" && pwd)/Examples/Lurkit/lurkit-feed
tag_rate=${LOOP_TAG_RATE:-300}
rate=${LOOP_RATE:-20000}
seconds=${LOOP_SECONDS:-3}
backlog=${LOOP_BACKLOG:-1000}
ngroups=${LOOP_GROUPS:-1024}
group_rate=${LOOP_GROUP_RATE:-200000}
senders=${LOOP_SENDERS:-2}
tag_groups=${LOOP_TAG_GROUPS:-64}
stop_rate=${LOOP_STOP_RATE:-3000}
skip=" ${LOOP_SKIP:-} "
tmp=$(mktemp -d "${TMPDIR:-/tmp}/lurkit-loop.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
ulimit -n "$(ulimit -Hn)"
sysctl -qw net.ipv4.igmp_max_memberships=4096 2>/dev/null || true

receivers=("now:$lurkit")
[ -n "$before" ] && receivers+=("before:$before")

now_ms() { date +%s%3N; }
# Datagrams this namespace has sent so far, whatever the feeds believe.
udp_out() { awk '$1 == "Udp:" && $5 ~ /^[0-9]+$/ { print $5; exit }' /proc/net/snmp; }

# Waits (at most 60 s) until pid's process has ended.
wait_gone() {
  local n=0
  while kill -0 "$1" 2>/dev/null && [ $n -lt 30000 ]; do sleep 0.002; n=$((n + 1)); done
}

# Waits (at most 20 s) until no UDP socket of the namespace has anything queued.
drained() {
  local n=0
  while awk 'NR > 1 { split($5, q, ":"); if (q[2] != "00000000") busy = 1 } END { exit !busy }' /proc/net/udp \
        && [ $n -lt 2000 ]; do sleep 0.01; n=$((n + 1)); done
}

# The pcap of one frame of stacked tags, size bytes.
tag_capture() {
  perl -e '
    my $size = $ARGV[0];
    my $f = pack("H12H12n", "01005e7bf001", "02000000002a", 0x8100);
    $f .= pack("nn", 7, 0x8100) while length($f) + 4 + 4 <= $size;
    $f .= pack("nn", 7, 0x0800);
    print pack("VvvlVVV", 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1);
    print pack("VVVV", 0, 0, length($f), length($f)), $f;' "$1"
}

# Group counters of a -s report: "GROUP:PORT: N datagrams received, ... D dropped by kernel"
received() { awk -v g="$2:" '$1 == g { print $2 }' "$1" | head -n 1; }
dropped() { awk -v g="$2:" '$1 == g { for (i = 1; i < NF; i++) if ($(i+1) == "dropped") print $i }' "$1" | head -n 1; }

if [[ $skip != *" fair "* ]]; then
  tag_capture 65000 > "$tmp/tags.pcap"
  n=$((rate * seconds))
  echo "# fair: 65 000-byte stacked-tag frames at $tag_rate/s on group 1 beside $n 1 014-byte frames at $rate/s on group 2"
  printf '%-8s %12s %12s %10s %10s %14s\n' receiver g2_received g2_sent g2_dropped g2_loss_% sigterm_ms
  for r in "${receivers[@]}"; do
    name=${r%%:*}; bin=${r#*:}
    dir="$tmp/fair-$name"; mkdir -p "$dir"
    (cd "$dir" && exec "$bin" -s 2> err) & pid=$!
    until grep -q 01F0FBE9 /proc/net/igmp && grep -q 02F0FBE9 /proc/net/igmp; do sleep 0.01; done
    "$feed" -g 1 -r "$tag_rate" -c $((tag_rate * (seconds + 2))) "$tmp/tags.pcap" & hostile=$!
    "$feed" -g 2 -s 1014 -r "$rate" -c "$n"
    kill "$hostile" 2>/dev/null || true; wait "$hostile" 2>/dev/null || true
    drained
    t0=$(now_ms); kill -TERM "$pid"; wait_gone "$pid"; t1=$(now_ms)
    wait "$pid" || true
    got=$(received "$dir/err" 233.251.240.2:22344)
    loss=$(echo "scale=2; 100 * ($n - ${got:-0}) / $n" | bc)
    printf '%-8s %12s %12s %10s %10s %14s\n' "$name" "${got:-?}" "$n" "$(dropped "$dir/err" 233.251.240.2:22344)" \
      "$loss" $((t1 - t0))
    rm -rf "$dir"
  done
  echo
fi

if [[ $skip != *" stop "* ]]; then
  [ -f "$tmp/tags.pcap" ] || tag_capture 65000 > "$tmp/tags.pcap"
  echo "# stop: $tag_groups groups fed 65 000-byte stacked-tag frames in turn at $stop_rate/s; SIGTERM after 2 s of it"
  printf '%-8s %7s %14s %12s\n' receiver groups sigterm_ms recorded_MB
  for r in "${receivers[@]}"; do
    name=${r%%:*}; bin=${r#*:}
    dir="$tmp/stop-$name"; mkdir -p "$dir"
    args=(); fargs=()
    for ((k = 0; k < tag_groups; k++)); do
      a="239.20.0.$k:5000"; args+=("$a"); fargs+=(-g "$a")
    done
    base=$(grep -c '^[[:space:]]*[0-9A-F]\{8\}' /proc/net/igmp)
    (cd "$dir" && exec "$bin" "${args[@]}" 2> err) & pid=$!
    while [ "$(grep -c '^[[:space:]]*[0-9A-F]\{8\}' /proc/net/igmp)" -lt $((base + tag_groups)) ] \
          && kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
    "$feed" "${fargs[@]}" -r "$stop_rate" -c $((stop_rate * 10)) "$tmp/tags.pcap" & hostile=$!
    sleep 2
    t0=$(now_ms); kill -TERM "$pid"; wait_gone "$pid"; t1=$(now_ms)
    wait "$pid" || true
    kill "$hostile" 2>/dev/null || true; wait "$hostile" 2>/dev/null || true
    mb=$(du -sm "$dir" | cut -f1)
    printf '%-8s %7s %14s %12s\n' "$name" "$tag_groups" $((t1 - t0)) "$mb"
    rm -rf "$dir"
  done
  echo
fi

if [[ $skip != *" backlog "* ]]; then
  echo "# backlog: $backlog datagrams sent to group 1 while the monitor is stopped, then SIGTERM + SIGCONT"
  printf '%-8s %10s %s\n' receiver sent "counters (-s)"
  for r in "${receivers[@]}"; do
    name=${r%%:*}; bin=${r#*:}
    dir="$tmp/backlog-$name"; mkdir -p "$dir"
    (cd "$dir" && exec "$bin" -s 2> err) & pid=$!
    until grep -q 01F0FBE9 /proc/net/igmp && grep -q 02F0FBE9 /proc/net/igmp; do sleep 0.01; done
    kill -STOP "$pid"
    "$feed" -g 1 -s 60 -c "$backlog"
    kill -TERM "$pid"; kill -CONT "$pid"
    wait "$pid" || true
    printf '%-8s %10s %s\n' "$name" "$backlog" "$(grep '^233.251.240.1:' "$dir/err" | head -n 1 | cut -d' ' -f2-)"
    rm -rf "$dir"
  done
  echo
fi

if [[ $skip != *" groups "* ]]; then
  echo "# groups: 60-byte frames at $group_rate/s for ${seconds} s, round robin over the groups"
  printf '%-8s %7s %10s %10s %8s %12s %10s %9s %12s\n' receiver groups sent received loss_% ns_per_dgram peak_MB join_ms sigterm_ms
  for r in "${receivers[@]}"; do
    name=${r%%:*}; bin=${r#*:}
    for g in 2 "$ngroups"; do
      dir="$tmp/groups-$name-$g"; mkdir -p "$dir"
      args=(); fargs=()
      for ((k = 0; k < g; k++)); do
        a="239.$((10 + k / 65536)).$((k / 256 % 256)).$((k % 256)):5000"
        args+=("$a"); fargs+=(-g "$a")
      done
      # Joined: every group in the namespace's membership list, one line each, beside
      # the lines there before (224.0.0.1 on every interface).
      memberships() { grep -c '^[[:space:]]*[0-9A-F]\{8\}' /proc/net/igmp 2>/dev/null; }
      before_joins=$(memberships)
      t0=$(now_ms)
      (cd "$dir" && exec "$bin" -s "${args[@]}" 2> err) & pid=$!
      while [ "$(memberships)" -lt $((before_joins + g)) ] && kill -0 "$pid" 2>/dev/null; do
        sleep 0.001
      done
      t1=$(now_ms)
      if ! kill -0 "$pid" 2>/dev/null; then
        printf '%-8s %7s refused: %s\n' "$name" "$g" "$(head -n 1 "$dir/err")"
        continue
      fi
      n=$((group_rate * seconds))
      out0=$(udp_out)
      cpu0=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
      feeds=()
      for ((f = 0; f < senders; f++)); do
        "$feed" "${fargs[@]}" -s 60 -r $((group_rate / senders)) -c $((n / senders)) & feeds+=($!)
      done
      for f in "${feeds[@]}"; do wait "$f"; done
      sleep 0.5
      n=$(( $(udp_out) - out0 ))
      cpu1=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
      peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
      t2=$(now_ms); kill -TERM "$pid"; wait_gone "$pid"; t3=$(now_ms)
      wait "$pid" || true
      got=$(awk '/datagrams received/ { s += $2 } END { print s + 0 }' "$dir/err")
      loss=$(echo "scale=3; 100 * ($n - $got) / $n" | bc)
      tick_ns=$((1000000000 / $(getconf CLK_TCK)))
      per=$(( (cpu1 - cpu0) * tick_ns / (got > 0 ? got : 1) ))
      printf '%-8s %7s %10s %10s %8s %12s %10s %9s %12s\n' "$name" "$g" "$n" "$got" "$loss" "$per" \
        "$(echo "scale=1; $peak / 1024" | bc)" $((t1 - t0)) $((t3 - t2))
      rm -rf "$dir"
    done
  done
fi
