/*
 * Hashes data and checks Ed25519 signatures through libgcrypt. Work that needs the library first
 * asks CryptoReady(), so a failed set-up comes back as an empty result or false instead of a call
 * into an unprepared library. The one-shot SHA-256 and the file hash both feed a Sha256Stream,
 * while the two signature checks meet in VerifyRaw, one passing the message and the other its
 * BLAKE2b-512 digest. The hex conversions at the end need no library.
 */
#include "updater/Crypto.h"

#include <cstdio>
#include <vector>

#include <gcrypt.h>

#include <utility>

namespace updater {
namespace {

bool Initialise() {
  // The version check is what initialises the library; it must come before any other call.
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
  // Only public data passes through here: no secure memory pool is needed.
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  // Must stay last: it closes the set-up phase, and the secure memory setting above has to be made
  // before that.
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  return true;
}

// libgcrypt 1.10 ends the process ("mulm_25519: different sizes") on a key whose y coordinate
// is short of whole limbs at the top, which the settings could carry. Such a y (below 2^224) is
// one key in 2^32 of a key generator's, and the small-y points are the weak ones: refuse them.
bool IsKeyTaken(const Ed25519PublicKey& key) { return ((key[31] & 0x7F) | key[30] | key[29] | key[28]) != 0; }

// The signature is split into r (bytes 0 to 31) and s (bytes 32 to 63). False covers a mismatch as
// well as a failed set-up or build; callers can't tell them apart.
bool VerifyRaw(const Ed25519PublicKey& key, const Ed25519Signature& signature, const void* message,
               std::size_t size) {
  if (!CryptoReady() || !IsKeyTaken(key)) return false;
  gcry_sexp_t keyExp = nullptr;
  gcry_sexp_t sigExp = nullptr;
  gcry_sexp_t dataExp = nullptr;
  // %b takes an int length; no message here comes near it, but refuse rather than wrap.
  bool ok = size <= 0x7fffffff &&
            gcry_sexp_build(&keyExp, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                            static_cast<int>(key.size()), key.data()) == 0 &&
            gcry_sexp_build(&sigExp, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                            signature.data() + 32) == 0 &&
            gcry_sexp_build(&dataExp, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                            static_cast<int>(size), size == 0 ? "" : message) == 0 &&
            gcry_pk_verify(sigExp, dataExp, keyExp) == 0;
  // Also reached after a failure: && stops at the first failed step, so later expressions are
  // still null, which the release call ignores.
  gcry_sexp_release(keyExp);
  gcry_sexp_release(sigExp);
  gcry_sexp_release(dataExp);
  return ok;
}

}  // namespace

// A failed set-up is remembered too: later calls return false without trying again.
bool CryptoReady() {
  static const bool ready = Initialise();  // initialised once, thread-safely, by the language
  return ready;
}

std::optional<Sha256Digest> Sha256(const void* data, std::size_t size) {
  Sha256Stream stream;
  stream.Update(data, size);
  return stream.Finish();
}

// A constructor can't return an error, so failure shows up later: with a null handle_, Update does
// nothing and Finish returns nullopt.
Sha256Stream::Sha256Stream() {
  if (!CryptoReady()) return;
  gcry_md_hd_t handle = nullptr;
  if (gcry_md_open(&handle, GCRY_MD_SHA256, 0) == 0) handle_ = handle;
}

Sha256Stream::~Sha256Stream() {
  if (handle_ != nullptr) gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
}

// Taking the handle leaves null behind, so just one of the two destructors closes it.
Sha256Stream::Sha256Stream(Sha256Stream&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Sha256Stream& Sha256Stream::operator=(Sha256Stream&& other) noexcept {
  // Without this test a self-move would close the handle and then keep using it.
  if (this != &other) {
    if (handle_ != nullptr) gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void Sha256Stream::Update(const void* data, std::size_t size) {
  if (handle_ != nullptr && size > 0) gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data, size);
}

std::optional<Sha256Digest> Sha256Stream::Finish() {
  if (handle_ == nullptr) return std::nullopt;
  gcry_md_hd_t handle = static_cast<gcry_md_hd_t>(handle_);
  const unsigned char* bytes = gcry_md_read(handle, GCRY_MD_SHA256);
  if (bytes == nullptr) return std::nullopt;
  Sha256Digest digest;
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = bytes[i];
  // The bytes belong to the handle, so they are copied out before this. After the reset the stream
  // can hash a new message.
  gcry_md_reset(handle);
  return digest;
}

std::optional<Blake2b512Digest> Blake2b512(const void* data, std::size_t size) {
  if (!CryptoReady()) return std::nullopt;
  gcry_md_hd_t handle = nullptr;
  if (gcry_md_open(&handle, GCRY_MD_BLAKE2B_512, 0) != 0) return std::nullopt;
  if (size > 0) gcry_md_write(handle, data, size);
  // Stays empty if the read fails, so both outcomes pass through the close below.
  std::optional<Blake2b512Digest> digest;
  if (const unsigned char* bytes = gcry_md_read(handle, GCRY_MD_BLAKE2B_512)) {
    digest.emplace();
    for (std::size_t i = 0; i < digest->size(); ++i) (*digest)[i] = bytes[i];
  }
  gcry_md_close(handle);
  return digest;
}

bool VerifyEd25519(const Ed25519PublicKey& key, const Ed25519Signature& signature, const void* message,
                   std::size_t size) {
  return VerifyRaw(key, signature, message, size);
}

// The 64-byte digest is verified as an ordinary Ed25519 message; this is not the standard's
// Ed25519ph mode.
bool VerifyEd25519Blake2bPrehashed(const Ed25519PublicKey& key, const Ed25519Signature& signature,
                                   const void* message, std::size_t size) {
  const std::optional<Blake2b512Digest> digest = Blake2b512(message, size);
  return digest && VerifyRaw(key, signature, digest->data(), digest->size());
}

// An empty string means failure; an empty file still gives 64 hex digits.
std::string Sha256HexOfFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  Sha256Stream stream;
  std::vector<char> buffer(256 * 1024);
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) stream.Update(buffer.data(), got);
  // A zero from fread means end of file or an error. Ask before closing, or a partly read file
  // would pass for a complete one.
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  const auto digest = stream.Finish();
  return ok && digest ? HexOf(*digest) : std::string();
}

std::string HexOf(const Sha256Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// Accepts exactly 64 lowercase digits, the form HexOf writes; uppercase is refused.
std::optional<Sha256Digest> ParseSha256Hex(std::string_view text) {
  Sha256Digest digest{};
  if (text.size() != digest.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    // Two digits share a byte, high half first: "a7" gives 10, then 10 * 16 + 7 = 167. This relies
    // on the digest starting zeroed.
    digest[i / 2] = static_cast<std::uint8_t>((digest[i / 2] << 4) | value);
  }
  return digest;
}

}  // namespace updater
