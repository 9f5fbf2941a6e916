#!/usr/bin/env bash
# The adapter beside a reference proxy, measured in one run with wrk:
# nginx serves as the upstream and, with proxy_buffering off, as the
# reference proxy (Debian's nginx-light and wrk: scripts/setup.sh bench).
#   bench/proxy_table.sh [build]      prints the comparison table
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for tool in nginx wrk; do
  command -v "$tool" >/dev/null || { echo "proxy_table: $tool missing (scripts/setup.sh bench)" >&2; exit 2; }
done
dir=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -f "$dir/nginx.pid" ] && kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
python3 bench/make_bodies.py "$dir"
# nginx's workers run as another user when started by root.
chmod -R a+rX "$dir"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
up=$(free_port); ref=$(free_port); ad=$(free_port)
# A second upstream that writes each event on its own, as a model server
# does, with nginx and the adapter in front of it.
sse=$(free_port); sse_ref=$(free_port); sse_ad=$(free_port)
# A third writes 25 events 20 ms apart, stamped, for the delay per event.
paced=$(free_port); paced_ref=$(free_port); paced_ad=$(free_port)
# nginx as the reference proxy on PORT in front of 127.0.0.1:TARGET, with
# kept connections and nothing buffered, as the adapter relays.
proxy_server() {
  cat <<CONF
  upstream to_$2 { server 127.0.0.1:$2; keepalive 16; }
  server {
    listen 127.0.0.1:$1;
    location / {
      proxy_pass http://to_$2;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
    }
  }
CONF
}
cat > "$dir/nginx.conf" <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  client_max_body_size 10m;
  client_body_buffer_size 1m;
  server {
    listen 127.0.0.1:$up;
    location = /api/v1/chat/completions {
      default_type application/json;
      return 200 '{"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]}';
    }
    location /s/ { alias $dir/stream/; default_type text/event-stream; }
  }
$(proxy_server "$ref" "$up")
$(proxy_server "$sse_ref" "$sse")
$(proxy_server "$paced_ref" "$paced")
}
CONF
nginx -c "$dir/nginx.conf" -p "$dir" -e "$dir/error.log"
"$build/bin/nimbo-adapter" --port "$ad" --target "http://127.0.0.1:$up" >/dev/null 2>&1 &
pids+=($!)
"$build/bin/sse_upstream" "$sse" 2000 &
pids+=($!)
"$build/bin/nimbo-adapter" --port "$sse_ad" --target "http://127.0.0.1:$sse" >/dev/null 2>&1 &
pids+=($!)
"$build/bin/sse_upstream" "$paced" 25 20 &
pids+=($!)
"$build/bin/nimbo-adapter" --port "$paced_ad" --target "http://127.0.0.1:$paced" >/dev/null 2>&1 &
pids+=($!)
for port in $up $ref $ad $sse $sse_ref $sse_ad $paced $paced_ref $paced_ad; do
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
done

# Every column must carry the whole answer: a refused or cut one would
# measure an error page.
want=$(wc -c < "$dir/stream/api/v1/chat/completions")
for port in $up $ref $ad; do
  got=$(curl -fsS "http://127.0.0.1:$port/s/api/v1/chat/completions" | wc -c)
  [ "$got" = "$want" ] || { echo "proxy_table: port $port answered $got of $want bytes" >&2; exit 1; }
done

cat > "$dir/post.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local f = io.open("$dir/request.json", "rb"); wrk.body = f:read("*a"); f:close()
LUA
# p50 latency of the 60 KB request, one connection.
p50() { wrk -t1 -c1 -d"${DURATION:-5}"s --latency -s "$dir/post.lua" "$1/api/v1/chat/completions" |
        awk '$1 == "50%" { print $2 }'; }
# Requests per second of the 2,000-event answer, four connections.
rps() { wrk -t2 -c4 -d"${DURATION:-5}"s "$1/s/api/v1/chat/completions" | awk '/Requests\/sec/ { print $2 }'; }

printf '%-48s %-12s %-12s %-12s\n' "" direct nginx adapter
printf '%-48s %-12s %-12s %-12s\n' "60 KB agent request, small answer, p50" \
  "$(p50 http://127.0.0.1:$up)" "$(p50 http://127.0.0.1:$ref)" "$(p50 http://127.0.0.1:$ad)"
printf '%-48s %-12s %-12s %-12s\n' "2,000-event answer from a file, 4 conns, req/s" \
  "$(rps http://127.0.0.1:$up)" "$(rps http://127.0.0.1:$ref)" "$(rps http://127.0.0.1:$ad)"
printf '%-48s %-12s %-12s %-12s\n' "2,000 events written one by one, 4 conns, req/s" \
  "$(rps http://127.0.0.1:$sse)" "$(rps http://127.0.0.1:$sse_ref)" "$(rps http://127.0.0.1:$sse_ad)"
# Mean delay from an event's write upstream to its arrival, events 20 ms apart.
paced() { "$build/bin/paced_client" "$1/api/v1/chat/completions" "${ROUNDS:-8}"; }
printf '%-48s %-12s %-12s %-12s\n' "event every 20 ms, delay per event" \
  "$(paced http://127.0.0.1:$paced)" "$(paced http://127.0.0.1:$paced_ref)" "$(paced http://127.0.0.1:$paced_ad)"
