#include "updater/Release.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace updater {
namespace {

// Both are well formed: 64 hex digits, lower case. They must be defined before kIndex and
// kManifest, which are built from them when the program starts, in the order of definition within
// this file.
const std::string kHashA = "3f0c6b1f22c1e0b3d9b5b0e8a6c1f4e2d7a9b8c7d6e5f4a3b2c1d0e9f8a7b6e9";
const std::string kHashB = "a81b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a07";

const std::string kIndex =
    "# published by the release tool\n"
    "format=1\n"
    "product=Sample Game\n"
    "serial=7\n"
    "expires=2027-06-30T00:00:00Z\n"
    "current=main\n"
    "next=main-1.2\n"
    "\n"
    "version=main 1.1 " + kHashA + " 1530 1 Sample Game\n"
    "version=main-1.2 1.2 " + kHashB + " 1611 0 Sample Game 1.2\n"
    "version=trial 65535.0 " + kHashA + " 890 1\n";

// text with the first occurrence of from replaced by to (which must be there).
std::string Replaced(const std::string& text, const std::string& from, const std::string& to) {
  // Only the first match changes, so from has to be long enough to hit the intended line: "main"
  // alone would hit the current line before any version line.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE records the failure but does not stop the function. Going on with npos would wrap
  // around: for "serial=7", npos + 8 is 7, and the text would be joined from wrong pieces.
  if (at == std::string::npos) return text;
  return text.substr(0, at) + to + text.substr(at + from.size());
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Each LF gets a CR in front of it; a last line without LF stays without either.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(ParseReleaseIndex, ReadsEveryField) {
  // The third text adds an unknown key and ends in a comment without a line end, so the last line
  // must be read even when no LF closes it.
  for (const std::string& text : {kIndex, WithCrLf(kIndex), kIndex + "later=unknown keys are ignored\n# end"}) {
    const Parsed<ReleaseIndex> parsed = ParseReleaseIndex(text);
    // ASSERT leaves the test at once, which matters here because the fields below mean something
    // only after a successful parse.
    ASSERT_TRUE(parsed.ok()) << parsed.text;
    const ReleaseIndex& index = parsed.value;
    EXPECT_EQ(index.product, "Sample Game");
    EXPECT_EQ(index.serial, 7u);
    EXPECT_EQ(index.expires, 1814313600);
    EXPECT_EQ(index.current, "main");
    EXPECT_EQ(index.next, "main-1.2");
    // Has to stop the test on a wrong count, since versions[1] and versions[2] are used without a
    // further check.
    ASSERT_EQ(index.versions.size(), 3u);
    const IndexVersion& next = index.versions[1];
    EXPECT_EQ(next.name, "main-1.2");
    // 1.2 packs to (1 << 16) | 2, which is 0x00010002.
    EXPECT_EQ(next.number.Packed(), 0x00010002u);
    EXPECT_EQ(HexOf(next.manifestHash), kHashB);
    EXPECT_EQ(next.manifestSize, 1611u);
    EXPECT_FALSE(next.open);
    EXPECT_EQ(next.title, "Sample Game 1.2");
    EXPECT_TRUE(index.versions[0].open);
    EXPECT_EQ(index.versions[2].title, "");
    EXPECT_EQ(index.versions[2].number.major, 65535);
    // Compares addresses: Find gives a pointer to the entry inside versions, not to a copy, so the
    // pointer must not outlive the index. Names match by exact case, and an unlisted name gives
    // null.
    EXPECT_EQ(index.Find("trial"), &index.versions[2]);
    EXPECT_EQ(index.Find("Trial"), nullptr);
  }
  // next is the one single-use key of the index that may be left out; it then reads as empty.
  const Parsed<ReleaseIndex> noNext = ParseReleaseIndex(Replaced(kIndex, "next=main-1.2\n", ""));
  ASSERT_TRUE(noNext.ok()) << noNext.text;
  EXPECT_EQ(noNext.value.next, "");
  // The one blank after the open flag is the separator and everything behind it is the title,
  // unchanged. Of the two blanks before "two" the second therefore stays, as do the double blank
  // inside and the blank at the end.
  const Parsed<ReleaseIndex> spacedTitle = ParseReleaseIndex(Replaced(kIndex, "890 1\n", "890 1  two  blanks \n"));
  ASSERT_TRUE(spacedTitle.ok()) << spacedTitle.text;
  EXPECT_EQ(spacedTitle.value.versions[2].title, " two  blanks ");
  // This is 2^64 - 1, the largest serial. The refusal table below takes the next number, ending in
  // 616, and expects kBadValue instead of a wrap to 0.
  const Parsed<ReleaseIndex> largest = ParseReleaseIndex(Replaced(kIndex, "serial=7", "serial=18446744073709551615"));
  ASSERT_TRUE(largest.ok()) << largest.text;
  EXPECT_EQ(largest.value.serial, UINT64_MAX);
}

struct Refusal {
  const char* what;
  std::string text;
  ReleaseError error;
};

// A template because the two readers return different Parsed types; the body uses only error, text
// and ok(), which both have. It uses EXPECT throughout, so one failing case does not hide those
// after it, and the trace puts the case's name into each failure message.
template <typename Parse>
void ExpectRefusals(Parse parse, const std::vector<Refusal>& cases) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    const auto parsed = parse(c.text);
    // The cast lets a failure print both errors as numbers, since a scoped enum has no output
    // operator of its own.
    EXPECT_EQ(static_cast<int>(parsed.error), static_cast<int>(c.error)) << parsed.text;
    EXPECT_FALSE(parsed.ok());
    EXPECT_FALSE(parsed.text.empty());
  }
}

