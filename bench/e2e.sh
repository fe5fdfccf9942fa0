#!/usr/bin/env bash
# End-to-end throughput of the monitor beside the limit receiver (mcsink: recvmmsg in
# batches, data discarded) and beside tcpdump, on identical sustained traffic from
# lurkit-feed, in a private network namespace. Prints tables, writes CSV files and a plot
# to E2E_OUT.
#
#   bench/e2e.sh BUILD      BUILD: a Release tree configured with -DVORN_BUILD_BENCH=ON
#
# Environment (default):
#   E2E_RATES_60    rates of 60-byte frames, 0 flat out (50000 ... 500000 0)
#   E2E_RATES_1014  rates of 1 014-byte frames (50000 100000 200000 300000 400000 0)
#   E2E_CUT_RATES   rates of the cut-tag flood: 16-byte frames that end inside their VLAN
#                   tag (300000)
#   E2E_SAMPLE_RATE the sample capture, repeated, at this rate (5000; empty: no sample)
#   E2E_SECONDS     a point at a set rate sends for this long (10), or stops earlier at
#   E2E_N60         this many 60-byte datagrams (2000000), or
#   E2E_N1014       this many 1 014-byte ones (800000); flat out sends the count
#   E2E_REPS        runs per point; medians (3)
#   E2E_SENDERS     feed processes sharing a load (4)
#   E2E_BEFORE      another lurkit binary (an older build) to run beside this one, as the
#                   receiver "before", wherever the monitor runs (none)
#   E2E_RECEIVERS   which receivers, of: lurkit before mcsink tcpdump (all that are there)
#   E2E_SEARCH      receivers whose highest lossless rate is searched (lurkit before tcpdump)
#   E2E_SEARCH_SIZES  frame sizes searched, of 60 1014 (60 1014; tcpdump: 60 only)
#   E2E_TWO_CORES   loads NAME:SIZE:RATE run with the monitors pinned to cores 0 and 1 and
#                   the feeds kept off them (60B@200k:60:200000 60B@400k:60:400000
#                   1014B@200k:1014:200000 1014B@300k:1014:300000)
#   E2E_FEATURES    loads on which --seq=14:4:be -S and --format=json are measured against
#                   plain text records (60B@200k:60:200000 1014B@100k:1014:100000)
#   E2E_MEM_GROUPS  groups of the memory run (64), each with 40 datagrams of 65 000 bytes
#                   queued while the monitor is stopped
#   E2E_SKIP        any of: main (the fixed loads) writelimit search twocores features
#                   memory idle rcvbuf plot long sustained longsearch
#   E2E_ONLY        only these of the parts E2E_SKIP names run (all); e.g. the long-run
#                   subset: E2E_ONLY="long sustained longsearch"
#   E2E_LONG_RATES  the long points: 1 014-byte frames at these rates for E2E_LONG_SECONDS
#                   (10), each monitor in each of E2E_LONG_FORMATS (text json), each run
#                   after E2E_IDLE_SECONDS (10) with nothing written (200000 300000)
#   E2E_LONG_LIMIT_RATES  the limit receiver at these rates for as long, its highest
#                   lossless one the receive limit (200000 300000 400000 500000)
#   E2E_SUSTAIN_SECONDS  the sustained write limit writes for this long (20), at most
#                   E2E_SUSTAIN_GB (40) GB, after E2E_IDLE_SECONDS idle, plain and with the
#                   monitor's writeback (E2E_WRITEBACK, 8388608,536870912)
#   E2E_LONG_SEARCH the monitors whose highest lossless 1 014-byte rate over runs of
#                   E2E_LONG_SECONDS is searched, text records (lurkit)
#   E2E_OUT         results directory (bench/results)
#   E2E_TMP         where the receivers write, one run at a time (TMPDIR or /tmp)
#   E2E_QUICK=1     a short run: 2 s a point, one run each; BENCH_QUICK=1 does the same
#                   (`BENCH_QUICK=1 make bench`)
#
# How it measures, and why:
# - Sustained, not bursts: a burst that fits in the receive buffer (8 MiB here) or in
#   tcpdump's 64 MiB ring is taken without loss by a receiver far too slow for the rate.
#   With the defaults a socket's buffer (about 10 000 60-byte or 3 600 1 014-byte
#   datagrams each) holds under 1 % of what a point sends where it fills; tcpdump's ring
#   holds about 175 000 or 29 000, so its loss at the top rates reads up to 9 % low.
# - Receivers take turns on the same loads, interleaved within each repetition so that
#   drift of the machine hits all of them alike. They cannot run side by side: the
#   monitor and mcsink bind the same group addresses without SO_REUSEADDR.
# - Sent is the namespace's Udp OutDatagrams delta, whatever the feed believes. Loopback
#   delivery runs in the sender's context, which caps one feed process near 150 000
#   datagrams/s on this machine: E2E_SENDERS feeds share count and rate, each
#   alternating between both groups. The offered rate plotted is the achieved one.
# - Drained: the receiver's sockets hold nothing, its output stops growing and its CPU
#   time stops moving, for 0.5 s (1.5 s for tcpdump, whose capture ring hands over a
#   partly filled block only after its 1 s timeout). Then its CPU time is read, then it
#   is stopped with SIGTERM (the monitor and tcpdump flush their output on it).
# - CPU: user+sys from /proc/PID/stat (cpu_s, 10 ms ticks) and the scheduler's run time
#   in ns from /proc/PID/task/*/schedstat, both counted from readiness to drain, so
#   start-up is left out. Per-datagram figures use the ns count: the limit spends only
#   a few ticks on a whole run.
# - Lost: lost_kernel is the RcvbufErrors delta for socket receivers and, for tcpdump,
#   which reads a packet socket, half its "dropped by kernel" count (see kernel_drops);
#   lost_count is sent minus counted. Counted: the monitor's "Payload:" and "Truncated
#   packet:" lines (one per record), tcpdump's packet header lines, mcsink's own count.
#   A run loses what either count says, except that tcpdump's halved drop count is only
#   a cross-check: its ring may drop the sent copy of a datagram and keep the received.
#   us_per_dgram is CPU over datagrams sent, us_per_record CPU over datagrams counted.
#   A run's output is deleted as soon as it is counted: a 1 014-byte frame makes 5 kB.
# - runq_wait_ms: how long the receiver was runnable but waited for a CPU, readiness to
#   drain (schedstat's second field). On a busy machine a receiver kept off the CPU for
#   longer than its buffer lasts loses datagrams whatever they cost it.
# - The write limit (e2e-writelimit.csv): what a 1 014-byte point's monitor writes (N1014
#   times its bytes per record), written by mcsink --write in 64 KiB buffers to two files
#   of E2E_TMP, one thread each, with nothing received; once a repetition, just before its
#   1 014-byte loads, since the page cache's state (other writers' dirty pages) moves it.
#   In datagrams per second it is that byte rate over the monitor's bytes per record. The
#   receive limit is mcsink's: its highest lossless rate of the fixed points.
# - The long run (e2e-long.csv, e2e-long-facts.csv): 1 014-byte frames for
#   E2E_LONG_SECONDS, 15 GB of text at 300 000/s, each run after E2E_IDLE_SECONDS with
#   nothing written, since this machine hands memory untouched for a while back to its
#   host and a page fresh from there costs its first touch. Each run notes what moves it:
#   dirty memory at its highest, pages allocated, free memory before, and what the disk
#   took and how fast. The receive limit is the limit receiver's highest lossless rate
#   over as long.
# - The sustained write limit (e2e-sustained*.csv): the monitor's bytes as mcsink --write
#   writes them, for E2E_SUSTAIN_SECONDS (at most E2E_SUSTAIN_GB), after the same pause,
#   plain and with the monitor's writeback; the rate of each second shows the disk's
#   burst and what it falls to. The whole write's rate and its second half's are both
#   kept: a short run meets the first, a run of minutes the second.
# - Memory (e2e-memory.csv): the monitor with E2E_MEM_GROUPS groups, stopped (SIGSTOP)
#   while 40 datagrams of 65 000 bytes are queued on each group's socket, then let go:
#   its peak resident size (VmHWM) once it has written them all.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: e2e.sh BUILD}" && pwd)
if [[ "${E2E_IN_NETNS:-}" != 1 ]]; then
  exec env E2E_IN_NETNS=1 "$root/tools/netns-run" bash "$0" "$build"
fi

if [[ "${E2E_QUICK:-${BENCH_QUICK:-}}" == 1 ]]; then
  : "${E2E_SECONDS:=2}" "${E2E_N60:=400000}" "${E2E_N1014:=120000}" "${E2E_REPS:=1}"
fi
SECS=${E2E_SECONDS:-10}
N60=${E2E_N60:-2000000}
N1014=${E2E_N1014:-800000}
RATES60=${E2E_RATES_60-50000 100000 200000 300000 400000 500000 0}
RATES1014=${E2E_RATES_1014-50000 100000 200000 300000 400000 0}
CUT_RATES=${E2E_CUT_RATES-300000}
BEFORE=${E2E_BEFORE:-}
SEARCH_SIZES=${E2E_SEARCH_SIZES-60 1014}
TWO_CORES=${E2E_TWO_CORES-60B@200k:60:200000 60B@400k:60:400000 1014B@200k:1014:200000 1014B@300k:1014:300000}
FEATURES=${E2E_FEATURES-60B@200k:60:200000 1014B@100k:1014:100000}
MEM_GROUPS=${E2E_MEM_GROUPS:-64}
SAMPLE_RATE=${E2E_SAMPLE_RATE-5000}
REPS=${E2E_REPS:-3}
SENDERS=${E2E_SENDERS:-4}
SEARCH=${E2E_SEARCH-lurkit before tcpdump}
SKIP=" ${E2E_SKIP:-} "
PARTS="main writelimit search twocores features memory idle rcvbuf plot long sustained longsearch"
if [[ -n ${E2E_ONLY:-} ]]; then
  for part in $E2E_ONLY; do
    [[ " $PARTS " == *" $part "* ]] || { echo "e2e: E2E_ONLY: no part '$part' (of: $PARTS)" >&2; exit 2; }
  done
  for part in $PARTS; do [[ " $E2E_ONLY " == *" $part "* ]] || SKIP+="$part "; done
