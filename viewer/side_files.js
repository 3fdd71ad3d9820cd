// Where the page fetches a file that a .glb names beside itself (a texel texture, from its
// primitive's extras): the extras hold a path relative to the .glb, not a URL, so a name with
// "#", "?", "%" or a space has to be encoded segment by segment before it can be resolved
// against the .glb's address ("/" still separates the folders).
export function sideFileUrl(file, base) {
  return new URL(file.split('/').map(encodeURIComponent).join('/'), base);
}
