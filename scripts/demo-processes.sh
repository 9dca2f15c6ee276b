# Sourced by scripts/demo.sh, and by its tests: starting tov-devserver and
# stopping what the demo started, each within a bound, so that the demo
# neither fails on a slow start nor waits for ever at its end.

# Starts tov-devserver ($1) on a free loopback port, keeping its database,
# files, output and log in the folder $2, and waits until it listens: sets
# server_pid, and address (HOST:PORT). Answers 1, with its log on stderr,
# when it ends first or does not listen after a minute.
start_devserver() {
  # The background job makes its output file only once it runs.
  : >"$2/devserver.out"
  "$1" --port 0 --db "$2/devserver.sqlite" --files "$2/files" >"$2/devserver.out" 2>"$2/devserver.log" &
  server_pid=$!
  wait_for_devserver "$2"
}

# Waits for the "listening on" line of the devserver (server_pid) whose
# output and log are in the folder $1; sets address. Answers 1, with the
# log on stderr, when it ends first or does not listen after a minute.
wait_for_devserver() {
  address=""
  for _ in $(seq 600); do
    # An output not there yet reads as empty.
    address=$(sed -n '/^listening on /{s///p;q}' "$1/devserver.out" 2>/dev/null) || address=""
    [[ -n $address ]] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$server_pid" 2>/dev/null; then
    echo "demo: tov-devserver did not listen after a minute:" >&2
  else
    echo "demo: tov-devserver did not start:" >&2
  fi
  cat "$1/devserver.log" >&2 || true
  return 1
}

# Stops a child of this shell: SIGTERM, then SIGKILL if it is still there
# ten seconds later (a signal that comes while a program starts can be lost
# before the program is there to act on it). Never waits for ever.
stop_pid() {
  local tenth
  [[ -n $1 ]] || return 0
  kill "$1" 2>/dev/null || true
  for tenth in $(seq 150); do
    # The shell reaps a child that ended, which then is gone.
    kill -0 "$1" 2>/dev/null || break
    if ((tenth == 100)); then
      kill -KILL "$1" 2>/dev/null || true
    fi
    sleep 0.1
  done
  if ! kill -0 "$1" 2>/dev/null; then
    wait "$1" 2>/dev/null || true
  fi
}
