/*
 * Stores the records and masks of one shard of one pass in a binary file, and reads them back with
 * checks. The settings of the bake travel in a JSON header, built by SettingsJson and read by
 * SettingsFrom, and the same JSON form is what SettingsMismatch compares. The writer and the
 * parser both take their record and mask sizes from RecordBytes and MaskBytes, so a change of
 * layout has to be made on both sides. The fingerprints let shards be matched to a scene without
 * storing its geometry, texel points or material files.
 */
#include "output/shard_file.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "output/sha256.h"
#include "scene/input_error.h"
#include "scene/text_file.h"

namespace vellordin {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kMagic[8] = {'V', 'L', 'D', 'S', 'H', 'A', 'R', 'D'};
// A header larger than this is not one this program wrote (a few hundred bytes per mesh).
constexpr std::uint64_t kMaxHeader = std::uint64_t{1} << 30;

// Integers and coefficients are copied between memory and file without conversion, so the layout
// holds only on a little-endian machine.
static_assert(std::endian::native == std::endian::little,
              "shard files are written from memory as little-endian");

// The texel part of the settings, in the form TexelsFrom reads. A mesh without texels is written
// as null to keep its place, since the position in "meshes" is the mesh index. "dilation" is left
// out when every ring is filled, so two such bakes compare equal with the key absent from both.
Json TexelsJson(const ShardTexels& t) {
  Json meshes = Json::array();
  for (const auto& mesh : t.meshes) {
    meshes.push_back(mesh ? Json::array({mesh->width, mesh->height, mesh->uvSet, mesh->records})
                          : Json());
  }
  Json j{{"size", Json::array({t.size.first, t.size.second})},
         {"names", t.byName},
         {"uv", t.uvSet},
         {"meshes", std::move(meshes)},
         {"fingerprint", t.fingerprint}};
  if (t.rings != kEveryRing) j["dilation"] = t.rings;
  return j;
}

// A missing key or a wrong type throws a Json::exception here, which ParseShardFile turns into an
// InputError. Only "dilation" may be absent.
ShardTexels TexelsFrom(const Json& j) {
  ShardTexels t;
  t.size = j.at("size").get<ShardTexels::Size>();
  t.byName = j.at("names").get<std::vector<std::pair<std::string, ShardTexels::Size>>>();
  t.uvSet = j.at("uv").get<int>();
  if (j.contains("dilation")) t.rings = j.at("dilation").get<std::uint32_t>();
  for (const Json& mesh : j.at("meshes")) {
    if (mesh.is_null()) {
      t.meshes.emplace_back();
      continue;
    }
    ShardTexels::MeshTexels m;
    m.width = mesh.at(0).get<std::uint32_t>();
    m.height = mesh.at(1).get<std::uint32_t>();
    m.uvSet = mesh.at(2).get<int>();
    m.records = mesh.at(3).get<std::uint32_t>();
    t.meshes.push_back(m);
  }
  t.fingerprint = j.at("fingerprint").get<std::string>();
  return t;
}

// Serves both as the header's "settings" and as the form SettingsMismatch compares, so a key added
// here also becomes a condition for shards to match. The order of the keys decides which
// difference is reported first. The colour keys are written for a coloured bake only, and
// SettingsFrom tells the two kinds apart by "channels".
Json SettingsJson(const ShardSettings& s) {
  Json j{{"version", s.version}, {"mode", s.mode},   {"seed", s.seed},
         {"samples", s.samples}, {"bands", s.bands}, {"bounces", s.bounces},
         {"albedo", s.albedo},   {"faces", s.faces}, {"fingerprint", s.fingerprint},
         {"records", s.records}};
  if (s.texels) j["texels"] = TexelsJson(*s.texels);
  if (!s.coloured) return j;
  Json colour = Json::array();
  // A mesh with a colour of its own is written as that colour, and one without as the string
  // "materials". SettingsFrom turns the string back into an empty entry.
  for (const std::optional<Rgb>& mesh : s.colour)
    colour.push_back(mesh ? Json(*mesh) : Json("materials"));
  j["channels"] = s.channels;
  j["colour"] = std::move(colour);
  j["materials"] = s.materials;
  j["missing-textures"] = s.missingTexturesGrey ? "grey" : "error";
  return j;
}

ShardSettings SettingsFrom(const Json& j) {
  ShardSettings s;
  s.version = j.at("version").get<std::string>();
  s.mode = j.at("mode").get<std::string>();
  s.seed = j.at("seed").get<std::uint32_t>();
  s.samples = j.at("samples").get<int>();
  s.bands = j.at("bands").get<int>();
  s.bounces = j.at("bounces").get<int>();
  s.albedo = j.at("albedo").get<std::vector<double>>();
  s.faces = j.at("faces").get<std::string>();
  s.fingerprint = j.at("fingerprint").get<std::string>();
  s.records = j.at("records").get<std::vector<std::uint32_t>>();
  if (j.contains("texels")) s.texels = TexelsFrom(j.at("texels"));
  // The presence of the key, not its value, marks a coloured bake: one with a single channel still
  // has its colours read.
  if (!j.contains("channels")) return s;
  s.coloured = true;
  s.channels = j.at("channels").get<int>();
  for (const Json& mesh : j.at("colour")) {
    if (mesh.is_string() && mesh.get<std::string>() == "materials") {
      s.colour.emplace_back();
    } else {
      s.colour.emplace_back(mesh.get<Rgb>());
    }
  }
  s.materials = j.at("materials").get<std::string>();
  s.missingTexturesGrey = j.at("missing-textures").get<std::string>() == "grey";
  return s;
}

// Values a record of pass holds: the pass alone (the direct pass), the pass and its sum (grey
// bounces), or each channel's pass and sum and the shared direct pass (coloured bounces).
std::size_t RecordValues(int pass, int channels) {
  // With 3 channels a bounce record holds 2 * 3 + 1 = 7 sets of coefficients, a grey one holds 2,
  // and a record of the direct pass holds 1 whatever the channels.
  if (pass == 0) return 1;
  return channels > 1 ? 2 * std::size_t(channels) + 1 : 2;
}

// The two 32-bit integers in front are the mesh and the record index.
std::size_t RecordBytes(int pass, int channels) {
  return 2 * sizeof(std::uint32_t) + RecordValues(pass, channels) * sizeof(TransferCoefficients);
}

// One bit for each sample, rounded up to whole bytes: 100 samples take (100 + 7) / 8 = 13 bytes,
// and 96 take 12.
std::size_t MaskBytes(const ShardSettings& settings) {
  return settings.samples > 0 ? (static_cast<std::size_t>(settings.samples) + 7) / 8 : 0;
}

std::string Shown(const Json& value) {
  std::string text = value.dump();
  // Keeps messages short: a longer text becomes its first 77 bytes and three dots, 80 in all.
  if (text.size() > 80) text = text.substr(0, 77) + "...";
  return text;
}

}  // namespace