TEST(ParseReleaseIndex, RefusesEachBadField) {
  // Must match the line in kIndex byte for byte. If kIndex is changed without it, Replaced reports
  // the missing piece.
  const std::string mainLine = "version=main 1.1 " + kHashA + " 1530 1 Sample Game\n";
  // Puts a bad line in place of the entry that current names. The cases still expect the error of
  // the line itself, for example kBadValue for "ma/in", and not kUnknownVersion for the entry that
  // has gone.
  auto version = [&](const std::string& line) { return Replaced(kIndex, mainLine, "version=" + line + "\n"); };
  std::string upperHash = kHashA;
  // The second digit of kHashA is "f", so the value stays the same and only its spelling is wrong.
  upperHash[1] = 'F';
  // Several cases also fix which error wins. With no version line left, current names nothing
  // either, yet kMissingField is expected. The overlong line has the unknown key "note" and 5 +
  // 4096 bytes, so the length counts even where the key would be ignored. The oversized file is
  // padded with empty lines, which would otherwise be skipped. A CR is part of a line end only
  // directly before LF. The NUL case passes the length 14, because a plain literal would end at
  // the NUL.
  ExpectRefusals(ParseReleaseIndex, {
      {"no format", Replaced(kIndex, "format=1\n", ""), ReleaseError::kFormat},
      {"later format", Replaced(kIndex, "format=1", "format=2"), ReleaseError::kFormat},
      {"format twice", kIndex + "format=1\n", ReleaseError::kDuplicateField},
      {"no product", Replaced(kIndex, "product=Sample Game\n", ""), ReleaseError::kMissingField},
      {"empty product", Replaced(kIndex, "product=Sample Game", "product="), ReleaseError::kBadValue},
      {"no serial", Replaced(kIndex, "serial=7\n", ""), ReleaseError::kMissingField},
      {"serial twice", kIndex + "serial=8\n", ReleaseError::kDuplicateField},
      {"no expiry", Replaced(kIndex, "expires=2027-06-30T00:00:00Z\n", ""), ReleaseError::kMissingField},
      {"no current", Replaced(kIndex, "current=main\n", ""), ReleaseError::kMissingField},
      {"current twice", kIndex + "current=trial\n", ReleaseError::kDuplicateField},
      {"no version", Replaced(Replaced(Replaced(kIndex, mainLine, ""), "version=main-1.2", "#"), "version=trial", "#"),
       ReleaseError::kMissingField},
      {"negative serial", Replaced(kIndex, "serial=7", "serial=-7"), ReleaseError::kBadValue},
      {"signed serial", Replaced(kIndex, "serial=7", "serial=+7"), ReleaseError::kBadValue},
      {"leading zero", Replaced(kIndex, "serial=7", "serial=07"), ReleaseError::kBadValue},
      {"serial with blank", Replaced(kIndex, "serial=7", "serial=7 "), ReleaseError::kBadValue},
      {"serial past 64 bits", Replaced(kIndex, "serial=7", "serial=18446744073709551616"), ReleaseError::kBadValue},
      {"empty serial", Replaced(kIndex, "serial=7", "serial="), ReleaseError::kBadValue},
      {"expiry without Z", Replaced(kIndex, "00:00:00Z", "00:00:00"), ReleaseError::kBadValue},
      {"expiry with blank", Replaced(kIndex, "06-30T00", "06-30 00"), ReleaseError::kBadValue},
      {"no such day", Replaced(kIndex, "2027-06-30", "2027-02-29"), ReleaseError::kBadValue},
      {"no such hour", Replaced(kIndex, "T00:00:00Z", "T24:00:00Z"), ReleaseError::kBadValue},
      {"current not listed", Replaced(kIndex, "current=main", "current=beta"), ReleaseError::kUnknownVersion},
      {"next not listed", Replaced(kIndex, "next=main-1.2", "next=main-1.3"), ReleaseError::kUnknownVersion},
      {"next not a name", Replaced(kIndex, "next=main-1.2", "next=main 1.2"), ReleaseError::kBadValue},
      {"version without open", version("main 1.1 " + kHashA + " 1530"), ReleaseError::kMalformedLine},
      {"version with two blanks", version("main  1.1 " + kHashA + " 1530 1 x"), ReleaseError::kMalformedLine},
      {"version name with slash", version("ma/in 1.1 " + kHashA + " 1530 1 x"), ReleaseError::kBadValue},
      {"version name too long", version(std::string(65, 'm') + " 1.1 " + kHashA + " 1530 1 x"), ReleaseError::kBadValue},
      {"number without minor", version("main 1 " + kHashA + " 1530 1 x"), ReleaseError::kBadValue},
      {"number with letter", version("main 1.x " + kHashA + " 1530 1 x"), ReleaseError::kBadValue},
      {"number past 16 bits", version("main 65536.1 " + kHashA + " 1530 1 x"), ReleaseError::kBadValue},
      {"number with three parts", version("main 1.1.1 " + kHashA + " 1530 1 x"), ReleaseError::kBadValue},
      {"upper-case hash", version("main 1.1 " + upperHash + " 1530 1 x"), ReleaseError::kBadHash},
      {"short hash", version("main 1.1 " + kHashA.substr(1) + " 1530 1 x"), ReleaseError::kBadHash},
      {"empty manifest", version("main 1.1 " + kHashA + " 0 1 x"), ReleaseError::kBadValue},
      {"manifest too large", version("main 1.1 " + kHashA + " " + std::to_string(kMaxManifestSize + 1) + " 1 x"),
       ReleaseError::kBadValue},
      {"open neither 0 nor 1", version("main 1.1 " + kHashA + " 1530 2 x"), ReleaseError::kBadValue},
      {"version twice", kIndex + "version=trial 1.1 " + kHashA + " 890 1\n", ReleaseError::kDuplicateVersion},
      {"line without =", kIndex + "serial 8\n", ReleaseError::kMalformedLine},
      {"line with empty key", kIndex + "=8\n", ReleaseError::kMalformedLine},
      {"blank before key", kIndex + " serial=8\n", ReleaseError::kMalformedLine},
      {"tab in a value", Replaced(kIndex, "Sample Game\n", "Sample\tGame\n"), ReleaseError::kMalformedLine},
      {"CR inside a line", Replaced(kIndex, "serial=7\n", "serial=7\rserial=9\n"), ReleaseError::kMalformedLine},
      {"non-ASCII title", Replaced(kIndex, "Sample Game 1.2", "Sample Game \xb2\xe2"), ReleaseError::kMalformedLine},
      {"NUL in a value", Replaced(kIndex, "current=main", std::string("current=main\0x", 14)), ReleaseError::kMalformedLine},
      {"line too long", kIndex + "note=" + std::string(kMaxLineLength, 'a') + "\n", ReleaseError::kTooLarge},
      {"file too large", kIndex + std::string(kMaxIndexSize, '\n'), ReleaseError::kTooLarge},
  });
}

