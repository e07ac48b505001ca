/*
 * Turns minisign key and signature text into fixed-size fields and decides whether a message
 * carries a valid signature from one of the accepted keys. Both parsers split their text into
 * views of the caller's buffer, check the comment lines, and decode the base64 lines into arrays
 * whose size fixes the one text length accepted. VerifyMinisign parses first, then picks a key by
 * id, then checks the message signature and last the global one. It stops at the first step that
 * fails, so the status tells how far the check got.
 */
#include "updater/Minisign.h"

#include <cstring>

namespace updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kMaxPublicKeyTextSize = 2048;

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding that decodes to exactly out.size() bytes. Only the canonical
// spelling is taken (unused low bits zero), so one set of bytes has one text.
template <std::size_t N>
bool DecodeBase64(std::string_view text, std::array<std::uint8_t, N>& out) {
  // For N = 42 (a public key) this is 56 characters without padding, for N = 74 (a signature line)
  // 100 with one '=', and for N = 64 (the global signature) 88 with two.
  constexpr std::size_t kLength = (N + 2) / 3 * 4;
  constexpr std::size_t kPadding = (3 - N % 3) % 3;
  if (text.size() != kLength) return false;
  std::size_t written = 0;
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (std::size_t i = 0; i < kLength; ++i) {
    if (i >= kLength - kPadding) {
      if (text[i] != '=') return false;
      continue;
    }
    const int value = Base64Value(text[i]);
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out[written++] = static_cast<std::uint8_t>(bits >> bitCount);
      // Keeps just the bits not written out yet. After the last letter these are the unused low
      // bits, which the final test wants to be zero; with N = 64 there are four of them (86 * 6 -
      // 512).
      bits &= (1u << bitCount) - 1;
    }
  }
  return written == N && bits == 0;
}

// Splits text into lines at LF, each losing one CR before its LF. A CR anywhere else is refused
// (it would hide the line's end from a person reading the file). Returns false for that.
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final LF adds no empty line, so four lines with or without one give four entries. A second
    // LF at the end gives a fifth, empty entry.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return false;
    lines.push_back(line);
  }
  return true;
}

bool HasControlByte(std::string_view text) {
  for (char c : text) {
    // char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative and count
    // as control bytes.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && byte != '\t') return true;
  }
  return false;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

MinisignVerdict Refuse(MinisignStatus status, std::string error) {
  MinisignVerdict verdict;
  verdict.status = status;
  verdict.error = std::move(error);
  return verdict;
}

}  // namespace

std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text) {
  if (text.size() > kMaxPublicKeyTextSize) return std::nullopt;
  std::vector<std::string_view> lines;
  if (!SplitLines(text, lines)) return std::nullopt;
  while (!lines.empty() && TrimBlanks(lines.back()).empty()) lines.pop_back();
  // Blank lines at the end are gone by now, but one before the key still counts: it fails the
  // prefix test or makes a third line.
  if (lines.size() == 2) {
    if (lines[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix || HasControlByte(lines[0])) {
      return std::nullopt;
    }
  } else if (lines.size() != 1) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 2 + 8 + 32> bytes;
  if (!DecodeBase64(TrimBlanks(lines.back()), bytes)) return std::nullopt;
  if (bytes[0] != 'E' || bytes[1] != 'd') return std::nullopt;
  MinisignPublicKey key;
  std::memcpy(key.keyId.data(), bytes.data() + 2, key.keyId.size());
  std::memcpy(key.key.data(), bytes.data() + 10, key.key.size());
  return key;
}

std::string KeyIdText(const MinisignKeyId& keyId) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // The test comes before the decrement, so the body sees 7 down to 0 and the unsigned index
  // cannot wrap inside it.
  for (std::size_t i = keyId.size(); i-- > 0;) {
    text += kDigits[keyId[i] >> 4];
    text += kDigits[keyId[i] & 15];
  }
  return text;
}

std::optional<MinisignSignature> ParseMinisignSignature(std::string_view text) {
  if (text.size() > kMaxSignatureFileSize) return std::nullopt;
  std::vector<std::string_view> lines;
  // Stricter than for a public key: blank lines at the end are not dropped here, and the base64
  // lines are not trimmed.
  if (!SplitLines(text, lines) || lines.size() != 4) return std::nullopt;

  const std::string_view untrusted = lines[0];
  // The prefix test must stay first. A line that passes it is at least as long as the prefix, so
  // the subtraction cannot wrap.
  if (untrusted.substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
      untrusted.size() - kUntrustedPrefix.size() > kMaxUntrustedCommentSize || HasControlByte(untrusted)) {
    return std::nullopt;
  }
  const std::string_view trusted = lines[2];
  if (trusted.substr(0, kTrustedPrefix.size()) != kTrustedPrefix ||
      trusted.size() - kTrustedPrefix.size() > kMaxTrustedCommentSize || HasControlByte(trusted)) {
    return std::nullopt;
  }

  std::array<std::uint8_t, 2 + 8 + 64> signature;
  if (!DecodeBase64(lines[1], signature)) return std::nullopt;
  MinisignSignature parsed;
  if (signature[0] != 'E') return std::nullopt;
  if (signature[1] == 'D') {
    parsed.prehashed = true;
  } else if (signature[1] != 'd') {
    return std::nullopt;
  }
  std::memcpy(parsed.keyId.data(), signature.data() + 2, parsed.keyId.size());
  std::memcpy(parsed.signature.data(), signature.data() + 10, parsed.signature.size());
  if (!DecodeBase64(lines[3], parsed.globalSignature)) return std::nullopt;
  parsed.trustedComment = std::string(trusted.substr(kTrustedPrefix.size()));
  return parsed;
}

MinisignVerdict VerifyMinisign(std::string_view message, std::string_view signatureText,
                               const std::vector<MinisignPublicKey>& keys) {
  const std::optional<MinisignSignature> signature = ParseMinisignSignature(signatureText);
  if (!signature) return Refuse(MinisignStatus::kMalformed, "the signature file is malformed");

  const MinisignPublicKey* key = nullptr;
  for (const MinisignPublicKey& candidate : keys) {
    // The id selects a key and proves nothing by itself. If two accepted keys share an id, the
    // later one is not tried.
    if (candidate.keyId == signature->keyId) {
      key = &candidate;
      break;
    }
  }
  if (key == nullptr) {
    return Refuse(MinisignStatus::kUnknownKey, "signed with key " + KeyIdText(signature->keyId) + ", which is not accepted");
  }

  const bool signatureHolds =
      signature->prehashed
          ? VerifyEd25519Blake2bPrehashed(key->key, signature->signature, message.data(), message.size())
          : VerifyEd25519(key->key, signature->signature, message.data(), message.size());
  if (!signatureHolds) return Refuse(MinisignStatus::kBadSignature, "the signature does not match the file");

  // Built from the parsed values, so the comment's prefix and line ending are not part of the
  // signed bytes and a change from LF to CR LF does no harm.
  std::string signedComment(reinterpret_cast<const char*>(signature->signature.data()), signature->signature.size());
  signedComment += signature->trustedComment;
  if (!VerifyEd25519(key->key, signature->globalSignature, signedComment.data(), signedComment.size())) {
    return Refuse(MinisignStatus::kBadGlobalSignature, "the trusted comment does not match its signature");
  }
  MinisignVerdict verdict;
  verdict.status = MinisignStatus::kOk;
  // Filled in only after both checks held; a refusal leaves the comment empty.
  verdict.trustedComment = signature->trustedComment;
  return verdict;
}

}  // namespace updater
