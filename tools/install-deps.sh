#!/usr/bin/env bash
# Installs what the build, the program and the tests need on Debian 12; does nothing that is
# already there. Run as root or with sudo available.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config clang-format git
  qt6-base-dev qt6-webengine-dev qt6-websockets-dev qt6-webchannel-dev qtkeychain-qt6-dev
  libcurl4-openssl-dev libsecret-1-dev nlohmann-json3-dev libbrotli-dev libsodium-dev libgtest-dev libgmock-dev
  libcpp-httplib-dev libsqlite3-dev dpkg-dev
  qt6-multimedia-dev libpocketsphinx-dev libsphinxbase-dev libespeak-ng-dev
  # desktop services the program uses at run time; the local speech recogniser's model and the
  # pronunciation data it reads names with
  dbus gnome-keyring pocketsphinx-en-us espeak-ng-data
  # the built-in camera runtime drives USB cameras through gphoto2
  gphoto2
  # tests: a display, a window manager and a way to drive it, a browser for page tests, a keyring,
  # signing tools, screenshots, an archive tester, for the recogniser synthetic speakers, sound
  # conversion and a private sound server as microphone, private message buses with mock system
  # services (tests/programs.mjs lists every program the tests start)
  xvfb xauth openbox xdotool util-linux mount chromium dbus-x11 libsecret-tools libglib2.0-bin minisign imagemagick unzip
  espeak-ng flite sox pulseaudio pulseaudio-utils dbus-daemon python3-dbusmock
  # tests: a strict decoder that says where a recorded video is damaged
  ffmpeg
  # tools/stress-test.sh: a CPU load beside the suite
  stress-ng
  # benchmarks: checksums of hand-made storage journals (b2sum)
  coreutils
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Page libraries and test tools from npm, exactly as the lock file pins them.
stamp=node_modules/.installed-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
