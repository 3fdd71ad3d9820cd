# Shared by the scripts that drive the browser viewer (screenshot-viewer, bench/scripts):
# finds node, Chromium and the npm packages, and serves a .glb with vellordin-view on a free
# port. Source it; it sets $chromium and, after ServeGlb FILE.glb, $page_url and $server.
viewer_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export VELLORDIN_TEST_TOOLS="$viewer_root/tests/tools"

RequireBrowser() {
  command -v node >/dev/null || { echo "node is not installed (scripts/setup installs it)" >&2; exit 1; }
  chromium=$(command -v chromium || command -v chromium-browser || true)
  [ -n "$chromium" ] || { echo "Chromium is not installed (scripts/setup installs it)" >&2; exit 1; }
  [ -d "$VELLORDIN_TEST_TOOLS/node_modules/puppeteer-core" ] &&
    [ -f "$viewer_root/viewer/node_modules/three/build/three.module.js" ] ||
    { echo "the npm packages are missing: run scripts/setup" >&2; exit 1; }
}

ServeGlb() {  # FILE.glb SCRATCH_FOLDER
  /usr/bin/python3 "$viewer_root/scripts/vellordin-view" "$1" --port 0 > "$2/server.out" 2>&1 &
  server=$!
  for _ in $(seq 50); do [ -s "$2/server.out" ] && break; sleep 0.1; done
  page_url=$(head -n 1 "$2/server.out")
  case "$page_url" in
    http://127.0.0.1:*) ;;
    *) echo "vellordin-view did not start: $(cat "$2/server.out")" >&2; exit 1 ;;
  esac
}