fi
LONG_RATES=${E2E_LONG_RATES-200000 300000}
LONG_SECS=${E2E_LONG_SECONDS:-10}
LONG_FORMATS=${E2E_LONG_FORMATS-text json}
LONG_LIMIT_RATES=${E2E_LONG_LIMIT_RATES-200000 300000 400000 500000}
LONG_SEARCH=${E2E_LONG_SEARCH-lurkit}
IDLE_SECS=${E2E_IDLE_SECONDS:-10}
SUSTAIN_SECS=${E2E_SUSTAIN_SECONDS:-20}
SUSTAIN_GB=${E2E_SUSTAIN_GB:-40}
WRITEBACK=${E2E_WRITEBACK:-8388608,536870912}
OUT=${E2E_OUT:-$root/bench/results}
TMP=${E2E_TMP:-${TMPDIR:-/tmp}}
PORT=22344
for v in SECS N60 N1014 REPS SENDERS LONG_SECS SUSTAIN_SECS SUSTAIN_GB; do
  [[ ${!v} =~ ^[1-9][0-9]*$ ]] || { echo "e2e: $v must be a positive number, not '${!v}'" >&2; exit 2; }
done
if ! [[ $MEM_GROUPS =~ ^[1-9][0-9]*$ ]] || ((MEM_GROUPS > 64)); then
  echo "e2e: E2E_MEM_GROUPS must be 1 to 64, not '$MEM_GROUPS'" >&2; exit 2
fi
[[ -z $BEFORE || -x $BEFORE ]] || { echo "e2e: E2E_BEFORE: no program $BEFORE" >&2; exit 2; }
[[ $IDLE_SECS =~ ^[0-9]+$ ]] || { echo "e2e: E2E_IDLE_SECONDS must be a number, not '$IDLE_SECS'" >&2; exit 2; }
for f in $LONG_FORMATS; do
  [[ $f == text || $f == json ]] || { echo "e2e: E2E_LONG_FORMATS: not text or json: '$f'" >&2; exit 2; }
done
for r in $LONG_RATES $LONG_LIMIT_RATES; do
  [[ $r =~ ^[1-9][0-9]*$ ]] || { echo "e2e: not a set rate: '$r'" >&2; exit 2; }
done
for r in $RATES60 $RATES1014 $CUT_RATES $SAMPLE_RATE; do
  [[ $r =~ ^(0|[1-9][0-9]*)$ ]] || { echo "e2e: not a rate: '$r'" >&2; exit 2; }
done
[[ $SAMPLE_RATE != 0 ]] || { echo "e2e: E2E_SAMPLE_RATE must be a set rate" >&2; exit 2; }
mkdir -p "$OUT"

LURKIT=$build/Examples/Lurkit/lurkit
FEED=$build/Examples/Lurkit/lurkit-feed
MCSINK=$build/bench/mcsink
TCPDUMP=$(command -v tcpdump || true)
for exe in "$FEED" "$MCSINK"; do
  [[ -x "$exe" ]] || { echo "e2e: $exe is missing (build it first)" >&2; exit 1; }
done
# Multicast only where it cannot leave the machine: mcsink's check is the test programs'.
"$MCSINK" --check || { echo "e2e: refusing to send multicast here" >&2; exit 1; }

# The groups are a build-time setting of the monitor: take them from its build tree.
prefix=$(sed -n 's/^LURKIT_GROUP[A-Z_]*:[A-Z]*=\(2[0-9][0-9]\.[0-9]*\.[0-9]*\)$/\1/p' \
           "$build/CMakeCache.txt" 2>/dev/null | head -1)
prefix=${prefix:-233.251.240}
G1=$prefix.1
G2=$prefix.2

SAMPLE=
for f in "$root"/samples/*.pcap "$root"/samples/*.pcapng; do
  [[ -f $f ]] && { SAMPLE=$f; break; }
done
[[ -n $SAMPLE ]] || SAMPLE_RATE=

# count_for SIZE RATE: datagrams a point sends, "sample" for the capture.
COUNT=       # when set, every point sends this many, whatever its size and rate
count_for() {
  [[ -n $COUNT ]] && { echo "$COUNT"; return; }
  local n=$N1014
  [[ $1 == sample ]] && { echo $(($2 * SECS)); return; }
  [[ $1 == cut ]] || (($1 < 512)) && n=$N60
  (($2 > 0 && $2 * SECS < n)) && n=$(($2 * SECS))
  echo "$n"
}

# One run's output must fit: about 5 bytes of text per frame byte and 600 per record for
# the generated frames (both receivers), under 20 kB a datagram for the sample capture.
mkdir -p "$TMP"
need=$(( N1014 * (1014 * 5 + 600) ))
(( N60 * (60 * 5 + 600) > need )) && need=$(( N60 * (60 * 5 + 600) ))
[[ -n $SAMPLE_RATE ]] && (( SAMPLE_RATE * SECS * 20000 > need )) && need=$(( SAMPLE_RATE * SECS * 20000 ))
avail=$(df -P -B1 "$TMP" | awk 'NR == 2 { print $4 }')
if (( avail < need * 3 / 2 )); then
  echo "e2e: $TMP has $((avail >> 20)) MiB free; one run writes up to $((need >> 20)) MiB (set E2E_TMP)" >&2
  exit 1
fi
work=$(mktemp -d "$TMP/e2e.XXXXXX")
# The cut-tag flood's frame, as a capture of one: 16 bytes, Ethernet addresses, the 802.1Q
# type and the tag's first two bytes; the tagged type and everything after are cut off.
CUT_CAPTURE=$work/cut-tag.pcap
printf '\xd4\xc3\xb2\xa1\x02\x00\x04\x00%b\xff\xff\x00\x00\x01\x00\x00\x00%b\x10\x00\x00\x00\x10\x00\x00\x00%b' \
  '\x00\x00\x00\x00\x00\x00\x00\x00' '\x00\x00\x00\x00\x00\x00\x00\x00' \
  '\x01\x00\x5e\x7b\xf0\x01\x02\x00\x00\x00\x00\x01\x81\x00\x00\x64' >"$CUT_CAPTURE"
declare -a live=()   # pids started here and not yet reaped
cleanup() {
  local p
  for p in "${live[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

raw=$OUT/e2e-runs.csv
echo "receiver,variant,load,size,rate,rep,sent,achieved_rate,records,lost_kernel,lost_count,cpu_s,cpu_ns,us_per_dgram,us_per_record,out_bytes,bytes_per_record,runq_wait_ms" >"$raw"

# ---- small readers of /proc -------------------------------------------------------

snmp_udp() {   # snmp_udp FIELD: that counter of the namespace's Udp line
  awk -v f="$1" '/^Udp:/ { if (!h) { for (i = 2; i <= NF; ++i) if ($i == f) c = i; h = 1 }
                           else { print $c; exit } }' /proc/net/snmp
}

cpu_ticks() {  # user+sys ticks of a process, all threads
  local s f
  s=$(<"/proc/$1/stat") || return 1
  read -ra f <<<"${s##*) }"
  echo $(( f[11] + f[12] ))
}

runq_ns() {    # ns a process waited, runnable, for a CPU, summed over its threads
  local t sum=0 ns wait rest
  for t in /proc/"$1"/task/*/schedstat; do
    read -r ns wait rest <"$t" || continue
    sum=$((sum + wait))
  done
  echo "$sum"
}

