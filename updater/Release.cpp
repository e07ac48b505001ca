#include "updater/Release.h"

#include <unordered_set>

#include "config/SkinArchive.h"
#include "config/TextCut.h"
#include "updater/ReleaseText.h"

namespace updater {
namespace {

using namespace release_text;

// A path as the player's eyes should see it in a message: no control bytes, bounded.
std::string Shown(std::string_view path) {
  constexpr std::size_t kShown = 80;
  std::string text(path.substr(0, launcher::CutAtCharBoundary(path.data(), path.size(), kShown)));
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  // Replacing control bytes keeps the length, so a shorter text means that the path was cut.
  if (text.size() < path.size()) text += "...";
  return "\"" + text + "\"";
}


Failure CheckPath(const Line& line, std::string_view path) {
  if (path.empty()) return FailAt(line, ReleaseError::kBadPath, "no path");
  // The length is tested first, so an overlong path is not copied. Paths of both file and delete
  // lines pass through here before they are stored.
  if (path.size() > launcher::kMaxEntryNameLength || !launcher::IsSafeEntryName(std::string(path))) {
    return FailAt(line, ReleaseError::kBadPath, "the path " + Shown(path) + " may not be written");
  }
  return {};
}

// The value reads "name number hash size open title". The title is the rest of the line, so it may
// contain spaces or be missing. On failure version may be partly filled, and the caller drops it.
Failure ParseVersionLine(const Line& line, IndexVersion& version) {
  Fields fields(line.value);
  std::string_view name, number, hash, size, open;
  const bool complete = fields.Next(name) && fields.Next(number) && fields.Next(hash) && fields.Next(size) &&
                        fields.Next(open);
  if (!complete) return FailAt(line, ReleaseError::kMalformedLine, "the version line is incomplete");
  if (!IsVersionName(name)) return FailAt(line, ReleaseError::kBadValue, "bad version name");
  version.name = std::string(name);
  if (!ParseNumber(number, version.number)) return FailAt(line, ReleaseError::kBadValue, "bad version number");
  const std::optional<Sha256Digest> digest = ParseSha256Hex(hash);
  if (!digest) return FailAt(line, ReleaseError::kBadHash, "bad manifest hash");
  version.manifestHash = *digest;
  // The limit is the one ParseManifest applies to its text, so a manifest it would refuse as too
  // large is already refused here. ParseDecimal accepts "0", hence the separate test.
  if (!ParseDecimal(size, kMaxManifestSize, version.manifestSize) || version.manifestSize == 0) {
    return FailAt(line, ReleaseError::kBadValue, "bad manifest size");
  }
  if (open != "0" && open != "1") return FailAt(line, ReleaseError::kBadValue, "open must be 0 or 1");
  version.open = open == "1";
  version.title = std::string(fields.Rest());
  return {};
}

Failure ParseFileLine(const Line& line, ManifestFile& file) {
  Fields fields(line.value);
  std::string_view hash, size, flags;
  // Done() after three fields means that no space followed the flags, so there is no path part at
  // all. With a space but nothing after it, CheckPath reports the empty path instead.
  if (!(fields.Next(hash) && fields.Next(size) && fields.Next(flags)) || fields.Done()) {
    return FailAt(line, ReleaseError::kMalformedLine, "the file line is incomplete");
  }
  const std::optional<Sha256Digest> digest = ParseSha256Hex(hash);
  if (!digest) return FailAt(line, ReleaseError::kBadHash, "bad file hash");
  file.hash = *digest;
  if (!ParseDecimal(size, UINT64_MAX, file.size)) return FailAt(line, ReleaseError::kBadValue, "bad file size");
  if (flags != "-") {
    for (char c : flags) {
      // Maps a letter to the bool it sets. One that is already set means a repeated letter, so
      // "zz" is refused while "zL" sets two flags. This relies on file coming in with its flags
      // false.
      bool* flag = c == 'z' ? &file.compressed : c == 'L' ? &file.launcher : c == 'E' ? &file.engine : nullptr;
      if (flag == nullptr || *flag) return FailAt(line, ReleaseError::kBadValue, "bad flags");
      *flag = true;
    }
    if (file.launcher && file.engine) return FailAt(line, ReleaseError::kBadValue, "one file cannot be launcher and engine");
  }
  const std::string_view path = fields.Rest();
  if (Failure failure = CheckPath(line, path)) return failure;
  // back() needs a path that is not empty, which CheckPath has just made sure of. Delete lines do
  // not go through this test.
  if (path.back() == '\\' || path.back() == '/') {
    return FailAt(line, ReleaseError::kBadPath, "the path " + Shown(path) + " names a folder");
  }
  file.path = std::string(path);
  return {};
}

Failure ParseChunksLine(const Line& line, ManifestChunks& chunks) {
  Fields fields(line.value);
  std::string_view file, list, size, flags;
  if (!(fields.Next(file) && fields.Next(list) && fields.Next(size) && fields.Next(flags)) || !fields.Done()) {
    return FailAt(line, ReleaseError::kMalformedLine, "the chunks line is incomplete");
  }
  const std::optional<Sha256Digest> fileDigest = ParseSha256Hex(file), listDigest = ParseSha256Hex(list);
  if (!fileDigest || !listDigest) return FailAt(line, ReleaseError::kBadHash, "bad hash in the chunks line");
  chunks.file = *fileDigest;
  chunks.list = *listDigest;
  if (!ParseDecimal(size, kMaxChunkListSize, chunks.listSize) || chunks.listSize == 0) {
    return FailAt(line, ReleaseError::kBadValue, "bad chunk list size");
  }
  if (flags != "-" && flags != "z") return FailAt(line, ReleaseError::kBadValue, "bad flags");
  chunks.compressed = flags == "z";
  return {};
}

// Counts days from 1970-01-01 in the Gregorian calendar. It does not handle negative years;
// ParseUtcTime passes 1970 and later.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years start in March here, so a leap day comes last and does not shift the months after it.
  // For 1970-01-01 the year becomes 1969: era 4, year of era 369, day of year 306, day of era
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  year -= month <= 2;
  const std::int64_t era = year / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

}  // namespace

bool ParseNumber(std::string_view text, VersionNumber& number) {
  // Splits at the first dot, so a second one lands in the minor part and is refused as a
  // non-digit: "1.2" passes, "1.2.3" does not. number is written only when both parts are good.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  if (!ParseDecimal(text.substr(0, dot), 0xFFFF, major) || !ParseDecimal(text.substr(dot + 1), 0xFFFF, minor)) {
    return false;
  }
  number.major = static_cast<std::uint16_t>(major);
  number.minor = static_cast<std::uint16_t>(minor);
  return true;
}

