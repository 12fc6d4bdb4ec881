#!/usr/bin/env bash
# One desktop session of the operator: brings up X, openbox, D-Bus and
# PulseAudio, runs one step, and takes it all down again.
#   session.sh env|startup-noastra|startup-astra|road|split
set -euo pipefail
# shellcheck source=env.sh
source "$RUN/e2e/env.sh"

mode=$1
fail() {
  e2e_log "FAIL: $*"
  e2e_screenshot "fail-$mode"
  exit 1
}

trap 'e2e_stop_desktop' EXIT
e2e_start_desktop || fail "desktop did not come up (logs in $RUN/logs)"

# What the station's own programs will meet, proven without the station.
env_check() {
  local t=$RUN/tmp/env
  mkdir -p "$t"
  [[ $(id -u) != 0 ]] || fail "session runs as root"
  [[ -e /etc/astra_version ]] || fail "/etc/astra_version not visible in the namespace"

  # Speech to play into the sink.
  espeak-ng -v ru -s 150 -w "$t/speech.wav" \
    "Раз, два, три. Проверка записи экзамена. Говорит ученик девятого класса." \
    || fail "espeak-ng"

  # arecord (ALSA default -> pulse plugin -> monitor of the null sink)
  # records what paplay plays into the sink.
  arecord -f cd "$t/rec.wav" 2>"$t/arecord.log" &
  local rec=$!
  sleep 0.5
  timeout 30 paplay "$t/speech.wav" || fail "paplay"
  sleep 0.3
  kill -TERM "$rec"
  wait "$rec" || true
  local peak
  peak=$(sox "$t/rec.wav" -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p')
  e2e_log "arecord: $(soxi -D "$t/rec.wav" 2>/dev/null) s, peak $peak"
  awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.05) }' || fail "recording is silent (peak ${peak:-none})"

  # The station's "-f cd NAME.ogg": what arecord writes under that name must
  # be readable by ffmpeg (the conversion) and playable by aplay.
  arecord -f cd "$t/test.ogg" 2>>"$t/arecord.log" &
  rec=$!
  sleep 0.3
  timeout 30 paplay "$t/speech.wav"
  kill -TERM "$rec"
  wait "$rec" || true
  e2e_log "arecord -f cd x.ogg writes: $(file -b "$t/test.ogg")"
  local t0=$SECONDS
  timeout 30 aplay "$t/test.ogg" 2>"$t/aplay.log" || fail "aplay: $(cat "$t/aplay.log")"
  ((SECONDS - t0 >= 1)) || fail "aplay returned at once (no real playback?)"

  # The conversion as the station runs it, with blanks and a quote in the
  # name, in the terminal stand-in.
  local mp3="$t/Запись 9 \"А\" группа.mp3"
  timeout 60 fly-term -e ffmpeg -i "$t/test.ogg" -vn -ar 44100 -ac 2 -b:a 192k "$mp3" \
    || fail "fly-term/ffmpeg status $?"
  [[ -s $mp3 ]] || fail "no mp3 from fly-term"
  local probe
  probe=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,bit_rate -of csv=p=0 "$mp3")
  e2e_log "mp3: $probe"
  [[ $probe == mp3,44100,2,192000 ]] || fail "mp3 parameters: $probe"

  # cvlc runs as the operator; it is a script that execs vlc, so the pid
  # the station started is the player's, and a SIGTERM to it (as the
  # station stops it) ends the player.
  cvlc "$mp3" </dev/null >"$t/cvlc.log" 2>&1 &
  local vlc=$!
  e2e_wait_for 15 pgrep -u "$USER" -x vlc || fail "cvlc did not start: $(tail -5 "$t/cvlc.log")"
  sleep 1
  [[ $(pgrep -u "$USER" -x vlc) == "$vlc" ]] || fail "cvlc is not the started process: $(tail -5 "$t/cvlc.log")"
  kill -TERM "$vlc"
  e2e_wait_for 10 sh -c "! pgrep -u $USER -x vlc" || fail "SIGTERM to its pid did not end cvlc"
  wait "$vlc" || true

  # xdotool: find a window by name and type Cyrillic, blanks and a quote,
  # as the driver types into the station.
  python3 "$RUN/e2e/drive.py" typing || fail "typing check"

  e2e_screenshot env-check
  [[ -s $RUN/artifacts/env-check.png ]] || fail "screenshot failed"
  e2e_log "environment proven"
}

case $mode in
  env) env_check ;;
  startup-noastra | startup-astra | road | screenshots | split)
    # The driver takes its own screenshot at the moment of a failure.
    python3 "$RUN/e2e/drive.py" "$mode" || { e2e_log "FAIL: driver: $mode"; exit 1; }
    ;;
  *) fail "unknown mode $mode" ;;
esac
