#!/usr/bin/env bash
# Makes sure what the web page needs is installed: from Debian's packages emscripten
# (the engine in WebAssembly), nodejs and npm (the page's build and its tests) and
# chromium (the browser of the tests); from npm, with `npm ci` from web/package-lock.json,
# the terminal widget, the bundler and what drives the browser in the tests
# (playwright-core, which is pointed at Debian's chromium and never downloads a browser).
#
#   scripts/install-web-tools.sh [--check]
#
# With --check it only says what is missing (exit 1 if anything is).
set -u
here=$(cd "$(dirname "$0")" && pwd)
web=$here/../web
check=$([ "${1:-}" = --check ] && echo --check)
missing=()
command -v emcc >/dev/null 2>&1 || missing+=(emscripten)
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
command -v chromium >/dev/null 2>&1 || missing+=(chromium)
"$here/install-debian-packages.sh" install-web-tools "the web page and its browser tests need them" \
  $check ${missing[@]+"${missing[@]}"} || exit 1

# npm ci again whenever the lock file changed since the last one.
installed=$web/node_modules/.package-lock.json
if [ ! -f "$installed" ] || [ "$web/package-lock.json" -nt "$installed" ]; then
  if [ -n "$check" ]; then
    echo "missing: the npm packages of web/ (npm ci)"
    exit 1
  fi
  echo "install-web-tools: installing the npm packages of web/package-lock.json (npm ci)"
  (cd "$web" && npm ci --no-audit --no-fund) || {
    echo "install-web-tools: npm ci failed in web/" >&2
    exit 1
  }
fi