// Shards count from 0 in memory and from 1 in names: shard 0 of 4 in pass 1 ends in
// ".pass-1.shard-1-of-4".
std::string ShardFilePath(const std::string& sceneFile, int pass, std::uint32_t shard,
                          std::uint32_t shards) {
  return sceneFile + ".pass-" + std::to_string(pass) + ".shard-" + std::to_string(shard + 1) +
         "-of-" + std::to_string(shards);
}

std::string MergedPassPath(const std::string& sceneFile, int pass) {
  return sceneFile + ".pass-" + std::to_string(pass) + ".merged";
}

// Hashes the exact bits of each vertex's position and normal, in scene order, so reordered meshes
// or a change in the last bit of a coordinate give another fingerprint. Texture coordinates do not
// enter.
std::string SceneFingerprint(const Scene& scene) {
  Sha256 digest;
  auto add = [&](const void* data, std::size_t size) {
    if (!digest.Add(data, size))
      throw std::runtime_error("OpenSSL could not compute a SHA-256 digest");
  };
  const std::uint64_t meshes = scene.meshes.size();
  add(&meshes, sizeof meshes);
  for (const auto& mesh : scene.meshes) {
    // The count goes before the vertices so that the borders between meshes matter: meshes of 2
    // and 3 vertices differ from meshes of 3 and 2 with the same vertices in a row.
    const std::uint64_t count = mesh->vertices.size();
    add(&count, sizeof count);
    for (const Vertex& v : mesh->vertices) {
      const double bits[6] = {v.position.x, v.position.y, v.position.z,
                              v.normal.x,   v.normal.y,   v.normal.z};
      add(bits, sizeof bits);
    }
  }
  std::optional<std::string> hex = digest.Hex();
  if (!hex) throw std::runtime_error("OpenSSL could not compute a SHA-256 digest");
  return *hex;
}