cpu_ns() {     # run time in ns of a process, summed over its threads
  local t sum=0 ns rest
  for t in /proc/"$1"/task/*/schedstat; do
    read -r ns rest <"$t" || continue
    sum=$((sum + ns))
  done
  echo "$sum"
}

udp_state() {  # "<sockets on PORT> <bytes queued on them>"
  local hexport n=0 q=0 laddr txrx
  hexport=$(printf '%04X' "$PORT")
  while read -r _ laddr _ _ txrx _; do
    [[ "$laddr" == *:"$hexport" ]] || continue
    n=$((n + 1))
    q=$((q + 16#${txrx#*:}))
  done < <(tail -n +2 /proc/net/udp)
  echo "$n $q"
}

group_hex() {  # a dotted quad as /proc/net/igmp prints it
  local a b c d
  IFS=. read -r a b c d <<<"$1"
  printf '%02X%02X%02X%02X' "$d" "$c" "$b" "$a"
}

joined() {     # both groups joined by someone
  local t
  t=$(</proc/net/igmp)
  [[ "$t" == *"$(group_hex "$G1")"* && "$t" == *"$(group_hex "$G2")"* ]]
}

rcvbufs() {    # effective receive buffers of the sockets on PORT, as ss reports them
  ss -uamn "sport = :$PORT" 2>/dev/null | grep -o 'rb[0-9]*' | sort -u | tr '\n' ' '
}

now_ns() { date +%s%N; }
HZ=$(getconf CLK_TCK)

# ---- receivers --------------------------------------------------------------------

# What the next receivers started run with: the monitors' arguments, and a command the
# receiver and the feeds are started under (taskset), or nothing.
RARGS=() RWRAP=() FWRAP=()
RPID='' RDIR=''
start_receiver() {   # start_receiver NAME [BINARY]: starts it in a fresh directory, waits until ready
  local name=$1 bin=${2:-} i
  RDIR=$work/$name.$RANDOM
  mkdir -p "$RDIR"
  [[ $name == before ]] && bin=${bin:-$BEFORE}
  case $name in
    lurkit|before) (cd "$RDIR" && exec "${RWRAP[@]}" "${bin:-$LURKIT}" "${RARGS[@]}") >"$RDIR/out" 2>"$RDIR/err" & ;;
    mcsink) "$MCSINK" "$G1" "$G2" >"$RDIR/out" 2>"$RDIR/err" & ;;
    tcpdump) "$TCPDUMP" -i lo -n -XX -B 65536 "udp port $PORT" >"$RDIR/out" 2>"$RDIR/err" & ;;
  esac
  RPID=$!
  live+=("$RPID")
  for ((i = 0; i < 100; ++i)); do
    kill -0 "$RPID" 2>/dev/null || { echo "e2e: $name died at start: $(cat "$RDIR/err")" >&2; exit 1; }
    case $name in
      tcpdump) grep -qs 'listening on' "$RDIR/err" && break ;;
      *) [[ $(udp_state) == "2 "* ]] && joined && break ;;
    esac
    sleep 0.05
  done
  ((i < 100)) || { echo "e2e: $name not ready after 5 s" >&2; exit 1; }
  sleep 0.2
}

out_size() {
  local f s=0
  for f in "$RDIR"/*.txt "$RDIR"/*.jsonl "$RDIR/out"; do
    [[ -f "$f" ]] && s=$((s + $(stat -c %s "$f")))
  done
  echo "$s"
}

wait_drained() {     # wait_drained NAME: until nothing moves for the quiet time (max 60 s)
  local quiet=5 still=0 i n q sz cpu psz='' pcpu=''
  [[ $1 == tcpdump ]] && quiet=15
  for ((i = 0; i < 600; ++i)); do
    sleep 0.1
    read -r n q <<<"$(udp_state)"
    sz=$(out_size)
    cpu=$(cpu_ns "$RPID")
    # Less than 1 ms of CPU in a poll interval counts as still: timers may tick.
    if [[ $q == 0 && $sz == "$psz" && -n $pcpu ]] && ((cpu - pcpu < 1000000)); then
      ((++still >= quiet)) && return 0
    else
      still=0
    fi
    psz=$sz pcpu=$cpu
  done
  echo "e2e: $1 did not drain within 60 s" >&2
}

stop_receiver() {
  local i
  kill -TERM "$RPID" 2>/dev/null || true
  for ((i = 0; i < 200; ++i)); do
    kill -0 "$RPID" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$RPID" 2>/dev/null || true
  wait "$RPID" 2>/dev/null || true
  local p rest=()
  for p in "${live[@]}"; do [[ $p == "$RPID" ]] || rest+=("$p"); done
  live=("${rest[@]}")
}

count_records() {    # count_records NAME: "<records> <kernel drops or empty>"
  case $1 in
    lurkit|before)
      if compgen -G "$RDIR/*.jsonl" >/dev/null; then cat "$RDIR"/*.jsonl | wc -l
      else cat "$RDIR"/*.txt 2>/dev/null | grep -cxF -e 'Payload:' -e 'Truncated packet:' || true; fi ;;
    mcsink) awk '{ print $1; exit }' "$RDIR/out" ;;
    tcpdump) grep -cE '^[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]+ ' "$RDIR/out" || true ;;
  esac
}

# On lo every datagram passes tcpdump's ring twice, as sent and as received (libpcap
# skips the sent copy), so its drop count is halved to be one per datagram.
kernel_drops() {     # kernel_drops NAME RCVBUF_DELTA
  if [[ $1 == tcpdump ]]; then
    sed -n 's/^\([0-9]*\) packets\{0,1\} dropped by kernel$/\1/p' "$RDIR/err" |
      awk '{ print int(($1 + 1) / 2); exit }'
  else
    echo "$2"
  fi
}

# ---- load -------------------------------------------------------------------------

# feed SIZE RATE COUNT: sends COUNT frames of SIZE bytes (or the sample capture, repeated,
# when SIZE is "sample"; frames of 16 bytes that end inside their VLAN tag when SIZE is
# "cut") at RATE per second (0: flat out), shared by SENDERS processes
# each alternating between both groups. Prints the sending time in ns: the longest that
# a feed reports, or the wall time around them all when none does.
feed() {
  local size=$1 rate=$2 count=$3 s pids=() t0 t1 part what longest
  case $size in
    sample) what=("$SAMPLE") ;;
    cut) what=("$CUT_CAPTURE") ;;
    *) what=(--size "$size") ;;
  esac
  t0=$(now_ns)
  for ((s = 0; s < SENDERS; ++s)); do
    part=$((count / SENDERS + (s < count % SENDERS ? 1 : 0)))
    ((part > 0)) || continue
    "${FWRAP[@]}" "$FEED" --group "$G1" --group "$G2" --port "$PORT" --rate $((rate / SENDERS)) \
            --count "$part" --verbose "${what[@]}" >/dev/null 2>"$work/feed.$s" &
    pids+=($!)
  done
  for s in "${pids[@]}"; do
    wait "$s" || { echo "e2e: lurkit-feed failed: $(cat "$work"/feed.*)" >&2; exit 1; }
  done
  t1=$(now_ns)
  longest=$(cat "$work"/feed.* | sed -n 's/.* in \([0-9.e+-]*\) s.*/\1/p' |
            awk '{ if ($1 > m) m = $1 } END { if (m > 0) printf "%.0f", m * 1e9 }')
  rm -f "$work"/feed.*
  echo "${longest:-$((t1 - t0))}"
}

# ---- what the machine did during a run ------------------------------------------

# A long run's figures move with the machine's state, so each notes it in $facts: free
# and cached memory before, dirty memory at its highest (sampled every 0.2 s), the pages
# allocated and freed (/proc/vmstat), and what reached the disk of E2E_TMP (its sectors
# written) and at what rate, from the start of sending until drained.
facts=$OUT/e2e-long-facts.csv
DISK_STAT=$(basename "$(df -P "$TMP" | awk 'NR == 2 { print $1 }')")
DISK_STAT=/sys/class/block/$DISK_STAT/stat
[[ -r $DISK_STAT ]] || DISK_STAT=
vmstat_of() { awk -v k="$1" '$1 == k { print $2; exit }' /proc/vmstat; }
meminfo_kb() { awk -v k="$1:" '$1 == k { print $2; exit }' /proc/meminfo; }
disk_written() { if [[ -n $DISK_STAT ]]; then awk '{ printf "%.0f", $7 * 512 }' "$DISK_STAT"; else echo 0; fi; }
RUN_IDLE='' RUN_FACTS='' FACTS_PID=''
facts_begin() {
  F_T0=$(now_ns) F_ALLOC=$(vmstat_of pgalloc_normal) F_FREED=$(vmstat_of pgfree) F_DISK=$(disk_written)
  F_MEMFREE=$(meminfo_kb MemFree) F_CACHED=$(meminfo_kb Cached)
  echo 0 >"$work/dirty"
  ( m=0; for ((i = 0; i < 3000; ++i)); do
      d=$(meminfo_kb Dirty); ((d > m)) && { m=$d; echo "$m" >"$work/dirty"; }; sleep 0.2
    done ) &
  FACTS_PID=$!
  live+=("$FACTS_PID")
}
facts_end() {    # facts_end KEY: the run's facts after KEY (receiver,variant,load,rep)
  local t1 disk p rest=()
  kill "$FACTS_PID" 2>/dev/null || true
  wait "$FACTS_PID" 2>/dev/null || true
  for p in "${live[@]}"; do [[ $p == "$FACTS_PID" ]] || rest+=("$p"); done
  live=("${rest[@]}")
  t1=$(now_ns) disk=$(disk_written)
  awk -v k="$1" -v t=$((t1 - F_T0)) -v mf="$F_MEMFREE" -v c="$F_CACHED" -v d="$(cat "$work/dirty")" \
      -v a=$(($(vmstat_of pgalloc_normal) - F_ALLOC)) -v f=$(($(vmstat_of pgfree) - F_FREED)) -v w=$((disk - F_DISK)) \
      'BEGIN { printf "%s,%.2f,%d,%d,%d,%d,%d,%.0f,%.1f\n", k, t / 1e9, mf, c, d, a, f, w, t ? w / 1e6 / (t / 1e9) : 0 }' >>"$facts"
}
echo "receiver,variant,load,rep,seconds,memfree_kb_before,cached_kb_before,dirty_kb_max,pgalloc,pgfree,disk_bytes_written,disk_mb_per_s" >"$facts"

# run_one RECEIVER VARIANT LOAD SIZE RATE REP [BINARY]: one measured run, appended to $raw.
LAST=
run_one() {
  local rcv=$1 variant=$2 load=$3 size=$4 rate=$5 rep=$6 bin=${7:-}
  local out0 err0 c0 n0 w0 wall out1 err1 c1 n1 w1 sent records kdrop lost bytes us usr bpr ach
  # A long run meets memory as it is after a pause with nothing written.
  [[ -n $RUN_IDLE && $rcv != mcsink ]] && sleep "$RUN_IDLE"
  start_receiver "$rcv" "$bin"
  out0=$(snmp_udp OutDatagrams); err0=$(snmp_udp RcvbufErrors)
  c0=$(cpu_ticks "$RPID"); n0=$(cpu_ns "$RPID"); w0=$(runq_ns "$RPID")
  [[ -n $RUN_FACTS ]] && facts_begin
  wall=$(feed "$size" "$rate" "$(count_for "$size" "$rate")")
  wait_drained "$rcv"
  [[ -n $RUN_FACTS ]] && facts_end "$rcv,$variant,$load,$rep"
  c1=$(cpu_ticks "$RPID"); n1=$(cpu_ns "$RPID"); w1=$(runq_ns "$RPID")
  stop_receiver
  out1=$(snmp_udp OutDatagrams); err1=$(snmp_udp RcvbufErrors)
  sent=$((out1 - out0))
  records=$(count_records "$rcv")
  LAST_JSONL=no
  compgen -G "$RDIR/*.jsonl" >/dev/null && LAST_JSONL=yes
  kdrop=$(kernel_drops "$rcv" $((err1 - err0)))
  lost=$((sent - records))
  bytes=0
  [[ $rcv == mcsink ]] || bytes=$(out_size)
  us=$(awk -v n=$((n1 - n0)) -v d="$sent" 'BEGIN { printf "%.4f", d ? n / 1000 / d : 0 }')
  bpr=$(awk -v b="$bytes" -v r="$records" 'BEGIN { printf "%.1f", r ? b / r : 0 }')
  usr=$(awk -v n=$((n1 - n0)) -v r="$records" 'BEGIN { printf "%.4f", r ? n / 1000 / r : 0 }')
  ach=$(awk -v d="$sent" -v w="$wall" 'BEGIN { printf "%.0f", w ? d * 1e9 / w : 0 }')
  rm -rf "$RDIR"
  LAST="$rcv,$variant,$load,$size,$rate,$rep,$sent,$ach,$records,${kdrop:-0},$lost,$(awk -v t=$((c1 - c0)) -v hz="$HZ" 'BEGIN { printf "%.2f", t / hz }'),$((n1 - n0)),$us,$usr,$bytes,$bpr,$(awk -v w=$((w1 - w0)) 'BEGIN { printf "%.2f", w / 1e6 }')"
  echo "$LAST" >>"$raw"
  printf '  %-8s %-7s %-12s rep %s: sent %7d at %7d/s  counted %7d  lost %6s/%-6d  %8s us/dgram  waited %6.1f ms\n' \
    "$rcv" "$variant" "$load" "$rep" "$sent" "$ach" "$records" "${kdrop:-0}" "$lost" "$us" "$(awk -v w=$((w1 - w0)) 'BEGIN { print w / 1e6 }')" >&2
}

