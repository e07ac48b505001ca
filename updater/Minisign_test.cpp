/*
 * Checks the minisign parsers and VerifyMinisign against fixture files and against damaged
 * variants made from them in memory. The tests cut a good file with Lines, change one part and put
 * it back with Joined, so a case differs from an accepted file in a known way. Verification cases
 * sit in a table that pairs message, signature text and keys with the expected status, and
 * ExpectVerdicts runs them. Malformed files go through both the parser and VerifyMinisign, which
 * have to agree.
 */
#include "updater/Minisign.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

// Key pairs and signatures made by the minisign command (testdata/make-fixtures.sh).
namespace updater {
namespace {

// Reads in binary mode, so line endings reach the parser as they are stored. A file that cannot be
// opened is recorded as a failure and gives an empty string; the test goes on, so later checks may
// fail because of it.
std::string Fixture(const std::string& name) {
  const std::string path = std::string(UPDATER_TESTDATA) + "/" + name;
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "fixture missing: " << name;
    return bytes;
  }
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns one. A key that does not parse is recorded as a failure and becomes the default,
// all-zero key.
MinisignPublicKey Key(const std::string& name) {
  const std::optional<MinisignPublicKey> key = ParseMinisignPublicKey(Fixture(name));
  EXPECT_TRUE(key) << name;
  return key.value_or(MinisignPublicKey{});
}

// Splits at LF alone and keeps a CR, unlike the parser's own splitting. A final LF adds no empty
// line, so Joined gives back the same text when it ended in LF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Puts the ending after each line, the last one included.
std::string Joined(const std::vector<std::string>& lines, const char* ending = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + ending;
  return text;
}

std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Three bytes form a 24-bit group that is cut into four 6-bit letters. A short last group is
    // filled with zero bits, which is the canonical spelling the parser demands. The 74 bytes of a
    // signature line leave two bytes for the last group, so the text ends in one '='.
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 63];
    text += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return text;
}

// The signature line rebuilt from a parsed signature, with the algorithm given.
std::string SignatureLine(const MinisignSignature& signature, char second) {
  // The same order the parser reads: two algorithm letters, 8 bytes of key id, 64 of signature. Id
  // and signature stay as they were, so a case built with this changes nothing but the algorithm.
  std::vector<std::uint8_t> bytes = {'E', static_cast<std::uint8_t>(second)};
  bytes.insert(bytes.end(), signature.keyId.begin(), signature.keyId.end());
  bytes.insert(bytes.end(), signature.signature.begin(), signature.signature.end());
  return Base64(bytes);
}

// gtest builds a new object for each test, so the fixtures are read again each time, and a missing
// one is reported before the test's body runs.
class MinisignFixtures : public ::testing::Test {
 protected:
  const std::string index = Fixture("index.txt");
  const std::string prehashed = Fixture("index.txt.minisig");
  const std::string legacy = Fixture("index.txt.legacy.minisig");
  const std::string secondKey = Fixture("index.txt.key2.minisig");
  const MinisignPublicKey key1 = Key("key1.pub");
  const MinisignPublicKey key2 = Key("key2.pub");
  const MinisignPublicKey key3 = Key("key3.pub");
};

TEST_F(MinisignFixtures, PublicKeyFromTheFileOrItsKeyLine) {
  const std::string file = Fixture("key1.pub");
  const std::vector<std::string> lines = Lines(file);
  // Must hold before the lines are indexed. The search below leaves out the first hex digit, since
  // the comment lacks it when it is a zero.
  ASSERT_EQ(lines.size(), 2u);
  // The comment minisign writes names the key id.
  EXPECT_NE(lines[0].find(KeyIdText(key1.keyId).substr(1)), std::string::npos) << lines[0];
  EXPECT_NE(key1.keyId, key2.keyId);
  EXPECT_NE(key1.key, key2.key);

  // The key line alone, between blanks and with CR LF, then the whole file with CR LF and with
  // blank lines after it; each has to give the same id and key.
  const std::string accepted[] = {lines[1], "  " + lines[1] + " \t", lines[1] + "\r\n", Joined(lines, "\r\n"),
                                  Joined(lines) + "\n\n"};
  for (const std::string& text : accepted) {
    const std::optional<MinisignPublicKey> key = ParseMinisignPublicKey(text);
    ASSERT_TRUE(key) << text;
    EXPECT_EQ(key->keyId, key1.keyId);
    EXPECT_EQ(key->key, key1.key);
  }

  // "Ed" is 0x45 0x64 and starts with "RW". Turning 'd' into 'D' (0x44) alters only the second
  // letter, from 010110 ('W') to 010100 ('U'), so the id and key bytes stay intact.
  std::string wrongAlgorithm = lines[1];
  wrongAlgorithm[1] = 'U';  // "RU..." is "ED", which no public key carries
  std::string badChar = lines[1];
  badChar[20] = '*';
  // The last case is a good file followed by 3000 blanks. They would be dropped as a blank line,
  // so only the 2048-byte limit refuses it.
  const std::string refused[] = {
      "",
      "\n",
      lines[1].substr(0, lines[1].size() - 4),
      lines[1] + "AAAA",
      wrongAlgorithm,
      badChar,
      "comment: " + lines[0] + "\n" + lines[1],
      lines[0] + "\n" + lines[0] + "\n" + lines[1],
      lines[1] + "\n" + lines[1],
      lines[0] + "\r\r\n" + lines[1],
      lines[0] + "\n" + lines[1] + "\n" + std::string(3000, ' '),
  };
  for (const std::string& text : refused) EXPECT_FALSE(ParseMinisignPublicKey(text)) << text;
}

