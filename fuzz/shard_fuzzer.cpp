// Feeds arbitrary bytes to the shard file reader as one shard file. It must return a file whose
// every record and mask lies inside the scene its header describes, or throw an InputError that
// names the file; anything else (a crash, a sanitizer report, another exception, an allocation
// past libFuzzer's limit) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "output/shard_file.h"
#include "scene/input_error.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const vellordin::ShardFile file = vellordin::ParseShardFile(bytes, "fuzz.shard");
    const auto& records = file.settings.records;
    Check(file.shards <= vellordin::kMaxShards);
    Check(file.shards == 0 || file.shard < file.shards);
    Check(file.pass >= 0 && file.pass <= file.settings.bounces);
    for (const vellordin::ShardRecord& r : file.records) {
      Check(r.mesh < records.size() && r.record < records[r.mesh]);
    }
    const std::size_t maskBytes =
        file.settings.samples > 0 ? (static_cast<std::size_t>(file.settings.samples) + 7) / 8 : 0;
    for (const vellordin::ShardMask& m : file.masks) {
      Check(m.mesh < records.size() && m.record < records[m.mesh]);
      Check(m.bits.size() == maskBytes);
    }
  } catch (const vellordin::InputError& error) {
    Check(error.file() == "fuzz.shard");
    Check(!error.reason().empty());
  }
  return 0;
}
