// The hashes and signature checks the update engine relies on, through libgcrypt: SHA-256 of
// downloaded files (at once or piece by piece for large ones), BLAKE2b-512 for prehashed
// signatures and Ed25519 verification. Nothing here keeps or needs a secret.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Blake2b512Digest = std::array<std::uint8_t, 64>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// Initialises the library on first use, from any thread. False when the linked library is
// older than the one the code was built against (every other call then fails closed).
bool CryptoReady();

// Every digest is empty when the library is not usable, so it never matches an expected one.
std::optional<Sha256Digest> Sha256(const void* data, std::size_t size);
inline std::optional<Sha256Digest> Sha256(std::string_view bytes) { return Sha256(bytes.data(), bytes.size()); }

// SHA-256 over data given in pieces, so a large file never needs to be held whole.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&& other) noexcept;
  Sha256Stream& operator=(Sha256Stream&& other) noexcept;
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(const void* data, std::size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // The digest of everything given so far; the stream starts over afterwards.
  std::optional<Sha256Digest> Finish();

 private:
  void* handle_ = nullptr;  // gcry_md_hd_t, kept out of this header
};

std::optional<Blake2b512Digest> Blake2b512(const void* data, std::size_t size);

// Plain Ed25519 (RFC 8032) over the message itself. A key whose y coordinate is below 2^224 is
// refused: it is never a generated key, and the library cannot take it.
bool VerifyEd25519(const Ed25519PublicKey& key, const Ed25519Signature& signature, const void* message,
                   std::size_t size);
// Ed25519 over the BLAKE2b-512 digest of the message, as minisign's "ED" signatures are made.
bool VerifyEd25519Blake2bPrehashed(const Ed25519PublicKey& key, const Ed25519Signature& signature,
                                   const void* message, std::size_t size);

// 64 lower-case hex digits, the form objects and manifests are named by on the server.
std::string HexOf(const Sha256Digest& digest);

// The SHA-256 of a file's content as 64 lower-case hex digits, read in 256 KiB pieces; "" when
// the file cannot be read (or the library is not usable). Safe to call from several threads.
std::string Sha256HexOfFile(const std::string& path);
// The digest written as exactly 64 lower-case hex digits; upper case is refused because it
// would name a different file on a case-sensitive server.
std::optional<Sha256Digest> ParseSha256Hex(std::string_view text);

}  // namespace updater