TEST_F(MinisignFixtures, ReadsBothAlgorithms) {
  const std::optional<MinisignSignature> ed = ParseMinisignSignature(legacy);
  const std::optional<MinisignSignature> edPrehashed = ParseMinisignSignature(prehashed);
  ASSERT_TRUE(ed && edPrehashed);
  EXPECT_FALSE(ed->prehashed);
  EXPECT_TRUE(edPrehashed->prehashed);
  EXPECT_EQ(ed->keyId, key1.keyId);
  // These texts are stored in the fixtures; fixtures made anew have to keep them.
  EXPECT_EQ(edPrehashed->trustedComment, "serial 7, first key");
  EXPECT_EQ(ed->trustedComment, "serial 7, legacy");
}

struct VerifyCase {
  const char* what;
  std::string message;
  std::string signature;
  std::vector<MinisignPublicKey> keys;
  MinisignStatus status;
};

void ExpectVerdicts(const std::vector<VerifyCase>& cases) {
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Besides the status, the checks below hold the verdict to its rule that the error text is
    // empty exactly when the status is kOk.
    const MinisignVerdict verdict = VerifyMinisign(c.message, c.signature, c.keys);
    EXPECT_EQ(static_cast<int>(verdict.status), static_cast<int>(c.status)) << verdict.error;
    EXPECT_EQ(verdict.ok(), c.status == MinisignStatus::kOk);
    EXPECT_EQ(verdict.error.empty(), verdict.ok()) << verdict.error;
  }
}

TEST_F(MinisignFixtures, VerifiesRealSignatures) {
  MinisignPublicKey key1WithKey3 = key1;  // the right id, the wrong key
  key1WithKey3.key = key3.key;
  std::string changed = index;
  // The fixture has to contain "serial=7". The 7 added skips "serial=", so one digit changes and
  // the length stays the same.
  changed[changed.find("serial=7") + 7] = '8';

  std::vector<std::string> lines = Lines(prehashed);
  ASSERT_EQ(lines.size(), 4u);
  const MinisignSignature parsed = *ParseMinisignSignature(prehashed);
  std::vector<std::string> comment = lines;
  comment[2] = "trusted comment: serial 9, first key";
  std::vector<std::string> otherGlobal = lines;
  // A genuine global signature by the same key, but over the other file's signature and comment,
  // so it fails only in the last check.
  otherGlobal[3] = Lines(legacy)[3];
  std::vector<std::string> asLegacy = lines;
  asLegacy[1] = SignatureLine(parsed, 'd');  // the prehash signature presented as a plain one
  std::vector<std::string> asUnknown = lines;
  asUnknown[1] = SignatureLine(parsed, 'X');

  const std::vector<MinisignPublicKey> both = {key1, key2};
  // In "algorithm changed" the 64 signature bytes and the trusted comment are untouched, so the
  // global signature would still hold and only the message check can refuse it. "Unknown
  // algorithm" does not get as far as the key lookup.
  ExpectVerdicts({
      {"prehashed, first key", index, prehashed, both, MinisignStatus::kOk},
      {"legacy, first key", index, legacy, both, MinisignStatus::kOk},
      {"second key after a rotation", index, secondKey, both, MinisignStatus::kOk},
      {"second key alone", index, secondKey, {key2}, MinisignStatus::kOk},
      {"CR LF signature file", index, Joined(lines, "\r\n"), both, MinisignStatus::kOk},
      {"no final line ending", index, prehashed.substr(0, prehashed.size() - 1), both, MinisignStatus::kOk},
      {"key not configured", index, secondKey, {key1}, MinisignStatus::kUnknownKey},
      {"another key", index, prehashed, {key3}, MinisignStatus::kUnknownKey},
      {"no keys", index, prehashed, {}, MinisignStatus::kUnknownKey},
      {"wrong key under the right id", index, prehashed, {key1WithKey3}, MinisignStatus::kBadSignature},
      {"wrong key under the right id, legacy", index, legacy, {key1WithKey3}, MinisignStatus::kBadSignature},
      {"changed byte", changed, prehashed, both, MinisignStatus::kBadSignature},
      {"changed byte, legacy", changed, legacy, both, MinisignStatus::kBadSignature},
      {"appended byte", index + " ", prehashed, both, MinisignStatus::kBadSignature},
      {"cut message", index.substr(0, index.size() - 1), legacy, both, MinisignStatus::kBadSignature},
      {"empty message", "", prehashed, both, MinisignStatus::kBadSignature},
      {"algorithm changed", index, Joined(asLegacy), both, MinisignStatus::kBadSignature},
      {"trusted comment changed", index, Joined(comment), both, MinisignStatus::kBadGlobalSignature},
      {"global signature of another file", index, Joined(otherGlobal), both, MinisignStatus::kBadGlobalSignature},
      {"unknown algorithm", index, Joined(asUnknown), both, MinisignStatus::kMalformed},
  });
}

