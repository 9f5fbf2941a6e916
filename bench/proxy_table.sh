#!/usr/bin/env bash
# The adapter beside a reference proxy, measured in one run with wrk:
# nginx serves as the upstream and, with proxy_buffering off, as the
# reference proxy (Debian's nginx-light and wrk: scripts/setup.sh bench).
#   bench/proxy_table.sh [build] [earlier-build]
# prints the comparison table; with an earlier build (its nimbo-adapter
# built), that adapter runs beside this one in a column of its own.
# Every request is what the agent sends: a JSON POST to the chat route.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
earlier=${2:-}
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
# The upstreams: nginx answering the 60 KB request with a small answer
# (small), nginx sending a 2,000-event answer from a file (file), a
# program writing 2,000 events one by one as a model server does (sse),
# and one writing 25 events 20 ms apart, stamped (paced).
small=$(free_port); file=$(free_port); sse=$(free_port); paced=$(free_port)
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
declare -A ref ad ad0
for up in small file sse paced; do
  ref[$up]=$(free_port); ad[$up]=$(free_port)
  [ -n "$earlier" ] && ad0[$up]=$(free_port)
done
# The adapter sends what it forwards only to a server of its own account
# (it carries the server's key): nginx's workers run as this user, where
# root would otherwise hand them to another one.
workers_user=""
[ "$(id -u)" = 0 ] && workers_user="user $(id -un);"
cat > "$dir/nginx.conf" <<CONF
$workers_user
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
    listen 127.0.0.1:$small;
    location = /api/v1/chat/completions {
      default_type application/json;
      return 200 '{"id":"chatcmpl-1","object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":"ok"},"finish_reason":"stop"}]}';
    }
  }
  server {
    listen 127.0.0.1:$file;
    # A POST for a file: its error page is the file, fetched as a GET.
    location / { root $dir/stream; default_type text/event-stream; error_page 405 =200 \$uri; }
  }
$(for up in small file sse paced; do proxy_server "${ref[$up]}" "${!up}"; done)
}
CONF
nginx -c "$dir/nginx.conf" -p "$dir" -e "$dir/error.log"
"$build/bin/sse_upstream" "$sse" 2000 &
pids+=($!)
"$build/bin/sse_upstream" "$paced" 25 20 &
pids+=($!)
ports=($small $file $sse $paced)
for up in small file sse paced; do
  "$build/bin/nimbo-adapter" --port "${ad[$up]}" --target "http://127.0.0.1:${!up}" >/dev/null 2>&1 &
  pids+=($!)
  ports+=("${ref[$up]}" "${ad[$up]}")
  if [ -n "$earlier" ]; then
    "$earlier/bin/nimbo-adapter" --port "${ad0[$up]}" --target "http://127.0.0.1:${!up}" >/dev/null 2>&1 &
    pids+=($!)
    ports+=("${ad0[$up]}")
  fi
done
for port in "${ports[@]}"; do
  for _ in $(seq 50); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.1; done
done

cat > "$dir/post.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
local f = io.open("$dir/request.json", "rb"); wrk.body = f:read("*a"); f:close()
LUA
# A streamed agent turn: with a tool, as the agent always sends. The
# adapter holds a turn of a model whose tool calls it repairs and relays
# any other model's as it comes.
turn() {
  echo '{"model":"'"$1"'","stream":true,"messages":[{"role":"user","content":"hi"}],'\
'"tools":[{"type":"function","function":{"name":"read","parameters":{"type":"object"}}}]}'
}
stream_request=$(turn Qwen3.5-4B-GGUF)
for model in Qwen3.5-4B-GGUF Gemma-4-E4B-it-GGUF; do
  cat > "$dir/$model.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '$(turn "$model")'
LUA
done

# Every column must carry the whole answer: a refused or cut one would
# measure an error page. (The adapter may add a comment line first.)
want=$(grep -c '^data: ' "$dir/stream/api/v1/chat/completions")
for port in $file ${ref[file]} ${ad[file]} ${ad0[file]:-}; do
  got=$(curl -fsS -H 'Content-Type: application/json' -d "$stream_request" \
        "http://127.0.0.1:$port/api/v1/chat/completions" | grep -c '^data: ')
  [ "$got" = "$want" ] || { echo "proxy_table: port $port answered $got of $want events" >&2; exit 1; }
done

# p50 and p99 latency of the 60 KB request, one connection.
latency() { wrk -t1 -c1 -d"${DURATION:-5}"s --latency -s "$dir/post.lua" "$2/api/v1/chat/completions" |
            awk -v p="$1" '$1 == p { print $2 }'; }
p50() { latency 50% "$1"; }
p99() { latency 99% "$1"; }
# Requests per second of a 2,000-event answer, four connections, for a
# model whose turns are repaired (rps) or relayed (rps_relayed).
rps_of() { wrk -t2 -c4 -d"${DURATION:-5}"s -s "$dir/$1.lua" "$2/api/v1/chat/completions" |
           awk '/Requests\/sec/ { print $2 }'; }
rps() { rps_of Qwen3.5-4B-GGUF "$1"; }
rps_relayed() { rps_of Gemma-4-E4B-it-GGUF "$1"; }
# Mean delay from an event's write upstream to its arrival, events 20 ms apart.
paced() { "$build/bin/paced_client" "$1/api/v1/chat/completions" "${ROUNDS:-8}"; }

# One row: `measure` of the upstream direct, through nginx, through the
# adapter and (when given) through the earlier adapter.
row() {
  local title=$1 measure=$2 up=$3
  local cells=("$($measure "http://127.0.0.1:${!up}")" "$($measure "http://127.0.0.1:${ref[$up]}")"
               "$($measure "http://127.0.0.1:${ad[$up]}")")
  [ -n "$earlier" ] && cells+=("$($measure "http://127.0.0.1:${ad0[$up]}")")
  printf '%-48s' "$title"; printf ' %-12s' "${cells[@]}"; echo
}
heads=(direct nginx adapter)
[ -n "$earlier" ] && heads+=(earlier)
printf '%-48s' ""; printf ' %-12s' "${heads[@]}"; echo
row "60 KB agent request, small answer, p50" p50 small
row "60 KB agent request, small answer, p99" p99 small
row "2,000-event turn from a file, relayed, req/s" rps_relayed file
row "2,000-event turn from a file, repaired, req/s" rps file
row "2,000 events written one by one, relayed, req/s" rps_relayed sse
row "event every 20 ms, delay per event" paced paced