// Comments count as lines, and CR LF counts as one line end. The second text also shows that
// current is judged against the whole list, which comes later in the file, while the message still
// names the line current stands on.
TEST(ParseReleaseIndex, ErrorTextNamesTheLine) {
  const Parsed<ReleaseIndex> parsed = ParseReleaseIndex(Replaced(kIndex, "serial=7", "serial=x"));
  EXPECT_EQ(parsed.text, "line 4: bad serial");
  const Parsed<ReleaseIndex> crlf = ParseReleaseIndex(WithCrLf(Replaced(kIndex, "current=main", "current=beta")));
  EXPECT_EQ(crlf.text, "line 6: version beta is not listed");
}

TEST(CheckReleaseIndex, ProductSerialAndExpiry) {
  const ReleaseIndex index = ParseReleaseIndex(kIndex).value;
  // The same second as expires=2027-06-30T00:00:00Z in kIndex: 20999 days of 86400 seconds. The
  // two must be changed together.
  const std::int64_t expires = 1814313600;
  // Each refused row breaks a single rule, so the table does not depend on the order of the
  // checks. Serial 7 passes against 0, 6 and 7 and fails against 8. UINT64_MAX needs an unsigned
  // comparison: read as signed it would be -1, and 7 would pass. Time passes up to expires - 1.
  // The product must match exactly, and an empty configured product matches nothing here instead
  // of everything.
  struct Case {
    const char* what;
    IndexExpectations expected;
    ReleaseError error;
  } const cases[] = {
      {"first index", {"Sample Game", 0, expires - 86400}, ReleaseError::kNone},
      {"newer serial", {"Sample Game", 6, expires - 86400}, ReleaseError::kNone},
      {"same serial", {"Sample Game", 7, expires - 86400}, ReleaseError::kNone},
      {"last second", {"Sample Game", 7, expires - 1}, ReleaseError::kNone},
      {"rollback", {"Sample Game", 8, expires - 86400}, ReleaseError::kRollback},
      {"far rollback", {"Sample Game", UINT64_MAX, expires - 86400}, ReleaseError::kRollback},
      {"expiry second", {"Sample Game", 7, expires}, ReleaseError::kExpired},
      {"long expired", {"Sample Game", 7, expires + 365 * 86400}, ReleaseError::kExpired},
      {"other product", {"Other Game", 7, expires - 86400}, ReleaseError::kWrongProduct},
      {"product in other case", {"sample game", 7, expires - 86400}, ReleaseError::kWrongProduct},
      {"no product configured", {"", 7, expires - 86400}, ReleaseError::kWrongProduct},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReleaseCheck check = CheckReleaseIndex(index, c.expected);
    EXPECT_EQ(static_cast<int>(check.error), static_cast<int>(c.error)) << check.text;
    // A message comes with a refusal and with nothing else, the same rule the readers keep.
    EXPECT_EQ(check.text.empty(), check.ok());
  }
}