TEST_F(MinisignFixtures, RefusesMalformedSignatureFiles) {
  const std::vector<std::string> lines = Lines(prehashed);
  ASSERT_EQ(lines.size(), 4u);
  auto with = [&](std::size_t at, const std::string& line) {
    std::vector<std::string> changed = lines;
    changed[at] = line;
    return Joined(changed);
  };
  std::string garbled = lines[1];
  garbled[30] = '!';
  // "...==": the last letter before the padding carries four unused bits; set one of them.
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string nonCanonical = lines[3];
  char& last = nonCanonical[nonCanonical.size() - 3];
  // For example 'A' (0) becomes 'B' (1). A decoder that ignored the unused bits would read the
  // same 64 bytes, so this case rests on the bits == 0 test in DecodeBase64.
  last = kAlphabet[kAlphabet.find(last) ^ 1];
  const std::vector<MinisignPublicKey> keys = {key1};
  // Four bare LFs pass the line count and fail at the prefix. The split literal after \x01 keeps
  // 'b' out of the hex escape, and the explicit length 21 (19 for the prefix, then NUL and 'x')
  // keeps the NUL from ending the string.
  const std::vector<std::string> cases = {
      "",
      "\n\n\n\n",
      Joined({lines[0], lines[1]}),
      Joined({lines[0], lines[1], lines[2]}),
      prehashed.substr(0, prehashed.size() - 10),
      prehashed + "\n",
      prehashed + "extra\n",
      with(0, lines[0].substr(1)),
      with(0, "untrusted comment: a\x01" "b"),
      with(0, "untrusted comment: " + std::string(kMaxUntrustedCommentSize + 1, 'a')),
      with(1, garbled),
      with(1, lines[1].substr(0, lines[1].size() - 4)),
      with(1, lines[1] + "AAAA"),
      with(1, lines[1].substr(0, lines[1].size() - 1)),
      with(2, "trusted comment serial 7, first key"),
      with(2, "trusted comment: a\rb"),
      with(2, "trusted comment: " + std::string(kMaxTrustedCommentSize + 1, 'a')),
      with(3, nonCanonical),
      with(3, ""),
      Joined({lines[0], lines[2], lines[1], lines[3]}),
      std::string(kMaxSignatureFileSize + 1, 'a'),
      std::string("untrusted comment: \0x", 21) + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3],
  };
  for (const std::string& text : cases) {
    // Cut short because some of the cases are thousands of characters long.
    SCOPED_TRACE(text.substr(0, 200));
    EXPECT_FALSE(ParseMinisignSignature(text));
    const MinisignVerdict verdict = VerifyMinisign(index, text, keys);
    EXPECT_EQ(static_cast<int>(verdict.status), static_cast<int>(MinisignStatus::kMalformed));
    EXPECT_FALSE(verdict.error.empty());
  }
  // The longest comments minisign allows still pass the parser.
  EXPECT_TRUE(ParseMinisignSignature(with(2, "trusted comment: " + std::string(kMaxTrustedCommentSize, 'a'))));
}

}  // namespace
}  // namespace updater
