#!/usr/bin/env bash
# End-to-end run of the station, as CTest calls it:
#   run-e2e.sh BUILD_DIR [MODE...]
# MODE: env (the environment alone, no station needed), startup (the
# operating-system check), road (one whole recording), split (a recording
# the recorder splits into parts); default: startup road.
# Runs as root: it prepares the host, then everything else happens in a
# private mount namespace as the non-root operator. Exit 0 = pass, 77 = skip.
# Artifacts (screenshots, logs, the protocol) go to BUILD_DIR/e2e-artifacts/MODES.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

if (($# < 1)); then
  echo "usage: $0 BUILD_DIR [env|startup|road|split]...  |  $0 --prepare" >&2
  exit 2
fi
if [[ $1 == --prepare ]]; then
  # The packages only, e.g. from CI before the build.
  ((EUID == 0)) || { echo "e2e: --prepare needs root" >&2; exit 1; }
  source "$here/env.sh"
  e2e_prepare_host
  exit 0
fi
build=$(cd "$1" && pwd)
shift
modes=("$@")
((${#modes[@]})) || modes=(startup road)

if ((EUID != 0)); then
  echo "e2e: needs root (namespace, operator account); skipped" >&2
  exit 77
fi

# shellcheck source=env.sh
source "$here/env.sh"

need_station=0
for m in "${modes[@]}"; do
  case $m in
    env) ;;
    startup | road | screenshots | split) need_station=1 ;;
    *) echo "e2e: unknown mode $m" >&2; exit 2 ;;
  esac
done
if ((need_station)) && [[ ! -x $build/zembolt ]]; then
  echo "e2e: FAIL: $build/zembolt not built" >&2
  exit 1
fi

e2e_prepare_host
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "e2e: FAIL: cannot make a private mount namespace here (unshare --mount)" >&2
  exit 1
fi

# One folder a run, so that a later run does not wipe a failed one's.
artifacts=$build/e2e-artifacts/$(IFS=-; echo "${modes[*]}")
if [[ ${E2E_FAKETIME:-0} == 1 ]]; then artifacts+=-faketime; fi
host_astra_before=absent
[[ -e /etc/astra_version ]] && host_astra_before=present

RUN=$(mktemp -d /tmp/zembolt-e2e.XXXXXX)
chmod 0755 "$RUN"

cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  # Whatever the session left behind: the station, cvlc, arecord, xterm...
  e2e_kill_user_processes
  mkdir -p "$artifacts"
  cp -r "$RUN/artifacts/." "$artifacts/" 2>/dev/null || true
  cp -r "$RUN/logs" "$artifacts/" 2>/dev/null || true
  umount -l "$RUN/etc-overlay" 2>/dev/null || true
  rm -rf "$RUN"
  local host_astra_after=absent
  [[ -e /etc/astra_version ]] && host_astra_after=present
  if [[ $host_astra_after != "$host_astra_before" ]]; then
    echo "e2e: FAIL: the machine's /etc/astra_version changed ($host_astra_before -> $host_astra_after)" >&2
    rc=1
  fi
  if ((rc == 0)); then
    echo "e2e: PASS (${modes[*]})"
  else
    echo "e2e: FAIL (${modes[*]}), status $rc; artifacts in $artifacts" >&2
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

rm -rf "$artifacts"
mkdir -p "$RUN/e2e" "$RUN/bin" "$RUN/etc-overlay"
# The operator cannot be expected to reach the source or build trees (a
# clone under /root is closed to others), so it gets copies.
cp "$here/env.sh" "$here/ns.sh" "$here/session.sh" "$here/drive.py" "$RUN/e2e/"
if [[ ! -x $repo/tools/fly-term ]]; then
  echo "e2e: FAIL: $repo/tools/fly-term missing" >&2
  exit 1
fi
# The stand-in terminal, behind a note of the arguments it is given (each
# one NUL-terminated) so that the driver can check them.
install -d -m 0755 "$RUN/libexec"
install -m 0755 "$repo/tools/fly-term" "$RUN/libexec/fly-term"
cat >"$RUN/bin/fly-term" <<EOF
#!/bin/sh
printf '%s\\0' "\$@" >>"$RUN/logs/fly-term.args"
exec "$RUN/libexec/fly-term" "\$@"
EOF
chmod 0755 "$RUN/bin/fly-term"
if [[ -x $build/zembolt ]]; then
  install -m 0755 "$build/zembolt" "$RUN/bin/zembolt"
fi
chmod -R a+rX "$RUN/e2e" "$RUN/bin" "$RUN/libexec"

# The whole run is bounded; each wait inside is bounded too, and the
# driver's waits end 20 s before the hard limit so it can still report.
limit=${E2E_TIMEOUT:-540}
timeout --kill-after=15 "$limit" \
  unshare --mount --propagation private -- \
  env RUN="$RUN" E2E_USER="$E2E_USER" E2E_FAKETIME="${E2E_FAKETIME:-0}" \
  E2E_DEADLINE=$(($(date +%s) + limit - 20)) \
  bash "$RUN/e2e/ns.sh" "${modes[@]}"
