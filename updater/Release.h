// The release index (index.txt) and the per-version manifests, read from their text as
// updater/README.md lays them out, and the checks that decide whether an index is taken.
//
// Both are lines of key=value (LF or CR LF); a line starting with "#" is a comment and an empty
// line is skipped; unknown keys are ignored so later formats can add some. Keys given once
// (format, product, serial, ...) may not repeat. Numbers are plain decimal without sign or
// leading zeros. SHA-256 values are 64 lower-case hex digits: the server names files by that
// spelling, so an upper-case one would name a file that is not there. Index values are ASCII;
// manifest paths are bytes in the installation's code page (936), checked by the skin
// archive's rules (launcher::IsSafeEntryName).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "updater/Crypto.h"

namespace updater {

// Larger texts are refused without being read: an index lists a few versions, a manifest a few
// hundred thousand files at most.
constexpr std::size_t kMaxIndexSize = 1 << 20;
constexpr std::size_t kMaxManifestSize = 64 << 20;
constexpr std::size_t kMaxLineLength = 4096;
constexpr std::size_t kMaxVersionNameLength = 64;

enum class ReleaseError {
  kNone,
  kTooLarge,         // the text, or one line of it, exceeds its bound
  kMalformedLine,    // not key=value, or a byte no value may hold
  kFormat,           // format missing or not 1
  kMissingField,     // a key that must be there is not
  kDuplicateField,   // a key given once appears twice
  kBadValue,         // a value of the wrong shape (number, name, date, flags, ...)
  kBadHash,          // not 64 lower-case hex digits
  kDuplicateVersion, // two version lines with one name
  kUnknownVersion,   // current or next names no listed version
  kBadPath,          // a manifest path that could leave the installation folder
  kDuplicatePath,    // a manifest path listed twice, or a file inside another file
  kWrongProduct,     // the index is another product's
  kRollback,         // the serial is below the last accepted one
  kExpired,          // the index is past its expiry time
  kMismatch,         // a manifest is not the version the index lists it as
};

// A version number as Version.dat keeps it: major in the high 16 bits, minor in the low.
struct VersionNumber {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint32_t Packed() const { return (static_cast<std::uint32_t>(major) << 16) | minor; }
  bool operator==(const VersionNumber& other) const { return major == other.major && minor == other.minor; }
};

struct IndexVersion {
  std::string name;  // letters, digits, ".", "_" and "-"
  VersionNumber number;
  Sha256Digest manifestHash{};
  std::uint64_t manifestSize = 0;  // at most kMaxManifestSize
  bool open = false;               // offered for switching
  std::string title;               // may be empty
};

struct ReleaseIndex {
  std::string product;
  std::uint64_t serial = 0;
  std::int64_t expires = 0;  // seconds since 1970-01-01T00:00:00Z
  std::string current;       // names an entry of versions
  std::string next;          // empty, or names an entry of versions
  std::vector<IndexVersion> versions;

  const IndexVersion* Find(std::string_view name) const;
};

struct ManifestFile {
  Sha256Digest hash{};
  std::uint64_t size = 0;
  bool compressed = false;  // flag z: stored as <hash>.z, a zlib stream
  bool launcher = false;    // flag L: the launcher executable (one file at most)
  bool engine = false;      // flag E: the engine library (one file at most)
  std::string path;         // as written, relative to the launcher directory
};

// A content of the version that is also published as content-defined chunks: the chunk list
// object (updater/ChunkList.h) from which every file of that content can be built. Engines that
// know no chunks skip these lines and fetch the file's own object.
struct ManifestChunks {
  Sha256Digest file{};         // the content, as a file line names it
  Sha256Digest list{};         // the chunk list, an object of the tree
  std::uint64_t listSize = 0;  // its size, at most kMaxChunkListSize
  bool compressed = false;     // the list is stored as <hash>.z
};

// A chunk list names every chunk of a file in segments of up to 256 (updater/ChunkList.h): a few
// MiB for the largest file an installation can hold.
constexpr std::size_t kMaxChunkListSize = 16 << 20;

struct Manifest {
  std::string version;
  VersionNumber number;
  std::vector<ManifestFile> files;  // at least one
  std::vector<std::string> deletes;
  std::vector<ManifestChunks> chunked;  // each for a content some file line has, once

  const ManifestChunks* ChunksOf(const Sha256Digest& content) const;
};

// What a parse or check gives: the value when error is kNone, else a short text for the
// player's eyes that names the line ("line 7: ...") where there is one.
template <typename T>
struct Parsed {
  T value{};
  ReleaseError error = ReleaseError::kNone;
  std::string text;
  bool ok() const { return error == ReleaseError::kNone; }
};

struct ReleaseCheck {
  ReleaseError error = ReleaseError::kNone;
  std::string text;
  bool ok() const { return error == ReleaseError::kNone; }
};

Parsed<ReleaseIndex> ParseReleaseIndex(std::string_view text);
Parsed<Manifest> ParseManifest(std::string_view text);

// What an index must meet to be taken on this installation.
struct IndexExpectations {
  std::string product;          // [updater] Product
  std::uint64_t lastSerial = 0; // the serial of the last index accepted (0 before the first)
  std::int64_t now = 0;         // the current UTC time, seconds since 1970
};

// The same serial again is taken (a second server with the same release); from the expiry
// second on an index is refused.
ReleaseCheck CheckReleaseIndex(const ReleaseIndex& index, const IndexExpectations& expected);

// A manifest must be the version its index entry names, with the same number. (Its bytes are
// checked against the entry's hash and size before it is parsed.)
ReleaseCheck CheckManifest(const Manifest& manifest, const IndexVersion& entry);

// "<major>.<minor>", each decimal without leading zeros and at most 65535.
bool ParseNumber(std::string_view text, VersionNumber& number);
// Letters, digits, ".", "_" and "-", 1 to kMaxVersionNameLength of them.
bool IsVersionName(std::string_view name);
// The name Windows opens for path: separators as "\", runs of them as one, ASCII letters in one
// case. A byte after a lead byte of code page 936 is part of a character and kept.
std::string FoldedPath(std::string_view path);

// The most bytes the zlib stream of a size-byte file can take (an object stored as "<hash>.z"):
// zlib's compressBound, which holds for any level and for a stream deflated piece by piece
// without flushes, reckoned in 64 bits. The manifest gives no compressed size, so this bounds
// the download of a compressed object.
std::uint64_t DeflatedSizeBound(std::uint64_t size);

// "YYYY-MM-DDTHH:MM:SSZ" (years 1970 to 9999, real calendar days) as seconds since 1970.
bool ParseUtcTime(std::string_view text, std::int64_t& seconds);

}  // namespace updater