# ---- the runs ---------------------------------------------------------------------


receivers=(mcsink)
[[ -n $BEFORE ]] && receivers=(before "${receivers[@]}")
[[ -x "$LURKIT" ]] && receivers=(lurkit "${receivers[@]}") || echo "e2e: no $LURKIT; monitor skipped" >&2
[[ -n "$TCPDUMP" ]] && receivers+=(tcpdump) || echo "e2e: tcpdump not installed; skipped" >&2
if [[ -n "${E2E_RECEIVERS:-}" ]]; then
  chosen=()
  for rcv in "${receivers[@]}"; do
    [[ " $E2E_RECEIVERS " == *" $rcv "* ]] && chosen+=("$rcv")
  done
  receivers=("${chosen[@]}")
  ((${#receivers[@]})) || { echo "e2e: none of E2E_RECEIVERS ($E2E_RECEIVERS) is available" >&2; exit 1; }
fi

label() {    # label SIZE RATE
  echo "$([[ $1 == cut ]] && echo cut || echo "${1}B")@$([[ $2 == 0 ]] && echo max || echo $(($2 / 1000))k)"
}
loads=()     # label:size:rate
for rate in $RATES60; do loads+=("$(label 60 "$rate"):60:$rate"); done
for rate in $CUT_RATES; do loads+=("$(label cut "$rate"):cut:$rate"); done
for rate in $RATES1014; do loads+=("$(label 1014 "$rate"):1014:$rate"); done
[[ -n $SAMPLE_RATE ]] && loads+=("sample@$((SAMPLE_RATE / 1000))k:sample:$SAMPLE_RATE")

started=$(date +%s)
secs=0
for l in "${loads[@]}"; do
  IFS=: read -r _ size rate <<<"$l"
  ((rate > 0)) && secs=$((secs + $(count_for "$size" "$rate") / rate)) || secs=$((secs + 4))
done
echo "e2e: $(nproc) cores, groups $G1 $G2 port $PORT, $REPS reps, $SENDERS senders, receivers: ${receivers[*]}" >&2
echo "e2e: a point sends for ${SECS} s or $N60 60-byte / $N1014 1 014-byte datagrams; about $((secs * REPS * ${#receivers[@]} / 60 + 1)) min of sending, then the search" >&2
# The write limit: the bytes a 1 014-byte point's monitor writes, without receiving.
writelimit=$OUT/e2e-writelimit.csv
WL_BPR=4928    # the monitor's bytes per 1 014-byte record, until a run says otherwise
write_limit() {    # write_limit REP
  local bytes out secs
  bytes=$((N1014 * WL_BPR))
  out=$("$MCSINK" --write "$bytes" 2 "$work") || { echo "e2e: mcsink --write failed" >&2; return 0; }
  secs=$(awk '{ print $4 }' <<<"$out")
  awk -v r="$1" -v b="$bytes" -v s="$secs" -v p="$WL_BPR" 'BEGIN { printf "%s,%.0f,2,%.6f,%.0f,%.0f,%d\n", r, b, s, b / s, b / s / p, p }' >>"$writelimit"
  printf '  write limit rep %s: %d bytes in %.3f s: %.2f GB/s, %.0f 1 014-byte records/s\n' \
    "$1" "$bytes" "$secs" "$(awk -v b="$bytes" -v s="$secs" 'BEGIN { print b / s / 1e9 }')" \
    "$(awk -v b="$bytes" -v s="$secs" -v p="$WL_BPR" 'BEGIN { print b / s / p }')" >&2
}
[[ "$SKIP" == *" writelimit "* ]] || echo "rep,bytes,files,seconds,bytes_per_s,records_per_s,bytes_per_record" >"$writelimit"

[[ "$SKIP" == *" main "* ]] && REPS_MAIN=0 || REPS_MAIN=$REPS
for ((rep = 1; rep <= REPS_MAIN; ++rep)); do
  wl_done=
  for l in "${loads[@]}"; do
    IFS=: read -r name size rate <<<"$l"
    if [[ $size == 1014 && -z $wl_done && "$SKIP" != *" writelimit "* ]]; then
      write_limit "$rep"
      wl_done=1
    fi
    for rcv in "${receivers[@]}"; do
      run_one "$rcv" default "$name" "$size" "$rate" "$rep"
      if [[ $rcv == lurkit && $size == 1014 ]]; then
        b=$(awk -F, '{ printf "%.0f", $17 }' <<<"$LAST")
        ((b > 0)) && WL_BPR=$b
      fi
    done
  done
done
if [[ "$SKIP" != *" writelimit "* && REPS_MAIN -eq 0 ]]; then
  for ((rep = 1; rep <= REPS; ++rep)); do write_limit "$rep"; done
fi

# Medians per receiver, variant and load over every numeric column.
medians=$OUT/e2e-medians.csv
write_medians() {
  awk -F, '
    function median(key, col,   n, i, j, t, a) {
      n = cnt[key]
      for (i = 1; i <= n; ++i) a[i] = v[key, i, col] + 0
      for (i = 2; i <= n; ++i) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; --j) a[j + 1] = a[j]; a[j + 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    NR == 1 { print "receiver,variant,load,size,rate,runs,sent,achieved_rate,records,lost_kernel,lost_count,cpu_s,cpu_ns,us_per_dgram,us_per_record,out_bytes,bytes_per_record,runq_wait_ms"; next }
    { key = $1 "," $2 "," $3 "," $4 "," $5; if (!(key in cnt)) order[++keys] = key
      n = ++cnt[key]; for (c = 7; c <= 18; ++c) v[key, n, c] = $c }
    END { for (k = 1; k <= keys; ++k) { key = order[k]; line = key "," cnt[key]
            for (c = 7; c <= 18; ++c) line = line "," (c == 14 || c == 15 ? sprintf("%.4f", median(key, c)) : c == 12 || c == 17 || c == 18 ? sprintf("%.2f", median(key, c)) : sprintf("%.0f", median(key, c)))
            print line } }' OFS=, "$raw" >"$medians"
}
write_medians

# Ratios of the monitor's CPU per datagram to the other two, per load. A receiver that
# drops datagrams spends nothing on them, so its CPU over datagrams sent flatters it
# (tcpdump losing most of a load would look cheap): the ratios divide CPU per datagram
# taken (us_per_record). Those over datagrams sent are there too, as *_sent.
ratios=$OUT/e2e-ratios.csv
awk -F, 'NR > 1 && $2 == "default" { rec[$1, $3] = $15; snt[$1, $3] = $14; loss[$1, $3] = $7 ? 100 * ($10 > $11 && $1 != "tcpdump" ? $10 : $11) / $7 : 0
                                     if (!($3 in seen)) { seen[$3]; order[++n] = $3 } }
  function ratio(x, y, f) { return (x != "" && y > 0) ? sprintf(f, x / y) : "" }
  END { print "load,lurkit_us,mcsink_us,tcpdump_us,lurkit_over_limit,lurkit_over_tcpdump,lurkit_lost_pct,mcsink_lost_pct,tcpdump_lost_pct,lurkit_over_limit_sent,lurkit_over_tcpdump_sent,before_us,lurkit_over_before,before_lost_pct"
        for (i = 1; i <= n; ++i) { l = order[i]
          a = rec["lurkit", l]; b = rec["mcsink", l]; c = rec["tcpdump", l]; d = rec["before", l]
          printf "%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n", l, a, b, c, ratio(a, b, "%.2f"), ratio(a, c, "%.3f"),
                 (("lurkit", l) in loss) ? sprintf("%.2f", loss["lurkit", l]) : "",
                 (("mcsink", l) in loss) ? sprintf("%.2f", loss["mcsink", l]) : "",
                 (("tcpdump", l) in loss) ? sprintf("%.2f", loss["tcpdump", l]) : "",
                 ratio(snt["lurkit", l], snt["mcsink", l], "%.2f"), ratio(snt["lurkit", l], snt["tcpdump", l], "%.3f"),
                 d, ratio(a, d, "%.2f"), (("before", l) in loss) ? sprintf("%.2f", loss["before", l]) : "" } }' \
  "$medians" >"$ratios"

if ((REPS_MAIN)); then
  echo
  echo "End-to-end, sustained, medians of $REPS ($(nproc) cores, $(date -u +%Y-%m-%d)):"
  awk -F, 'NR > 1 && $2 == "default" {
      if (!h++) printf "%-12s %-8s %9s %9s %9s %8s %8s %8s %9s %9s %8s %9s\n", "load", "receiver", "sent", "rate/s", "counted", "lost_k", "lost", "cpu_s", "us/dgram", "us/rec", "B/rec", "waited_ms"
      printf "%-12s %-8s %9d %9d %9d %8d %8d %8.2f %9.3f %9.3f %8.0f %9.1f\n", $3, $1, $7, $8, $9, $10, $11, $12, $14, $15, $17, $18 }' "$medians"
  echo
  echo "Monitor against the limit, tcpdump and the monitor before: CPU per datagram taken, and loss in % of sent:"
  awk -F, 'function x(v) { return v == "" ? "-" : v "x" }
           function p(v) { return v == "" ? "-" : v "%" }
           NR > 1 { if (!h++) printf "%-12s %13s %15s %14s %12s %12s %12s %12s\n", "load", "lurkit/limit", "lurkit/tcpdump", "lurkit/before", "lurkit lost", "before lost", "mcsink lost", "tcpdump lost"
                    printf "%-12s %13s %15s %14s %12s %12s %12s %12s\n", $1, x($5), x($6), x($13), p($7), p($14), p($8), p($9) }' "$ratios"
fi

# The same as a Markdown table, for docs/performance.md; a flat-out load is labelled with the
# rate achieved for the first receiver.
table=$OUT/e2e-table.md
if ((REPS_MAIN)); then
  awk -F, 'function grouped(n,   s, t) { s = sprintf("%d", n); t = ""
                                          while (length(s) > 3) { t = " " substr(s, length(s) - 2) t; s = substr(s, 1, length(s) - 3) }
                                          return s t }
           function lost(p) { return p == "" ? "-" : p + 0 == 0 ? "0" : sprintf("%.2g %%", p) }
           function us(v) { return v == "" ? "-" : sprintf("%.2f", v) }
           function x(v) { return v == "" ? "-" : v "x" }
           FNR == NR { if (FNR > 1 && $2 == "default" && !($3 in ach)) { ach[$3] = $8; size[$3] = $4; rate[$3] = $5 }
                       if (FNR > 1 && $1 == "before") b = 1; next }
           FNR == 1 { if (b) { print "| load | monitor µs/dgram | before µs/dgram | limit µs/dgram | tcpdump µs/dgram | monitor/before | monitor/limit | monitor/tcpdump | monitor lost | before lost | limit lost | tcpdump lost |"
                               print "|---|---|---|---|---|---|---|---|---|---|---|---|" }
                      else { print "| load | monitor µs/dgram | limit µs/dgram | tcpdump µs/dgram | monitor/limit | monitor/tcpdump | monitor lost | limit lost | tcpdump lost |"
                             print "|---|---|---|---|---|---|---|---|---|" }
                      next }
           { l = $1; what = size[l] == "sample" ? "sample capture" : size[l] == "cut" ? "cut tag (16 B)" : grouped(size[l]) " B"
             at = rate[l] + 0 ? " at " grouped(rate[l]) "/s" : " flat out (" grouped(ach[l]) "/s)"
             if (b) printf "| %s%s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", what, at, us($2), us($12), us($3), us($4), x($13), x($5), x($6), lost($7), lost($14), lost($8), lost($9)
             else printf "| %s%s | %s | %s | %s | %s | %s | %s | %s | %s |\n", what, at, us($2), us($3), us($4), x($5), x($6), lost($7), lost($8), lost($9) }' \
    "$medians" "$ratios" >"$table"
fi

# ---- highest sustained rate taken without loss, per frame size -----------------------

lossless() {   # from $LAST: no loss of either kind
  local rcv kdrop lost
  IFS=, read -r rcv _ _ _ _ _ _ _ _ kdrop lost _ <<<"$LAST"
  [[ $lost -le 0 && ($kdrop == 0 || $rcv == tcpdump) ]]
}
achieved() { local a; IFS=, read -r _ _ _ _ _ _ _ a _ <<<"$LAST"; echo "$a"; }

# One point of the search is lossless when most of REPS runs are: a single run on a noisy
# machine would let one stray hiccup decide. It stops as soon as the majority is known.
# The achieved rate reported for the point is the lowest of its runs.
POINT_ACH=
lossless_point() {  # lossless_point RECEIVER SIZE RATE STEP [VARIANT]
  local good=0 bad=0 need=$(((REPS + 1) / 2)) k a
  POINT_ACH=
  for ((k = 1; k <= REPS && good < need && bad < need; ++k)); do
    run_one "$1" "${5:-search}" "$(label "$2" "$3")" "$2" "$3" "$4.$k"
    a=$(achieved)
    if [[ -z $POINT_ACH ]] || ((a < POINT_ACH)); then POINT_ACH=$a; fi
    if lossless; then good=$((good + 1)); else bad=$((bad + 1)); fi
  done
  ((good >= need))
}

# bracket RECEIVER SIZE: "<highest lossless rate> <its achieved rate> <lowest lossy rate>"
# of the fixed points' medians for that frame size (0 where there is none), a flat-out
# point counting at its achieved rate. The highest lossless rate is taken below the
# lowest lossy one.
bracket() {
  awk -F, -v r="$1" -v size="$2" 'NR > 1 && $1 == r && $2 == "default" && $4 == size {
      rate = $5 ? $5 : $8
      if (($10 == 0 || r == "tcpdump") && $11 <= 0) { ok[rate] = $8 } else if (!bad || rate < bad) bad = rate }
    END { best = 0
          for (x in ok) if ((!bad || x + 0 < bad) && x + 0 > best) best = x + 0
          printf "%d %d %d\n", best, best ? ok[best] : 0, bad }' "$medians"
}

