#!/usr/bin/env bash
# The browser viewer end to end: bakes the bundled example with its glTF file, grey and
# coloured, and a low-poly scene per texel, draws vellordin-render's pictures of them, serves them
# with vellordin-view and runs browser_test.mjs in
# headless Chromium. Exits 77 (skipped, with the reason) where node, Chromium or the npm
# packages are missing. Usage: run_browser_tests.sh VELLORDIN_BAKE VELLORDIN_RENDER
set -euo pipefail
bake=$1 render=$2
source "$(dirname "${BASH_SOURCE[0]}")/browser_needs.sh"

work=$(mktemp -d)
servers=()
cleanup() { for server in "${servers[@]}"; do kill "$server" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
cp "$root"/examples/*.obj "$root"/examples/example.scene "$work"/
cd "$work"
"$bake" --quiet --seed 1 --gltf example.glb example.scene
/usr/bin/python3 "$root/tests/viewer/make_light_hdr.py" light.hdr
for light in sky grace-cathedral light.hdr; do
  "$render" --quiet --light "$light" --size 320x240 --no-background -o "$light.png" example.scene
done
"$render" --quiet --light grace-cathedral --size 320x240 -o background.png example.scene
# A coloured bake of the same scene (a red floor reflecting onto the rest), in its own folder
# since its coefficient files have the same names.
mkdir coloured
cp "$root"/examples/*.obj "$root"/examples/example.scene coloured/
(cd coloured &&
  "$bake" --quiet --seed 1 --shadowed --bounces 2 --albedo 0.8 --albedo 'floor=0.9,0.2,0.2' \
    --gltf coloured.glb --manifest coloured.json example.scene &&
  "$render" --quiet --manifest coloured.json --light sky --size 320x240 --no-background \
    -o sky.png example.scene)
# A low-poly scene baked per texel (shadowed, seed 1): texels/texels.glb with its .texels.exr
# beside it, and the same bake as .npy in texels-npy/; vellordin-render --texels draws both
# under sky and sun.
for kind in texels texels-npy; do
  mkdir "$kind"
  format=()
  [ "$kind" = texels ] || format=(--format npy)
  (cd "$kind" && /usr/bin/python3 "$root/tests/viewer/make_texel_scene.py" &&
    "$bake" --quiet --seed 1 --shadowed --texels 64x64 "${format[@]}" --gltf texels.glb texels.scene &&
    for light in sky sun; do
      "$render" --quiet --texels --light "$light" --size 320x240 --no-background -o "$light.png" texels.scene
    done)
done
# The same texel bake as glTF JSON: texels-gltf/texels.gltf with its .bin and .texels.exr.
mkdir texels-gltf
(cd texels-gltf && /usr/bin/python3 "$root/tests/viewer/make_texel_scene.py" &&
  "$bake" --quiet --seed 1 --shadowed --texels 64x64 --gltf texels.gltf texels.scene)
# A coloured texel bake (a red floor reflecting onto the box) in half floats, and its picture.
mkdir texels-colour
(cd texels-colour && /usr/bin/python3 "$root/tests/viewer/make_texel_scene.py" &&
  "$bake" --quiet --seed 1 --shadowed --bounces 1 --albedo 0.8 --albedo 'floor=0.9,0.2,0.2' \
    --texels 32x32 --half --manifest texels.json --gltf texels.glb texels.scene &&
  "$render" --quiet --texels --manifest texels.json --light sky --size 320x240 --no-background \
    -o sky.png texels.scene)
serve() {  # FILE OUT: starts vellordin-view on FILE (.glb or .gltf), its address in OUT
  /usr/bin/python3 "$root/scripts/vellordin-view" "$1" --port 0 > "$2" 2>&1 &
  servers+=("$!")
  for _ in $(seq 50); do [ -s "$2" ] && break; sleep 0.1; done
  case "$(head -n 1 "$2")" in http://127.0.0.1:*) ;; *) echo "vellordin-view did not start: $(cat "$2")"; exit 1 ;; esac
}
serve example.glb server.out
serve texels/texels.glb texels-server.out
serve texels-gltf/texels.gltf gltf-server.out
node "$root/tests/viewer/browser_test.mjs" "$chromium" "$(head -n 1 server.out)" "$work" \
  "$(head -n 1 texels-server.out)" "$(head -n 1 gltf-server.out)"
