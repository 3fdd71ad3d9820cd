#pragma once

// Reads the coefficient files a bake wrote back into the records of a scene, so that the
// preview shows what a user's engine will load rather than what the engine computed.
//
// Every layout the baker writes is read: headerless .shc records or NumPy .npy files, bands
// 1-4 (B x B values per record), little-endian doubles or floats. Values past B x B are set
// to 0. Bad or missing files throw InputError naming the file and the problem, e.g.
// "floor.shc: holds 1000 bytes; 2400 records need 307200 bytes (16 doubles each)".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scene/coefficients.h"
#include "scene/current_transfer.h"
#include "scene/scene.h"

namespace vellordin {

enum class TransferFormat {
  kShc,  // headerless, beside the mesh as <mesh path minus 3 characters>shc
  kNpy,  // NumPy .npy, as <mesh path minus 3 characters>npy
};

struct TransferLayout {
  int bands = kBandCount;  // 1 to 4
  bool float32 = false;
  TransferFormat format = TransferFormat::kShc;
  // 3: a coloured bake's file, red, green and blue transfer one after another in each record
  // (.npy shape (records, 3, bands^2)). Read into Mesh::channels, with each Vertex::coefficients
  // the mean of the three, which a one-channel reader then sees.
  int channels = 1;

  int coefficients() const { return bands * bands; }
  int recordBytes() const { return channels * coefficients() * (float32 ? 4 : 8); }
};

// Where a bake puts the mesh's file in that format; empty when the mesh has no coefficient
// path (its OBJ file was not read).
std::string TransferPathFor(const Mesh& mesh, TransferFormat format);

// Reads the file at path into the mesh's records. A .shc file must hold exactly the records
// of layout; a .npy file's header must name the layout's type and the shape (records,
// bands^2).
void ReadTransferFile(Mesh& mesh, const std::string& path, const TransferLayout& layout);

// The same from the file's bytes (path names it in errors), in the given format: with a
// layout, the file must hold that layout; without, a .npy file is read by its header and a
// .shc file must hold 16 doubles per record.
void ParseTransferFile(Mesh& mesh, std::string_view bytes, const std::string& path,
                       TransferFormat format, const std::optional<TransferLayout>& layout);

// The .shc layout whose record has this many bytes, when a bake could have written one: fewer
// bands, single precision and three channels never share a record size.
std::optional<TransferLayout> ShcLayoutOfRecordBytes(std::uint64_t bytes);

// The layout of the coefficient files a bake's manifest records.
TransferLayout RecordedLayout(const RecordedFiles& recorded);

// Reads the transfer of every mesh that has a coefficient path. With a layout, each mesh's file
// is the one a bake with that layout writes. Without one, the file is the current one
// (CurrentTransferFiles, scene/current_transfer.h) and its layout is found from it: a .npy
// file is read by its header; a .shc file must hold the default 16 doubles per record.
void ReadSceneTransfer(Scene& scene, const std::optional<TransferLayout>& layout);
// The same with the files and layout the bake's manifest records.
void ReadSceneTransfer(Scene& scene, const RecordedFiles& recorded);

}  // namespace vellordin
