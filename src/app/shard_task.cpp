/*
 * Computes one share of one bake pass into a shard file, and joins the shares of a pass into
 * either the bake's outputs or a merged pass file that the next round starts from. Both entry
 * points run Prepare first; its settings go into the files written here and are compared with
 * those of the files read, so shares of different bakes do not mix. The scene is the working
 * storage: Place puts a file's sums into its vertices and channels, and Recorded reads them back
 * in the same channel layout. A file whose shards is 0 is a merged pass, one with 1 or more is a
 * share.
 */
#include "app/shard_task.h"

#include <algorithm>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/run_projection.h"
#include "app/task_log.h"
#include "app/texel_meshes.h"
#include "engine/bake_memory.h"
#include "engine/bounce.h"
#include "engine/projection.h"
#include "engine/projection_cache.h"
#include "engine/record_groups.h"
#include "engine/texel_bake.h"
#include "output/shard_file.h"
#include "scene/input_error.h"

namespace vellordin {
namespace {

std::string PassName(int pass) {
  return pass == 0 ? "the direct pass" : "bounce " + std::to_string(pass);
}

// What this process would bake, read once: the host's mode and the options' seed.
struct Bake {
  // Fast mode overrides the next two: Prepare then leaves selfShadow false and bounces 0, whatever
  // the host and the options ask for.
  bool fast = true;
  bool selfShadow = false;
  int bounces = 0;
  std::vector<double> albedo;  // by mesh
  std::vector<BounceAlbedo> bounceAlbedo;  // ResolveBounceAlbedo's, with bounces
  // Stays 1 without bounces, as Prepare returns before it asks BounceChannels.
  int channels = 1;
  ShardSettings settings;
  std::vector<TexelLayout> layouts;  // by scene mesh, with texels; empty without
};

// The texel half of the settings: the options, and what each mesh was laid out with.
ShardTexels DescribeTexels(const ComputeOptions& options, const std::vector<TexelLayout>& layouts) {
  ShardTexels t;
  t.size = {options.texelWidth, options.texelHeight};
  t.byName = options.texelsByName;
  t.uvSet = options.texelUvSet;
  t.rings = options.texelDilation;
  for (const TexelLayout& layout : layouts) {
    // A mesh without texels still gets an empty entry, so that t.meshes stays indexed by scene
    // mesh.
    if (layout.width == 0) {
      t.meshes.emplace_back();
      continue;
    }
    // As AddTexelMeshes pads them: a whole number of triangles.
    const auto records = static_cast<std::uint32_t>((layout.points.size() + 2) / 3 * 3);
    // The division rounds up to a multiple of three: 7 points give 9 / 3 * 3 = 9 records, while 6
    // points stay 6.
    t.meshes.push_back(ShardTexels::MeshTexels{layout.width, layout.height, layout.uvSet, records});
  }
  t.fingerprint = TexelFingerprint(layouts);
  return t;
}

// The bake as this process would run it, or why it cannot be run.
std::optional<std::string> Prepare(ComputeHost& host, const Scene& scene,
                                   const ComputeOptions& options, Bake& bake) {
  // The mode comes first because self-shadowing and the bounce count both depend on it.
  bake.fast = host.IsFastModeChecked();
  bake.selfShadow = !bake.fast && host.IsSelfShadowChecked();
  bake.bounces = bake.fast ? 0 : options.bounces;
  // Also fills bake.albedo, which the settings and the bounce albedo below read, and checks the
  // texel options before anything is laid out.
  if (auto problem = SettingsProblem(scene, options, &bake.albedo)) return problem;
  ShardSettings& s = bake.settings;
  s.version = VELLORDIN_VERSION;
  s.mode = bake.fast ? "fast" : bake.selfShadow ? "self-shadowed" : "shadowed";
  s.seed = options.seed;
  s.samples = options.samples;
  s.bands = options.output.bands;
  s.bounces = bake.bounces;
  // Left out without bounces, so the albedo is no part of a direct-only bake's settings.
  if (bake.bounces > 0) s.albedo = bake.albedo;
  s.faces = options.faces == FaceRule::kAny ? "any" : "quads";
  s.fingerprint =
      options.sceneFingerprint.empty() ? SceneFingerprint(scene) : options.sceneFingerprint;
  // Both callers add the texel meshes after Prepare, so these counts cover the scene's own meshes;
  // the texel records are counted in s.texels.
  for (const auto& mesh : scene.meshes) s.records.push_back(mesh->vertexCount());
  bake.layouts = LayOutSceneTexels(scene, options);
  for (const TexelLayout& layout : bake.layouts) {
    for (const std::string& warning : layout.warnings) Log(host, "Warning: " + warning);
  }
  if (!bake.layouts.empty()) s.texels = DescribeTexels(options, bake.layouts);
  if (bake.bounces == 0) return std::nullopt;
  bake.bounceAlbedo = ResolveBounceAlbedo(scene, options, bake.albedo);
  // Filled in just far enough to ask BounceChannels; ComputeShard builds the options it really
  // runs with.
  ProjectionOptions projection;
  projection.fast = bake.fast;
  projection.bounces = bake.bounces;
  projection.albedo = bake.bounceAlbedo;
  bake.channels = BounceChannels(projection);
  // As the manifest does, a grey bake records only the numbers it always has.
  s.coloured = options.albedoColour || !options.albedoColourByName.empty() || options.materials;
  if (!s.coloured) return std::nullopt;
  s.channels = bake.channels;
  // A mesh with a surface has no single colour to record; its empty entry keeps the list by mesh.
  for (const BounceAlbedo& mesh : bake.bounceAlbedo)
    s.colour.push_back(mesh.surface ? std::nullopt : std::optional<Rgb>(mesh.rgb));
  if (options.materials) {
    s.missingTexturesGrey = options.missingTexturesGrey;
    try {
      s.materials = MaterialFingerprint(scene);
    } catch (const InputError& error) {
      return error.file() + " " + error.reason() + ".";
    }
  }
  return std::nullopt;
}

// Reads a shard file of this bake, or says why it is not one.
std::optional<std::string> ReadOwn(const std::string& path, const Bake& bake, ShardFile& file) {
  // Turns only an InputError into a message; running out of memory is left to the callers' own
  // handlers.
  try {
    file = ReadShardFile(path);
  } catch (const InputError& error) {
    return error.file() + " " + error.reason() + ".";
  }
  // Place uses the file's mesh and record numbers and its channel count as indices into this
  // scene, so a file has to match the settings before it gets there.
  if (auto mismatch = SettingsMismatch(bake.settings, file.settings))
    return "the shard file " + path + " " + *mismatch + ".";
  return std::nullopt;
}

// Puts the records of file into the scene (their sums) and into values (their passes), and
// checks that no record comes twice: seen counts each record's appearances so far. A coloured
// bounce pass's records fill each mesh's channels and three values a record.
std::optional<std::string> Place(const ShardFile& file, const std::string& path, Scene& scene,
                                 PassValues& values, std::vector<std::vector<std::uint8_t>>& seen) {
  // The direct pass holds one value a record even in a coloured bake, so the channel count matters
  // only from bounce 1 on.
  const bool coloured = file.pass > 0 && file.settings.channels > 1;
  const auto channels = static_cast<std::size_t>(coloured ? file.settings.channels : 1);
  for (std::size_t m = 0; m < scene.meshes.size(); ++m) {
    Mesh& mesh = *scene.meshes[m];
    // A merge comes here once per file, with the same sizes each time, so what earlier files
    // placed is kept.
    values[m].resize(mesh.vertices.size() * channels);
    if (coloured) mesh.channels.resize(mesh.vertices.size() * channels);
  }
  for (const ShardRecord& r : file.records) {
    // The count is read before it is raised, so a first appearance sees 0. The second one ends the
    // run, which leaves the scene partly filled.
    if (seen[r.mesh][r.record]++ != 0) {
      return "record " + std::to_string(r.record) + " of mesh " + std::to_string(r.mesh) +
             " comes twice, the second time in " + path + ".";
    }
    Mesh& mesh = *scene.meshes[r.mesh];
    mesh.vertices[r.record].coefficients = r.sum;
    if (!coloured) {
      values[r.mesh][r.record] = r.pass;
      continue;
    }
    // A record's channels hold the pass's values first and the sums after them. With 3 channels,
    // record 4 and c = 1, both targets are index 13; the pass value comes from r.channels[1] and
    // the sum from r.channels[4].
    for (std::size_t c = 0; c < channels; ++c) {
      values[r.mesh][channels * r.record + c] = r.channels[c];
      mesh.channels[channels * r.record + c] = r.channels[channels + c];
    }
  }
  return std::nullopt;
}

// Record `record` of mesh m of a pass as a shard file holds it: its value in the pass (values)
// and its sum so far (the scene's), by channel in a coloured bounce pass.
ShardRecord Recorded(const Scene& scene, const PassValues& values, int pass, int channels,
                     std::uint32_t m, std::uint32_t record) {
  const Mesh& mesh = *scene.meshes[m];
  ShardRecord r;
  r.mesh = m;
  r.record = record;
  r.sum = mesh.vertices[record].coefficients;
  if (pass > 0 && channels > 1) {
    const auto n = static_cast<std::size_t>(channels);
    // The pass's values must go in before the sums, since Place tells the two halves apart by
    // position alone.
    for (std::size_t c = 0; c < n; ++c) r.channels.push_back(values[m][n * record + c]);
    for (std::size_t c = 0; c < n; ++c) r.channels.push_back(mesh.channels[n * record + c]);
  } else {
    // Nothing precedes the direct pass, so its value is the sum itself and values is not read;
    // ComputeShard's is empty then.
    r.pass = pass > 0 ? values[m][record] : r.sum;
  }
  return r;
}

// Goes through the counts by mesh and then by record, so the record named is the first in that
// order. If mesh 0 is complete and mesh 1 has counts 1, 0, 0, it reports 2 missing, the first
// being record 1 of mesh 1. A scene without records has none missing.
std::optional<std::string> Missing(const std::vector<std::vector<std::uint8_t>>& seen,
                                   const std::string& what) {
  std::uint64_t missing = 0;
  std::string first;
  for (std::size_t m = 0; m < seen.size(); ++m) {
    for (std::size_t r = 0; r < seen[m].size(); ++r) {
      if (seen[m][r] != 0) continue;
      if (missing++ == 0) first = "record " + std::to_string(r) + " of mesh " + std::to_string(m);
    }
  }
  if (missing == 0) return std::nullopt;
  return std::to_string(missing) + " record(s) are missing from " + what + ", the first " + first +
         ".";
}

// Has one entry per mesh the scene holds at the time, so it is called once the texel meshes have
// joined; Place widens the entries for a coloured bounce.
PassValues EmptyValues(const Scene& scene) {
  PassValues values(scene.meshes.size());
  for (std::size_t m = 0; m < scene.meshes.size(); ++m)
    values[m].resize(scene.meshes[m]->vertices.size());
  return values;
}

// Like EmptyValues, this must follow the texel meshes, or their records would have no counter.
std::vector<std::vector<std::uint8_t>> NoneSeen(const Scene& scene) {
  std::vector<std::vector<std::uint8_t>> seen(scene.meshes.size());
  for (std::size_t m = 0; m < scene.meshes.size(); ++m)
    seen[m].assign(scene.meshes[m]->vertices.size(), 0);
  return seen;
}

}  // namespace

// Settles whatever can be refused without computing, then for a bounce loads the merged pass
// before it, projects this shard's share and writes the records of the groups in that share. The
// previous file supplies three things: the sums, the last pass's values and the blocked masks.
ComputeOutcome ComputeShard(ComputeHost& host, Scene* scene, const ComputeOptions& options,
                            const ShardJob& job) {
  host.SetProgressPosition(0);
  host.SetEtaText("ETA: (calculating)");
  if (scene == nullptr) {
    Log(host, "Unable to proceed - scene file not loaded.");
    return ComputeOutcome::kNoScene;
  }
  Log(host, "Computing shard " + std::to_string(job.shard + 1) + " of " +
                std::to_string(job.shards) + " of " + PassName(job.pass) + "...");
  Bake bake;
  // Has to precede the job checks, which need the number of bounces this bake really has.
  if (auto problem = Prepare(host, *scene, options, bake)) return Fail(host, *problem);
  if (job.shards > kMaxShards)
    return Fail(host, "a bake is spread over at most " + std::to_string(kMaxShards) +
                          " shards, not " + std::to_string(job.shards) + ".");
  // Shards count from 0 here and from 1 in messages: of 4 shards, index 3 is the last and is
  // called shard 4.
  if (job.shards == 0 || job.shard >= job.shards)
    return Fail(host, "there is no shard " + std::to_string(job.shard + 1) + " of " +
                          std::to_string(job.shards) + ".");
  // A bake with 2 bounces has passes 0, 1 and 2.
  if (job.pass < 0 || job.pass > bake.bounces)
    return Fail(host, "this bake has no pass " + std::to_string(job.pass) + " (it has " +
                          std::to_string(bake.bounces) + " bounces).");
  // Checked before the projection, so that a clash neither costs a whole run nor overwrites the
  // pass it was to start from.
  std::vector<RoledFile> inputs = BakeInputs(*scene, options);
  if (job.pass > 0) inputs.push_back({"the previous pass's file", job.previousFile});
  if (auto clash = OutputOverInput(inputs, {{"shard file", job.outFile}}))
    return Fail(host, *clash + ".");

  ProjectionOptions projection = RunProjection(host, options, bake.fast, bake.selfShadow);
  // Taken from the bake and not from the options, since fast mode drops the bounces.
  projection.bounces = bake.bounces;
  projection.albedo = bake.bounceAlbedo;
  projection.shard = job.shard;
  projection.shards = job.shards;
  projection.pass = job.pass;
  projection.cache = options.projectionCache;
  // From Add on, the scene also holds the texel meshes, so the lists sized by mesh below must come
  // after it. The destructor takes them out again on whichever path the function returns.
  TexelMeshes texelMeshes(*scene);
  texelMeshes.Add(bake.layouts, projection, options.texelDilation);
  PassValues previous;
  PassValues result;
  // What the direct pass found blocked: a bounce round traces only those samples, as a whole
  // bake does, and every round hands them on to the next one.
  BlockedMasks blocked(scene->meshes.size());
  for (std::size_t m = 0; m < scene->meshes.size(); ++m)
    blocked[m].resize(scene->meshes[m]->vertices.size());
  if (bake.bounces > 0) {
    if (job.pass == 0) {
      projection.blockedOut = &blocked;
    } else {
      projection.blockedIn = &blocked;
    }
  }
  try {
    if (job.pass > 0) {
      // Lives only in this block, so the file's records are freed before the projection starts.
      ShardFile before;
      if (auto problem = ReadOwn(job.previousFile, bake, before)) return Fail(host, *problem);
      // Bounce 2, for instance, takes only the merge of bounce 1: a single shard would lack
      // records, and another pass would hold the wrong values.
      if (before.shards != 0 || before.pass != job.pass - 1) {
        return Fail(host, "the previous pass's file " + job.previousFile + " is " +
                              (before.shards != 0 ? "a shard, not a merged pass"
                                                  : "the merge of " + PassName(before.pass)) +
                              "; " + PassName(job.pass) + " needs the merge of " +
                              PassName(job.pass - 1) + ".");
      }
      previous = EmptyValues(*scene);
      auto seen = NoneSeen(*scene);
      if (auto problem = Place(before, job.previousFile, *scene, previous, seen))
        return Fail(host, *problem);
      if (auto problem = Missing(seen, job.previousFile)) return Fail(host, *problem);
      // Masks are stored for group leaders only, so the entries of their copies stay empty.
      for (ShardMask& mask : before.masks) blocked[mask.mesh][mask.record] = std::move(mask.bits);
      // The direct pass, one value a record, stands for each channel of a coloured bake.
      if (before.pass == 0 && bake.channels > 1) previous = NextPass(*scene, previous, bake.channels);
      // Set for bounces only; the direct pass has no predecessor, and its values are read from the
      // scene's sums.
      projection.previous = &previous;
      projection.result = &result;
    }
    host.SetPass(job.pass, 1 + bake.bounces);
    // The stop is asked for again after the projection, so a run stopped at its very end writes no
    // file.
    if (!ProjectTransfer(*scene, host, projection) || options.stop.stop_requested())
      return Cancel(host);
  } catch (const MemoryBudgetError& error) {
    return Fail(host, std::string(error.what()) + ".");
  } catch (const std::bad_alloc&) {
    return Fail(host, "not enough memory to compute the coefficients.");
  } catch (const std::system_error& error) {
    return Fail(host, std::string("the computation could not run: ") + error.what() + ".");
  } catch (const std::invalid_argument&) {
    return Fail(host, "the previous pass's file " + job.previousFile +
                          " lacks what the direct pass found blocked.");
  }

  ShardFile out;
  out.settings = bake.settings;
  out.pass = job.pass;
  out.shard = job.shard;
  out.shards = job.shards;
  // The groups as the passes found them: kept with the engine's work when it is kept (a texel
  // bake's meshes of surface points are its own, grouped afresh).
  RecordGrouping own;
  // Points at the cache's grouping or at own, which saves copying either.
  const RecordGrouping* grouping = &own;
  if (options.projectionCache != nullptr && bake.layouts.empty()) {
    grouping = &options.projectionCache->Grouping(*scene);
  } else {
    GroupRecords(*scene, own.groups, own.copies);
  }
  const std::vector<RecordGroup>& groups = grouping->groups;
  const std::vector<std::uint32_t>& copies = grouping->copies;
  // Shares are dealt out by group index, so the shards must all find the same groups in the same
  // order. If they did not, MergeShards would meet records that come twice or are missing.
  for (std::uint32_t g = 0; g < groups.size(); ++g) {
    if (!InShare(g, job.shard, job.shards)) continue;
    const RecordGroup& group = groups[g];
    auto add = [&](std::uint32_t record) {
      out.records.push_back(Recorded(*scene, result, job.pass,
                                     bake.channels, group.mesh, record));
    };
    // Copies are written out beside their leader, because a merge expects a value for each record.
    // With copiesBegin 5 and copiesEnd 7 the group gives three records: the leader, copies[5] and
    // copies[6].
    add(group.leader);
    for (std::uint32_t c = group.copiesBegin; c < group.copiesEnd; ++c) add(copies[c]);
    // The last pass has no successor to hand masks to: with 2 bounces, passes 0 and 1 write them
    // and pass 2 does not.
    if (job.pass < bake.bounces) {
      out.masks.push_back({group.mesh, group.leader, std::move(blocked[group.mesh][group.leader])});
    }
  }
  host.SetSaving();
  if (auto failure = WriteShardFile(job.outFile, out)) {
    Log(host, "Unable to write shard file " + failure->path + " - " + failure->reason);
    return Fail(host, "the shard file was not written.");
  }
  Log(host,
      "Wrote shard file " + job.outFile + " (" + std::to_string(out.records.size()) + " records).");
  host.SetProgressPosition(100);
  host.SetEtaText("");
  Log(host, "Task complete.");
  return ComputeOutcome::kComplete;
}

// Places the files one by one into the same scene, then requires that no shard and no record is
// absent. The pass the files hold decides the ending: the last one goes to SaveBake, an earlier
// one becomes a merged pass file with the masks passed on.
ComputeOutcome MergeShards(ComputeHost& host, Scene* scene, const ComputeOptions& options,
                           const std::vector<std::string>& files, const std::string& passOut) {
  host.SetProgressPosition(0);
  host.SetEtaText("");
  if (scene == nullptr) {
    Log(host, "Unable to proceed - scene file not loaded.");
    return ComputeOutcome::kNoScene;
  }
  Log(host, "Merging " + std::to_string(files.size()) + " shard file(s)...");
  Bake bake;
  if (auto problem = Prepare(host, *scene, options, bake)) return Fail(host, *problem);
  if (files.empty()) return Fail(host, "there are no shard files to merge.");
  // Described before the texels join the scene: it is a description of the scene's own meshes.
  const BakeDescription description =
      DescribeBake(*scene, options, bake.fast, bake.selfShadow, bake.settings.seed, bake.bounces,
                   bake.albedo, bake.bounceAlbedo);
  // Add needs options to describe the points in, but a merge projects nothing, so these are
  // dropped. The points themselves must join the scene, as the shard files hold records for them.
  ProjectionOptions points;
  TexelMeshes texelMeshes(*scene);
  texelMeshes.Add(bake.layouts, points, options.texelDilation);

  PassValues values = EmptyValues(*scene);
  auto seen = NoneSeen(*scene);
  std::vector<std::string> ofShard;  // by shard index, the file that holds it
  std::vector<ShardMask> masks;
  int pass = 0;
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      ShardFile file;
      if (auto problem = ReadOwn(files[i], bake, file)) return Fail(host, *problem);
      if (file.shards == 0)
        return Fail(host, files[i] + " is a merged pass, not a shard: it is read with --previous.");
      // The first file sets the pass and the number of shards that the rest are held to.
      if (i == 0) {
        pass = file.pass;
        ofShard.assign(file.shards, std::string());
      } else if (file.pass != pass || file.shards != ofShard.size()) {
        return Fail(host, files[i] + " is shard " + std::to_string(file.shard + 1) + " of " +
                              std::to_string(file.shards) + " of " + PassName(file.pass) +
                              ", but " + files[0] + " is one of " + std::to_string(ofShard.size()) +
                              " of " + PassName(pass) + ".");
      }
      // Tested before Place, so that a shard given twice is reported with both file names and not
      // as a repeated record.
      if (!ofShard[file.shard].empty()) {
        return Fail(host, files[i] + " and " + ofShard[file.shard] + " are both shard " +
                              std::to_string(file.shard + 1) + " of " +
                              std::to_string(file.shards) + ".");
      }
      ofShard[file.shard] = files[i];
      if (auto problem = Place(file, files[i], *scene, values, seen)) return Fail(host, *problem);
      for (ShardMask& mask : file.masks) masks.push_back(std::move(mask));
      if (options.stop.stop_requested()) return Cancel(host);
    }
  } catch (const std::bad_alloc&) {
    return Fail(host, "not enough memory to merge the shard files.");
  }
  // Comes before the search for missing records, so that an absent shard is named as such: with
  // shards 1, 2 and 4 of 4, the message says shard 3.
  for (std::size_t k = 0; k < ofShard.size(); ++k) {
    if (ofShard[k].empty()) {
      return Fail(host, "shard " + std::to_string(k + 1) + " of " + std::to_string(ofShard.size()) +
                            " of " + PassName(pass) + " is missing.");
    }
  }
  if (auto problem = Missing(seen, "the shard files")) return Fail(host, *problem);

  // Waits until the files are read, since their pass decides which outputs are due. The shard
  // files count as inputs, so the merged file cannot replace one of them.
  std::vector<RoledFile> inputs = BakeInputs(*scene, options);
  for (const std::string& file : files) inputs.push_back({"the shard file", file});
  const std::string mergedPath =
      passOut.empty() ? MergedPassPath(options.sceneFile, pass) : passOut;
  const std::vector<RoledFile> outputs = pass == bake.bounces
                                             ? BakeOutputs(*scene, options)
                                             : std::vector<RoledFile>{{"merged pass file", mergedPath}};
  if (auto clash = OutputOverInput(inputs, outputs)) return Fail(host, *clash + ".");

  // Place has already left the sums in the scene, so values is needed only for a merged pass.
  if (pass == bake.bounces) return SaveBake(host, *scene, options, bake.layouts, description);
  ShardFile merged;
  merged.masks = std::move(masks);
  merged.settings = bake.settings;
  merged.pass = pass;
  // Records come out by mesh and record, whatever order the files were given in, and include those
  // of the texel meshes.
  for (std::uint32_t m = 0; m < scene->meshes.size(); ++m) {
    const auto records = static_cast<std::uint32_t>(scene->meshes[m]->vertices.size());
    for (std::uint32_t r = 0; r < records; ++r)
      merged.records.push_back(Recorded(*scene, values, pass, bake.channels, m, r));
  }
  host.SetSaving();
  if (auto failure = WriteShardFile(mergedPath, merged)) {
    Log(host, "Unable to write merged pass file " + failure->path + " - " + failure->reason);
    return Fail(host, "the merged pass file was not written.");
  }
  Log(host, "Wrote merged pass file " + mergedPath + "; the next round is --pass " +
                std::to_string(pass + 1) + " --previous " + mergedPath + ".");
  host.SetProgressPosition(100);
  Log(host, "Task complete.");
  return ComputeOutcome::kComplete;
}

}  // namespace vellordin
