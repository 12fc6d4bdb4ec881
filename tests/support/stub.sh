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
esac
exit 0
