#!/usr/bin/env bash
# Root inside the private mount namespace: lays the /etc overlay, then runs
# one operator session per step, with /etc/astra_version as the step needs.
#   ns.sh MODE...   (RUN and E2E_USER in the environment)
set -euo pipefail
# shellcheck source=env.sh
source "$RUN/e2e/env.sh"

e2e_overlay_etc "$RUN/etc-overlay"
e2e_ensure_user

session() {  # astra on|off, session mode
  e2e_astra "$1"
  e2e_log "session $2 (astra_version $1)"
  local rc=0
  e2e_as_user \
    HOME="$RUN/home" USER="$E2E_USER" LOGNAME="$E2E_USER" SHELL=/bin/bash \
    PATH="$RUN/bin:/usr/bin:/bin:/usr/local/bin" \
    LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    XDG_RUNTIME_DIR="$RUN/xdg" TMPDIR="$RUN/tmp" \
    RUN="$RUN" E2E_FAKETIME="${E2E_FAKETIME:-0}" E2E_DEADLINE="${E2E_DEADLINE:-0}" \
    bash "$RUN/e2e/session.sh" "$2" || rc=$?
  # Nothing of one session may leak into the next.
  e2e_kill_user_processes
  return "$rc"
}

status=0
for mode in "$@"; do
  case $mode in
    env) session on env || status=1 ;;
    startup)
      session off startup-noastra || status=1
      session on startup-astra || status=1
      ;;
    road) session on road || status=1 ;;
    screenshots) session on screenshots || status=1 ;;
    split) session on split || status=1 ;;
  esac
done
exit "$status"
