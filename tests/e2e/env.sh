#!/usr/bin/env bash
# Environment of the end-to-end run, in three layers:
#   e2e_prepare_host   (root, the machine)  missing Debian packages
#   e2e_overlay_etc, e2e_ensure_user, e2e_astra
#                      (root, private mount namespace)  an overlay on /etc
#                      with the operator account, astra_version and the
#                      ALSA -> PulseAudio default; the machine's /etc is
#                      never written
#   e2e_start_desktop  (the operator)  Xvfb, openbox, D-Bus, PulseAudio
# Sourced by run-e2e.sh, ns.sh and session.sh; every step may run again.
set -euo pipefail

E2E_USER=${E2E_USER:-zoperator}

# Debian package names of everything the run touches.
E2E_PACKAGES=(
  xvfb openbox xdotool xclip x11-utils x11-xserver-utils xterm imagemagick
  pulseaudio pulseaudio-utils alsa-utils libasound2-plugins
  ffmpeg vlc-bin vlc-plugin-base espeak-ng sox faketime file
  dbus-daemon util-linux procps fonts-dejavu-core libgtk2.0-0 python3
)

e2e_log() { printf '[e2e %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

# --- the machine, as root ---------------------------------------------------

e2e_install_packages() {
  local missing=() p
  for p in "${E2E_PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  e2e_log "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null
  apt-get install -y -q "${missing[@]}" >/dev/null
}

e2e_prepare_host() {
  e2e_install_packages
  # Xvfb wants its socket folder; on a bare container it may be missing.
  if [[ ! -d /tmp/.X11-unix ]]; then
    mkdir -p /tmp/.X11-unix
    chmod 1777 /tmp/.X11-unix
  fi
}

# Signals every process of the operator, from the operator's own account so
# that nothing of another user can be hit. Works inside the namespace and
# outside it, where the account is unknown: it goes by the numeric ids that
# e2e_ensure_user noted.
e2e_kill_user_processes() {
  local ids=$RUN/operator.id uid gid sig
  [[ -s $ids ]] || return 0
  read -r uid gid <"$ids"
  for sig in TERM KILL; do
    setpriv --reuid="$uid" --regid="$gid" --clear-groups -- \
      pkill "-$sig" -u "$uid" 2>/dev/null || true
    sleep 0.5
  done
}

# --- inside the private mount namespace, as root --------------------------

# Lays a writable overlay over /etc, backed by a tmpfs under $1; only this
# namespace sees it, the machine's /etc stays as it is.
e2e_overlay_etc() {
  local base=$1
  mkdir -p "$base"
  mount -t tmpfs -o mode=0755 e2e-etc "$base"
  mkdir -p "$base/upper" "$base/work"
  mount -t overlay e2e-etc-overlay \
    -o "lowerdir=/etc,upperdir=$base/upper,workdir=$base/work" /etc
  # Every ALSA client (arecord, aplay) of the run goes through PulseAudio.
  cat >/etc/asound.conf <<'EOF'
pcm.!default { type pulse }
ctl.!default { type pulse }
EOF
}

# The operator account, made in the overlaid /etc only, with its home and
# runtime folders under $RUN. Its uid is one that nothing on the machine
# uses, not the next free one: runs side by side (two CTest runs) must not
# share it, since cleaning up ends every process of that uid.
e2e_ensure_user() {
  if [[ ! -s $RUN/operator.id ]]; then
    if getent passwd "$E2E_USER" >/dev/null; then
      userdel "$E2E_USER" 2>/dev/null || true  # the overlay's copy only
    fi
    if getent group "$E2E_USER" >/dev/null; then
      groupdel "$E2E_USER" 2>/dev/null || true
    fi
    local uid tries=0
    while :; do
      uid=$((30000 + (RANDOM * 32768 + RANDOM) % 30000))
      if ! getent passwd "$uid" >/dev/null && ! getent group "$uid" >/dev/null \
        && ! pgrep -u "$uid" >/dev/null; then
        break
      fi
      ((++tries < 100)) || { e2e_log "no free uid found"; return 1; }
    done
    groupadd --gid "$uid" "$E2E_USER"
    useradd --no-create-home --home-dir "$RUN/home" --shell /bin/bash \
      --uid "$uid" --gid "$uid" "$E2E_USER"
  fi
  echo "$(id -u "$E2E_USER") $(id -g "$E2E_USER")" >"$RUN/operator.id"
  install -d -o "$E2E_USER" -g "$E2E_USER" -m 0755 \
    "$RUN/home" "$RUN/tmp" "$RUN/logs" "$RUN/artifacts"
  install -d -o "$E2E_USER" -g "$E2E_USER" -m 0700 "$RUN/xdg"
}

# Runs a command as the operator with exactly the environment given on the
# command line (env -i), never as root.
e2e_as_user() {
  setpriv --reuid="$E2E_USER" --regid="$E2E_USER" --init-groups -- env -i "$@"
}

e2e_astra() {
  case $1 in
    on) : >/etc/astra_version ;;
    off) rm -f /etc/astra_version ;;
  esac
}

