#pragma once

// Where a record's rays start when every mesh, its own included, may block them. Under the
// half-line rule every ray of a vertex meets the vertex's own triangles at t = 0, so the origin
// has to leave the surface; how far must follow the mesh's own scale, not the scene's units,
// or a model 100 units wide gets light leaks where one 10 units wide gets black blobs.
//
// The policy: a record at position P of mesh M, with normal n, has the local size s(P), the
// mean length of the edges of M's triangles that meet P (every triangle with a corner at P bit
// for bit, not only the record's own, so that records with equal position and normal get
// equal origins and share their work; a mean, so that one sliver edge, as at the pole of a
// sphere whose ring has collapsed, does not shrink the offset to nothing), and the direction
// u(P, n): the sum of those edges as vectors away from P, with its component along n removed
// and then scaled to unit length (zero when nearly nothing is left, as inside a flat grid).
// Its rays start at
//   o = P + (s / 1024) n + (s / 1024) u,
// above the surface and moved into the faces that meet at P: off the plane of a wall that
// rises from a crease in the floor, which an offset along the normal alone would leave the
// origin lying in, and through which it would see. Rays count every crossing at t >= 0 of
// every triangle, without a parallel band (an absolute band would not scale either).
//
// Every quantity scales with the coordinates, so scaling a scene by a power of two scales each
// origin by it exactly and changes no decision: the files come out bit-identical.
#include <vector>

#include "scene/mesh.h"
#include "scene/vec3.h"

namespace vellordin {

inline constexpr double kSelfShadowShift = 1.0 / 1024.0;

struct LocalFrame {
  double size = 0.0;  // s(P); 0 when no edge of positive length meets P
  Vec3 tangent;       // u(P, n), unit length or zero
};

// The frame of every record of the mesh, by record.
std::vector<LocalFrame> LocalFrames(const Mesh& mesh);

inline Vec3 SelfShadowOrigin(const Vertex& v, const LocalFrame& frame) {
  const double shift = kSelfShadowShift * frame.size;
  return {(v.position.x + shift * v.normal.x) + shift * frame.tangent.x,
          (v.position.y + shift * v.normal.y) + shift * frame.tangent.y,
          (v.position.z + shift * v.normal.z) + shift * frame.tangent.z};
}

}  // namespace vellordin
