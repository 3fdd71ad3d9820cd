#pragma once

// SHA-256 digests (OpenSSL's) as lowercase hex, the one form the files that describe a bake
// use: the manifest's file hashes and the shard files' scene fingerprint.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace vellordin {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds bytes to the digest; false once the library has failed (then Hex gives nothing).
  bool Add(const void* data, std::size_t size);

  // The digest of everything added, as 64 lowercase hex digits; nothing when the library
  // failed. Ends the digest: nothing may be added after.
  std::optional<std::string> Hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool failed_ = false;
};

}  // namespace vellordin
