// minisign public keys and signature files, and the check of a message against them. Both come
// from outside (the installation's settings, the update server): parsing is strict and bounded.
//
// A public key is "Ed", an 8-byte key id and a 32-byte Ed25519 key, in base64. A signature file
// is four lines: "untrusted comment: ...", base64 of the algorithm ("Ed" over the message, "ED"
// over its BLAKE2b-512 digest), the key id and the 64-byte signature, "trusted comment: ...",
// and base64 of the 64-byte global signature over the signature followed by the trusted
// comment's text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/Crypto.h"

namespace updater {

// Larger signature files are refused unread: four lines with minisign's own comment limits.
constexpr std::size_t kMaxSignatureFileSize = 16384;
constexpr std::size_t kMaxUntrustedCommentSize = 1024;
constexpr std::size_t kMaxTrustedCommentSize = 8192;

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId keyId{};
  Ed25519PublicKey key{};
};

// The key from its base64 line, or from the whole text of a .pub file (an untrusted comment
// line, then that line). Blanks around the line and CR LF endings are accepted; anything else
// is refused.
std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text);

// The key id as minisign's comments name it ("minisign public key 1A2B..."): the bytes in
// reverse order, upper-case hex, always 16 digits (minisign drops leading zeros).
std::string KeyIdText(const MinisignKeyId& keyId);

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the message's BLAKE2b-512 digest
  MinisignKeyId keyId{};
  Ed25519Signature signature{};
  std::string trustedComment;  // the text after "trusted comment: "
  Ed25519Signature globalSignature{};
};

// The signature file's fields, or nothing when it is not exactly minisign's four lines (LF or
// CR LF, one line ending after the last line allowed).
std::optional<MinisignSignature> ParseMinisignSignature(std::string_view text);

enum class MinisignStatus {
  kOk,
  kMalformed,           // not a signature file, or an unknown algorithm
  kUnknownKey,          // signed with a key that is not among the accepted ones
  kBadSignature,        // the message is not the one that was signed
  kBadGlobalSignature,  // the trusted comment was changed, or the signature parts do not belong together
};

struct MinisignVerdict {
  MinisignStatus status = MinisignStatus::kMalformed;
  std::string trustedComment;  // set only when status is kOk
  std::string error;           // a short text for every other status
  bool ok() const { return status == MinisignStatus::kOk; }
};

// Checks message against signatureText with the first accepted key whose id matches. Both the
// signature and the global signature must hold.
MinisignVerdict VerifyMinisign(std::string_view message, std::string_view signatureText,
                               const std::vector<MinisignPublicKey>& keys);

}  // namespace updater
