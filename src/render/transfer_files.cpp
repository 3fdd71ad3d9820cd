/*
 * Fills a mesh's transfer coefficients from .shc or .npy bytes. ReadSceneTransfer settles a path
 * and layout for each mesh, ReadFile loads the bytes, and ParseShc or ParseNpy checks them against
 * the vertex count before StoreRecords decodes them. A .shc file has no header, so its size is the
 * sole check; a .npy file states its type and shape, which must agree with a layout if one is
 * given. The checks come before the first write, so a rejected file leaves that mesh's records as
 * they were.
 */
#include "render/transfer_files.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "scene/current_transfer.h"
#include "scene/input_error.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

std::string Describe(const TransferLayout& layout) {
  return (layout.channels > 1 ? std::to_string(layout.channels) + " x " : std::string()) +
         std::to_string(layout.coefficients()) + (layout.float32 ? " floats" : " doubles");
}

template <typename T>
T LoadLittleEndian(const char* bytes) {
  using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
  Bits bits = 0;
  // Copied rather than read through a cast pointer, because a record may start at an address not
  // aligned for T: a .npy header can have any length.
  std::memcpy(&bits, bytes, sizeof bits);
  if constexpr (std::endian::native != std::endian::little) {
    Bits swapped = 0;
    for (std::size_t i = 0; i < sizeof bits; ++i) {
      // Takes bytes from the low end of bits and pushes them in at the low end of swapped, so the
      // first one taken ends up highest.
      swapped = (swapped << 8) | ((bits >> (8 * i)) & 0xFF);
    }
    bits = swapped;
  }
  return std::bit_cast<T>(bits);
}

// Decodes one record per vertex, in vertex order. No length is passed, so the caller must already
// have checked that data holds recordBytes() bytes for each vertex.
void StoreRecords(Mesh& mesh, const char* data, const TransferLayout& layout) {
  const int count = layout.coefficients();
  const std::size_t size = layout.float32 ? 4 : 8;
  // Cleared for a one-channel file too, since channels left from an earlier coloured read would
  // still make the mesh count as coloured in ChannelCount.
  mesh.channels.clear();
  if (layout.channels > 1) {
    mesh.channels.resize(mesh.vertices.size() * static_cast<std::size_t>(layout.channels));
  }
  for (std::size_t r = 0; r < mesh.vertices.size(); ++r) {
    Vertex& vertex = mesh.vertices[r];
    // Zeroes the coefficients past count, which neither the decoding nor the mean below sets when
    // the file has fewer bands.
    vertex.coefficients.fill(0.0);
    for (int c = 0; c < layout.channels; ++c) {
      TransferCoefficients& out = layout.channels == 1
                                      ? vertex.coefficients
                                      : mesh.channels[r * std::size_t(layout.channels) + c];
      out.fill(0.0);
      // data runs on through all three loops, which fixes the file's order: record, then channel,
      // then coefficient.
      for (int k = 0; k < count; ++k, data += size) {
        out[k] = layout.float32 ? LoadLittleEndian<float>(data) : LoadLittleEndian<double>(data);
      }
    }
    if (layout.channels == 1) continue;
    // The mean of the channels, coefficient by coefficient: 0.2, 0.4 and 0.6 give 0.4.
    for (int k = 0; k < count; ++k) {
      double sum = 0.0;
      for (int c = 0; c < layout.channels; ++c) sum += mesh.channels[r * layout.channels + c][k];
      vertex.coefficients[k] = sum / layout.channels;
    }
  }
}

FileBytes ReadFile(const Mesh& mesh, const std::string& path) {
  FileReadResult file = ReadWholeFile(path);
  // A read that failed part-way is that failure, not a short file.
  if (!file.opened || file.error != 0) {
    throw InputError(path, 0,
                     "cannot read the coefficient file of " + mesh.sourcePath + ": " +
                         NotOpenedReason(file) + " (bake the scene first)");
  }
  // A member of a local variable is not moved implicitly on return, so without std::move this
  // would ask for a copy.
  return std::move(file.bytes);
}

// What a .npy header says: its type and shape.
struct NpyHeader {
  bool float32 = false;
  std::uint64_t rows = 0;
  std::uint64_t channels = 1;  // the middle axis of a three-dimensional shape
  std::uint64_t columns = 0;
  std::size_t dataOffset = 0;
};

// Reads a decimal number at position at, after any spaces, and leaves at on the first character
// not consumed, where the caller looks for the separator.
std::uint64_t ParseCount(std::string_view text, std::size_t& at, const std::string& path) {
  while (at < text.size() && text[at] == ' ') ++at;
  std::uint64_t value = 0;
  const std::size_t start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    // Stopping here keeps the next multiplication by ten well inside 64 bits. at stays on a digit,
    // so the caller finds no separator and refuses the oversized count.
    if (value > (std::uint64_t{1} << 48)) break;
    ++at;
  }
  if (at == start) throw InputError(path, 0, "the .npy header's shape is not two or three numbers");
  return value;
}

