# Shell functions both test desktops use (scripts/test-desktop.sh and
# scripts/wayland-desktop.sh source this file).

wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.1
  done
}

stop_pid_file() {  # stop_pid_file FILE: stops the process whose id FILE holds
  local file=$1
  [ -f "$file" ] || return 0
  local pid; pid=$(cat "$file")
  kill "$pid" 2>/dev/null && wait_for 5 sh -c "! kill -0 $pid"
  kill -9 "$pid" 2>/dev/null
  rm -f "$file"
}

add_sound_devices() {  # the sound server (pactl) gets what is missing of:
  # a null "speaker" sink, and a virtual microphone "mic" fed through the
  # "micsink" null sink.
  pactl list short sinks | grep -q $'\tspeaker\t' ||
    pactl load-module module-null-sink sink_name=speaker sink_properties=device.description=Speaker >/dev/null
  pactl list short sinks | grep -q $'\tmicsink\t' ||
    pactl load-module module-null-sink sink_name=micsink sink_properties=device.description=MicFeed >/dev/null
  pactl list short sources | grep -q $'\tmic\t' ||
    pactl load-module module-remap-source master=micsink.monitor source_name=mic \
      source_properties=device.description=VirtualMicrophone >/dev/null
}