bool IsVersionName(std::string_view name) {
  if (name.empty() || name.size() > kMaxVersionNameLength) return false;
  for (char c : name) {
    if (!IsKeyChar(c)) return false;
  }
  return true;
}

// Gives the form in which paths are compared, not one to write to. ASCII letters become lower
// case, either slash becomes one backslash, repeated slashes collapse and leading ones vanish:
// "Data//Map.TXT" and "data\map.txt" both give "data\map.txt".
std::string FoldedPath(std::string_view path) {
  std::string folded;
  folded.reserve(path.size());
  for (std::size_t i = 0, width = 1; i < path.size(); i += width) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    width = launcher::CharLengthAt(path.data(), path.size(), i);
    // A two-byte character is copied whole, since its second byte may have the value of a letter
    // or a backslash and must not be folded as one.
    if (width == 2) {
      folded.append(path.data() + i, 2);
    } else if (c == '/' || c == '\\') {
      if (!folded.empty() && folded.back() != '\\') folded += '\\';
    } else {
      folded += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    }
  }
  return folded;
}

const ManifestChunks* Manifest::ChunksOf(const Sha256Digest& content) const {
  for (const ManifestChunks& entry : chunked) {
    if (entry.file == content) return &entry;
  }
  return nullptr;
}

// Names are compared exactly, with upper and lower case distinct. The pointer leads into versions
// and is no longer valid once that vector grows.
const IndexVersion* ReleaseIndex::Find(std::string_view name) const {
  for (const IndexVersion& version : versions) {
    if (version.name == name) return &version;
  }
  return nullptr;
}

std::uint64_t DeflatedSizeBound(std::uint64_t size) {
  return size + (size >> 12) + (size >> 14) + (size >> 25) + 13;
}

bool ParseUtcTime(std::string_view text, std::int64_t& seconds) {
  // 'd' stands for a digit and any other character for itself. sizeof also counts the closing NUL,
  // hence the - 1 below, which leaves 20 characters.
  static const char kShape[] = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != sizeof kShape - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
  }
  // Has no checks of its own: the loop above has proved that these positions hold digits.
  auto number = [&](std::size_t at, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
  };
  const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (year < 1970 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const unsigned monthDays = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > monthDays) return false;
  // "1970-01-02T00:00:01Z" gives 1 * 86400 + 1 = 86401. seconds is not touched when the text is
  // refused.
  seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