search=$OUT/e2e-search.csv
searched=()
for rcv in "${receivers[@]}"; do [[ " $SEARCH " == *" $rcv "* ]] && searched+=("$rcv"); done
if [[ "$SKIP" != *" search "* && ${#searched[@]} -gt 0 ]]; then
  echo "receiver,size,highest_lossless_rate,achieved_rate,first_lossy_rate,sender_bound,rates_tried" >"$search"
  for pair in $(for sz in $SEARCH_SIZES; do for r in "${searched[@]}"; do echo "$r:$sz"; done; done); do
    IFS=: read -r rcv sz <<<"$pair"
    # tcpdump loses 1 014-byte frames at every fixed rate: nothing to narrow down.
    [[ $rcv == tcpdump && $sz != 60 ]] && continue
    read -r ok okach bad <<<"$(bracket "$rcv" "$sz")"
    tried=()
    if ((ok == 0 && bad == 0)); then
      # No fixed points to start from: up by a quarter from 250 000/s until a loss.
      rate=250000
      for ((step = 0; step < 6 && bad == 0; ++step)); do
        tried+=("$rate")
        if lossless_point "$rcv" "$sz" "$rate" "u$step"; then
          ok=$rate okach=$POINT_ACH
          ((okach * 100 < rate * 95)) && break
          rate=$((rate * 5 / 4))
        else
          bad=$rate
        fi
      done
    fi
    # Halve the interval until it is within 5 %, in steps of 1 000/s.
    for ((step = 0; step < 8 && bad > 0; ++step)); do
      ((bad - ok <= ok / 20 || bad - ok <= 1000)) && break
      rate=$(((ok + bad) / 2))
      rate=$((rate - rate % 1000))
      tried+=("$rate")
      if lossless_point "$rcv" "$sz" "$rate" "$step"; then
        ok=$rate okach=$POINT_ACH
      else
        bad=$rate
      fi
    done
    # A lossless rate the feeds could not offer in full (below 95 %) is bound by them.
    bound=no
    ((ok > 0 && okach * 100 < ok * 95)) && bound=yes
    ((bad == 0)) && bound=yes
    echo "$rcv,$sz,$ok,$okach,$bad,$bound,${tried[*]}" >>"$search"
  done
  echo
  echo "Highest sustained lossless rate (each point ${SECS} s or $N60 60-byte / $N1014 1 014-byte datagrams):"
  awk -F, 'NR > 1 { printf "  %-8s %5s B %7d/s offered (%d/s achieved)%s%s\n", $1, $2, $3, $4,
                    ($5 > 0 ? ", loss at " $5 "/s" : ""), ($6 == "yes" ? "; every rate the feeds offered" : "") }' "$search"
fi

# ---- the long run: 1 014-byte frames for as long as the page cache takes to matter ----

# What a long point needs free on E2E_TMP: text takes about 5 kB a record, JSON 2.3 kB.
room_for() {   # room_for BYTES: whether E2E_TMP has that much and 8 GB more free
  local avail
  avail=$(df -P -B1 "$TMP" | awk 'NR == 2 { print $4 }')
  ((avail > $1 + 8000000000))
}
long_run() {   # long_run RECEIVER FORMAT RATE REP [VARIANT]: one point, after the idle pause
  local rcv=$1 fmt=$2 rate=$3 rep=$4 variant=${5:-long-$2} per=5600
  [[ $fmt == json ]] && per=2600
  [[ $rcv == mcsink ]] && per=0
  if ! room_for $((rate * LONG_SECS * per)); then
    echo "e2e: not enough room in $TMP for $rcv at $rate/s for $LONG_SECS s: skipped" >&2
    return 0
  fi
  RARGS=()
  [[ $fmt == json ]] && RARGS=(--format=json)
  COUNT=$((rate * LONG_SECS)) RUN_IDLE=$IDLE_SECS RUN_FACTS=1
  run_one "$rcv" "$variant" "$(label 1014 "$rate")" 1014 "$rate" "$rep"
  COUNT='' RUN_IDLE='' RUN_FACTS='' RARGS=()
}

longcsv=$OUT/e2e-long.csv
if [[ "$SKIP" != *" long "* && -n $LONG_RATES ]]; then
  echo
  echo "e2e: long points: 1 014-byte frames for $LONG_SECS s at $LONG_RATES/s (${LONG_FORMATS}), each after $IDLE_SECS s idle" >&2
  for ((rep = 1; rep <= REPS; ++rep)); do
    if [[ " ${receivers[*]} " == *" mcsink "* ]]; then
      for rate in $LONG_LIMIT_RATES; do long_run mcsink text "$rate" "$rep" long; done
    fi
    for rate in $LONG_RATES; do
      for fmt in $LONG_FORMATS; do
        for rcv in lurkit before; do
          if [[ " ${receivers[*]} " == *" $rcv "* ]]; then long_run "$rcv" "$fmt" "$rate" "$rep"; fi
        done
      done
    done
  done
  write_medians
  # Per point: loss, CPU and bytes from the medians, the machine's facts as medians too.
  awk -F, 'FNR == NR { if (FNR > 1 && $2 ~ /^long/) { k = $1 "," $2 "," $3; n = ++c[k]
                         for (i = 5; i <= 12; ++i) f[k, n, i] = $i + 0 } ; next }
           function med(k, i,   n, a, x, y, t) { n = c[k]; if (!n) return ""
             for (x = 1; x <= n; ++x) a[x] = f[k, x, i]
             for (x = 2; x <= n; ++x) { t = a[x]; for (y = x - 1; y >= 1 && a[y] > t; --y) a[y + 1] = a[y]; a[y + 1] = t }
             return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
           FNR == 1 { print "receiver,variant,load,rate,runs,sent,lost_kernel,lost_count,lost_pct,us_per_dgram,bytes_per_record,runq_wait_ms,seconds,memfree_kb_before,dirty_kb_max,pgalloc,disk_bytes_written,disk_mb_per_s"; next }
           $2 ~ /^long/ { k = $1 "," $2 "," $3; lost = $10 > $11 ? $10 : $11
             printf "%s,%s,%s,%s,%s,%s,%.3f,%s,%s,%s,%s,%.0f,%.0f,%.0f,%.0f,%s\n", k, $5, $6, $7, $10, $11, $7 ? 100 * lost / $7 : 0, $14, $17, $18,
                    med(k, 5), med(k, 6), med(k, 8), med(k, 9), med(k, 11), med(k, 12) }' \
    "$facts" "$medians" >"$longcsv"
  echo
  echo "Long points, 1 014-byte frames for $LONG_SECS s, each after $IDLE_SECS s idle (medians of $REPS): loss, and what the machine did:"
  awk -F, 'NR > 1 { printf "  %-8s %-10s %-12s lost %7.3f%% (%d/%d)  %7.3f us/dgram  dirty max %7.0f MB  disk %6.0f MB/s  pgalloc %9s\n",
                    $1, $2, $3, $9, ($7 > $8 ? $7 : $8), $6, $10, $15 / 1024, $18, $16 }' "$longcsv"
