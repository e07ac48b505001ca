// The stage's content hasher for the engine: SHA-256 over a staged file's bytes as they are
// copied, as the same lower-case hex Sha256HexOfFile gives for the whole file.
#pragma once

#include <memory>
#include <string>

#include "updater/Apply.h"
#include "updater/Crypto.h"

namespace updater {

class Sha256Hasher final : public ContentHasher {
 public:
  void Add(const void* data, std::size_t size) override { stream_.Update(data, size); }
  std::string Hex() override {
    const std::optional<Sha256Digest> digest = stream_.Finish();
    return digest ? HexOf(*digest) : std::string();
  }

 private:
  Sha256Stream stream_;
};

inline std::unique_ptr<ContentHasher> MakeSha256Hasher() { return std::make_unique<Sha256Hasher>(); }

}  // namespace updater