Parsed<ReleaseIndex> ParseReleaseIndex(std::string_view text) {
  std::vector<Line> lines;
  // Index values must be ASCII, and the lambda exempts no key from the character check.
  if (Failure failure = SplitLines(text, kMaxIndexSize, true, [](std::string_view) { return false; }, lines)) {
    return Refused<ReleaseIndex>(failure);
  }
  if (Failure failure = CheckFormat(lines)) return Refused<ReleaseIndex>(failure);

  Parsed<ReleaseIndex> parsed;
  ReleaseIndex& index = parsed.value;
  const Line* product = nullptr;
  const Line* serial = nullptr;
  const Line* expires = nullptr;
  const Line* current = nullptr;
  const Line* next = nullptr;
  for (const Line& line : lines) {
    // Keys that match neither a slot nor "version" are skipped without an error. The format line
    // ends up there too, as CheckFormat has already dealt with it.
    const Line** slot = line.key == "product"   ? &product
                        : line.key == "serial"  ? &serial
                        : line.key == "expires" ? &expires
                        : line.key == "current" ? &current
                        : line.key == "next"    ? &next
                                                : nullptr;
    if (slot != nullptr) {
      if (!TakeOnce(line, *slot)) {
        return Refused<ReleaseIndex>(FailAt(line, ReleaseError::kDuplicateField, std::string(line.key) + " given twice"));
      }
    } else if (line.key == "version") {
      IndexVersion version;
      if (Failure failure = ParseVersionLine(line, version)) return Refused<ReleaseIndex>(failure);
      if (index.Find(version.name) != nullptr) {
        return Refused<ReleaseIndex>(FailAt(line, ReleaseError::kDuplicateVersion, "version " + version.name + " listed twice"));
      }
      index.versions.push_back(std::move(version));
    }
  }

  // Built after the loop because it copies the pointers as they are now. next is not in the list,
  // since an index may do without it.
  const std::pair<const Line*, const char*> required[] = {
      {product, "product"}, {serial, "serial"}, {expires, "expires"}, {current, "current"}};
  for (const auto& [line, key] : required) {
    if (line == nullptr) return Refused<ReleaseIndex>(Fail(ReleaseError::kMissingField, std::string("no ") + key + " line"));
  }
  if (index.versions.empty()) return Refused<ReleaseIndex>(Fail(ReleaseError::kMissingField, "no version line"));

  if (product->value.empty()) return Refused<ReleaseIndex>(FailAt(*product, ReleaseError::kBadValue, "empty product"));
  index.product = std::string(product->value);
  if (!ParseDecimal(serial->value, UINT64_MAX, index.serial)) {
    return Refused<ReleaseIndex>(FailAt(*serial, ReleaseError::kBadValue, "bad serial"));
  }
  if (!ParseUtcTime(expires->value, index.expires)) {
    return Refused<ReleaseIndex>(FailAt(*expires, ReleaseError::kBadValue, "bad expiry time"));
  }
  // Runs after all version lines are stored, so current and next may stand above the versions they
  // name. Without a next line, index.next keeps its default.
  for (const auto& [line, target] : {std::pair{current, &index.current}, std::pair{next, &index.next}}) {
    if (line == nullptr) continue;
    if (!IsVersionName(line->value)) return Refused<ReleaseIndex>(FailAt(*line, ReleaseError::kBadValue, "bad version name"));
    if (index.Find(line->value) == nullptr) {
      return Refused<ReleaseIndex>(
          FailAt(*line, ReleaseError::kUnknownVersion, "version " + std::string(line->value) + " is not listed"));
    }
    *target = std::string(line->value);
  }
  return parsed;
}

