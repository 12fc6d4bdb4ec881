#!/bin/sh
# Stands in for an outside program: logs its name and arguments, then acts
# as the test asked. Each call is one record: fields end in NUL, the record
# in RS (0x1e).
name=${0##*/}
{
  printf '%s\0' "$name" "$@"
  printf '\036'
} >>"${STUB_LOG:?}"
case "$name" in
  rm) exec /bin/rm "$@" ;;
  fly-term) shift; exec "$@" ;;
  ffmpeg)
    if [ "${STUB_FFMPEG:-}" = real ]; then exec /usr/bin/ffmpeg -hide_banner -loglevel error "$@"; fi ;;
  arecord|aplay|cvlc)
    # Records and players run until they are stopped, as the real ones do;
    # a SIGTERM is logged as the record "SIGTERM <name>".
    trap 'printf "SIGTERM\0%s\0\036" "$name" >>"$STUB_LOG"; kill "$sleeper" 2>/dev/null; exit 143' TERM
    # SIGUSR1 makes it fail by itself, as on a full disk.
    trap 'kill "$sleeper" 2>/dev/null; exit 1' USR1
    printf '%s %s\n' "$name" "$$" >>"$STUB_LOG.running"
    # Short sleeps, so that none outlives a stub that was killed.
    while :; do
      /bin/sleep 1 &
      sleeper=$!
      wait "$sleeper"
    done
    ;;
esac
exit 0
