#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "engine/progress.h"
#include "engine/projection_options.h"
#include "engine/projection_cache.h"
#include "engine/sample_set.h"
#include "engine/texel_bake.h"
#include "output/bake_description.h"
#include "output/coefficient_formats.h"
#include "scene/file_identity.h"
#include "scene/scene.h"
#include "scene/texel_layout.h"
#include "scene/up_axis.h"

namespace vellordin {

// What a front end offers the compute task. Each call is synchronous: it returns once the
// host has applied it. Calls come from the task's thread.
class ComputeHost : public ProgressSink {
 public:
  // text carries its own line end (CR LF).
  virtual void AppendLog(const std::string& text) = 0;
  virtual bool IsFastModeChecked() = 0;
  // Read with the fast mode, and only when it is off: every mesh shadows itself too.
  virtual bool IsSelfShadowChecked() { return false; }
  // Where the run is, for hosts that report it to other programs; the defaults ignore it.
  // SetPass as each pass of the projection starts: pass 0 is the direct pass, pass b bounce b,
  // of passes = 1 + bounces. SetSaving once the files are being written.
  virtual void SetPass(int /*pass*/, int /*passes*/) {}
  virtual void SetSaving() {}
};

struct ComputeOptions {
  unsigned threads = 0;           // 0 = every hardware thread
  // The bytes the bake may plan for (0: a share of physical memory): past it the engine traces
  // again instead of keeping what it found (logged), and refuses records that do not fit.
  std::uint64_t memoryBudget = 0;
  std::stop_token stop;           // a stop request cancels the run between vertices
  OutputOptions output;           // what each mesh's coefficient file holds, and in which format
  int samples = kDefaultSamples;  // directions per record: k x k, k from 10 to 200
  // The jitter of the bake's sample set: the same seed, scene and options give the same bits.
  // Front ends that take it from the clock (ClockSeed) say so, and the task logs it, so that
  // the bake can be repeated.
  std::uint32_t seed = 0;
  bool seedFromClock = false;
  // A spread bake's rounds on one process: the engine's work kept from the round before on this
  // scene and these settings (ProjectionOptions::cache). Null: nothing kept.
  ProjectionCache* projectionCache = nullptr;
  // The scene's SceneFingerprint when the caller has it already (a kept scene's, computed once
  // when it was read); empty: the task computes it.
  std::string sceneFingerprint;
  std::string sceneFile;     // as the user named it, for the files that describe the bake
  std::string gltfPath;      // empty: no glTF file
  std::string manifestPath;  // empty: no manifest
  // Interreflection (not in fast mode): passes, and the albedo of every mesh but those named.
  int bounces = 0;
  double albedo = 0.5;
  std::vector<std::pair<std::string, double>> albedoByName;
  // Coloured albedo (linear RGB): albedoColour, when set, replaces albedo for every mesh;
  // albedoColourByName names meshes as albedoByName does (a name is in one list or the other,
  // whichever the user gave last). A grey colour is given as the number, so that a grey bake
  // is described as it always was.
  std::optional<Rgb> albedoColour;
  std::vector<std::pair<std::string, Rgb>> albedoColourByName;
  // Each mesh's materials give its albedo where no name does (SceneLoadOptions::materials, which
  // the front end passes to the scene's load with missingTexturesGrey).
  bool materials = false;
  bool missingTexturesGrey = false;
  // Texel bakes (docs/texels.md): with a width, every mesh with texture coordinates also gets a
  // texture of texelWidth x texelHeight texels of transfer over its UV set (texelUvSet), written
  // beside its coefficient file as OpenEXR (half floats with texelHalf) or, with the .npy
  // format, as .npy. 0: none.
  std::uint32_t texelWidth = 0;
  std::uint32_t texelHeight = 0;
  // Width and height for the meshes of each name (scene names, as albedoByName), in place of
  // texelWidth x texelHeight; with texelWidth 0 the meshes not named are baked per vertex only.
  std::vector<std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> texelsByName;
  // The texture coordinates texels are laid out over (TexCoordOf): 0 the first set, 1 the second
  // (a glTF primitive's TEXCOORD_1; a mesh without one is an error), -1 the second set where a
  // mesh has one, else the first.
  int texelUvSet = -1;
  bool texelHalf = false;
  // The rings of dilation past the baked texels (DilateTexels): kEveryRing, every texel that can
  // be reached; 0 fills none (unbaked texels hold zeros).
  std::uint32_t texelDilation = kEveryRing;
  FaceRule faces = FaceRule::kQuads;  // how the scene's OBJ files were read, for the record
  UpAxis up = UpAxis::kZ;             // the scene's up axis, for the record and the glTF file
  // With a manifest: when the existing one records this very bake (same inputs, options, seed
  // and version) and every file it names is still as recorded, write nothing and log
  // "Up to date.". The baker asks for this; the dialog, whose manifest is a record of its last
  // run rather than a build target, always bakes.
  bool skipUnchanged = false;
  // The baker's manifest is a product that later steps rely on: a run that cannot write it
  // fails. The dialog's is a record of its last run, beside a scene whose folder may refuse
  // it: then the run completes without it, and the log says it is missing and why.
  bool manifestRequired = true;
};

// The albedo of each mesh of scene, by index: albedoByName's value for a mesh of that name (the
// last one given wins), albedo for the others. A name no mesh of the scene has is the error
// returned, e.g. "--albedo names \"crate\", which is not a mesh of the scene".
std::optional<std::string> ResolveAlbedo(const Scene& scene, const ComputeOptions& options,
                                         std::vector<double>* albedo);

// What is wrong with the texel options over scene, as a sentence without its full stop: a name
// of options.texelsByName that no mesh has, or a mesh baked per texel without the UV set
// texelUvSet asks for, texture coordinates that cannot be laid out (TexelUvProblem), or
// textures whose layout, values and masks alone would not fit the memory budget; nothing when
// all is well.
std::optional<std::string> TexelOptionsProblem(const Scene& scene, const ComputeOptions& options);

// The texture a mesh is baked into, W x H: options.texelsByName's size for its name (the last
// given wins), else texelWidth x texelHeight; a width of 0 means none.
std::pair<std::uint32_t, std::uint32_t> TexelSizeOf(const Scene& scene, const Mesh& mesh,
                                                    const ComputeOptions& options);

// The UV set a mesh's texels lie over (TexCoordOf): texelUvSet, or when that is -1 the second
// set where the mesh has one, else the first.
int TexelUvSetOf(const Mesh& mesh, const ComputeOptions& options);

// The texel layout of every mesh of scene that options bake per texel, by mesh (an empty layout
// for a mesh baked per vertex only); empty when options ask for no texels. Each layout carries
// its warnings for the log.
std::vector<TexelLayout> LayOutSceneTexels(const Scene& scene, const ComputeOptions& options);

// Writes each mesh's texture (by scene mesh; width 0: none) beside its coefficient file as
// options ask, logging each file; notes each written path by mesh in `written` and returns how
// many could not be written.
std::size_t SaveTexelTextures(ComputeHost& host, const Scene& scene, const ComputeOptions& options,
                              const std::vector<TexelTexture>& textures,
                              std::vector<std::string>& written);

// Why options cannot be baked over scene, as a sentence ending in "." (a scene of meshes none
// of which has a triangle, a sample count that is not k x k, an albedo name no mesh has), or
// nothing; fills albedo as ResolveAlbedo does. A scene without meshes is no problem: it bakes
// nothing.
std::optional<std::string> SettingsProblem(const Scene& scene, const ComputeOptions& options,
                                           std::vector<double>* albedo);

// What each mesh of scene reflects into the bounce passes, by index, in this order of
// precedence: a name's albedo (albedoByName or albedoColourByName), with materials the mesh's
// own surface colour (Mesh::albedo) when it has one, then albedoColour or albedo. `grey` is
// ResolveAlbedo's result for the same options.
std::vector<BounceAlbedo> ResolveBounceAlbedo(const Scene& scene, const ComputeOptions& options,
                                              const std::vector<double>& grey);

enum class ComputeOutcome { kNoScene, kComplete, kFailed, kCancelled };

// What a bake's manifest and glTF extras record of it: the options, the mode, the seed used,
// with bounces the albedo of every mesh (by index, as ResolveAlbedo gives it), and for a texel
// bake the size and UV set of each mesh's texture. Scene holds its own meshes only (none of the
// texels' surface points).
BakeDescription DescribeBake(const Scene& scene, const ComputeOptions& options, bool fast,
                             bool selfShadow, std::uint32_t seed, int bounces,
                             const std::vector<double>& albedo);
// The same for a bake whose albedo may be coloured or come from materials: also the channel
// count and each mesh's albedo source (ResolveBounceAlbedo's result).
BakeDescription DescribeBake(const Scene& scene, const ComputeOptions& options, bool fast,
                             bool selfShadow, std::uint32_t seed, int bounces,
                             const std::vector<double>& albedo,
                             const std::vector<BounceAlbedo>& bounceAlbedo);

// What a bake of options over scene reads: the scene file, each mesh file and every other file
// the load read (a glTF file's buffers), with their roles for OutputOverInput.
std::vector<RoledFile> BakeInputs(const Scene& scene, const ComputeOptions& options);
// What it writes: the glTF file, the manifest, each mesh's coefficient file and the texture of
// each mesh baked per texel.
std::vector<RoledFile> BakeOutputs(const Scene& scene, const ComputeOptions& options);

// Why the bake's outputs cannot be written where asked: one would overwrite a file the bake
// reads, or two are one file (OutputOverInput over BakeInputs and BakeOutputs), if so.
std::optional<std::string> OutputClash(const Scene& scene, const ComputeOptions& options);

// The end of a bake whose coefficients are in the scene, whole or merged from shards: takes the
// texels' surface points back out of the scene as textures (layouts as LayOutSceneTexels gave
// them; empty: none), writes them and every other output that options ask for, with the
// manifest and glTF file recording `bake` and the texture files, logs each failure, and ends
// with "Task complete." or "Task failed - ...".
ComputeOutcome SaveBake(ComputeHost& host, Scene& scene, const ComputeOptions& options,
                        const std::vector<TexelLayout>& layouts, BakeDescription bake);

// One computation over scene (null when none is loaded): projects over the sample set drawn
// from options.seed, then writes every mesh's coefficient file. Runs on the caller's thread;
// hosts start it on a thread of their own. It shares nothing with other runs but the files
// it writes: runs over different scenes may go side by side.
ComputeOutcome ComputeThread(ComputeHost& host, Scene* scene, const ComputeOptions& options);

}  // namespace vellordin
