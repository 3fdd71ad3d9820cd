#!/usr/bin/env bash
# Real assets end to end: every glTF 2.0 file of Debian's assimp-testmodels that bakes (outside
# the folders of files broken on purpose), and small made-up assets for what they lack (nodes
# turned, scaled evenly and unevenly, mirrored, given as matrices, nested, a mesh placed twice;
# z-up, self-shadowed with a bounce, coloured and texel bakes over them). Each is baked with its
# glTF export and drawn by vellordin-render; asset_test.mjs then draws each export in the
# viewer page in headless Chromium and compares the pictures. Exits 77 (skipped, with the
# reason) where node, Chromium or the npm packages are missing; without assimp-testmodels only
# the made-up assets run. Usage: run_asset_tests.sh VELLORDIN_BAKE VELLORDIN_RENDER
set -euo pipefail
bake=$1 render=$2
source "$(dirname "${BASH_SOURCE[0]}")/browser_needs.sh"

work=$(mktemp -d)
server=
# A failed run keeps its folder, with the page's picture of each case that differs beside the
# renderer's (<light>.page.png), to look at.
cleanup() {
  local status=$?
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  if [ $status -eq 0 ]; then rm -rf "$work"; else echo "kept for a look: $work"; fi
}
trap cleanup EXIT
# Few samples and small pictures keep the run short; the comparison does not need more.
size=320x240
common=(--quiet --seed 1 --samples 100)
cases="$work/cases.tsv"
: > "$cases"

# add_case NAME ASSET LIGHTS [bake options...]: bakes ASSET (a path inside $work/NAME) with its
# export NAME/NAME.glb and a manifest, and draws it under each light. Returns 1 when the baker
# refuses the asset or it makes no triangle (a real asset that does not bake).
add_case() {
  local name=$1 asset=$2 lights=$3
  shift 3
  local folder="$work/$name" texels=()
  case " $* " in *" --texels "*) texels=(--texels) ;; esac
  if ! "$bake" "${common[@]}" --manifest "$folder/bake.json" --gltf "$folder/$name.glb" "$@" \
      "$asset" > "$folder/bake.log" 2>&1 || [ ! -f "$folder/$name.glb" ]; then
    return 1
  fi
  local light
  for light in ${lights//,/ }; do
    "$render" --quiet --manifest "$folder/bake.json" "${texels[@]}" --light "$light" \
      --size "$size" --no-background -o "$folder/$light.png" "$asset"
  done
  printf '%s\t%s\t%s\n' "$name" "$name/$name.glb" "$lights" >> "$cases"
}

# The made-up assets, each in the frames and modes it stands for.
mkdir "$work/made"
/usr/bin/python3 "$root/tests/viewer/make_node_assets.py" "$work/made"
made() {  # NAME SOURCE_CASE LIGHTS [bake options...]
  local name=$1 source=$2 lights=$3
  shift 3
  mkdir "$work/$name"
  cp "$work/made/$source.gltf" "$work/$name/"
  add_case "$name" "$work/$name/$source.gltf" "$lights" "$@" ||
    { echo "FAIL made-up asset $name did not bake: $(cat "$work/$name/bake.log")"; exit 1; }
}
for source in rotated turned-scaled uneven-scale mirrored matrix placed-twice nested; do
  made "$source" "$source" sun,grace-cathedral --shadowed
done
made rotated-z-up rotated sun --shadowed --up z
made uneven-z-up uneven-scale sun --shadowed --up z
made rotated-bounce rotated sun --self-shadow --bounces 1 --albedo 0.8
made placed-twice-bounce placed-twice sun --self-shadow --bounces 1 --albedo 0.8
made nested-coloured nested sun --shadowed --bounces 1 --albedo 0.8 --albedo 'floor/0=0.9,0.3,0.2'
made rotated-texels rotated sun --shadowed --texels 32x32
made uneven-texels uneven-scale sun --shadowed --texels 32x32

# Every glTF 2.0 file of assimp-testmodels, each with its folder (buffers and images beside it).
models=/usr/share/assimp/models/glTF2
not_baked=()
if [ -d "$models" ]; then
  while IFS= read -r -d '' file; do
    relative=${file#"$models"/}
    name=real-$(printf '%s' "${relative%.*}" | tr -c 'A-Za-z0-9_-' '-')
    mkdir "$work/$name"
    cp -r "$(dirname "$file")"/. "$work/$name/"
    if ! add_case "$name" "$work/$name/$(basename "$file")" sun --shadowed; then
      not_baked+=("$relative: $(grep -m1 -v '^Warning' "$work/$name/bake.log" || true)")
      continue
    fi
    # Its materials read, and a bounce that carries their colour: both draw the base colour
    # factor x texture x COLOR_0 of every vertex.
    mkdir "$work/$name-materials"
    cp -r "$(dirname "$file")"/. "$work/$name-materials/"
    add_case "$name-materials" "$work/$name-materials/$(basename "$file")" sun --shadowed \
        --bounces 1 --materials ||
      { echo "FAIL $relative bakes grey but not with its materials: $(cat "$work/$name-materials/bake.log")"; exit 1; }
  done < <(find "$models" -type f \( -iname '*.gltf' -o -iname '*.glb' \) \
    -not -path '*/SchemaFailures/*' -not -path '*/wrongTypes/*' -not -path '*OutOfRange*' \
    -print0 | sort -z)
  echo "real assets that do not bake (not compared):"
  printf '  %s\n' "${not_baked[@]}"
else
  echo "assimp-testmodels is not installed: only the made-up assets run"
fi

/usr/bin/python3 "$root/scripts/vellordin-view" "$work/rotated/rotated.glb" --port 0 \
  > "$work/server.out" 2>&1 &
server=$!
for _ in $(seq 50); do [ -s "$work/server.out" ] && break; sleep 0.1; done
case "$(head -n 1 "$work/server.out")" in
  http://127.0.0.1:*) ;;
  *) echo "vellordin-view did not start: $(cat "$work/server.out")"; exit 1 ;;
esac
node "$root/tests/viewer/asset_test.mjs" "$chromium" "$(head -n 1 "$work/server.out")" "$work"