TEST(ParseUtcTime, CalendarSeconds) {
  // The good dates sit at calendar edges. 2000 is a leap year, so 2000-03-01 is day 10957 + 60 =
  // 11017, times 86400 is 951868800. 2028-02-29 is day 21243, and 12:34:56 adds 45296 seconds.
  // 2100 is not a leap year, so its February 29 is refused. Second 60 is refused as well, so a
  // leap second cannot be written.
  struct Case {
    const char* text;
    bool ok;
    std::int64_t seconds;
  } const cases[] = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"2000-03-01T00:00:00Z", true, 951868800},
      {"2028-02-29T12:34:56Z", true, 1835440496},
      {"9999-12-31T23:59:59Z", true, 253402300799},
      {"1969-12-31T23:59:59Z", false, 0},
      {"2100-02-29T00:00:00Z", false, 0},
      {"2027-13-01T00:00:00Z", false, 0},
      {"2027-00-01T00:00:00Z", false, 0},
      {"2027-04-31T00:00:00Z", false, 0},
      {"2027-01-01T00:60:00Z", false, 0},
      {"2027-01-01T00:00:60Z", false, 0},
      {"2027-01-01t00:00:00Z", false, 0},
      {"2027-1-01T00:00:00Z", false, 0},
      {"2027-01-01T00:00:00+00:00", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no good row expects, so a success that forgets to store its result fails
    // even in the first row, which expects 0.
    std::int64_t seconds = -1;
    EXPECT_EQ(ParseUtcTime(c.text, seconds), c.ok) << c.text;
    // What seconds holds after a refusal is left open; callers should look at the return value
    // first.
    if (c.ok) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

// zlib's own bound where its 32-bit sizes reach, 64-bit sizes without overflow, and real
// streams of data that does not compress, at the level that stores it and at the strongest.
TEST(DeflatedSizeBound, HoldsForEveryLevelAndSize) {
  for (std::uint64_t size : {0ull, 1ull, 100ull, 65535ull, 65536ull, 1200000ull, 0x7FFFFFFFull})
    EXPECT_EQ(DeflatedSizeBound(size), compressBound(static_cast<uLong>(size))) << size;
  const std::uint64_t eight = 8ull << 30;
  EXPECT_EQ(DeflatedSizeBound(eight), eight + (eight >> 12) + (eight >> 14) + (eight >> 25) + 13);
  EXPECT_GT(DeflatedSizeBound(1ull << 62), 1ull << 62) << "no overflow for any size a manifest can give";

  std::mt19937 random(11);
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  for (int level : {0, 1, 6, 9}) {
    // Deflated in pieces, as publish streams a large file.
    z_stream z = {};
    ASSERT_EQ(deflateInit(&z, level), Z_OK);
    std::string out;
    unsigned char buffer[4096];
    const auto drain = [&](int flush) {
      int status = Z_OK;
      do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = deflate(&z, flush);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
      } while (z.avail_out == 0);
      return status;
    };
    for (std::size_t at = 0; at < noise.size(); at += 1000) {
      z.next_in = reinterpret_cast<Bytef*>(&noise[at]);
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(1000, noise.size() - at));
      drain(Z_NO_FLUSH);
    }
    for (int round = 0; round < 100 && drain(Z_FINISH) != Z_STREAM_END; ++round) {
    }
    deflateEnd(&z);
    EXPECT_LE(out.size(), DeflatedSizeBound(noise.size())) << "level " << level;
    EXPECT_GT(out.size(), noise.size()) << "level " << level << ": noise does not compress";
  }
}

