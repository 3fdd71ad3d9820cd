// Base colour lookups, as the bounce passes make them at every hit, on one core.
//
//   texture_bench --benchmark_filter=Bilinear  bilinear sRGB texture lookups at random
//                                              coordinates (target: 10 million/s per core)
//   texture_bench --benchmark_filter=AlbedoAt  a whole hit's albedo: texture coordinate
//                                              interpolated, texture, factor, vertex colour
//
// Args: the texture's side in texels (a small one stays in cache, a large one does not).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "scene/material_albedo.h"
#include "scene/texture.h"

namespace vellordin {
namespace {

constexpr std::size_t kLookups = 1 << 16;

std::shared_ptr<const Texture> NoiseTexture(std::uint32_t side) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> rgb(std::size_t{3} * side * side);
  for (std::uint8_t& code : rgb) code = static_cast<std::uint8_t>(random());
  return std::make_shared<const Texture>(side, side, std::move(rgb));
}

void Bilinear(benchmark::State& state) {
  const auto texture = NoiseTexture(static_cast<std::uint32_t>(state.range(0)));
  std::mt19937 random(1);
  std::uniform_real_distribution<double> coordinate(-2.0, 3.0);
  std::vector<std::array<double, 2>> at(kLookups);
  for (auto& st : at) st = {coordinate(random), coordinate(random)};
  for (auto _ : state) {
    for (const auto& st : at) {
      benchmark::DoNotOptimize(
          texture->Bilinear(st[0], st[1], TextureWrap::kRepeat, TextureWrap::kRepeat));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLookups));
}
BENCHMARK(Bilinear)->Arg(64)->Arg(4096);

void AlbedoAt(benchmark::State& state) {
  constexpr std::uint32_t kTriangles = 1 << 16;
  std::mt19937 random(2);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<TextureCoord> texCoords(3 * kTriangles);
  for (TextureCoord& st : texCoords) st = {unit(random), unit(random)};
  std::vector<VertexColour> colours(3 * kTriangles);
  for (VertexColour& c : colours) c = {unit(random), unit(random), unit(random)};
  SurfaceMaterial material;
  material.factor = {0.8, 0.7, 0.6};
  material.texture = NoiseTexture(static_cast<std::uint32_t>(state.range(0)));
  const MaterialAlbedo albedo({material}, {}, std::move(texCoords), std::move(colours));
  std::vector<std::uint32_t> triangles(kLookups);
  std::vector<std::array<double, 2>> weights(kLookups);
  for (std::size_t i = 0; i < kLookups; ++i) {
    triangles[i] = static_cast<std::uint32_t>(random() % kTriangles);
    const double beta = unit(random);
    weights[i] = {beta, (1.0 - beta) * unit(random)};
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < kLookups; ++i) {
      benchmark::DoNotOptimize(albedo.At(triangles[i], weights[i][0], weights[i][1]));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kLookups));
}
BENCHMARK(AlbedoAt)->Arg(64)->Arg(4096);

}  // namespace
}  // namespace vellordin

BENCHMARK_MAIN();
