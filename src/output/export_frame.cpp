#include "output/export_frame.h"

namespace vellordin {

ExportFrame ExportFrameFor(const std::array<double, 16>& world) {
  ExportFrame frame;
  Matrix3 linear{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) linear[r][c] = world[static_cast<std::size_t>(c * 4 + r)];
  Matrix3 orthogonal{};
  if (!OrthogonalPart(linear, &orthogonal)) {
    frame.axes = ExportFrame::Axes::kScene;
    return frame;
  }
  // A node that only moves or scales evenly keeps the axes: the values stay as baked, bit for
  // bit.
  bool unturned = true;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) unturned = unturned && orthogonal[r][c] == (r == c ? 1.0 : 0.0);
  if (unturned) return frame;
  // Local direction d points along orthogonal * d in the scene: the transfer seen from the
  // node's axes is the scene's transfer at orthogonal * d.
  frame.turned = true;
  frame.fromScene = ShTransformFor(orthogonal);
  return frame;
}

TransferCoefficients InExportFrame(const ExportFrame& frame, const TransferCoefficients& transfer,
                                   int coefficients) {
  if (!frame.turned) return transfer;
  return Transformed(frame.fromScene, transfer, coefficients);
}

std::string FrameExtra(ExportFrame::Axes axes) {
  if (axes == ExportFrame::Axes::kMesh) {
    return "the mesh's own axes, before any node transform: turn the light into them";
  }
  return "the scene's axes, since this node's world transform scales unevenly or shears: light "
         "it with the scene's light as it is (under a \"z up\" root node, turned back by that "
         "node), however the nodes move";
}

std::string TexelFrameExtra() {
  return "the scene's axes, whatever the node's transform: light it with the scene's light as "
         "it is (under a \"z up\" root node, turned back by that node)";
}

}  // namespace vellordin
