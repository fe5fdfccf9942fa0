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
#   E2E_RATES_1014  rates of 1 014-byte frames (50000 100000 200000 0)
#   E2E_SAMPLE_RATE the sample capture, repeated, at this rate (5000; empty: no sample)
#   E2E_SECONDS     a point at a set rate sends for this long (10), or stops earlier at
#   E2E_N60         this many 60-byte datagrams (2000000), or
#   E2E_N1014       this many 1 014-byte ones (800000); flat out sends the count
#   E2E_REPS        runs per point; medians (3)
#   E2E_SENDERS     feed processes sharing a load (4)
#   E2E_RECEIVERS   which receivers, of: lurkit mcsink tcpdump (all that are there)
#   E2E_SEARCH      receivers whose highest lossless rate is searched (lurkit tcpdump)
#   E2E_SKIP        any of: main (the fixed loads) search idle rcvbuf plot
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
RATES1014=${E2E_RATES_1014-50000 100000 200000 0}
SAMPLE_RATE=${E2E_SAMPLE_RATE-5000}
REPS=${E2E_REPS:-3}
SENDERS=${E2E_SENDERS:-4}
SEARCH=${E2E_SEARCH-lurkit tcpdump}
SKIP=" ${E2E_SKIP:-} "
OUT=${E2E_OUT:-$root/bench/results}
TMP=${E2E_TMP:-${TMPDIR:-/tmp}}
PORT=22344
for v in SECS N60 N1014 REPS SENDERS; do
  [[ ${!v} =~ ^[1-9][0-9]*$ ]] || { echo "e2e: $v must be a positive number, not '${!v}'" >&2; exit 2; }