// Gives the record count behind each mesh index a shard may use: first the scene's meshes, then
// one more index for each mesh that has texel records. With records {100, 50} and texels {none,
// 4096} the result is {100, 50, 4096}, so index 2 means the texels of mesh 1. Meshes without texel
// records get no extra index, so an index past the scene's meshes cannot be turned into a mesh
// number by subtraction alone.
std::vector<std::uint32_t> RecordsByMesh(const ShardSettings& settings) {
  std::vector<std::uint32_t> records = settings.records;
  if (!settings.texels) return records;
  for (const auto& mesh : settings.texels->meshes) {
    if (mesh && mesh->records > 0) records.push_back(mesh->records);
  }
  return records;
}

// Words the texel options as they would be typed, for example "--texels 512x256 --texels
// lamp=64x64 --uv 1". SettingsMismatch also compares these texts to tell changed options from a
// changed layout. A width of 0 means no general size, and a negative uvSet means no chosen set;
// both are left out.
std::string TexelOptionsText(const std::optional<ShardTexels>& texels) {
  if (!texels) return "no texels";
  std::string text;
  auto size = [](const ShardTexels::Size& s) {
    return std::to_string(s.first) + "x" + std::to_string(s.second);
  };
  if (texels->size.first > 0) text += "--texels " + size(texels->size);
  for (const auto& named : texels->byName)
    text += (text.empty() ? "" : " ") + std::string("--texels ") + named.first + "=" +
            size(named.second);
  if (texels->uvSet >= 0) text += " --uv " + std::to_string(texels->uvSet);
  if (texels->rings != kEveryRing) text += " --dilation " + std::to_string(texels->rings);
  return text;
}

// Covers the size, UV set and points of each layout in order. The point count in head separates
// one layout from the next, as the vertex count does in SceneFingerprint.
std::string TexelFingerprint(const std::vector<TexelLayout>& layouts) {
  Sha256 digest;
  auto add = [&](const void* data, std::size_t size) {
    if (!digest.Add(data, size))
      throw std::runtime_error("OpenSSL could not compute a SHA-256 digest");
  };
  for (const TexelLayout& layout : layouts) {
    const std::uint64_t head[4] = {layout.width, layout.height,
                                   static_cast<std::uint64_t>(layout.uvSet), layout.points.size()};
    add(head, sizeof head);
    for (const TexelPoint& p : layout.points) {
      const std::uint64_t texel = p.texel;
      const double bits[10] = {p.position.x, p.position.y, p.position.z, p.normal.x, p.normal.y,
                               p.normal.z,   p.size,       p.inward.x,   p.inward.y, p.inward.z};
      add(&texel, sizeof texel);
      add(bits, sizeof bits);
    }
  }
  std::optional<std::string> hex = digest.Hex();
  if (!hex) throw std::runtime_error("OpenSSL could not compute a SHA-256 digest");
  return *hex;
}

// Hashes the input files that no mesh names as its source; the meshes' geometry is covered by
// SceneFingerprint. Contents count but paths do not, so a moved file with the same bytes in the
// same place of the list gives the same result. A file that cannot be read is an InputError, while
// a failing digest is a runtime_error.
std::string MaterialFingerprint(const Scene& scene) {
  std::unordered_set<std::string> meshFiles;
  for (const auto& mesh : scene.meshes) meshFiles.insert(mesh->sourcePath);
  Sha256 digest;
  auto add = [&](const void* data, std::size_t size) {
    if (!digest.Add(data, size))
      throw std::runtime_error("OpenSSL could not compute a SHA-256 digest");
  };
  for (const std::string& path : scene.inputFiles) {
    if (meshFiles.count(path) != 0) continue;
    const FileReadResult read = ReadWholeFile(path);
    if (!read.opened || read.error != 0)
      throw InputError(path, 0, "cannot be read: " + NotOpenedReason(read));
    const std::string_view bytes = read.bytes.View();
    const std::uint64_t size = bytes.size();
    // The size goes first so that "ab", "c" and "a", "bc" give different digests.
    add(&size, sizeof size);
    add(bytes.data(), bytes.size());
  }
  std::optional<std::string> hex = digest.Hex();
  if (!hex) throw std::runtime_error("OpenSSL could not compute a SHA-256 digest");
  return *hex;
}

