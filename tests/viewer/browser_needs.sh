# Sourced by the browser tests' runners: sets root, chromium and VELLORDIN_TEST_TOOLS, or exits
# 77 (skipped, with the reason) where node, Chromium or the npm packages are missing.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export VELLORDIN_TEST_TOOLS="$root/tests/tools"
skip() { echo "SKIPPED: $*"; exit 77; }
command -v node >/dev/null || skip "node is not installed (scripts/setup installs it)"
chromium=$(command -v chromium || command -v chromium-browser || true)
[ -n "$chromium" ] || skip "Chromium is not installed (scripts/setup installs Debian's chromium)"
[ -d "$VELLORDIN_TEST_TOOLS/node_modules/puppeteer-core" ] ||
  skip "puppeteer-core is not installed in tests/tools (scripts/setup installs it)"
[ -f "$root/viewer/node_modules/three/build/three.module.js" ] ||
  skip "three.js is not installed in viewer (scripts/setup installs it)"