Parsed<Manifest> ParseManifest(std::string_view text) {
  std::vector<Line> lines;
  auto isPath = [](std::string_view key) { return key == "file" || key == "delete"; };
  if (Failure failure = SplitLines(text, kMaxManifestSize, false, isPath, lines)) return Refused<Manifest>(failure);
  if (Failure failure = CheckFormat(lines)) return Refused<Manifest>(failure);

  Parsed<Manifest> parsed;
  Manifest& manifest = parsed.value;
  const Line* version = nullptr;
  const Line* number = nullptr;
  std::unordered_set<std::string> paths;  // folded, of files and deletions
  std::unordered_set<std::string> files;  // folded, of files only
  bool haveLauncher = false;
  bool haveEngine = false;
  std::vector<std::size_t> chunkLines;  // the line of each entry of manifest.chunked
  for (const Line& line : lines) {
    if (line.key == "version" || line.key == "number") {
      if (!TakeOnce(line, line.key == "version" ? version : number)) {
        return Refused<Manifest>(FailAt(line, ReleaseError::kDuplicateField, std::string(line.key) + " given twice"));
      }
      continue;
    }
    std::string path;
    if (line.key == "file") {
      ManifestFile file;
      if (Failure failure = ParseFileLine(line, file)) return Refused<Manifest>(failure);
      if ((file.launcher && haveLauncher) || (file.engine && haveEngine)) {
        return Refused<Manifest>(FailAt(line, ReleaseError::kBadValue, "a second file flagged L or E"));
      }
      haveLauncher = haveLauncher || file.launcher;
      haveEngine = haveEngine || file.engine;
      path = file.path;
      files.insert(FoldedPath(path));
      manifest.files.push_back(std::move(file));
    } else if (line.key == "delete") {
      if (Failure failure = CheckPath(line, line.value)) return Refused<Manifest>(failure);
      path = std::string(line.value);
      manifest.deletes.push_back(path);
    } else if (line.key == "chunks") {
      ManifestChunks chunks;
      if (Failure failure = ParseChunksLine(line, chunks)) return Refused<Manifest>(failure);
      if (manifest.ChunksOf(chunks.file) != nullptr) {
        return Refused<Manifest>(FailAt(line, ReleaseError::kDuplicateField, "a second chunks line for one content"));
      }
      chunkLines.push_back(line.number);
      manifest.chunked.push_back(chunks);
      continue;
    } else {
      continue;
    }
    if (!paths.insert(FoldedPath(path)).second) {
      return Refused<Manifest>(FailAt(line, ReleaseError::kDuplicatePath, "the path " + Shown(path) + " is listed twice"));
    }
  }

  if (version == nullptr) return Refused<Manifest>(Fail(ReleaseError::kMissingField, "no version line"));
  if (number == nullptr) return Refused<Manifest>(Fail(ReleaseError::kMissingField, "no number line"));
  if (manifest.files.empty()) return Refused<Manifest>(Fail(ReleaseError::kMissingField, "no file line"));
  if (!IsVersionName(version->value)) return Refused<Manifest>(FailAt(*version, ReleaseError::kBadValue, "bad version name"));
  manifest.version = std::string(version->value);
  if (!ParseNumber(number->value, manifest.number)) {
    return Refused<Manifest>(FailAt(*number, ReleaseError::kBadValue, "bad version number"));
  }

  // Chunks of a content no file has would be fetched for nothing: the manifest is not what
  // publish writes.
  for (std::size_t i = 0; i < manifest.chunked.size(); ++i) {
    bool named = false;
    for (const ManifestFile& file : manifest.files) named = named || file.hash == manifest.chunked[i].file;
    if (!named) {
      Line line;
      line.number = chunkLines[i];
      return Refused<Manifest>(FailAt(line, ReleaseError::kBadValue, "chunks of a content no file line has"));
    }
  }

  // A file whose folder is another file of the version could never be put in place.
  for (const ManifestFile& file : manifest.files) {
    const std::string folded = FoldedPath(file.path);
    for (std::size_t at = folded.find('\\'); at != std::string::npos; at = folded.find('\\', at + 1)) {
      if (at > 0 && files.count(folded.substr(0, at)) != 0) {
        return Refused<Manifest>(
            Fail(ReleaseError::kDuplicatePath, "the path " + Shown(file.path) + " lies inside another file"));
      }
    }
  }
  return parsed;
}

// Reports the first check that fails, so an index that is both older and expired counts as a
// rollback. The product comes first, because serials of different products cannot be compared. An
// equal serial passes, which lets the index in use be read again. At the very second of expires
// the index has already expired; now has to be in seconds since 1970, as ParseUtcTime gives them.
ReleaseCheck CheckReleaseIndex(const ReleaseIndex& index, const IndexExpectations& expected) {
  if (index.product != expected.product) {
    return {ReleaseError::kWrongProduct, "the release index is for another product, " + Shown(index.product)};
  }
  if (index.serial < expected.lastSerial) {
    return {ReleaseError::kRollback, "the release index is older than the one in use (serial " +
                                         std::to_string(index.serial) + " below " +
                                         std::to_string(expected.lastSerial) + ")"};
  }
  if (expected.now >= index.expires) return {ReleaseError::kExpired, "the release index has expired"};
  return {};
}

// Compares the name and number written inside the manifest with the index entry. The entry's hash
// and size are not looked at here.
ReleaseCheck CheckManifest(const Manifest& manifest, const IndexVersion& entry) {
  if (manifest.version != entry.name || !(manifest.number == entry.number)) {
    return {ReleaseError::kMismatch, "the manifest is not the one of version " + entry.name};
  }
  return {};
}

}  // namespace updater
