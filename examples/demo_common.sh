# Shared by the demos: the binaries, a work folder removed at exit with every process started,
# the devserver on free loopback ports, hosts that read their commands from FIFOs, and the
# bounded waits for a login and for a line of a host's output.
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

# Starts a host that reads its commands from a FIFO kept open here, so that the demo can answer
# what it prints (a meeting's id, an incoming meeting call): `say HOST LINE` writes to it.
declare -A script host_pid
demo_start_host() { # user, qxchat options...
  local who=$1 fd
  shift
  mkfifo "$work/$who.in"
  exec {fd}<>"$work/$who.in"
  script[$who]=$fd
  mkdir -p "$work/$who"
  "$qxchat" --server "127.0.0.1:$port" --user "$who" --data "$work/$who" --timeout 60 "$@" \
    <"$work/$who.in" >"$work/$who.out" 2>&1 &
  pids+=($!)
  host_pid[$who]=$!
}
say() { echo "$2" >&"${script[$1]}"; }

# Every wait below is bounded: a busy machine may take seconds for the first sound.
patience=${QX_DEMO_PATIENCE:-90}
# Waits until the host's output holds a line matching the extended regex; prints that line.
# The demo's own `fail` reports what is missing.
await() { # host, regex, what
  local deadline=$((SECONDS + patience)) line
  while :; do
    line=$(grep -E -m1 "$2" "$work/$1.out" || true)
    [ -n "$line" ] && { echo "$line"; return 0; }
    [ $SECONDS -ge $deadline ] && fail "$1: $3"
    sleep 0.1
  done
}

# Prints what both hosts printed.
demo_show() {
  echo "---- alice"
  cat "$work/alice.out"
  echo "---- bob"
  cat "$work/bob.out"
}