const std::string kManifest =
    "format=1\n"
    "version=main\n"
    "number=1.1\n"
    "# the launcher and the engine first\n"
    "file=" + kHashA + " 204800 L Launcher.exe\n"
    "file=" + kHashB + " 102400 zE Updexis.dll\n"
    "file=" + kHashA + " 0 - Game\\Data\\empty file.dat\n"
    "file=" + kHashB + " 5000000000 z Game/Data/big.pak\n"
    "file=" + kHashA + " 12 - Game\\\xb2\xe2\xca\xd4.txt\n"
    "delete=Game\\old.pak\n";

TEST(ParseManifest, ReadsEveryField) {
  for (const std::string& text : {kManifest, WithCrLf(kManifest)}) {
    const Parsed<Manifest> parsed = ParseManifest(text);
    ASSERT_TRUE(parsed.ok()) << parsed.text;
    const Manifest& manifest = parsed.value;
    EXPECT_EQ(manifest.version, "main");
    EXPECT_EQ(manifest.number.Packed(), 0x00010001u);
    ASSERT_EQ(manifest.files.size(), 5u);
    const ManifestFile& launcher = manifest.files[0];
    EXPECT_TRUE(launcher.launcher);
    EXPECT_FALSE(launcher.engine || launcher.compressed);
    EXPECT_EQ(launcher.path, "Launcher.exe");
    EXPECT_EQ(launcher.size, 204800u);
    EXPECT_EQ(HexOf(launcher.hash), kHashA);
    const ManifestFile& engine = manifest.files[1];
    EXPECT_TRUE(engine.engine && engine.compressed);
    EXPECT_FALSE(engine.launcher);
    EXPECT_EQ(manifest.files[2].path, "Game\\Data\\empty file.dat");
    EXPECT_EQ(manifest.files[2].size, 0u);
    EXPECT_EQ(manifest.files[3].size, 5000000000u);
    EXPECT_EQ(manifest.files[3].path, "Game/Data/big.pak");
    EXPECT_EQ(manifest.files[4].path, "Game\\\xb2\xe2\xca\xd4.txt");
    EXPECT_EQ(manifest.deletes, std::vector<std::string>{"Game\\old.pak"});
    EXPECT_TRUE(manifest.chunked.empty());
  }
  // The chunk list of a content, which engines without chunks skip.
  const Parsed<Manifest> chunked = ParseManifest(kManifest + "chunks=" + kHashB + " " + kHashA + " 812 z\n");
  ASSERT_TRUE(chunked.ok()) << chunked.text;
  ASSERT_EQ(chunked.value.chunked.size(), 1u);
  const ManifestChunks* big = chunked.value.ChunksOf(chunked.value.files[3].hash);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(HexOf(big->list), kHashA);
  EXPECT_EQ(big->listSize, 812u);
  EXPECT_TRUE(big->compressed);
}