// Returns the first difference as the end of a sentence about the shard file, or nothing when the
// settings agree. Keys that only the file has are looked for first, and then the expected keys are
// gone through in the order of SettingsJson.
std::optional<std::string> SettingsMismatch(const ShardSettings& expected,
                                            const ShardSettings& found) {
  const Json want = SettingsJson(expected);
  const Json have = SettingsJson(found);
  for (const auto& [key, value] : have.items()) {
    if (key == "texels" && !want.contains(key))
      return "was baked with texel options " + TexelOptionsText(found.texels) +
             ", this bake with none";
    if (!want.contains(key))
      return "was baked with " + std::string(key) + " " + Shown(value) + ", this bake with none";
  }
  for (const auto& [key, value] : want.items()) {
    if (key == "texels" && !have.contains(key))
      return "was baked without texels, this bake uses " + TexelOptionsText(expected.texels);
    if (!have.contains(key))
      return "was baked without " + std::string(key) + ", this bake uses " + Shown(value);
    if (have.at(key) == value) continue;
    if (key == "texels") {
      // When the options read the same, the difference lies in the sizes, UV sets or record counts
      // of the meshes, or in the fingerprint, so the message speaks of the layout instead.
      if (TexelOptionsText(found.texels) != TexelOptionsText(expected.texels))
        return "was baked with texel options " + TexelOptionsText(found.texels) +
               ", this bake uses " + TexelOptionsText(expected.texels);
      return "was baked with other texels (its texel layout differs from this scene's: another "
             "UV set or other texture coordinates)";
    }
    if (key == "materials")
      return "was baked from other material files (textures or libraries) than this scene's";
    if (key == "fingerprint" || key == "records")
      return "was baked from other geometry (its scene's " + std::string(key) +
             " differ from this scene's)";
    return "was baked with " + std::string(key) + " " + Shown(have.at(key)) + ", this bake uses " +
           Shown(value);
  }
  return std::nullopt;
}

// The layout is the 8-byte magic, the header's length in 8 bytes, the JSON header, then all
// records and all masks without padding. The file is put together in memory and written at the
// end, so a record or mask of the wrong size throws before anything reaches the disk.
std::optional<WriteFailure> WriteShardFile(const std::string& path, const ShardFile& file) {
  const Json header{{"settings", SettingsJson(file.settings)},
                    {"pass", file.pass},
                    {"shard", file.shard},
                    {"shards", file.shards},
                    {"records", file.records.size()},
                    {"masks", file.masks.size()}};
  const std::string text = header.dump();
  const int channels = file.settings.channels;
  const std::size_t each = RecordBytes(file.pass, channels);
  const std::size_t colourValues = file.pass > 0 && channels > 1 ? 2 * std::size_t(channels) : 0;
  std::string bytes;
  bytes.reserve(sizeof kMagic + 8 + text.size() + each * file.records.size());
  bytes.append(kMagic, sizeof kMagic);
  const std::uint64_t length = text.size();
  bytes.append(reinterpret_cast<const char*>(&length), sizeof length);
  bytes += text;
  for (const ShardRecord& r : file.records) {
    // Fields are appended one by one, because a record holds its channel values in a container and
    // cannot be copied as a block.
    bytes.append(reinterpret_cast<const char*>(&r.mesh), sizeof r.mesh);
    bytes.append(reinterpret_cast<const char*>(&r.record), sizeof r.record);
    if (colourValues > 0) {
      // For 3 channels this is 6 sets, followed by the shared sum to make the 7 of RecordValues.
      // The pass member is not written for such a record.
      if (r.channels.size() != colourValues)
        throw std::invalid_argument("a coloured bounce record must hold every channel's values");
      bytes.append(reinterpret_cast<const char*>(r.channels.data()),
                   colourValues * sizeof(TransferCoefficients));
      bytes.append(reinterpret_cast<const char*>(r.sum.data()), sizeof r.sum);
      continue;
    }
    bytes.append(reinterpret_cast<const char*>(r.pass.data()), sizeof r.pass);
    if (file.pass > 0) bytes.append(reinterpret_cast<const char*>(r.sum.data()), sizeof r.sum);
  }
  const std::size_t maskBytes = MaskBytes(file.settings);
  for (const ShardMask& m : file.masks) {
    // The reader works out the mask size from the samples in the header, so a mask of another
    // length would shift everything after it.
    if (m.bits.size() != maskBytes)
      throw std::invalid_argument("a shard mask must hold a bit for every sample");
    bytes.append(reinterpret_cast<const char*>(&m.mesh), sizeof m.mesh);
    bytes.append(reinterpret_cast<const char*>(&m.record), sizeof m.record);
    bytes.append(reinterpret_cast<const char*>(m.bits.data()), m.bits.size());
  }
  return WriteFileAtomically(path, bytes);
}