done
for r in $RATES60 $RATES1014 $SAMPLE_RATE; do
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
count_for() {
  local n=$N1014
  [[ $1 == sample ]] && { echo $(($2 * SECS)); return; }
  (($1 < 512)) && n=$N60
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

RPID='' RDIR=''
start_receiver() {   # start_receiver NAME [BINARY]: starts it in a fresh directory, waits until ready
  local name=$1 bin=${2:-} i
  RDIR=$work/$name.$RANDOM
  mkdir -p "$RDIR"
  case $name in
    lurkit) (cd "$RDIR" && exec "${bin:-$LURKIT}") >"$RDIR/out" 2>"$RDIR/err" & ;;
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
  for f in "$RDIR"/*.txt "$RDIR/out"; do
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
    lurkit) cat "$RDIR"/*.txt 2>/dev/null | grep -cxF -e 'Payload:' -e 'Truncated packet:' || true ;;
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
# when SIZE is "sample") at RATE per second (0: flat out), shared by SENDERS processes
# each alternating between both groups. Prints the sending time in ns: the longest that
# a feed reports, or the wall time around them all when none does.
feed() {
  local size=$1 rate=$2 count=$3 s pids=() t0 t1 part what longest
  if [[ $size == sample ]]; then what=("$SAMPLE"); else what=(--size "$size"); fi
  t0=$(now_ns)
  for ((s = 0; s < SENDERS; ++s)); do
    part=$((count / SENDERS + (s < count % SENDERS ? 1 : 0)))
    ((part > 0)) || continue
    "$FEED" --group "$G1" --group "$G2" --port "$PORT" --rate $((rate / SENDERS)) \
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

# run_one RECEIVER VARIANT LOAD SIZE RATE REP [BINARY]: one measured run, appended to $raw.
LAST=
run_one() {
  local rcv=$1 variant=$2 load=$3 size=$4 rate=$5 rep=$6 bin=${7:-}
  local out0 err0 c0 n0 w0 wall out1 err1 c1 n1 w1 sent records kdrop lost bytes us usr bpr ach
  start_receiver "$rcv" "$bin"
  out0=$(snmp_udp OutDatagrams); err0=$(snmp_udp RcvbufErrors)
  c0=$(cpu_ticks "$RPID"); n0=$(cpu_ns "$RPID"); w0=$(runq_ns "$RPID")
  wall=$(feed "$size" "$rate" "$(count_for "$size" "$rate")")
  wait_drained "$rcv"
  c1=$(cpu_ticks "$RPID"); n1=$(cpu_ns "$RPID"); w1=$(runq_ns "$RPID")
  stop_receiver
  out1=$(snmp_udp OutDatagrams); err1=$(snmp_udp RcvbufErrors)
  sent=$((out1 - out0))
  records=$(count_records "$rcv")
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
  echo "${1}B@$([[ $2 == 0 ]] && echo max || echo $(($2 / 1000))k)"
}
loads=()     # label:size:rate
for rate in $RATES60; do loads+=("$(label 60 "$rate"):60:$rate"); done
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
[[ "$SKIP" == *" main "* ]] && REPS_MAIN=0 || REPS_MAIN=$REPS
for ((rep = 1; rep <= REPS_MAIN; ++rep)); do
  for l in "${loads[@]}"; do
    IFS=: read -r name size rate <<<"$l"
    for rcv in "${receivers[@]}"; do
      run_one "$rcv" default "$name" "$size" "$rate" "$rep"
    done
  done
done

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
  END { print "load,lurkit_us,mcsink_us,tcpdump_us,lurkit_over_limit,lurkit_over_tcpdump,lurkit_lost_pct,mcsink_lost_pct,tcpdump_lost_pct,lurkit_over_limit_sent,lurkit_over_tcpdump_sent"
        for (i = 1; i <= n; ++i) { l = order[i]
          a = rec["lurkit", l]; b = rec["mcsink", l]; c = rec["tcpdump", l]
          printf "%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n", l, a, b, c, ratio(a, b, "%.2f"), ratio(a, c, "%.3f"),
                 (("lurkit", l) in loss) ? sprintf("%.2f", loss["lurkit", l]) : "",
                 (("mcsink", l) in loss) ? sprintf("%.2f", loss["mcsink", l]) : "",
                 (("tcpdump", l) in loss) ? sprintf("%.2f", loss["tcpdump", l]) : "",
                 ratio(snt["lurkit", l], snt["mcsink", l], "%.2f"), ratio(snt["lurkit", l], snt["tcpdump", l], "%.3f") } }' \
  "$medians" >"$ratios"

if ((REPS_MAIN)); then
  echo
  echo "End-to-end, sustained, medians of $REPS ($(nproc) cores, $(date -u +%Y-%m-%d)):"
  awk -F, 'NR > 1 && $2 == "default" {
      if (!h++) printf "%-12s %-8s %9s %9s %9s %8s %8s %8s %9s %9s %8s %9s\n", "load", "receiver", "sent", "rate/s", "counted", "lost_k", "lost", "cpu_s", "us/dgram", "us/rec", "B/rec", "waited_ms"
      printf "%-12s %-8s %9d %9d %9d %8d %8d %8.2f %9.3f %9.3f %8.0f %9.1f\n", $3, $1, $7, $8, $9, $10, $11, $12, $14, $15, $17, $18 }' "$medians"
  echo
  echo "Monitor against the limit and tcpdump: CPU per datagram taken, and loss in % of sent:"
  awk -F, 'function x(v) { return v == "" ? "-" : v "x" }
           function p(v) { return v == "" ? "-" : v "%" }
           NR > 1 { if (!h++) printf "%-12s %13s %15s %12s %12s %12s\n", "load", "lurkit/limit", "lurkit/tcpdump", "lurkit lost", "mcsink lost", "tcpdump lost"
                    printf "%-12s %13s %15s %12s %12s %12s\n", $1, x($5), x($6), p($7), p($8), p($9) }' "$ratios"
fi

# The same as a Markdown table, for the README; a flat-out load is labelled with the
# rate achieved for the first receiver.
table=$OUT/e2e-table.md
if ((REPS_MAIN)); then
  awk -F, 'function grouped(n,   s, t) { s = sprintf("%d", n); t = ""
                                          while (length(s) > 3) { t = " " substr(s, length(s) - 2) t; s = substr(s, 1, length(s) - 3) }
                                          return s t }
           function lost(p) { return p == "" ? "-" : p + 0 == 0 ? "0" : sprintf("%.2g %%", p) }
           function us(v) { return v == "" ? "-" : sprintf("%.2f", v) }
           function x(v) { return v == "" ? "-" : v "x" }
           FNR == NR { if (FNR > 1 && $2 == "default" && !($3 in ach)) { ach[$3] = $8; size[$3] = $4; rate[$3] = $5 }; next }
           FNR == 1 { print "| load | monitor µs/dgram | limit µs/dgram | tcpdump µs/dgram | monitor/limit | monitor/tcpdump | monitor lost | limit lost | tcpdump lost |"
                      print "|---|---|---|---|---|---|---|---|---|"; next }
           { l = $1; what = size[l] == "sample" ? "sample capture" : grouped(size[l]) " B"
             at = rate[l] + 0 ? " at " grouped(rate[l]) "/s" : " flat out (" grouped(ach[l]) "/s)"
             printf "| %s%s | %s | %s | %s | %s | %s | %s | %s | %s |\n", what, at, us($2), us($3), us($4), x($5), x($6), lost($7), lost($8), lost($9) }' \
    "$medians" "$ratios" >"$table"
fi

# ---- highest sustained rate of 60-byte frames taken without loss ---------------------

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
lossless_point() {  # lossless_point RECEIVER RATE STEP
  local good=0 bad=0 need=$(((REPS + 1) / 2)) k a
  POINT_ACH=
  for ((k = 1; k <= REPS && good < need && bad < need; ++k)); do
    run_one "$1" search "$(label 60 "$2")" 60 "$2" "$3.$k"
    a=$(achieved)
    if [[ -z $POINT_ACH ]] || ((a < POINT_ACH)); then POINT_ACH=$a; fi
    if lossless; then good=$((good + 1)); else bad=$((bad + 1)); fi
  done
  ((good >= need))
}

# bracket RECEIVER: "<highest lossless rate> <its achieved rate> <lowest lossy rate>" of
# the 60-byte fixed points' medians (0 where there is none), a flat-out point counting at
# its achieved rate. The highest lossless rate is taken below the lowest lossy one.
bracket() {
  awk -F, -v r="$1" 'NR > 1 && $1 == r && $2 == "default" && $4 == 60 {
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
  echo "receiver,highest_lossless_rate,achieved_rate,first_lossy_rate,sender_bound,rates_tried" >"$search"
  for rcv in "${searched[@]}"; do
    read -r ok okach bad <<<"$(bracket "$rcv")"
    tried=()
    if ((ok == 0 && bad == 0)); then
      # No fixed points to start from: up by a quarter from 250 000/s until a loss.
      rate=250000
      for ((step = 0; step < 6 && bad == 0; ++step)); do
        tried+=("$rate")
        if lossless_point "$rcv" "$rate" "u$step"; then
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
      if lossless_point "$rcv" "$rate" "$step"; then
        ok=$rate okach=$POINT_ACH
      else
        bad=$rate
      fi
    done
    # A lossless rate the feeds could not offer in full (below 95 %) is bound by them.
    bound=no
    ((ok > 0 && okach * 100 < ok * 95)) && bound=yes
    ((bad == 0)) && bound=yes
    echo "$rcv,$ok,$okach,$bad,$bound,${tried[*]}" >>"$search"
  done
  echo
  echo "Highest sustained lossless rate of 60-byte frames (each point ${SECS} s or $N60 datagrams):"
  awk -F, 'NR > 1 { printf "  %-8s %7d/s offered (%d/s achieved)%s%s\n", $1, $2, $3,
                    ($4 > 0 ? ", loss at " $4 "/s" : ""), ($5 == "yes" ? "; every rate the feeds offered" : "") }' "$search"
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
      case $rcv in lurkit) color='#c0392b' ;; mcsink) color='#27ae60' ;; *) color='#2e86c1' ;; esac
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
if [[ " ${receivers[*]} " == *" lurkit "* ]]; then
  if ((REPS_MAIN)); then
    figure "60-byte frames at 400000/s: monitor lost %" "$(col "$ratios" 60B@400k 7)"
    figure "60-byte frames at 200000/s: monitor CPU/datagram over the limit's" "$(col "$ratios" 60B@200k 5)"
    figure "1014-byte frames at 200000/s: monitor lost %" "$(col "$ratios" 1014B@200k 7)"
    figure "1014-byte frames at 200000/s: monitor CPU/datagram over tcpdump's" "$(col "$ratios" 1014B@200k 6)"
  fi
  if [[ "$SKIP" != *" search "* ]]; then
    for rcv in "${searched[@]}"; do
      figure "highest sustained lossless rate of 60-byte frames: $rcv" "$(col "$search" "$rcv" 2)"
    done
  fi
  [[ "$SKIP" == *" idle "* ]] || figure "idle monitor CPU in % of a core" "$(col "$idle" lurkit 4)"
  echo
  echo "The monitor in brief:"
  awk -F, 'NR > 1 { printf "  %-70s %10s\n", $1, $2 }' "$summary"
fi

echo "e2e: CSV in $OUT (e2e-runs, e2e-medians, e2e-ratios, e2e-search, e2e-idle, e2e-rcvbuf, e2e-summary) and e2e-table.md; took $(( $(date +%s) - started )) s"