fi

# The receive limit of the long run: the limit receiver's highest lossless rate with
# none lost below it; its achieved rate where the feeds fell short of the set one.
receive_limit() {
  [[ -f $medians ]] && awk -F, '$1 == "mcsink" && $2 == "long" {
      if ($10 == 0 && $11 <= 0) ok[$5] = $8; else if (!bad || $5 + 0 < bad) bad = $5 + 0 }
    END { best = 0; for (x in ok) if ((!bad || x + 0 < bad) && x + 0 > best) best = x + 0
          if (best) print (ok[best] < best ? ok[best] : best) }' "$medians"
}

# ---- the sustained write limit: the monitor's bytes, for as long as a long run lasts ----

sustained=$OUT/e2e-sustained.csv
seconds_csv=$OUT/e2e-sustained-seconds.csv
if [[ "$SKIP" != *" sustained "* ]]; then
  echo "variant,rep,bytes,seconds,bytes_per_s,second_half_bytes_per_s,records_per_s,second_half_records_per_s,bytes_per_record" >"$sustained"
  echo "variant,rep,second,gb_per_s,dirty_kb" >"$seconds_csv"
  for ((rep = 1; rep <= REPS; ++rep)); do
    for variant in plain writeback; do
      cap=$((SUSTAIN_GB * 1000000000))
      room_for "$cap" || { echo "e2e: not enough room in $TMP for the sustained write limit: skipped" >&2; break 2; }
      wb=()
      [[ $variant == writeback ]] && wb=("$WRITEBACK")
      sleep "$IDLE_SECS"
      facts_begin
      out=$("$MCSINK" --write "$cap" 2 "$work" "$SUSTAIN_SECS" "${wb[@]}" 2>"$work/sustain.err") ||
        { echo "e2e: mcsink --write failed: $(cat "$work/sustain.err")" >&2; facts_end "mcsink,write-$variant,sustained,$rep"; continue; }
      facts_end "mcsink,write-$variant,sustained,$rep"
      sed -n 's/^mcsink: second \([0-9]*\): \([0-9.]*\) GB\/s, dirty \(-*[0-9]*\) kB$/\1,\2,\3/p' "$work/sustain.err" |
        sed "s/^/$variant,$rep,/" >>"$seconds_csv"
      read -r b _ _ t _ _ _ h _ <<<"$out"
      awk -v v="$variant" -v r="$rep" -v b="$b" -v t="$t" -v h="$h" -v p="$WL_BPR" \
        'BEGIN { printf "%s,%s,%.0f,%.3f,%.0f,%.0f,%.0f,%.0f,%d\n", v, r, b, t, b / t, h, b / t / p, h / p, p }' >>"$sustained"
      printf '  sustained write limit, %-9s rep %s: %.1f GB in %.1f s: %.2f GB/s (second half %.2f GB/s), %.0f 1 014-byte records/s\n' \
        "$variant" "$rep" "$(awk -v b="$b" 'BEGIN { print b / 1e9 }')" "$t" "$(awk -v b="$b" -v t="$t" 'BEGIN { print b / t / 1e9 }')" \
        "$(awk -v h="$h" 'BEGIN { print h / 1e9 }')" "$(awk -v b="$b" -v t="$t" -v p="$WL_BPR" 'BEGIN { print b / t / p }')" >&2
    done
  done
fi
sustained_limit() {  # sustained_limit VARIANT: median records/s over the whole write
  [[ -f $sustained ]] && awk -F, -v w="$1" 'NR > 1 && $1 == w { v[++n] = $7 }
    END { if (!n) exit; for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
          printf "%.0f", n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }' "$sustained"
}

# ---- the highest lossless 1 014-byte rate over runs of E2E_LONG_SECONDS ----------------

longsearch=$OUT/e2e-long-search.csv
if [[ "$SKIP" != *" longsearch "* && -n $LONG_SEARCH ]]; then
  echo "receiver,size,highest_lossless_rate,achieved_rate,first_lossy_rate,rates_tried" >"$longsearch"
  rlim=$(receive_limit || true)
  for rcv in $LONG_SEARCH; do
    [[ " ${receivers[*]} " == *" $rcv "* ]] || continue
    # From the long points' medians of text records, or from scratch.
    read -r ok okach bad <<<"$( [[ -f $medians ]] && awk -F, -v r="$rcv" '$1 == r && $2 == "long-text" {
        if ($10 == 0 && $11 <= 0) ok[$5] = $8; else if (!bad || $5 + 0 < bad) bad = $5 + 0 }
      END { best = 0; for (x in ok) if ((!bad || x + 0 < bad) && x + 0 > best) best = x + 0
            printf "%d %d %d\n", best, best ? ok[best] : 0, bad }' "$medians" || echo "0 0 0")"
    tried=()
    RARGS=() RUN_IDLE=$IDLE_SECS RUN_FACTS=1
    if ((bad == 0)); then
      # Up by a quarter until a loss, at most three times, past the receive limit once.
      rate=$((ok ? ok * 5 / 4 : 200000))
      for ((step = 0; step < 3 && bad == 0; ++step)); do
        rate=$((rate - rate % 1000))
        tried+=("$rate")
        COUNT=$((rate * LONG_SECS))
        room_for $((rate * LONG_SECS * 5600)) || break
        if lossless_point "$rcv" 1014 "$rate" "u$step" long-search; then
          ok=$rate okach=$POINT_ACH
          [[ -n $rlim ]] && ((rate > rlim)) && break
          rate=$((rate * 5 / 4))
        else
          bad=$rate
        fi
      done
    fi
    for ((step = 0; step < 4 && bad > 0; ++step)); do
      ((bad - ok <= ok / 20 || bad - ok <= 2000)) && break
      rate=$(((ok + bad) / 2))
      rate=$((rate - rate % 1000))
      tried+=("$rate")
      COUNT=$((rate * LONG_SECS))
      room_for $((rate * LONG_SECS * 5600)) || break
      if lossless_point "$rcv" 1014 "$rate" "$step" long-search; then
        ok=$rate okach=$POINT_ACH
      else
        bad=$rate
      fi
    done
    COUNT='' RUN_IDLE='' RUN_FACTS=''
    echo "$rcv,1014,$ok,$okach,$bad,${tried[*]}" >>"$longsearch"
  done
  echo
  echo "Highest lossless rate of 1 014-byte frames over $LONG_SECS s, text records, each run after $IDLE_SECS s idle:"
  awk -F, 'NR > 1 { printf "  %-8s %7d/s (%d/s achieved)%s; tried %s\n", $1, $3, $4, ($5 > 0 ? ", loss at " $5 "/s" : ""), $6 }' "$longsearch"
fi

# ---- two cores: the monitors pinned to cores 0 and 1, the feeds kept off them ---------

