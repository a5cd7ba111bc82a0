#!/usr/bin/env bash
# Checks the demo site with ZentropeCmd: serves resources/Demo/site on
# 127.0.0.1, writes the configuration with the server's port, runs the program,
# prints its console XML (kept as console.xml) and exits with its code.
#
#   bash scripts/run-demo.sh [OUTPUT-FOLDER]     (default: demo-output)
#
# ZENTROPE_CMD names the program (default: build/cmd/ZentropeCmd).
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
output="${1:-$repo/demo-output}"
program="${ZENTROPE_CMD:-$repo/build/cmd/ZentropeCmd}"
if [[ ! -x "$program" ]]; then
  echo "run-demo.sh: $program is missing: build the ZentropeCmd target first (bash scripts/demo.sh does)" >&2
  exit 2
fi
mkdir -p "$output"
output="$(cd "$output" && pwd)"
port_file="$output/.server-port"
rm -f "$port_file"

server_pid=""
stop_server() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
  rm -f "$port_file"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

python3 "$repo/scripts/demo-server.py" "$repo/resources/Demo/site" --port-file "$port_file" &
server_pid=$!
for _ in $(seq 100); do
  [[ -s "$port_file" ]] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    echo "run-demo.sh: the demo server did not start" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ ! -s "$port_file" ]]; then
  echo "run-demo.sh: the demo server did not report its port" >&2
  exit 1
fi
port="$(cat "$port_file")"

sed -e "s|@PORT@|$port|g" -e "s|@OUTPUT@|$output/|g" "$repo/resources/Demo/demo-config.xml" >"$output/config.xml"
status=0
"$program" "$output/config.xml" >"$output/console.xml" || status=$?
cat "$output/console.xml"
exit "$status"
