// Fuzzes the minisign readers: the input is tried as a public key, as a signature file, and as
// a signature file over a fixed message checked with a key under the id it names. An accepted
// signature file keeps its comment limits; a refused one is reported as malformed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/Minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  updater::ParseMinisignPublicKey(text);

  const std::optional<updater::MinisignSignature> signature = updater::ParseMinisignSignature(text);
  if (signature) {
    if (signature->trustedComment.size() > updater::kMaxTrustedCommentSize) std::abort();
    // A real key (testdata/key1.pub) under the signature's own id, so the checks run past the
    // key lookup with whatever signature bytes the input holds.
    static const updater::Ed25519PublicKey kKey = {
        0x52, 0x90, 0x91, 0xca, 0xad, 0x7f, 0x3a, 0x2f, 0x93, 0x77, 0xd6, 0x6d, 0x0e, 0x08, 0xcb, 0x78,
        0xfe, 0x2d, 0x33, 0x62, 0xc6, 0x5b, 0xdd, 0x4e, 0x19, 0x21, 0xa1, 0x5b, 0xe7, 0x1c, 0x7d, 0x13};
    updater::MinisignPublicKey key;
    key.keyId = signature->keyId;
    key.key = kKey;
    updater::VerifyMinisign("format=1\n", text, {key});
  } else if (updater::VerifyMinisign("format=1\n", text, {}).status != updater::MinisignStatus::kMalformed) {
    std::abort();
  }
  return 0;
}
