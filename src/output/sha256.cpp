/*
 * Wraps OpenSSL's incremental digest: the constructor starts it, Add feeds it and Hex finishes it.
 * A failure at any step sets failed_, which makes later calls fail too, so callers may check late.
 */
#include "output/sha256.h"

#include <openssl/evp.h>

#include <array>

namespace vellordin {

struct Sha256::Context {
  EVP_MD_CTX* digest = nullptr;
  ~Context() { EVP_MD_CTX_free(digest); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->digest = EVP_MD_CTX_new();
  failed_ = context_->digest == nullptr ||
            EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr) != 1;
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

bool Sha256::Add(const void* data, std::size_t size) {
  if (!failed_ && EVP_DigestUpdate(context_->digest, data, size) != 1) failed_ = true;
  return !failed_;
}

std::optional<std::string> Sha256::Hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> hash{};
  unsigned size = 0;
  if (failed_ || EVP_DigestFinal_ex(context_->digest, hash.data(), &size) != 1) {
    failed_ = true;
    return std::nullopt;
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * std::size_t{size});
  for (unsigned i = 0; i < size; ++i) {
    // High half first: the byte 0x3A gives "3a".
    hex += kDigits[hash[i] >> 4];
    hex += kDigits[hash[i] & 0xF];
  }
  return hex;
}

}  // namespace vellordin
