#!/usr/bin/env bash
# vtxwebservice beside nginx on loopback, in one run: ConvertToNum calls per second with their p50
# and p99 at 1, 16 and 64 connections (wrk), against nginx serving a static file of the same size as
# our answer, with as many workers as the service has event loops and on the same processors, and
# the ratios of the two, in BENCH_NGINX_ROUNDS alternating rounds (default 3). Then 63 connections of quick calls with a
# client validation program configured, alone and beside one connection whose calls the program
# keeps 2 s each: the quick calls' p99 beside the slow one against their p99 alone. Then, with a
# vtxserver on the same store, quick calls beside a store change: 64 connections alone, beside a
# client that calls AdminSave back to back and beside one that calls AdminUpdateNow back to back,
# in turn for a few rounds, with the service's threads counted; beside them, for reference, the same
# load beside one process that only spins. Each party runs on processors of its own in these cases
# where the host has enough (BENCH_PLACE=0: wherever the scheduler puts it; a run so placed says
# UNPLACED). Then the same load at 64 connections while the server runs
# an update every 10 seconds, each with a new USD rate: no call may fail, each update's rate must be
# taken in within 2 s of its commit, and no call may see the rates from before once one has seen it;
# the service's resident memory is sampled through that run.
# The goals (64 connections: at least 0.75 of nginx's rate and a p99 at most 1.5 times nginx's, no
# failed call; 1 connection: at least nginx's rate; quick calls beside a slow one: p99 at most twice
# their own; beside a store change, against the quick calls alone of the same round: p99 at most
# 1.5 times, calls/s at least 0.85 times, no failed call; resident memory at the end of the run with
# updates at most a tenth above its size 10 s in)
# are checked at the end; a missed one prints where the service's time went at 64 connections.
# Private store of 237 active currencies; Release build in build/bench. BENCH_SECONDS (default 10)
# sets each run's length (the store-change runs: see there), BENCH_UPDATE_SECONDS (default 120) the run with updates, BENCH_THREADS the
# host's event loops (default 4; nginx gets as many workers), BENCH_WRK_THREADS wrk's (default:
# half the processors). More loops than the processors that wrk leaves free only add preemption.
# BENCH_WEBSERVICE runs another vtxwebservice program than the one built here, so that two builds
# can be measured in turn in one sitting.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh
if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
  echo "Installing: nginx-light (the benchmark's reference server)"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends nginx-light
fi
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"

build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREX_BENCH=ON -DVANTREX_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vtxwebservice vtxserver vtxsetup eurfeed bench_webservice >/dev/null

