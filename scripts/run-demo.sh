#!/usr/bin/env bash
# Runs the player service on a development machine that has neither the appliance's media folder
# nor its sound card (as root, from anywhere in the repository):
#
#   ./scripts/run-demo.sh            # runs until Ctrl-C
#   ./scripts/run-demo.sh --for 30   # stops by itself after 30 seconds
#
# It starts a private system bus, makes a small demo folder of tagged tones, and runs `playhost`
# in a private mount namespace where that folder stands at /opt/media/audio/. Sound goes to the
# real ALSA device when the machine has a sound card; otherwise (or with --sink, always) it goes
# through the paced test sink, in real time, into a WAV file. The service's log is shown; the bus address and
# busctl calls to try are printed first. It installs missing packages and builds into build/ (or
# $VELLORAN_BUILD_DIR); its folder under /tmp, with the log and the WAV file, is kept after the run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${VELLORAN_BUILD_DIR:-$root/build}

usage() {
    echo "usage: $0 [--for SECONDS] [--sink]" >&2
    exit 2
}
seconds=""
force_sink=no
while [ $# -gt 0 ]; do
    case "$1" in
        --for)
            [[ ${2-} =~ ^[0-9]+$ ]] || usage
            seconds=$2
            shift 2
            ;;
        --sink) force_sink=yes; shift ;;
        *) usage ;;
    esac
done

if [ "$(id -u)" -ne 0 ]; then
    echo "run-demo: needs root for the private mount namespace" >&2
    exit 1
fi

./scripts/install-deps.sh >/dev/null
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target playhost playhost_demo_sink >/dev/null

work=$(mktemp -d /tmp/velloran-demo.XXXXXX)
bus_pid="" sink_pid="" service_pid="" tail_pid=""
stop_all() {
    for pid in $tail_pid $service_pid $sink_pid $bus_pid; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap stop_all EXIT
# Ctrl-C ends the wait below; the clean-up and the closing lines follow.
trap ':' INT TERM

# A private system bus: the demo never touches the machine's own.
sed "s|@SOCKET@|$work/system_bus_socket|" tests/fixtures/system-bus.conf.in >"$work/system-bus.conf"
{ read -r bus_address; read -r bus_pid; } < <(dbus-daemon --config-file="$work/system-bus.conf" \
    --print-address=1 --print-pid=1 --fork)
export DBUS_SYSTEM_BUS_ADDRESS=$bus_address

# The demo folder: three tagged tones of a few seconds, and a message to play over them.
mkdir -p "$work/media"
tone() {  # name seconds frequency title output
    sox -n -r 44100 -c 2 "$work/$1.wav" synth "$2" sine "$3" vol 0.5 fade 0.05 "$2" 0.05
    lame --quiet -b 128 --id3v2-only --tt "$4" --ta "Velloran demo" "$work/$1.wav" "$5"
    rm "$work/$1.wav"
}
tone a 10 440 "Tone A (440 Hz)" "$work/media/tone-a.mp3"
tone b 10 554 "Tone B (554 Hz)" "$work/media/tone-b.mp3"
tone c 10 659 "Tone C (659 Hz)" "$work/media/tone-c.mp3"
tone m 2 880 "Message" "$work/message.mp3"

# Sound: the machine's card when it has one, otherwise the paced sink into a WAV file.
wav=""
if [ "$force_sink" = no ] && grep -q '^ *[0-9]' /proc/asound/cards 2>/dev/null; then
    echo "run-demo: playing on the machine's sound card"
else
    wav="$work/playhost-demo.wav"
    "$build/audio/playhost/playhost_demo_sink" "$wav" >"$work/sink.out" &
    sink_pid=$!
    for _ in $(seq 100); do
        grep -q '^ALSA_CONFIG_PATH=' "$work/sink.out" && break
        sleep 0.05
    done
    export ALSA_CONFIG_PATH=$(sed -n 's/^ALSA_CONFIG_PATH=//p' "$work/sink.out")
fi

# Coloured log lines when the demo is watched on a terminal.
if [ -t 1 ]; then export CLICOLOR_FORCE=1; fi

# The service, with the demo folder at its built-in path, seen only inside its own namespace.
unshare --mount --propagation private /bin/sh -c \
    'mount -t tmpfs tmpfs /opt && mkdir -p /opt/media/audio &&
     mount --bind "$1" /opt/media/audio && exec "$2"' \
    sh "$work/media" "$build/audio/playhost/playhost" >"$work/playhost.log" 2>&1 &
service_pid=$!

for _ in $(seq 200); do
    grep -qs 'DBus Server Running' "$work/playhost.log" && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.05
done
if ! grep -q 'DBus Server Running' "$work/playhost.log"; then
    cat "$work/playhost.log"
    echo "run-demo: playhost did not start" >&2
    exit 1
fi

call="busctl --system call org.velloran.player /org/velloran/player org.velloran.player"
cat <<EOF
========================================================================================
playhost is serving org.velloran.player on a private system bus. In another shell:

  export DBUS_SYSTEM_BUS_ADDRESS=$bus_address
  busctl --system introspect org.velloran.player /org/velloran/player
  $call GetCurrentSong
  $call GetNextSong
  $call SkipSong
  $call SetVolume d 0.5
  $call PlayMsg s $work/message.mp3
  $call Pause
  $call Play

${wav:+Sound is recorded in real time into $wav (rewritten every second).
}Demo files and the full log: $work
Stop with Ctrl-C${seconds:+ (or wait $seconds s)}. The log follows.
========================================================================================
EOF

tail -n +1 -f "$work/playhost.log" &
tail_pid=$!
if [ -n "$seconds" ]; then
    sleep "$seconds"
else
    wait "$service_pid" || true
fi
stop_all
trap - EXIT
echo
if [ -n "$wav" ]; then echo "run-demo: the recording is $wav"; fi
echo "run-demo: demo files and log are in $work"
