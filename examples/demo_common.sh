# Shared by the demos: the binaries, a work folder removed at exit with every process started,
# the devserver on free loopback ports, and the wait for a host's login.
#   source examples/demo_common.sh <build-dir> <name>

demo_setup() { # build-dir, name
  name=$2
  build=$(cd "$1" && pwd)
  devserver="$build/tools/devserver/devserver"
  qxchat="$build/examples/qxchat"
  for bin in "$devserver" "$qxchat"; do
    [ -x "$bin" ] || { echo "$name: $bin is missing; build first"; exit 2; }
  done
  work=$(mktemp -d)
  pids=()
  trap demo_cleanup EXIT
}

demo_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# Starts the devserver with the given options; sets port (and file_port when it prints one).
demo_start_devserver() {
  : >"$work/devserver.out"  # exists before the loop below reads it
  "$devserver" --port 0 "$@" >"$work/devserver.out" 2>"$work/devserver.err" &
  pids+=($!)
  port="" file_port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^devserver port=\([0-9]*\).*/\1/p' "$work/devserver.out")
    file_port=$(sed -n 's/.* file_port=\([0-9]*\).*/\1/p' "$work/devserver.out")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "$name: devserver did not start"; cat "$work/devserver.err"; exit 1; }
}

# Waits until the host whose output is $2 (process $1) has logged in, or has ended.
demo_wait_login() {
  for _ in $(seq 1 300); do
    grep -q "pfonConnectState(state=0" "$2" 2>/dev/null && break
    kill -0 "$1" 2>/dev/null || break
    sleep 0.05
  done
}

# Prints what both hosts printed.
demo_show() {
  echo "---- alice"
  cat "$work/alice.out"
  echo "---- bob"
  cat "$work/bob.out"
}
