#pragma once

// Which axes a baked primitive's transfer is written in when a glTF asset is written back
// whole, and the one rule that decides it (docs/gltf.md, "Frames"). The bake computes the
// transfer in the scene's axes; a renderer that moves or turns a node at run time wants it in
// the node's own axes, where it stays right however the node moves. That works wherever the
// node's world matrix is a rotation times a uniform scale, mirrored or not: the transfer then
// turns with the mesh. A scale that differs between axes, or a shear, bends directions in a
// way no turn of the light follows, so there the transfer stays in the scene's axes and the
// primitive's extras say so.
#include <array>
#include <string>

#include "scene/coefficients.h"
#include "scene/sh_transform.h"
#include "scene/up_axis.h"

namespace vellordin {

struct ExportFrame {
  enum class Axes { kMesh, kScene };
  Axes axes = Axes::kMesh;
  // Whether the transfer changes at all on the way: not for a node that only moves.
  bool turned = false;
  ShTransform fromScene{};  // the scene's axes -> the frame's, when turned
};

// The frame for a primitive placed by `world` (column-major, as glTF writes it).
ExportFrame ExportFrameFor(const std::array<double, 16>& world);

// The first `coefficients` transfer coefficients, from the scene's axes into the frame's.
TransferCoefficients InExportFrame(const ExportFrame& frame, const TransferCoefficients& transfer,
                                   int coefficients);

// What a primitive's extras say under "frame". Readers tell the two apart by the first words:
// "the mesh's own axes" or "the scene's axes".
std::string FrameExtra(ExportFrame::Axes axes);

// What the extras of a texel texture say under "frame": textures are files of their own, which
// vellordin-render reads with the scene, so they are always in the scene's axes.
std::string TexelFrameExtra();

}  // namespace vellordin