TEST(ParseManifest, RefusesEachBadPathAndField) {
  auto file = [](const std::string& path) { return kManifest + "file=" + kHashA + " 1 - " + path + "\n"; };
  auto deletion = [](const std::string& path) { return kManifest + "delete=" + path + "\n"; };
  std::string upperHash = kHashB;
  upperHash[63] = 'A';
  ExpectRefusals(ParseManifest, {
      {"parent part", file("..\\x"), ReleaseError::kBadPath},
      {"parent part inside", file("Game\\..\\..\\x"), ReleaseError::kBadPath},
      {"parent part with slash", file("Game/../../x"), ReleaseError::kBadPath},
      {"drive", file("C:\\x"), ReleaseError::kBadPath},
      {"drive without separator", file("C:x"), ReleaseError::kBadPath},
      {"server share", file("\\\\server\\x"), ReleaseError::kBadPath},
      {"leading separator", file("\\Windows\\x.dll"), ReleaseError::kBadPath},
      {"absolute with slash", file("/etc/passwd"), ReleaseError::kBadPath},
      {"stream", file("a:stream"), ReleaseError::kBadPath},
      {"device", file("CON"), ReleaseError::kBadPath},
      {"device with extension", file("Game\\nul.txt"), ReleaseError::kBadPath},
      {"numbered device", file("com1.dat"), ReleaseError::kBadPath},
      {"control character", file("a\x01" "b.txt"), ReleaseError::kBadPath},
      {"tab", file("a\tb.txt"), ReleaseError::kBadPath},
      {"NUL", file(std::string("a\0b.txt", 7)), ReleaseError::kBadPath},
      {"trailing dot", file("Game\\x."), ReleaseError::kBadPath},
      {"trailing blank", file("Game\\x "), ReleaseError::kBadPath},
      {"wildcard", file("Game\\*.dat"), ReleaseError::kBadPath},
      {"folder", file("Game\\Data\\"), ReleaseError::kBadPath},
      {"no path", file(""), ReleaseError::kBadPath},
      {"path too long", file(std::string(1025, 'a')), ReleaseError::kBadPath},
      {"deleting a parent", deletion("..\\Launcher.exe"), ReleaseError::kBadPath},
      {"deleting a drive path", deletion("D:\\x"), ReleaseError::kBadPath},
      {"deleting nothing", deletion(""), ReleaseError::kBadPath},
      {"same path twice", file("Launcher.exe"), ReleaseError::kDuplicatePath},
      {"same path in other case", file("launcher.EXE"), ReleaseError::kDuplicatePath},
      {"same path with other separators", file("Game//Data/empty file.dat"), ReleaseError::kDuplicatePath},
      {"installed and deleted", deletion("updexis.dll"), ReleaseError::kDuplicatePath},
      {"deleted twice", deletion("Game/OLD.pak"), ReleaseError::kDuplicatePath},
      {"file inside a file", file("Launcher.exe\\x"), ReleaseError::kDuplicatePath},
      {"file line without path", kManifest + "file=" + kHashA + " 1 -\n", ReleaseError::kMalformedLine},
      {"file line without flags", kManifest + "file=" + kHashA + " 1\n", ReleaseError::kMalformedLine},
      {"upper-case hash", kManifest + "file=" + upperHash + " 1 - x\n", ReleaseError::kBadHash},
      {"long hash", kManifest + "file=" + kHashA + "0 1 - x\n", ReleaseError::kBadHash},
      {"size with sign", kManifest + "file=" + kHashA + " +1 - x\n", ReleaseError::kBadValue},
      {"size with leading zero", kManifest + "file=" + kHashA + " 01 - x\n", ReleaseError::kBadValue},
      {"size past 64 bits", kManifest + "file=" + kHashA + " 18446744073709551616 - x\n", ReleaseError::kBadValue},
      {"unknown flag", kManifest + "file=" + kHashA + " 1 x x\n", ReleaseError::kBadValue},
      {"flag twice", kManifest + "file=" + kHashA + " 1 zz x\n", ReleaseError::kBadValue},
      {"launcher and engine", kManifest + "file=" + kHashA + " 1 LE x\n", ReleaseError::kBadValue},
      {"second launcher", kManifest + "file=" + kHashA + " 1 L x.exe\n", ReleaseError::kBadValue},
      {"second engine", kManifest + "file=" + kHashA + " 1 zE x.dll\n", ReleaseError::kBadValue},
      {"no format", Replaced(kManifest, "format=1\n", ""), ReleaseError::kFormat},
      {"later format", Replaced(kManifest, "format=1", "format=10"), ReleaseError::kFormat},
      {"no version", Replaced(kManifest, "version=main\n", ""), ReleaseError::kMissingField},
      {"bad version name", Replaced(kManifest, "version=main", "version=..\\main"), ReleaseError::kBadValue},
      {"version twice", kManifest + "version=main\n", ReleaseError::kDuplicateField},
      {"no number", Replaced(kManifest, "number=1.1\n", ""), ReleaseError::kMissingField},
      {"bad number", Replaced(kManifest, "number=1.1", "number=1.01"), ReleaseError::kBadValue},
      {"no files", "format=1\nversion=main\nnumber=1.1\ndelete=old.dat\n", ReleaseError::kMissingField},
      {"control character in a value", Replaced(kManifest, "number=1.1", "number=1.1\x1b"), ReleaseError::kMalformedLine},
      {"line without =", kManifest + "file\n", ReleaseError::kMalformedLine},
      {"chunks of a content no file has", kManifest + "chunks=" + std::string(64, 'c') + " " + kHashA + " 9 -\n",
       ReleaseError::kBadValue},
      {"two chunk lists for one content", kManifest + "chunks=" + kHashB + " " + kHashA + " 9 -\nchunks=" + kHashB + " " +
                                              kHashA + " 9 z\n", ReleaseError::kDuplicateField},
      {"a chunk list past its bound", kManifest + "chunks=" + kHashB + " " + kHashA + " 16777217 -\n", ReleaseError::kBadValue},
      {"chunks line with a path", kManifest + "chunks=" + kHashB + " " + kHashA + " 9 - x\n", ReleaseError::kMalformedLine},
  });
}

