#!/usr/bin/env bash
# Figures of the recognition service on this machine, against a redis-server
# of its own on 127.0.0.1 (a free port, a temporary folder):
#   1. photo jobs per second over a folder with one worker and with two
#      (each worker one job thread, so one engine instance each);
#   2. how long a camera stays unread when the worker reading it is killed.
# Usage: bench/service_bench.sh [--build DIR] [--photos DIR] [--rounds N] [--lease-ms MS]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build
photos=$root/../shared/data/us
rounds=3
lease_ms=3000
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --photos) photos=$(cd "$2" && pwd); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --lease-ms) lease_ms=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
worker=$build/bin/pelorin-worker
submit=$build/bin/pelorin-submit
sample=$build/sample
for f in "$worker" "$submit" "$sample/video.mp4"; do
  [ -e "$f" ] || { echo "missing $f: build pelorin-worker and pelorin-submit first" >&2; exit 1; }
done
[ -d "$photos" ] || { echo "no photos in $photos" >&2; exit 1; }

tmp=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url=redis://127.0.0.1:$port
redis-server --port "$port" --bind 127.0.0.1 --dir "$tmp" --save "" --appendonly no --daemonize no \
  --logfile "$tmp/redis.log" &
redis_pid=$!
workers=()
cleanup() {
  for pid in "${workers[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  kill "$redis_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
cli() { redis-cli -p "$port" "$@"; }
now_ms() { date +%s%3N; }
until cli ping >/dev/null 2>&1; do sleep 0.1; done

start_worker() {  # name, extra args...
  local name=$1; shift
  (cd "$sample" && exec "$worker" --redis "$url" --worker-name "$name" --metrics-interval-ms 200 \
    --allow-root "$photos" --allow-root "$sample" "$@" \
    2>>"$tmp/$name.log") &
  workers+=($!)
  last_worker=$!
}
wait_ready() {  # name
  until [ "$(cli hget "pelorin:metrics:$1" job_threads)" = "1" ]; do sleep 0.1; done
}
cpu_ticks() {  # CPU time of the running workers, in clock ticks
  local total=0 pid
  for pid in "${workers[@]}"; do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}
ticks_per_s=$(getconf CLK_TCK)
stop_workers() {
  for pid in "${workers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${workers[@]}"; do wait "$pid" 2>/dev/null || true; done
  workers=()
}

count=$(find "$photos" -maxdepth 1 -type f \( -iname '*.jpg' -o -iname '*.jpeg' -o -iname '*.png' \) | wc -l)
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
echo "photos: $count in $photos; $rounds rounds per setting"
declare -A best
for n in 1 2; do
  cli flushall >/dev/null
  for i in $(seq 1 "$n"); do start_worker "w$i" --capacity 0 --job-threads 1 --batch 2; done
  for i in $(seq 1 "$n"); do wait_ready "w$i"; done
  best[$n]=0
  for r in $(seq 1 "$rounds"); do
    c0=$(cpu_ticks)
    t0=$(now_ms)
    # Status 1: some pictures were answered with an error (counted all the
    # same, as the workers did the work); anything else is a failed run.
    rc=0
    "$submit" --redis "$url" --paths --timeout-s 900 "$photos" >"$tmp/answers.jsonl" 2>>"$tmp/submit.log" || rc=$?
    if [ "$rc" -gt 1 ]; then echo "pelorin-submit failed ($rc): $tmp/submit.log" >&2; exit "$rc"; fi
    t1=$(now_ms)
    c1=$(cpu_ticks)
    rate=$(python3 -c "print(f'{$count * 1000 / ($t1 - $t0):.1f}')")
    # Cores the workers kept busy: near n on an idle machine, less when
    # others take the cores.
    cores=$(python3 -c "print(f'{($c1 - $c0) / $ticks_per_s * 1000 / ($t1 - $t0):.2f}')")
    cpu_per_job=$(python3 -c "print(f'{($c1 - $c0) / $ticks_per_s * 1000 / $count:.1f}')")
    echo "  $n worker(s), round $r: $count jobs in $((t1 - t0)) ms = $rate jobs/s;" \
      "workers busy on $cores cores, $cpu_per_job ms CPU per job"
    best[$n]=$(python3 -c "print(max(${best[$n]}, $rate))")
  done
  stop_workers
done
echo "jobs per second (best round): one worker ${best[1]}, two workers ${best[2]}," \
  "ratio $(python3 -c "print(f'{${best[2]} / ${best[1]}:.2f}')")"

# Camera takeover: two workers with room for one camera each; the reader is
# killed, and the camera is unread until the other's first frame.
cli flushall >/dev/null
cli hset pelorin:cameras gate "$sample/video.mp4" >/dev/null
declare -A pid_of
for name in left right; do
  start_worker "$name" --job-threads 0 --capacity 1 --lease-ms "$lease_ms" --camera-country eu
  pid_of[$name]=$last_worker
done
echo "camera takeover, lease $lease_ms ms:"
for r in $(seq 1 "$rounds"); do
  until [ -n "$(cli hget pelorin:camera:gate:status first_frame_ms)" ]; do sleep 0.05; done
  owner=$(cli get pelorin:camera:gate:lease)
  sleep 1
  kill -9 "${pid_of[$owner]}"
  killed=$(now_ms)
  wait "${pid_of[$owner]}" 2>/dev/null || true
  alive=()
  for pid in "${workers[@]}"; do [ "$pid" = "${pid_of[$owner]}" ] || alive+=("$pid"); done
  workers=("${alive[@]}")
  cli hdel pelorin:camera:gate:status first_frame_ms >/dev/null
  until [ -n "$(cli hget pelorin:camera:gate:status first_frame_ms)" ]; do sleep 0.02; done
  first=$(cli hget pelorin:camera:gate:status first_frame_ms)
  leased=$(cli hget pelorin:camera:gate:status leased_ms)
  heir=$(cli hget pelorin:camera:gate:status worker)
  echo "  round $r: $owner killed, $heir leased it after $((leased - killed)) ms, first frame after $((first - killed)) ms"
  start_worker "$owner" --job-threads 0 --capacity 1 --lease-ms "$lease_ms" --camera-country eu
  pid_of[$owner]=$last_worker
done
stop_workers
echo "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