work="$(mktemp -d /tmp/vtxbench-wrk-XXXXXX)"
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export VANTREX_REGISTRY="$work/registry.db" VANTREX_RUNTIME_DIR="$work/run" VANTREX_APPDATA="$work/appdata"
export VANTREX_SYSLOG_SOCKET="$work/run/log.sock"
mkdir -p "$VANTREX_RUNTIME_DIR" "$VANTREX_APPDATA" "$work/static" "$work/pages"
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
cores="$(nproc)"
wrk_threads="${BENCH_WRK_THREADS:-$(( cores / 2 > 0 ? cores / 2 : 1 ))}"
loops="${BENCH_THREADS:-4}"
# The processors this process may use, by their numbers.
allowed=()
for part in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
  if [[ $part == *-* ]]; then
    for (( i = ${part%-*}; i <= ${part#*-}; i++ )); do allowed+=("$i"); done
  else
    allowed+=("$part")
  fi
done
# "from count": that many of the allowed processors from the from-th on, as a list for taskset.
cpus() { local IFS=,; echo "${allowed[*]:$1:$2}"; }
# Beside nginx, the service and nginx share the same processors, as many as the service has event
# loops (nginx has as many workers), and wrk runs on two others, where the host has processors
# enough; BENCH_PLACE=0 leaves every process where the scheduler puts it.
same_on="" wrk_on=""
if [ "${BENCH_PLACE:-1}" = 1 ] && [ "${#allowed[@]}" -ge $(( loops + 2 )) ] && command -v taskset >/dev/null; then
  same_on="$(cpus 0 "$loops")"
  wrk_on="$(cpus "$loops" 2)"
fi

"$build/bench/bench_webservice" --seed
port="$(free_port)"
${same_on:+taskset -c "$same_on"} "${BENCH_WEBSERVICE:-$build/webservice/vtxwebservice}" --port "$port" --threads "$loops" \
  >"$work/web.log" 2>&1 &
web_pid=$!
pids+=($web_pid)
url="http://127.0.0.1:$port/Vantrex"
for _ in $(seq 100); do curl -sf -o /dev/null "$url?wsdl" && break; sleep 0.05; done

# nginx serves a file as long as our answer.
body="$(sed -n 's/^wrk.body = \[\[\(.*\)\]\]$/\1/p' bench/webservice/post.lua)"
action="$(sed -n 's/^wrk.headers\["SOAPAction"\] = "\(.*\)"$/\1/p' bench/webservice/post.lua | sed 's/\\"/"/g')"
size="$(curl -s -X POST -H 'Content-Type: text/xml; charset=utf-8' -H "SOAPAction: $action" --data-binary "$body" \
  "$url" | wc -c)"
head -c "$size" /dev/zero | tr '\0' 'x' >"$work/static/answer.xml"
nport="$(free_port)"
cat >"$work/nginx.conf" <<EOF
user root;
worker_processes $loops;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  server { listen 127.0.0.1:$nport; root $work/static; }
}
EOF
${same_on:+taskset -c "$same_on"} "$nginx_bin" -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
pids+=($!)
nurl="http://127.0.0.1:$nport/answer.xml"
for _ in $(seq 100); do curl -sf -o /dev/null "$nurl" && break; sleep 0.05; done

# The median of the first m values of v, for the awk programs below (which sort v).
awk_median='function median(v, m,   i, j, x) { for (i = 2; i <= m; i++) { x = v[i]; for (j = i - 1; j > 0 && v[j] > x; j--) v[j + 1] = v[j]; v[j + 1] = x }
  return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2 }
'

# One wrk run; prints its rate, p50 and p99 (ms) and the failures it saw as "rate p50 p99 failures".
measure() {
  local out="$1" c="$2" seconds="$3"
  shift 3
  local t=$(( c < wrk_threads ? c : wrk_threads ))
  ${wrk_on:+taskset -c "$wrk_on"} wrk -t "$t" -c "$c" -d "${seconds}s" --latency "$@" >"$out"
  awk '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000; return v }
    /Requests\/sec/ { rate = $2 }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    /Non-2xx/ { bad += $NF }
    /Socket errors/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+,?$/) bad += $i }
    END { printf "%s %.3f %.3f %d\n", rate, p50, p99, bad }' "$out"
}

echo "answer: $size bytes; vtxwebservice with $loops event loops, nginx with $loops workers"
if [ -n "$same_on" ]; then
  echo "placed: vtxwebservice and nginx on processors $same_on, wrk on $wrk_on"
else
  echo "UNPLACED: every process where the scheduler puts it (BENCH_PLACE=0, fewer than $(( loops + 2 )) processors or no taskset): the ratios below measure the host's sharing of processors as much as the service"
fi
echo "each line: the medians of ${BENCH_NGINX_ROUNDS:-3} rounds, the service and nginx in turn; the ratio is the median of the rounds' ratios"
printf '%-12s %14s %10s %10s %14s %10s %10s %8s %9s\n' connections "ours calls/s" "p50 ms" "p99 ms" \
  "nginx req/s" "p50 ms" "p99 ms" ratio failures
