#!/bin/bash
# Installs the Debian packages the station needs to build and run, and with
# "--test" those its tests need too. Installs only what is missing.
set -euo pipefail

build=(cmake g++ make pkg-config libgtk2.0-dev libglib2.0-dev-bin libcrypt-dev libsndfile1-dev libmpg123-dev librsvg2-bin)
run=(libsndfile1 libmpg123-0 alsa-utils ffmpeg vlc-bin vlc-plugin-base coreutils xterm xfonts-base fonts-liberation)
test=(googletest libgtest-dev xvfb xauth openbox xdotool xclip x11-utils x11-xserver-utils pulseaudio pulseaudio-utils
      libasound2-plugins espeak-ng faketime imagemagick sox util-linux procps passwd python3 openssl
      file dbus-daemon fonts-dejavu-core desktop-file-utils)

wanted=("${build[@]}" "${run[@]}")
if [[ "${1:-}" == "--test" ]]; then wanted+=("${test[@]}"); fi

missing=()
for pkg in "${wanted[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