NpyHeader ParseNpyHeader(std::string_view file, const std::string& path) {
  static constexpr std::string_view kMagic("\x93NUMPY", 6);
  // Ten bytes cover the magic, two version bytes and version 1's two-byte length, which are read
  // below without another size check.
  if (file.size() < 10 || file.substr(0, 6) != kMagic) {
    throw InputError(path, 0, "is not a NumPy .npy file");
  }
  const auto major = static_cast<unsigned char>(file[6]);
  std::size_t length = 0;
  std::size_t prefix = 10;
  if (major == 1) {
    // Low byte first: 0x76 0x00 is 118, which puts the records at offset 128.
    length = static_cast<unsigned char>(file[8]) |
             (static_cast<std::size_t>(static_cast<unsigned char>(file[9])) << 8);
  } else if (major == 2 || major == 3) {
    if (file.size() < 12) throw InputError(path, 0, "the .npy header is cut short");
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(file[8 + i]);
    prefix = 12;
  } else {
    throw InputError(path, 0, "has .npy format version " + std::to_string(major) + ", not 1 to 3");
  }
  // The subtraction cannot wrap, as the file is known to hold at least prefix bytes; adding prefix
  // to a length taken from the file could where size_t has 32 bits.
  if (file.size() - prefix < length) throw InputError(path, 0, "the .npy header is cut short");
  const std::string_view dict = file.substr(prefix, length);

  NpyHeader header;
  header.dataOffset = prefix + length;
  // The dictionary is searched as text, not parsed, so only these exact quoted spellings are
  // accepted; a big-endian '>f8' ends in the error.
  if (dict.find("'<f8'") != std::string_view::npos) {
    header.float32 = false;
  } else if (dict.find("'<f4'") != std::string_view::npos) {
    header.float32 = true;
  } else {
    throw InputError(path, 0, "holds no little-endian float64 or float32 array");
  }
  if (dict.find("'fortran_order': False") == std::string_view::npos) {
    throw InputError(path, 0, "holds an array that is not in C order");
  }
  const std::size_t shape = dict.find("'shape':");
  const std::size_t open = shape == std::string_view::npos ? shape : dict.find('(', shape);
  if (open == std::string_view::npos) throw InputError(path, 0, "the .npy header has no shape");
  std::size_t at = open + 1;
  header.rows = ParseCount(dict, at, path);
  while (at < dict.size() && dict[at] == ' ') ++at;
  // A one-dimensional shape such as (5,) passes this test and is refused by the next ParseCount,
  // which finds no digit.
  if (at >= dict.size() || dict[at] != ',') {
    throw InputError(path, 0, "holds an array that is not two-dimensional (records, coefficients)");
  }
  ++at;
  header.columns = ParseCount(dict, at, path);
  while (at < dict.size() && dict[at] == ' ') ++at;
  if (at < dict.size() && dict[at] == ',') {
    // (records, channels, coefficients): a coloured bake.
    ++at;
    // The second number turned out to be the middle axis: (2400, 3, 16) first gives columns 3,
    // then channels 3 and columns 16.
    header.channels = header.columns;
    header.columns = ParseCount(dict, at, path);
    while (at < dict.size() && dict[at] == ' ') ++at;
    if (header.channels != 3) {
      throw InputError(path, 0,
                       "holds " + std::to_string(header.channels) +
                           " channels per record; a coloured bake writes 3");
    }
  }
  if (at >= dict.size() || dict[at] != ')') {
    throw InputError(path, 0,
                     "holds an array that is not (records, coefficients) or (records, 3, "
                     "coefficients)");
  }
  return header;
}

void ParseNpy(Mesh& mesh, std::string_view file, const std::string& path,
              const std::optional<TransferLayout>& expected) {
  const NpyHeader header = ParseNpyHeader(file, path);
  int bands = 0;
  // Finds the B whose square is the column count: 9 gives 3 bands, while 8 matches none and leaves
  // 0.
  for (int b = 1; b <= kBandCount; ++b) {
    if (static_cast<std::uint64_t>(b) * b == header.columns) bands = b;
  }
  if (bands == 0) {
    throw InputError(path, 0,
                     "has " + std::to_string(header.columns) +
                         " values per record; a bake writes 1, 4, 9 or 16");
  }
  if (header.rows != mesh.vertices.size()) {
    throw InputError(path, 0,
                     "holds " + std::to_string(header.rows) + " records; " + mesh.sourcePath +
                         " has " + std::to_string(mesh.vertices.size()));
  }
  const TransferLayout layout{bands, header.float32, TransferFormat::kNpy,
                              static_cast<int>(header.channels)};
  // The format is not compared, because the bytes have already been parsed as .npy; only type,
  // bands and channels can disagree.
  if (expected && (expected->bands != bands || expected->float32 != header.float32 ||
                   expected->channels != layout.channels)) {
    throw InputError(
        path, 0,
        "holds " + Describe(layout) + " per record; the manifest says " + Describe(*expected));
  }
  // The size must match exactly, so trailing bytes are refused as well as missing ones.
  // ParseNpyHeader has made sure that dataOffset lies within the file.
  const std::uint64_t need = header.rows * static_cast<std::uint64_t>(layout.recordBytes());
  if (file.size() - header.dataOffset != need) {
    throw InputError(path, 0,
                     "holds " + std::to_string(file.size() - header.dataOffset) +
                         " bytes of records after its header; " + std::to_string(header.rows) +
                         " records need " + std::to_string(need));
  }
  StoreRecords(mesh, file.data() + header.dataOffset, layout);
}