ShardFile ReadShardFile(const std::string& path) {
  // Through the reader every input uses: it opens regular files only (a FIFO would block the
  // merge, a device never end) and reads in one go (a shard of a large bake is a hundred
  // megabytes).
  const FileReadResult read = ReadWholeFile(path);
  if (!read.opened || read.error != 0)
    throw InputError(path, 0, "cannot read the shard file: " + NotOpenedReason(read));
  return ParseShardFile(read.bytes.View(), path);
}

// Checks from the outside in: magic, header length, header values, size of the body, then each
// record and mask. Each step relies on the ones before it, so their order must be kept. path is
// used only for the errors, which are thrown as InputError.
ShardFile ParseShardFile(std::string_view bytes, const std::string& path) {
  auto fail = [&](const std::string& reason) { return InputError(path, 0, reason); };
  if (bytes.size() < sizeof kMagic + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    throw fail("is not a shard file (it does not start with VLDSHARD)");
  std::uint64_t length = 0;
  std::memcpy(&length, bytes.data() + sizeof kMagic, sizeof length);
  const std::size_t start = sizeof kMagic + 8;
  // The subtraction cannot wrap, since the test above made sure of at least start bytes. This must
  // come before substr, which would quietly shorten a header that runs past the end.
  if (length > kMaxHeader || length > bytes.size() - start)
    throw fail("is cut short: its header runs past the end of the file");

  ShardFile file;
  std::uint64_t count = 0;
  std::uint64_t masks = 0;
  try {
    const Json header = Json::parse(bytes.substr(start, static_cast<std::size_t>(length)));
    file.settings = SettingsFrom(header.at("settings"));
    file.pass = header.at("pass").get<int>();
    file.shard = header.at("shard").get<std::uint32_t>();
    file.shards = header.at("shards").get<std::uint32_t>();
    count = header.at("records").get<std::uint64_t>();
    masks = header.at("masks").get<std::uint64_t>();
  } catch (const Json::exception& error) {
    throw fail(std::string("has a broken header: ") + error.what());
  }
  // Pass 0 is the direct pass and each bounce adds one, so a bake with 2 bounces has passes 0, 1
  // and 2.
  if (file.pass < 0 || file.pass > file.settings.bounces)
    throw fail("has pass " + std::to_string(file.pass) + " of a bake with " +
               std::to_string(file.settings.bounces) + " bounces");
  // Must come before RecordBytes, whose result depends on the channel count.
  if (file.settings.channels != 1 && file.settings.channels != 3)
    throw fail("has " + std::to_string(file.settings.channels) + " channels; a bake has 1 or 3");
  if (file.settings.coloured && file.settings.colour.size() != file.settings.records.size())
    throw fail("has a colour for " + std::to_string(file.settings.colour.size()) +
               " meshes but records for " + std::to_string(file.settings.records.size()));
  if (file.shards > kMaxShards)
    throw fail("is one of " + std::to_string(file.shards) +
               " shards; a bake is spread over at most " + std::to_string(kMaxShards));
  // When shards is 0 the shard number is not checked against it.
  if (file.shards != 0 && file.shard >= file.shards)
    throw fail("is shard " + std::to_string(file.shard + 1) + " of " + std::to_string(file.shards));

  const int channels = file.settings.channels;
  const std::size_t colourValues = file.pass > 0 && channels > 1 ? 2 * std::size_t(channels) : 0;
  const std::size_t each = RecordBytes(file.pass, channels);
  const std::size_t eachMask = 2 * sizeof(std::uint32_t) + MaskBytes(file.settings);
  const std::size_t body = bytes.size() - start - length;
  // Division keeps a huge count from overflowing the product, and the first test keeps the
  // subtraction in the second from wrapping. Say body is 1000, each 300 and eachMask 20: a count
  // of 3 passes and leaves 100 bytes, so masks must be exactly 5. Bytes left over are refused as
  // well as missing ones.
  if (count > body / each || masks > (body - count * each) / eachMask ||
      body != count * each + masks * eachMask) {
    throw fail("should hold " + std::to_string(count) + " records of " + std::to_string(each) +
               " bytes and " + std::to_string(masks) + " masks of " + std::to_string(eachMask) +
               " bytes after its header, but has " + std::to_string(body) + " bytes there");
  }
  if (file.settings.texels && file.settings.texels->meshes.size() != file.settings.records.size())
    throw fail("has texels for " + std::to_string(file.settings.texels->meshes.size()) +
               " meshes but records for " + std::to_string(file.settings.records.size()));
  const std::vector<std::uint32_t> meshRecords = RecordsByMesh(file.settings);
  // The count was bounded by the size of the body above, so a false number in the header cannot
  // ask for a huge allocation here.
  file.records.resize(count);
  const char* p = bytes.data() + start + length;
  for (ShardRecord& r : file.records) {
    // Copied with memcpy because p need not be aligned: the header before it may have any length.
    std::memcpy(&r.mesh, p, sizeof r.mesh);
    std::memcpy(&r.record, p + 4, sizeof r.record);
    if (colourValues > 0) {
      r.channels.resize(colourValues);
      const std::size_t bytesOfChannels = colourValues * sizeof(TransferCoefficients);
      std::memcpy(r.channels.data(), p + 8, bytesOfChannels);
      std::memcpy(r.sum.data(), p + 8 + bytesOfChannels, sizeof r.sum);
    } else if (file.pass > 0) {
      std::memcpy(r.pass.data(), p + 8, sizeof r.pass);
      std::memcpy(r.sum.data(), p + 8 + sizeof r.pass, sizeof r.sum);
    } else {
      std::memcpy(r.pass.data(), p + 8, sizeof r.pass);
      // The direct pass stores one set of coefficients; its sum so far is that pass itself.
      r.sum = r.pass;
    }
    p += each;
    // The mesh index is tested first, as it is then used to look up the limit. With the counts
    // {100, 50, 4096}, record 4095 of mesh 2 is accepted and record 4096 is not.
    if (r.mesh >= meshRecords.size() || r.record >= meshRecords[r.mesh])
      throw fail("holds record " + std::to_string(r.record) + " of mesh " + std::to_string(r.mesh) +
                 ", which its scene does not have");
  }
  file.masks.resize(masks);
  for (ShardMask& m : file.masks) {
    std::memcpy(&m.mesh, p, sizeof m.mesh);
    std::memcpy(&m.record, p + 4, sizeof m.record);
    // Takes the bytes after the two indices, up to the end of this mask. For 100 samples eachMask
    // is 8 + 13 = 21, so 13 bytes are copied.
    m.bits.assign(p + 8, p + eachMask);
    p += eachMask;
    if (m.mesh >= meshRecords.size() || m.record >= meshRecords[m.mesh])
      throw fail("holds a mask of record " + std::to_string(m.record) + " of mesh " +
                 std::to_string(m.mesh) + ", which its scene does not have");
  }
  return file;
}

ShardSettings ReadShardSettings(const std::string& path) {
  // Through the one reader of shard files, so that a FIFO, a device or a folder is refused
  // the same way; a merge reads the file whole soon after anyway.
  return ReadShardFile(path).settings;
}

}  // namespace vellordin
