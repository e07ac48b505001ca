/*
 * Checks the hashing, signature and hex functions against fixed known answers, and against each
 * other where the data is made up on the spot. Expected values are kept as hex text: small helpers
 * turn them into bytes or fixed-size arrays, and another turns a computed digest back into text so
 * that a mismatch prints readably. The tests share no state and can run in any order; only the
 * file test touches the disk, in the working directory. ASSERT stands where going on would use a
 * missing value or file, EXPECT elsewhere.
 */
#include "updater/Crypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace updater {
namespace {

std::vector<std::uint8_t> Bytes(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  // Two digits make one byte, so "72" gives 0x72; a lone last digit is dropped, and a pair that
  // starts with no hex digit makes stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

template <typename Array>
Array ArrayOf(const std::string& hex) {
  const std::vector<std::uint8_t> bytes = Bytes(hex);
  Array array{};
  // A wrong length is reported but does not stop the test, so the copy below is bounded by both
  // sizes and leaves the rest zero.
  EXPECT_EQ(bytes.size(), array.size());
  for (std::size_t i = 0; i < array.size() && i < bytes.size(); ++i) array[i] = bytes[i];
  return array;
}

// The placeholder can never equal 64 hex digits, so a missing digest fails the comparison instead
// of being dereferenced.
std::string Hex(const std::optional<Sha256Digest>& digest) { return digest ? HexOf(*digest) : "<none>"; }

TEST(Sha256, KnownDigests) {
  EXPECT_TRUE(CryptoReady());
  EXPECT_EQ(Hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 1,000,000 bytes are exactly 15,625 blocks of 64, so the padding falls into a block of its own.
  const std::string million(1000000, 'a');
  EXPECT_EQ(Hex(Sha256(million)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Stream, PiecesGiveTheDigestOfTheWhole) {
  std::string data;
  // i * 7 alone would repeat every 256 bytes; i / 256 shifts each run by one, so misplaced blocks
  // change the digest.
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7 + i / 256);
  const std::string whole = Hex(Sha256(data));
  // 63, 64 and 65 straddle SHA-256's 64-byte block; 99999 leaves a last piece of one byte.
  for (std::size_t piece : {1u, 63u, 64u, 65u, 4096u, 99999u}) {
    Sha256Stream stream;
    for (std::size_t at = 0; at < data.size(); at += piece) stream.Update(data.substr(at, piece));
    EXPECT_EQ(Hex(stream.Finish()), whole) << "pieces of " << piece;
    // Finishing starts the stream over.
    stream.Update("abc");
    EXPECT_EQ(Hex(stream.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  }
  // The "ab" already hashed must travel with the move: only then does adding "c" give the digest
  // of "abc".
  Sha256Stream moved;
  moved.Update("ab");
  Sha256Stream target = std::move(moved);
  target.Update("c");
  EXPECT_EQ(Hex(target.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A file larger than one read piece hashes as its whole content; an unreadable one gives "".
TEST(Sha256HexOfFile, HashesTheWholeFile) {
  const std::string path = "sha256_of_file_test.bin";
  // 614,407 bytes: two full 256 KiB reads and a last one of 90,119.
  std::string content(600 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + 7);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), file), content.size());
  // Closing flushes the buffered bytes; hashing before that could see a shorter file.
  std::fclose(file);
  EXPECT_EQ(Sha256HexOfFile(path), HexOf(*Sha256(content)));
  std::remove(path.c_str());
  EXPECT_EQ(Sha256HexOfFile(path), "");
}

TEST(Blake2b512, KnownDigest) {
  const std::optional<Blake2b512Digest> digest = Blake2b512("abc", 3);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, ArrayOf<Blake2b512Digest>("ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                                               "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"));
}

TEST(VerifyEd25519, AcceptsTheSignedMessageOnly) {
  // The first two test vectors of RFC 8032, section 7.1.
  struct Vector {
    const char* key;
    const char* message;
    const char* signature;
  } const vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.key);
    const Ed25519PublicKey key = ArrayOf<Ed25519PublicKey>(v.key);
    const Ed25519Signature signature = ArrayOf<Ed25519Signature>(v.signature);
    // The first vector's message is empty, so data() may be null here with a size of 0.
    std::vector<std::uint8_t> message = Bytes(v.message);
    EXPECT_TRUE(VerifyEd25519(key, signature, message.data(), message.size()));
    // The plain form is not the prehashed one.
    EXPECT_FALSE(VerifyEd25519Blake2bPrehashed(key, signature, message.data(), message.size()));

    std::vector<std::uint8_t> longer = message;
    longer.push_back(0);
    EXPECT_FALSE(VerifyEd25519(key, signature, longer.data(), longer.size()));
    Ed25519Signature flipped = signature;
    // Byte 40 lies in the second half of the signature, the scalar S; the point R in bytes 0 to 31
    // stays intact.
    flipped[40] ^= 1;
    EXPECT_FALSE(VerifyEd25519(key, flipped, message.data(), message.size()));
    Ed25519PublicKey otherKey = key;
    otherKey[3] ^= 0x10;
    EXPECT_FALSE(VerifyEd25519(otherKey, signature, message.data(), message.size()));
  }
}

TEST(VerifyEd25519, RefusesKeysWithASmallY) {
  // The library would end the process on these; the sign bit of x does not count towards y.
  const Ed25519Signature signature{};
  // top counts the zero bytes at the high end of the little-endian key: 4 fills bytes 0 to 27,
  // just below 2^224, and 31 leaves only byte 0, a y of 0x58.
  for (int top = 4; top <= 31; ++top) {
    for (std::uint8_t last : {0x00, 0x80}) {
      Ed25519PublicKey key{};
      for (int i = 0; i < 32 - top; ++i) key[i] = static_cast<std::uint8_t>(0x58 + i);
      key[31] = last;
      EXPECT_FALSE(VerifyEd25519(key, signature, "x", 1)) << top;
      EXPECT_FALSE(VerifyEd25519Blake2bPrehashed(key, signature, "x", 1)) << top;
    }
  }
}

TEST(Sha256Hex, LowerCaseOnly) {
  const std::string hex = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::optional<Sha256Digest> digest = ParseSha256Hex(hex);
  ASSERT_TRUE(digest);
  EXPECT_EQ(HexOf(*digest), hex);
  // The round trip alone would miss a byte order that both directions get wrong alike.
  EXPECT_EQ(*digest, *Sha256("abc"));

  std::string upper = hex;
  upper[0] = 'B';
  // From the upper-case one on, each text still has 64 characters, so a length check alone would
  // let it through.
  const std::string refused[] = {"", hex.substr(1), hex + "0", upper, "g" + hex.substr(1), " " + hex.substr(1),
                                 "0x" + hex.substr(2)};
  for (const std::string& text : refused) EXPECT_FALSE(ParseSha256Hex(text)) << text;
}

}  // namespace
}  // namespace updater