void ReadNpy(Mesh& mesh, const std::string& path, const std::optional<TransferLayout>& expected) {
  // The temporary that ReadFile returns lives until the end of this full expression, so its view
  // can be used throughout ParseNpy. Storing the view first and parsing in a later statement would
  // leave it dangling.
  ParseNpy(mesh, ReadFile(mesh, path).View(), path, expected);
}

void ParseShc(Mesh& mesh, std::string_view file, const std::string& path,
              const TransferLayout& layout, bool inferred) {
  const std::uint64_t records = mesh.vertices.size();
  const std::uint64_t need = records * static_cast<std::uint64_t>(layout.recordBytes());
  if (file.size() != need) {
    std::string reason = "holds " + std::to_string(file.size()) + " bytes; " +
                         std::to_string(records) + " records need " + std::to_string(need) +
                         " bytes (" + Describe(layout) + " each)";
    // A file of another bake's layout says so, since only its manifest can settle it.
    if (inferred && records != 0 && file.size() % records == 0) {
      // With 2400 records, 153600 bytes make 64 each, which is found as four bands of floats. An
      // empty mesh is kept out above, as it would divide by zero.
      if (const auto other = ShcLayoutOfRecordBytes(file.size() / records)) {
        reason += "; it matches a " + std::string(other->channels > 1 ? "coloured " : "") +
                  "bake with --bands " + std::to_string(other->bands) +
                  (other->float32 ? " --float32" : "") + ": give that bake's --manifest";
      }
    }
    throw InputError(path, 0, reason);
  }
  StoreRecords(mesh, file.data(), layout);
}

void ReadShc(Mesh& mesh, const std::string& path, const TransferLayout& layout, bool inferred) {
  ParseShc(mesh, ReadFile(mesh, path).View(), path, layout, inferred);
}

}  // namespace

// The search order does not matter because the sizes, from 4 to 384 bytes, are all different. A
// further band or channel count would have to keep them so for the answer to stay unique.
std::optional<TransferLayout> ShcLayoutOfRecordBytes(std::uint64_t bytes) {
  for (const int channels : {1, 3}) {
    for (int bands = 1; bands <= kBandCount; ++bands) {
      for (const bool float32 : {false, true}) {
        const TransferLayout layout{bands, float32, TransferFormat::kShc, channels};
        if (static_cast<std::uint64_t>(layout.recordBytes()) == bytes) return layout;
      }
    }
  }
  return std::nullopt;
}

void ParseTransferFile(Mesh& mesh, std::string_view bytes, const std::string& path,
                       TransferFormat format, const std::optional<TransferLayout>& layout) {
  if (format == TransferFormat::kNpy) {
    ParseNpy(mesh, bytes, path, layout);
  } else {
    // Without a layout the default is assumed and marked as inferred, which lets a size error
    // suggest the layout the file does fit.
    ParseShc(mesh, bytes, path, layout.value_or(TransferLayout{}), !layout.has_value());
  }
}

std::string TransferPathFor(const Mesh& mesh, TransferFormat format) {
  return TransferFilePath(mesh, format == TransferFormat::kNpy);
}

TransferLayout RecordedLayout(const RecordedFiles& recorded) {
  return TransferLayout{recorded.bands, recorded.float32,
                        recorded.npy ? TransferFormat::kNpy : TransferFormat::kShc,
                        recorded.channels};
}

void ReadTransferFile(Mesh& mesh, const std::string& path, const TransferLayout& layout) {
  if (layout.format == TransferFormat::kNpy) {
    ReadNpy(mesh, path, layout);
  } else {
    ReadShc(mesh, path, layout, false);
  }
}

void ReadSceneTransfer(Scene& scene, const std::optional<TransferLayout>& layout) {
  for (const auto& mesh : scene.meshes) {
    if (mesh->coefficientPath.empty()) continue;
    if (layout) {
      // A given layout settles the file name by its format alone; CurrentTransferFiles is not
      // consulted.
      ReadTransferFile(*mesh, TransferPathFor(*mesh, layout->format), *layout);
      continue;
    }
    // Asked for each mesh, so one scene may mix .npy and .shc files.
    const TransferFiles current = CurrentTransferFiles(scene, *mesh, nullptr);
    if (current.npy) {
      ReadNpy(*mesh, current.coefficients, std::nullopt);
    } else {
      ReadShc(*mesh, current.coefficients, TransferLayout{}, true);
    }
  }
}

void ReadSceneTransfer(Scene& scene, const RecordedFiles& recorded) {
  ReadSceneTransfer(scene, RecordedLayout(recorded));
}

}  // namespace vellordin