monitors=()
for r in lurkit before; do [[ " ${receivers[*]} " == *" $r "* ]] && monitors+=("$r"); done
twocores=$OUT/e2e-twocores.csv
if [[ "$SKIP" != *" twocores "* && -n $TWO_CORES && ${#monitors[@]} -gt 0 ]] && (($(nproc) > 2)); then
  RWRAP=(taskset -c "0,1") FWRAP=(taskset -c "2-$(($(nproc) - 1))")
  for ((rep = 1; rep <= REPS; ++rep)); do
    for l in $TWO_CORES; do
      IFS=: read -r name size rate <<<"$l"
      for rcv in "${monitors[@]}"; do run_one "$rcv" twocores "$name" "$size" "$rate" "$rep"; done
    done
  done
  RWRAP=() FWRAP=()
  write_medians
  # Per load: each monitor on two cores, and on the whole machine from the fixed points.
  awk -F, 'NR > 1 && ($2 == "twocores" || $2 == "default") && ($1 == "lurkit" || $1 == "before") {
             k = $1 "," $2 "," $3; us[k] = $15; lost[k] = $7 ? 100 * ($10 > $11 ? $10 : $11) / $7 : 0
             if ($2 == "twocores" && !($3 in seen)) { seen[$3]; order[++n] = $3 } }
           function v(k, a) { return (k in a) ? sprintf("%.4f", a[k]) : "" }
           END { print "load,lurkit_2cores_us,lurkit_2cores_lost_pct,before_2cores_us,before_2cores_lost_pct,lurkit_us,lurkit_lost_pct,before_us,before_lost_pct"
                 for (i = 1; i <= n; ++i) { l = order[i]
                   printf "%s,%s,%s,%s,%s,%s,%s,%s,%s\n", l, v("lurkit,twocores," l, us), v("lurkit,twocores," l, lost),
                          v("before,twocores," l, us), v("before,twocores," l, lost), v("lurkit,default," l, us),
                          v("lurkit,default," l, lost), v("before,default," l, us), v("before,default," l, lost) } }' \
    "$medians" >"$twocores"
  echo
  echo "On two cores (taskset -c 0,1; feeds on the others), medians: CPU per datagram taken and loss:"
  awk -F, 'function f(v, u) { return v == "" ? "-" : sprintf("%.3f%s", v, u) }
           NR > 1 { if (!h++) printf "%-12s %14s %12s %14s %12s %14s %12s\n", "load", "lurkit 2c us", "lost", "before 2c us", "lost", "before us", "lost"
                    printf "%-12s %14s %12s %14s %12s %14s %12s\n", $1, f($2, ""), f($3, "%"), f($4, ""), f($5, "%"), f($8, ""), f($9, "%") }' "$twocores"
fi

# ---- what options cost: --seq with -S, and JSON, against text records ----------------

features=$OUT/e2e-features.csv
if [[ "$SKIP" != *" features "* && -n $FEATURES && " ${receivers[*]} " == *" lurkit "* ]]; then
  # A build that refuses --format=json (bad usage) has no JSON to measure; one that takes
  # it but writes no .jsonl file is found at its first run.
  json=yes st=0
  "$LURKIT" --format=json --check >/dev/null 2>&1 || st=$?
  ((st == 2)) && { json=no; echo "e2e: this monitor refuses --format=json: JSON skipped" >&2; }
  for ((rep = 1; rep <= REPS; ++rep)); do
    for l in $FEATURES; do
      IFS=: read -r name size rate <<<"$l"
      RARGS=(); run_one lurkit feat-text "$name" "$size" "$rate" "$rep"
      RARGS=(--seq=14:4:be -S); run_one lurkit feat-seq "$name" "$size" "$rate" "$rep"
      if [[ $json == yes ]]; then
        RARGS=(--format=json); run_one lurkit feat-json "$name" "$size" "$rate" "$rep"
        IFS=, read -r _ _ _ _ _ _ st_sent _ st_rec _ <<<"$LAST"
        if [[ $LAST_JSONL == no ]] || ((st_rec == 0 && st_sent > 0)); then
          json=no
          sed -i '/^lurkit,feat-json,/d' "$raw"
          echo "e2e: this monitor takes --format=json but writes no JSON records: JSON skipped" >&2
        fi
      fi
      RARGS=()
    done
  done
  write_medians
  awk -F, 'NR > 1 && $1 == "lurkit" && $2 ~ /^feat-/ { v = substr($2, 6); us[v, $3] = $15
             lost[v, $3] = $7 ? 100 * ($10 > $11 ? $10 : $11) / $7 : 0; bpr[v, $3] = $17
             if (!($3 in seen)) { seen[$3]; order[++n] = $3 } }
           function r(a, b) { return (a != "" && b > 0) ? sprintf("%.3f", a / b) : "" }
           END { print "load,text_us,seq_us,seq_over_text,json_us,json_over_text,text_lost_pct,seq_lost_pct,json_lost_pct,text_bytes_per_record,json_bytes_per_record"
                 for (i = 1; i <= n; ++i) { l = order[i]; t = us["text", l]; q = us["seq", l]; j = (("json", l) in us) ? us["json", l] : ""
                   printf "%s,%s,%s,%s,%s,%s,%.2f,%.2f,%s,%s,%s\n", l, t, q, r(q, t), j, r(j, t), lost["text", l], lost["seq", l],
                          (("json", l) in lost) ? sprintf("%.2f", lost["json", l]) : "", bpr["text", l], (("json", l) in bpr) ? bpr["json", l] : "" } }' \
    "$medians" >"$features"
  echo
  echo "What options cost, CPU per datagram taken (medians), against text records:"
  awk -F, 'function f(v) { return v == "" ? "-" : v }
           NR > 1 { if (!h++) printf "%-12s %10s %10s %10s %10s %10s\n", "load", "text us", "seq -S us", "seq/text", "json us", "json/text"
                    printf "%-12s %10s %10s %10s %10s %10s\n", $1, f($2), f($3), f($4), f($5), f($6) }' "$features"
fi

# ---- memory: many groups, large datagrams queued -----------------------------------

memory=$OUT/e2e-memory.csv
mem_run() {    # mem_run RECEIVER: one run, appended to $memory
  local rcv=$1 bin=$LURKIT i n q hwm rss records
  [[ $rcv == before ]] && bin=$BEFORE
  RDIR=$work/mem.$RANDOM
  mkdir -p "$RDIR"
  (cd "$RDIR" && exec "$bin" "${mem_groups[@]}") >"$RDIR/out" 2>"$RDIR/err" &
  RPID=$!
  live+=("$RPID")
  for ((i = 0; i < 200; ++i)); do
    kill -0 "$RPID" 2>/dev/null || { echo "e2e: $rcv died at start: $(cat "$RDIR/err")" >&2; exit 1; }
    read -r n q <<<"$(udp_state)"
    ((n == MEM_GROUPS)) && joined && break
    sleep 0.05
  done
  sleep 0.2
  kill -STOP "$RPID"
  "$FEED" "${mem_feed[@]}" --port "$PORT" --rate 20000 --count $((MEM_GROUPS * 40)) --size 65000 >/dev/null 2>&1 ||
    { kill -CONT "$RPID"; echo "e2e: lurkit-feed failed in the memory run" >&2; exit 1; }
  sleep 0.5
  read -r n q <<<"$(udp_state)"
  kill -CONT "$RPID"
  wait_drained "$rcv"
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$RPID/status")
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$RPID/status")
  stop_receiver
  records=$(count_records lurkit)
  rm -rf "$RDIR"
  echo "$rcv,$MEM_GROUPS,40,65000,$q,$records,$hwm,$rss" >>"$memory"
  printf '  %-8s memory: %d groups, %d bytes queued, %d records, peak resident %d kB\n' "$rcv" "$MEM_GROUPS" "$q" "$records" "$hwm" >&2
}
if [[ "$SKIP" != *" memory "* && ${#monitors[@]} -gt 0 ]]; then
  mem_groups=() mem_feed=()
  for ((g = 1; g <= MEM_GROUPS; ++g)); do mem_groups+=("$prefix.$g"); mem_feed+=(--group "$prefix.$g"); done
  echo "receiver,groups,queued_per_group,datagram_bytes,bytes_queued,records,vmhwm_kb,vmrss_kb" >"$memory"
  for ((rep = 1; rep <= REPS; ++rep)); do
    for rcv in "${monitors[@]}"; do mem_run "$rcv"; done
  done
  echo
  echo "Peak resident memory with $MEM_GROUPS groups, 40 datagrams of 65 000 bytes queued on each (medians):"
  awk -F, 'NR > 1 { v[$1, ++n[$1]] = $7; r[$1] = $6; if (!($1 in seen)) { seen[$1]; order[++k] = $1 } }
           END { for (i = 1; i <= k; ++i) { x = order[i]; m = n[x]
                   for (a = 1; a <= m; ++a) for (b = a + 1; b <= m; ++b) if (v[x, b] < v[x, a]) { t = v[x, a]; v[x, a] = v[x, b]; v[x, b] = t }
                   printf "  %-8s %8d kB (%.1f MB), %d records\n", x, v[x, int((m + 1) / 2)], v[x, int((m + 1) / 2)] / 1024, r[x] } }' "$memory"
fi

# ---- idle -------------------------------------------------------------------------

idle=$OUT/e2e-idle.csv
if [[ "$SKIP" != *" idle "* ]]; then
  echo "receiver,seconds,cpu_ms,cpu_percent" >"$idle"
  for rcv in "${receivers[@]}"; do
    [[ $rcv == tcpdump ]] && continue
    start_receiver "$rcv"
    sleep 1
    n0=$(cpu_ns "$RPID"); t0=$(now_ns)
    sleep 5
    n1=$(cpu_ns "$RPID"); t1=$(now_ns)
    stop_receiver
    rm -rf "$RDIR"
    awk -v r="$rcv" -v n=$((n1 - n0)) -v t=$((t1 - t0)) 'BEGIN { printf "%s,%.1f,%.3f,%.4f\n", r, t / 1e9, n / 1e6, 100 * n / t }' >>"$idle"
  done
  echo
  echo "Idle CPU:"
  awk -F, 'NR > 1 { printf "  %-8s %.3f ms over %.1f s (%.4f%% of a core)\n", $1, $3, $2, $4 }' "$idle"
fi

# ---- with and without the larger receive buffer -----------------------------------

rcvbuf=$OUT/e2e-rcvbuf.csv
RCVBUF_LOADS=${E2E_RCVBUF_LOADS-60B@200k:60:200000 60B@400k:60:400000}
if [[ "$SKIP" != *" rcvbuf "* && -x "$LURKIT" && -n $RCVBUF_LOADS ]]; then
  if grep -q LURKIT_RCVBUF "$root/Examples/Lurkit/CMakeLists.txt" 2>/dev/null; then
    alt=$build/e2e-rcvbuf0
    btype=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
    # LURKIT_RCVBUF=0: the sockets keep the kernel's default receive buffer.
    configure() {
      cmake -S "$root" -B "$alt" -DCMAKE_BUILD_TYPE="${btype:-Release}" -DVORN_BUILD_TESTS=OFF \
            -DVORN_BUILD_BENCH=OFF -DLURKIT_RCVBUF="$1" >>"$alt.log" 2>&1
    }
    med() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
    : >"$alt.log"
    if configure 0 &&
       cmake --build "$alt" --target lurkit -j "$(nproc)" >>"$alt.log" 2>&1; then
      echo "variant,load,runs,rcvbuf,sent,lost_kernel,lost_count" >"$rcvbuf"
      for l in $RCVBUF_LOADS; do
        IFS=: read -r name size rate <<<"$l"
        for variant in default kernel; do
          bin=$LURKIT; [[ $variant == kernel ]] && bin=$alt/Examples/Lurkit/lurkit
          start_receiver lurkit "$bin"; rb=$(rcvbufs); stop_receiver; rm -rf "$RDIR"
          kd=() lc=() st=()
          for ((rep = 1; rep <= REPS; ++rep)); do
            run_one lurkit "rb-$variant" "$name" "$size" "$rate" "$rep" "$bin"
            IFS=, read -r _ _ _ _ _ _ s _ _ k c _ <<<"$LAST"
            kd+=("$k"); lc+=("$c"); st+=("$s")
          done
          echo "$variant,$name,$REPS,${rb% },$(med "${st[@]}"),$(med "${kd[@]}"),$(med "${lc[@]}")" >>"$rcvbuf"
        done
      done
      echo
      echo "Monitor loss with its 4 MiB receive buffer (default) and with the kernel's (kernel), medians:"
      awk -F, 'NR > 1 { printf "  %-10s %-8s %-22s sent %8d  lost_kernel %8d  lost %8d\n", $2, $1, $4, $5, $6, $7 }' "$rcvbuf"
    else
      echo "e2e: building lurkit with LURKIT_RCVBUF=0 failed; see $alt.log" >&2
    fi
  else
    echo "e2e: Examples/Lurkit/CMakeLists.txt has no LURKIT_RCVBUF; receive-buffer comparison skipped" >&2
  fi
fi

# ---- plot -------------------------------------------------------------------------

if [[ "$SKIP" != *" plot "* ]] && ((REPS_MAIN)) && command -v gnuplot >/dev/null; then
  # One data file per receiver and frame size: achieved rate, loss %, us per datagram taken.
  lossplots=() cpuplots=()
  for rcv in "${receivers[@]}"; do
    for size in 60 1014; do
      dat=$work/plot-$rcv-$size.dat
      awk -F, -v r="$rcv" -v s="$size" 'NR > 1 && $1 == r && $4 == s && $2 == "default" {
          lost = $10 > $11 && r != "tcpdump" ? $10 : $11
          printf "%d %.4f %.4f\n", $8, $7 ? 100 * lost / $7 : 0, $15 }' "$medians" | sort -n >"$dat"
      [[ -s "$dat" ]] || continue
      case $rcv in lurkit) color='#c0392b' ;; before) color='#e59866' ;; mcsink) color='#27ae60' ;; *) color='#2e86c1' ;; esac
      style="lw 2 lc rgb '$color' pt $([[ $size == 60 ]] && echo 7 || echo 5) dt $([[ $size == 60 ]] && echo 1 || echo 2)"
      lossplots+=("'$dat' using 1:2 with linespoints $style title '$rcv, ${size}-byte frames'")
      cpuplots+=("'$dat' using 1:3 with linespoints $style title '$rcv, ${size}-byte frames'")
    done
  done
  joined_by_comma() { local IFS=,; echo "$*"; }
  gnuplot <<GNUPLOT
