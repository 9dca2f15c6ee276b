# Sourced by scripts/demo.sh, and by its tests: starting tov-devserver and
# stopping what the demo started.

# Starts tov-devserver ($1) on a free loopback port, keeping its database,
# files, output and log in the folder $2, and waits until it listens: sets
# server_pid, and address (HOST:PORT).
start_devserver() {
  "$1" --port 0 --db "$2/devserver.sqlite" --files "$2/files" >"$2/devserver.out" 2>"$2/devserver.log" &
  server_pid=$!
  wait_for_devserver "$2"
}

# Waits for the "listening on" line of the devserver (server_pid) whose
# output and log are in the folder $1; sets address.
wait_for_devserver() {
  address=""
  for _ in $(seq 100); do
    address=$(sed -n 's/^listening on //p' "$1/devserver.out" | head -n 1)
    [[ -n $address ]] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $address ]]; then
    echo "demo: tov-devserver did not start:" >&2
    cat "$1/devserver.log" >&2
    exit 1
  fi
}

stop_pid() {
  if [[ -n $1 ]] && kill -0 "$1" 2>/dev/null; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
