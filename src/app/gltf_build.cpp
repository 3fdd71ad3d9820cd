/*
 * Builds the glTF file on another thread and hands it back through a future, which also carries an
 * exception from the build to FinishBuildingGltf, where standard ones become a problem text.
 */
#include "app/gltf_build.h"

#include <exception>
#include <new>
#include <string>
#include <system_error>

namespace vellordin {

std::future<BuiltGltf> StartBuildingGltf(const Scene& scene, const BakeDescription& bake) {
  try {
    // The task copies bake but only refers to scene.
    return std::async(std::launch::async, [&scene, bake] { return BuildGltf(scene, bake); });
  } catch (const std::system_error&) {
    // No thread to be had: build it here and now instead.
    std::promise<BuiltGltf> built;
    try {
      built.set_value(BuildGltf(scene, bake));
    } catch (...) {
      // Kept in the future, so that get() throws it just as for a threaded build.
      built.set_exception(std::current_exception());
    }
    return built.get_future();
  }
}

BuiltGltf FinishBuildingGltf(std::future<BuiltGltf>& building) {
  BuiltGltf built;
  try {
    built = building.get();
  } catch (const std::bad_alloc&) {
    built.problem = "not enough memory to build the glTF file";
  } catch (const std::exception& error) {
    built.problem = std::string("could not build the glTF file: ") + error.what();
  }
  return built;
}

}  // namespace vellordin