set terminal pngcairo size 1280,560 font ",10"
set output "$OUT/throughput.png"
set multiplot layout 1,2 title "Lurkit end to end, sustained (${SECS} s or $N60 / $N1014 datagrams a point): $(nproc) cores, medians of $REPS, $(date -u +%Y-%m-%d)"
set grid
set key below
set xlabel "offered rate (datagrams/s, as achieved)"
set format x "%.0s%c"
set ylabel "lost (% of sent)"
set yrange [-2:100]
plot $(joined_by_comma "${lossplots[@]}")
set ylabel "CPU per datagram taken (us, log scale)"
set yrange [*:*]
set logscale y
plot $(joined_by_comma "${cpuplots[@]}")
unset multiplot
GNUPLOT
  echo
  echo "e2e: plot in $OUT/throughput.png"
fi

# ---- the monitor's figures in brief ------------------------------------------------

# The figures the monitor is judged by, from the tables above; a figure this run did not
# produce is left out.
summary=$OUT/e2e-summary.csv
echo "figure,value" >"$summary"
col() {      # col FILE KEY COLUMN: that column of the line whose first field is KEY
  [[ -f $1 ]] && awk -F, -v k="$2" -v c="$3" '$1 == k { print $c; exit }' "$1"
}
figure() {   # figure NAME VALUE
  [[ -n $2 ]] && echo "$1,$2" >>"$summary"
  return 0
}
median_of() {  # median_of FILE COLUMN: the median of that column over the data lines
  [[ -f $1 ]] && awk -F, -v c="$2" 'NR > 1 && $c != "" { v[++n] = $c + 0 }
    END { if (!n) exit; for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
          printf "%.0f", n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2 }' "$1"
}
searched_rate() {  # searched_rate RECEIVER SIZE: its highest lossless rate from the search
  [[ -f $search ]] && awk -F, -v r="$1" -v s="$2" '$1 == r && $2 == s { print $3; exit }' "$search"
}
if [[ " ${receivers[*]} " == *" lurkit "* ]]; then
  if ((REPS_MAIN)); then
    figure "60-byte frames at 400000/s: monitor lost %" "$(col "$ratios" 60B@400k 7)"
    figure "60-byte frames at 200000/s: monitor CPU/datagram over the limit's" "$(col "$ratios" 60B@200k 5)"
    for r in 200k 300k 400k; do
      figure "1014-byte frames at ${r%k}000/s: monitor lost %" "$(col "$ratios" "1014B@$r" 7)"
      figure "1014-byte frames at ${r%k}000/s: monitor before lost %" "$(col "$ratios" "1014B@$r" 14)"
    done
    figure "1014-byte frames at 200000/s: monitor CPU/datagram over tcpdump's" "$(col "$ratios" 1014B@200k 6)"
    for c in $CUT_RATES; do
      l=$(label cut "$c") w=$(label 60 "$c")
      figure "cut-tag flood at $c/s: monitor lost %" "$(col "$ratios" "$l" 7)"
      a=$(col "$ratios" "$l" 2) b=$(col "$ratios" "$w" 2)
      [[ -n $a && -n $b ]] && figure "cut-tag flood at $c/s: monitor CPU/datagram over 60-byte whole frames'" \
        "$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.2f", a / b }')"
    done
  fi
  wl=$(median_of "$writelimit" 6 || true)
  figure "write limit: 1014-byte records/s (the monitor's bytes in 64 KiB buffers; nothing received)" "$wl"
  rl=
  ((REPS_MAIN)) && rl=$(bracket mcsink 1014 | awk '$2 > 0 { print $2 }')
  figure "receive limit: 1014-byte datagrams/s the limit took without loss (fixed points)" "$rl"
  if [[ "$SKIP" != *" search "* ]]; then
    for sz in $SEARCH_SIZES; do
      for rcv in "${searched[@]}"; do
        figure "highest sustained lossless rate of ${sz}-byte frames: $rcv" "$(searched_rate "$rcv" "$sz")"
      done
    done
    best=$(searched_rate lurkit 1014 || true)
    low=$rl
    [[ -n $wl && ( -z $low || $wl -lt ${low:-0} ) ]] && low=$wl
    [[ -n $best && -n $low ]] && figure "1014-byte frames: highest lossless rate over the lower limit's (goal >= 0.8)" \
      "$(awk -v a="$best" -v b="$low" 'BEGIN { if (b > 0) printf "%.2f", a / b }')"
  fi
  if [[ -f $twocores && "$SKIP" != *" twocores "* ]]; then
    while IFS=, read -r l a al b bl _; do
      figure "two cores $l: monitor lost % / us per datagram" "$al / $a"
      figure "two cores $l: monitor before lost % / us per datagram" "$bl / $b"
    done < <(tail -n +2 "$twocores")
  fi
  if [[ -f $features && "$SKIP" != *" features "* ]]; then
    while IFS=, read -r l _ _ sq _ js _; do
      figure "$l: CPU per datagram with --seq=14:4:be -S over text (goal <= 1.1)" "$sq"
      figure "$l: CPU per datagram with --format=json over text (goal <= 1)" "$js"
    done < <(tail -n +2 "$features")
  fi
  if [[ -f $memory && "$SKIP" != *" memory "* ]]; then
    for rcv in "${monitors[@]}"; do
      figure "peak resident kB with $MEM_GROUPS groups x 40 x 65 000-byte datagrams queued: $rcv (goal <= 32 MB)" \
        "$(awk -F, -v r="$rcv" 'NR > 1 && $1 == r { v[++n] = $7 } END { if (!n) exit; for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }; print v[int((n + 1) / 2)] }' "$memory")"
    done
  fi
  [[ "$SKIP" == *" idle "* ]] || figure "idle monitor CPU in % of a core" "$(col "$idle" lurkit 4)"
  if [[ -f $longcsv && "$SKIP" != *" long "* ]]; then
    while IFS=, read -r r v l _ _ _ _ _ lp _; do
      figure "$l for $LONG_SECS s (${v#long-} records after $IDLE_SECS s idle): $r lost %" "$lp"
    done < <(tail -n +2 "$longcsv" | grep -v '^mcsink,')
  fi
  rlong=$(receive_limit || true)
  figure "receive limit: 1014-byte datagrams/s the limit took without loss over $LONG_SECS s" "$rlong"
  for v in plain writeback; do
    figure "sustained write limit ($SUSTAIN_SECS s after $IDLE_SECS s idle; two files; $v): 1014-byte records/s" \
      "$(sustained_limit "$v" || true)"
  done
  if [[ -f $longsearch && "$SKIP" != *" longsearch "* ]]; then
    for rcv in $LONG_SEARCH; do
      best=$(awk -F, -v r="$rcv" '$1 == r { print $3; exit }' "$longsearch")
      figure "highest lossless rate of 1014-byte frames over $LONG_SECS s: $rcv" "$best"
    done
    best=$(awk -F, '$1 == "lurkit" { print $3; exit }' "$longsearch")
    low=$rlong
    wlw=$(sustained_limit writeback || true)
    [[ -n $wlw && ( -z $low || $wlw -lt ${low:-0} ) ]] && low=$wlw
    [[ -n $best && -n $low ]] && figure "1014-byte frames over $LONG_SECS s: highest lossless over min(receive limit; sustained write limit with writeback) (goal >= 0.8)" \
      "$(awk -v a="$best" -v b="$low" 'BEGIN { if (b > 0) printf "%.2f", a / b }')"
  fi
  echo
  echo "The monitor in brief:"
  awk -F, 'NR > 1 { printf "  %-100s %10s\n", $1, $2 }' "$summary"
fi

echo "e2e: CSV in $OUT (e2e-runs, e2e-medians, e2e-ratios, e2e-search, e2e-writelimit, e2e-twocores, e2e-features, e2e-memory, e2e-idle, e2e-rcvbuf, e2e-long, e2e-long-facts, e2e-long-search, e2e-sustained, e2e-sustained-seconds, e2e-summary) and e2e-table.md; took $(( $(date +%s) - started )) s"