# The service's CPU time (user, kernel, in clock ticks) and its threads' context switches
# (voluntary, involuntary): "utime stime voluntary involuntary".
cpu_sample() {
  local stat
  stat="$(sed 's/^.*) //' "/proc/$web_pid/stat")"
  local ut st
  ut="$(echo "$stat" | awk '{ print $12 }')"
  st="$(echo "$stat" | awk '{ print $13 }')"
  cat /proc/"$web_pid"/task/*/status 2>/dev/null | awk -v ut="$ut" -v st="$st" '
    /^voluntary_ctxt_switches/ { v += $2 } /^nonvoluntary_ctxt_switches/ { n += $2 }
    END { printf "%d %d %d %d\n", ut, st, v, n }'
}
profile=""
goals=()
# Each count of connections runs BENCH_NGINX_ROUNDS times (default 3), the service and nginx in
# turn: the rates and latencies shown are the medians of the runs, and the ratios the medians of
# each round's ratio, so that the host's swings, which move one run by more than a goal's margin,
# weigh alike on both servers.
nrounds="${BENCH_NGINX_ROUNDS:-3}"
# For the line of one count of connections, from the runs of "$work/side-$1.txt" ("round ours-rate
# ours-p50 ours-p99 nginx-rate nginx-p50 nginx-p99 failures"): the medians of the six figures, the
# sum of the failures and the medians of the rounds' rate and p99 ratios.
side_medians() {
  awk "$awk_median"'{ n++; for (k = 2; k <= 7; k++) col[k, n] = $k; bad += $8; r[n] = ($5 > 0 ? $2 / $5 : 0); p[n] = ($7 > 0 ? $4 / $7 : 0) }
    END { for (k = 2; k <= 7; k++) { for (i = 1; i <= n; i++) v[i] = col[k, i]; printf "%s ", median(v, n) }
      printf "%d %.3f %.3f\n", bad, median(r, n), median(p, n) }' "$work/side-$1.txt"
}
for c in 1 16 64; do
  seconds="${BENCH_SECONDS:-10}"
  : >"$work/side-$c.txt"
  for round in $(seq "$nrounds"); do
    sampler=""
    if [ "$round" = 1 ]; then
      # Sampled inside the first run, while its connections' threads are there: 1 s in and 1 s
      # before its end.
      (
        sleep 1
        echo "$(date +%s.%N) $(cpu_sample)" >"$work/sample-$c.txt"
        sleep $(( seconds > 3 ? seconds - 2 : 1 ))
        echo "$(date +%s.%N) $(cpu_sample)" >>"$work/sample-$c.txt"
      ) &
      sampler=$!
    fi
    read -r r p50 p99 bad < <(measure "$work/ours-$c.txt" "$c" "$seconds" -s bench/webservice/post.lua "$url")
    [ -z "$sampler" ] || wait "$sampler" || true
    read -r nr np50 np99 nbad < <(measure "$work/nginx-$c.txt" "$c" "$seconds" "$nurl")
    echo "$round $r $p50 $p99 $nr $np50 $np99 $((bad + nbad))" >>"$work/side-$c.txt"
  done
  { read -r t0 u0 s0 v0 n0; read -r t1 u1 s1 v1 n1; } <"$work/sample-$c.txt"
  read -r r p50 p99 nr np50 np99 bad ratio p99ratio < <(side_medians "$c")
  printf '%-12s %14.0f %10.3f %10.3f %14.0f %10.3f %10.3f %8s %9d\n' "$c" "$r" "$p50" "$p99" "$nr" "$np50" "$np99" \
    "$ratio" "$bad"
  awk '{ printf "  round %d: %.0f against %.0f calls/s (%.3f), p99 %.3f against %.3f ms\n", $1, $2, $5, ($5 > 0 ? $2 / $5 : 0), $4, $7 }' \
    "$work/side-$c.txt"
  if [ "$c" = 1 ]; then
    goals+=("$(awk -v q="$ratio" -v b="$bad" 'BEGIN {
      printf "1 connection: %.3f of nginx >= 1.0, %d failed: %s", q, b, (q >= 1.0 && b == 0 ? "met" : "MISSED") }')")
  elif [ "$c" = 64 ]; then
    goals+=("$(awk -v q="$ratio" -v pq="$p99ratio" -v b="$bad" 'BEGIN {
      printf "64 connections: %.3f of nginx >= 0.75, p99 %.2f of nginx <= 1.5, %d failed: %s", q, pq, b,
        (q >= 0.75 && pq <= 1.5 && b == 0 ? "met" : "MISSED") }')")
    tck="$(getconf CLK_TCK)"
    r1="$(awk 'NR == 1 { print $2 }' "$work/side-$c.txt")"
    profile="$(awk -v u="$((u1 - u0))" -v s="$((s1 - s0))" -v v="$((v1 - v0))" -v n="$((n1 - n0))" -v t0="$t0" \
      -v t1="$t1" -v hz="$tck" -v calls="$r1" 'BEGIN { w = t1 - t0; c = (u + s) / hz;
      printf "profile at 64 connections: %.1f CPUs busy, %.0f%% of it in the kernel; %.0f context switches/s (%.0f%% voluntary: waits), %.1f per call",
        c / w, (u + s > 0 ? 100 * s / (u + s) : 0), (v + n) / w, (v + n > 0 ? 100 * v / (v + n) : 0),
        (calls > 0 ? (v + n) / w / calls : 0) }')"
  fi
done

# The other cases place their processes themselves.
if [ -n "$same_on" ]; then
  taskset -a -p -c "$(cpus 0 ${#allowed[@]})" "$web_pid" >/dev/null || true
fi
wrk_on=""

# Quick calls beside one that waits: a validation program, run for every call, that keeps the
# calls of the key "slow" 2 s. 63 connections of quick calls alone, then beside one connection that
# makes slow calls one after the other.
mkdir -p "$work/gate/Validators"
printf '#!/bin/sh\n[ "$1" = slow ] && sleep 2\nexit 0\n' >"$work/gate/Validators/gate.sh"
chmod 755 "$work/gate/Validators/gate.sh"
"$build/bench/bench_webservice" --set Path "$work/gate"
"$build/bench/bench_webservice" --set ClientValidation gate.sh
slow_body="$(echo "$body" | sed 's|<clientKey>[^<]*</clientKey>|<clientKey>slow</clientKey>|')"
read -r qr qp50 qp99 qbad < <(measure "$work/quick-alone.txt" 63 "${BENCH_SECONDS:-10}" -s bench/webservice/post.lua "$url")
(
  end=$(( $(date +%s) + ${BENCH_SECONDS:-10} + 2 ))
  while [ "$(date +%s)" -lt "$end" ]; do
    curl -s -o /dev/null -H 'Content-Type: text/xml; charset=utf-8' -H "SOAPAction: $action" --data-binary "$slow_body" \
      "$url" || true
  done
) &
slow_pid=$!
sleep 1
read -r sr sp50 sp99 sbad < <(measure "$work/quick-beside.txt" 63 "${BENCH_SECONDS:-10}" -s bench/webservice/post.lua "$url")
wait "$slow_pid" || true
"$build/bench/bench_webservice" --set ClientValidation ""
echo "== 63 connections of quick calls with a validation program, alone and beside one slow call at a time"
printf 'alone:       calls/s %.0f, p50 %.3f ms, p99 %.3f ms, failed %d\n' "$qr" "$qp50" "$qp99" "$qbad"
printf 'beside slow: calls/s %.0f, p50 %.3f ms, p99 %.3f ms, failed %d\n' "$sr" "$sp50" "$sp99" "$sbad"
goals+=("$(awk -v a="$qp99" -v b="$sp99" 'BEGIN { q = (a > 0 ? b / a : 0);
  printf "quick calls beside a slow one: p99 %.3f ms / %.3f ms alone = %.2f <= 2: %s", b, a, q, (q <= 2 ? "met" : "MISSED") }')")

# The same load while vtxserver updates the store every 10 seconds from a rates page.
product="$work/product"
mkdir -p "$product/Filters" "$product/Resources/0409" "$product/Actions" "$product/Validators"
cp resources/filters/* "$product/Filters/"
cp "$build/filters/eurfeed/eurfeed" "$product/Filters/"
cp resources/0409/vantrex.cat "$product/Resources/0409/"
cp "$build/server/vtxserver" "$product/"
cp resources/samples/eurofxref.html "$work/pages/eurofxref.html"
cp resources/samples/definitions.txt "$work/pages/definitions.txt"
export VANTREX_DEFINITIONS_URL="file://$work/pages/definitions.txt"
"$build/tools/setup/vtxsetup" "$product" --source "file://$work/pages/eurofxref.html" eurfeed.ini \
  --schedule 3600 86400 >/dev/null
# Before the server starts: it saves the settings as it holds them.
"$build/bench/bench_webservice" --set-number AllowAdminWebService 1
"$product/vtxserver" /SERVICE 2>"$work/server.log" &
server_pid=$!
pids+=($server_pid)
for _ in $(seq 100); do [ -S "$VANTREX_RUNTIME_DIR/HulvaneVantrexAppPipe" ] && break; sleep 0.1; done
# Quick calls beside a store change: 64 connections of ConvertToNum alone, then beside one client
# that calls AdminSave back to back (each a save of the configuration by the server), then beside
# one that calls AdminUpdateNow back to back (each an update from the local rates page, with a new
# USD rate each time). The service's threads are counted all along.
# The update that the server starts by itself ends first. The service takes the settings written
# above in a moment after their commit: until then an administrative call may be refused.
for _ in $(seq 50); do
  read -r _ wfailed < <("$build/bench/bench_webservice" --admin "$port" 1 update 2>/dev/null) || wfailed=1
  [ "${wfailed:-1}" -eq 0 ] && break
  sleep 0.1
done
# The service's threads now, into $threads, without starting a process, so that counting loads the
# host no more in one run than in another.
count_threads() {
  local n=("/proc/$web_pid/task/"*)
  threads="${#n[@]}"
}
# The most threads the service had while process $1 ran, sampled every 50 ms.
max_threads() {
  local most=0 tick threads
  mkfifo "$work/tick-$1"
  exec {tick}<>"$work/tick-$1"
  while kill -0 "$1" 2>/dev/null; do
    count_threads
    [ "$threads" -gt "$most" ] && most="$threads"
    read -r -t 0.05 -u "$tick" _ || true
  done
  exec {tick}<&-
  echo "$most"
}
# Each case runs BENCH_CHANGE_ROUNDS times (default 3), the three cases in turn, BENCH_CHANGE_SECONDS
# each (default 5): a case's calls/s and p99 are the medians of its runs, so that the host's own
# swings, which move one run by more than the goal allows, weigh alike on every case.
# The threads that ran the validated calls above end after 10 s without a call; the count below is
# of the store-change cases alone.
for _ in $(seq 150); do
  count_threads
  [ "$threads" -le $(( loops + 5 )) ] && break
  sleep 0.1
done
change_seconds="${BENCH_CHANGE_SECONDS:-5}"
rounds="${BENCH_CHANGE_ROUNDS:-3}"
# Where each party runs in these cases, on a host with processors enough: the service on as many
# as it has event loops and one more (for its reading of the store and its administrative calls),
# wrk on two, vtxserver with its filter programs and the administrative client (or the spinner) on
# the rest. So the cases measure what a store change costs the quick calls, not what sharing
# processors with those costs them, which on a host of 8 moves the quick calls' rate by more than
# the goal allows. BENCH_PLACE=0 leaves every process where the scheduler puts it.
wrk_on="" rest_on="" placed="UNPLACED: every process where the scheduler puts it; the cases then measure the host's sharing of processors as much as a store change"
if [ "${BENCH_PLACE:-1}" = 1 ] && [ "${#allowed[@]}" -ge $(( loops + 4 )) ]; then
  svc_on="$(cpus 0 $(( loops + 1 )))"
  wrk_on="$(cpus $(( loops + 1 )) 2)"
  rest_on="$(cpus $(( loops + 3 )) $(( ${#allowed[@]} - loops - 3 )))"
  if taskset -a -p -c "$svc_on" "$web_pid" >/dev/null && taskset -a -p -c "$rest_on" "$server_pid" >/dev/null; then
    placed="the service on processors $svc_on, wrk on $wrk_on, vtxserver and the administrative client on $rest_on"
  else
    taskset -a -p -c "$(cpus 0 ${#allowed[@]})" "$web_pid" >/dev/null || true
    wrk_on="" rest_on=""
  fi
fi
echo "== 64 connections of quick calls alone and beside a store change ($loops event loops, $rounds rounds of ${change_seconds} s)"
echo "$placed"
: >"$work/change-runs.txt"
for round in $(seq "$rounds"); do
  read -r r p50 p99 bad < <(measure "$work/change-alone.txt" 64 "$change_seconds" -s bench/webservice/post.lua "$url")
  echo "alone $r $p50 $p99 $bad 0 0 0 $round" >>"$work/change-runs.txt"
  for what in busy save update; do
    if [ "$what" = busy ]; then
      { ${rest_on:+taskset -c "$rest_on"} timeout $(( change_seconds + 2 )) sh -c 'while :; do :; done' || true
        echo "0 0" >"$work/admin-busy.txt"; } &
    else
      ${rest_on:+taskset -c "$rest_on"} "$build/bench/bench_webservice" --admin "$port" $(( change_seconds + 2 )) "$what" "$work/pages/eurofxref.html" \
        >"$work/admin-$what.txt" &
    fi
    admin=$!
    max_threads "$admin" >"$work/threads-$what.txt" &
    counter=$!
    sleep 1
    read -r r p50 p99 bad < <(measure "$work/change-$what.txt" 64 "$change_seconds" -s bench/webservice/post.lua "$url")
    wait "$admin" || true
    wait "$counter" || true
    read -r acalls afailed <"$work/admin-$what.txt" || { acalls=0; afailed=1; }
    echo "$what $r $p50 $p99 $bad $acalls $afailed $(cat "$work/threads-$what.txt") $round" >>"$work/change-runs.txt"
  done
done
if [ -n "$rest_on" ]; then
  taskset -a -p -c "$(cpus 0 ${#allowed[@]})" "$web_pid" >/dev/null
  taskset -a -p -c "$(cpus 0 ${#allowed[@]})" "$server_pid" >/dev/null
  wrk_on=""
fi
# One line for a case: "rate p50 p99 failed admin-calls admin-failed threads", medians of the rates
# and latencies, sums of the counts, the most threads.
summary() {
  awk -v k="$1" "$awk_median"'$1 == k { n++; r[n] = $2; a[n] = $3; b[n] = $4; bad += $5; calls += $6; failed += $7; if ($8 > t) t = $8 }
    END { printf "%.0f %.3f %.3f %d %d %d %d\n", median(r, n), median(a, n), median(b, n), bad, calls, failed, t }' "$work/change-runs.txt"
}
# A case against the quick calls alone of the same round: "p99-ratio rate-ratio", the medians over
# the rounds, so that the host's swings between rounds do not count against a case.
against_alone() {
  awk -v k="$1" "$awk_median"'$1 == "alone" { ar[$9] = $2; ap[$9] = $4 } $1 == k { n++; rr[n] = $2; rp[n] = $4; rd[n] = $9 }
    END { for (i = 1; i <= n; i++) { p[i] = (ap[rd[i]] > 0 ? rp[i] / ap[rd[i]] : 0); q[i] = (ar[rd[i]] > 0 ? rr[i] / ar[rd[i]] : 0) }
      printf "%.3f %.3f\n", median(p, n), median(q, n) }' "$work/change-runs.txt"
}
read -r ar ap50 ap99 abad _ _ _ < <(summary alone)
printf '%-16s calls/s %8.0f, p50 %.3f ms, p99 %.3f ms, failed %d\n' alone "$ar" "$ap50" "$ap99" "$abad"
read -r br bp50 bp99 bbad _ _ _ < <(summary busy)
printf '%-16s calls/s %8.0f, p50 %.3f ms, p99 %.3f ms, failed %d (for reference: p99 %.2fx, calls/s %+.1f%%)\n' \
  "beside a spinner" "$br" "$bp50" "$bp99" "$bbad" "$(awk -v a="$ap99" -v b="$bp99" 'BEGIN { print (a > 0 ? b / a : 0) }')" \
  "$(awk -v a="$ar" -v b="$br" 'BEGIN { print (a > 0 ? 100 * (b - a) / a : 0) }')"
for what in save update; do
  read -r cr cp50 cp99 cbad acalls afailed most < <(summary "$what")
  name="$([ "$what" = save ] && echo AdminSave || echo AdminUpdateNow)"
  printf '%-16s calls/s %8.0f, p50 %.3f ms, p99 %.3f ms, failed %d; %s calls %d (failed %d); threads at most %d\n' \
    "beside $name" "$cr" "$cp50" "$cp99" "$cbad" "$name" "$acalls" "$afailed" "$most"
  read -r pq rq < <(against_alone "$what")
  goals+=("$(awk -v n="$name" -v q="$pq" -v r="$rq" -v bad="$cbad" -v af="$afailed" -v placed="$rest_on" 'BEGIN {
    printf "quick calls beside %s%s: p99 %.2fx alone in the same round <= 1.5, calls/s %.2fx >= 0.85, %d failed: %s",
      n, (placed == "" ? " (UNPLACED)" : ""), q, r, bad + af, (q <= 1.5 && r >= 0.85 && bad + af == 0 ? "met" : "MISSED") }')")
done
echo "runs (case, calls/s, p50, p99, failed, admin calls, admin failed, threads, round):"
sed 's/^/  /' "$work/change-runs.txt"

seconds="${BENCH_UPDATE_SECONDS:-120}"
echo "== 64 connections for ${seconds} s while vtxserver updates every 10 s"
"$build/bench/bench_webservice" --updates "$work/pages/eurofxref.html" "$port" "$seconds" 10 >"$work/updates.txt" &
updater=$!
# The service's resident memory every 5 s of the run, in KiB.
(
  for (( i = 0; i < seconds / 5; i++ )); do
    sleep 5
    sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$web_pid/status" >>"$work/rss.txt"
  done
) &
rss_sampler=$!
read -r r p50 p99 bad < <(measure "$work/ours-updating.txt" 64 "$seconds" -s bench/webservice/post.lua "$url")
status=0
wait "$updater" || status=$?
wait "$rss_sampler" || true
printf 'calls/s %.0f, p50 %.3f ms, p99 %.3f ms, failed calls %d\n' "$r" "$p50" "$p99" "$bad"
cat "$work/updates.txt"
# Flat: at the end no more than a tenth above what it was 10 s in, once the loops' buffers are made.
if [ "$(wc -l <"$work/rss.txt")" -ge 3 ]; then
  echo "resident memory every 5 s (MiB): $(awk '{ printf "%s%.1f", (NR > 1 ? " " : ""), $1 / 1024 }' "$work/rss.txt")"
  goals+=("$(awk 'NR == 2 { a = $1 } { z = $1 } END {
    printf "memory over the run with updates: %.1f MiB 10 s in, %.1f MiB at the end = %.2f <= 1.10: %s", a / 1024, z / 1024,
      z / a, (z <= 1.10 * a ? "met" : "MISSED") }' "$work/rss.txt")")
fi
echo "== goals"
missed=0
for g in "${goals[@]}"; do
  echo "$g"
  case "$g" in *MISSED) missed=1 ;; esac
done
[ "$missed" -eq 0 ] || echo "$profile"
[ "$status" -eq 0 ] && [ "$bad" -eq 0 ] || { echo "FAILED: see above"; exit 1; }
