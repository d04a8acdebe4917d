#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: native (GoogleTest under CTest, inside a
# private D-Bus session with an unlocked keyring), the page scripts' and the camera runtime's unit
# tests (node), the page lint for the web view's engine, page tests in headless Chromium, and
# end-to-end tests of the real program under Xvfb.
#
#   tools/test.sh                      install, build, run every tier
#   tools/test.sh [--no-build] TIER…   only these tiers: native web lensferry lint browser package e2e
#
# How many test files run at once follows the processors this run may use (`nproc`, which honours
# taskset): a page test keeps one headless Chromium busy, an end-to-end test a whole program under
# Xvfb, so two processors run one file at a time. Page and end-to-end files run under
# tools/run-tests.mjs, which bounds every test and ends whatever a file started when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."

build=1
tiers=()
for arg in "$@"; do
  case "$arg" in
    --no-build) build=0 ;;
    native | web | lensferry | lint | browser | package | e2e) tiers+=("$arg") ;;
    *) echo "unknown tier: $arg (native web lensferry lint browser package e2e)" >&2; exit 2 ;;
  esac
done
[ ${#tiers[@]} -gt 0 ] || tiers=(native web lensferry lint browser package e2e)
if [ "$build" = 1 ]; then
  tools/install-deps.sh
  tools/build.sh
fi

cores=$(nproc)
clamp() { local v=$1; [ "$v" -lt "$2" ] && v=$2; [ "$v" -gt "$3" ] && v=$3; echo "$v"; }
native_jobs=$(clamp "$cores" 1 4)
browser_jobs=$(clamp $((cores / 2)) 1 4)
e2e_jobs=$(clamp $((cores / 4)) 1 2)

status=0
step() {
  echo
  echo "==> $1"
  shift
  local started=$SECONDS
  if ! "$@"; then
    echo "FAILED: $*"
    status=1
  fi
  echo "($((SECONDS - started)) s)"
}

native() {
  # No display for native tests: a keyring with a display may try to open a prompt.
  env -u DISPLAY dbus-run-session -- sh -c \
    "printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; ctest --test-dir build --output-on-failure -j$native_jobs"
}

for tier in "${tiers[@]}"; do
  case "$tier" in
    native) step "native tests" native ;;
    web) step "page script tests" node tools/run-tests.mjs --jobs "$cores" --test-timeout 120000 tests/web/ ;;
    lensferry) step "camera runtime tests" node tools/run-tests.mjs --jobs "$cores" --test-timeout 120000 tests/lensferry/ ;;
    lint) step "page lint (Chromium 102)" npx eslint web src/framework/bridge.js src/framework/speech/speech.js src/service/pages ;;
    browser)
      step "page tests in headless Chromium ($browser_jobs at a time)" \
        node tools/run-tests.mjs --jobs "$browser_jobs" --test-timeout 300000 tests/browser/ ;;
    package) step "the program's Debian package (the update tests serve it)" cmake --build build --target package ;;
    e2e)
      step "end-to-end tests of the program ($e2e_jobs at a time)" \
        node tools/run-tests.mjs --jobs "$e2e_jobs" --test-timeout 900000 tests/e2e/ ;;
  esac
done
exit $status