# --- the operator's desktop session ----------------------------------------
# Expects RUN (the run folder) and HOME, XDG_RUNTIME_DIR set by ns.sh.

E2E_PIDS=()

e2e_wait_for() {  # seconds, command...: polls every 0.1 s
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

e2e_start_desktop() {
  local logs=$RUN/logs
  mkdir -p "$logs"

  # X server: -displayfd picks a free display number.
  local fdfile=$RUN/tmp/display
  : >"$fdfile"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$fdfile" >"$logs/xvfb.log" 2>&1 &
  E2E_PIDS+=($!)
  e2e_wait_for 20 grep -q '[0-9]' "$fdfile" || { e2e_log "Xvfb did not start"; return 1; }
  DISPLAY=:$(tr -dc 0-9 <"$fdfile")
  export DISPLAY
  e2e_wait_for 20 xdpyinfo || { e2e_log "X display $DISPLAY not answering"; return 1; }

  # Session bus, as a desktop has one (GLib, VLC, PulseAudio look for it).
  dbus-daemon --session --nofork --nopidfile \
    --address="unix:path=$XDG_RUNTIME_DIR/bus" >"$logs/dbus.log" 2>&1 &
  E2E_PIDS+=($!)
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  e2e_wait_for 10 test -S "$XDG_RUNTIME_DIR/bus" || e2e_log "no session bus (going on)"

  openbox --sm-disable >"$logs/openbox.log" 2>&1 &
  E2E_PIDS+=($!)
  e2e_wait_for 20 xprop -root -notype _NET_SUPPORTING_WM_CHECK \
    || { e2e_log "openbox did not come up"; return 1; }
  e2e_wait_for 10 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || true

  # PulseAudio with one null sink; its monitor is the default source, so
  # what is played into the sink is what arecord records.
  export PULSE_RUNTIME_PATH=$XDG_RUNTIME_DIR/pulse
  export PULSE_SERVER=unix:$PULSE_RUNTIME_PATH/native
  mkdir -p "$PULSE_RUNTIME_PATH"
  cat >"$RUN/tmp/e2e.pa" <<'EOF'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=e2e_sink rate=44100 channels=2 sink_properties=device.description=e2e-null-sink
set-default-sink e2e_sink
set-default-source e2e_sink.monitor
EOF
  pulseaudio -n -F "$RUN/tmp/e2e.pa" --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --realtime=no --high-priority=no --disallow-exit \
    --log-target=stderr >"$logs/pulse.log" 2>&1 &
  E2E_PIDS+=($!)
  e2e_wait_for 20 pactl info || { e2e_log "PulseAudio did not start"; return 1; }
  local sink source
  sink=$(pactl info | sed -n 's/^Default Sink: //p')
  source=$(pactl info | sed -n 's/^Default Source: //p')
  if [[ $sink != e2e_sink || $source != e2e_sink.monitor ]]; then
    e2e_log "unexpected pulse defaults: sink=$sink source=$source"
    return 1
  fi
  e2e_log "desktop up: DISPLAY=$DISPLAY pulse=$PULSE_SERVER"
}

e2e_stop_desktop() {
  local i
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${E2E_PIDS[i]}" 2>/dev/null || true
  done
  for i in "${E2E_PIDS[@]}"; do
    wait "$i" 2>/dev/null || true
  done
  E2E_PIDS=()
}

e2e_screenshot() {  # name
  [[ -n ${DISPLAY:-} ]] || return 0
  mkdir -p "$RUN/artifacts"
  timeout 20 import -window root "$RUN/artifacts/$1.png" 2>/dev/null || true
}
