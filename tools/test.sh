#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: native (GoogleTest under CTest, inside a
# private D-Bus session with an unlocked keyring), the page scripts' and the camera runtime's unit
# tests (node), the page lint for the web view's engine, page tests in headless Chromium, and
# end-to-end tests of the real program under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh

status=0
step() {
  echo
  echo "==> $1"
  shift
  if ! "$@"; then
    echo "FAILED: $*"
    status=1
  fi
}

native() {
  # No display for native tests: a keyring with a display may try to open a prompt.
  env -u DISPLAY dbus-run-session -- sh -c \
    'printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; ctest --test-dir build --output-on-failure -j4'
}

# Node's runner takes a file concurrency from version 20.10 on; older ones run with their default.
concurrency() {
  if node --test-concurrency=1 -e 0 >/dev/null 2>&1; then echo "--test-concurrency=$1"; fi
}

step "native tests" native
step "page script tests" node --test tests/web/
step "camera runtime tests" node --test tests/lensferry/
step "page lint (Chromium 102)" npx eslint web src/framework/bridge.js src/framework/speech/speech.js src/service/pages
step "page tests in headless Chromium" node --test $(concurrency 4) tests/browser/
step "the program's Debian package (the update tests serve it)" cmake --build build --target package
step "end-to-end tests of the program" node --test $(concurrency 2) tests/e2e/
exit $status