TEST(ParseManifest, PathsFoldOnlyWhereWindowsFoldsThem) {
  // A byte after a lead byte is part of a double-byte character: "\x81\x41" and "\x81\x61" are
  // two characters, not one in two cases.
  const Parsed<Manifest> parsed =
      ParseManifest(kManifest + "file=" + kHashA + " 1 - \x81\x41.txt\n" + "file=" + kHashA + " 1 - \x81\x61.txt\n");
  // Folding byte by byte would turn 0x61 into 0x41, or the reverse, make the two names equal and
  // refuse the second with kDuplicatePath.
  EXPECT_TRUE(parsed.ok()) << parsed.text;
  // A path with a control character is shown without it.
  const Parsed<Manifest> shown = ParseManifest(kManifest + "file=" + kHashA + " 1 - a\x07z\n");
  // The control byte 0x07 is replaced by "?", so the message keeps the path's length but cannot
  // carry the byte to the player's screen.
  EXPECT_EQ(shown.text, "line 11: the path \"a?z\" may not be written");
}

TEST(CheckManifest, MustBeTheListedVersion) {
  const Manifest manifest = ParseManifest(kManifest).value;
  const ReleaseIndex index = ParseReleaseIndex(kIndex).value;
  // Both sides say main and 1.1. The entry's hash and size play no part: it lists 1530 bytes,
  // which is not the length of kManifest, and the check still passes.
  EXPECT_TRUE(CheckManifest(manifest, *index.Find("main")).ok());
  const ReleaseCheck otherName = CheckManifest(manifest, *index.Find("trial"));
  EXPECT_EQ(otherName.error, ReleaseError::kMismatch);
  EXPECT_FALSE(otherName.text.empty());
  // Works on a copy with the name unchanged, so the numbers alone differ, 1.1 against 1.2. The
  // entry trial above differs in both name and number and could not show that the number is
  // compared.
  IndexVersion otherNumber = *index.Find("main");
  otherNumber.number.minor = 2;
  EXPECT_EQ(CheckManifest(manifest, otherNumber).error, ReleaseError::kMismatch);
}

}  // namespace
}  // namespace updater
