// Publishing a build folder as a version of a release tree, and checking a release tree the way
// the update engine reads it (updater/README.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/Chunker.h"

namespace publish {

struct BuildOptions {
  std::string from;     // the build folder (native path)
  std::string to;       // the release tree (native path), created when missing
  std::string product;
  std::string version;  // the version's name in the index
  std::string number;   // "<major>.<minor>"
  std::optional<std::string> title;  // default: the title of the line it replaces, else empty
  std::optional<bool> open;          // default: as the line it replaces, else open
  bool current = false;  // make it the version an ordinary update brings
  bool next = false;     // make it the version the pre-download fetches
  std::string key;       // minisign secret key file; empty: the index is left unsigned
  std::int64_t expiresDays = 30;
  std::optional<std::int64_t> expiresAt;  // instead of expiresDays: this time (seconds since 1970)
  bool allowExpired = false;  // an expiry that has passed is refused unless this is set (a test tree)
  bool compress = false;
  // Files of at least this many bytes are also published as content-defined chunks; 0: none.
  std::uint64_t chunkAbove = 4u << 20;
  updater::ChunkParams chunkParams = updater::kDefaultChunkParams;
  std::string launcher;  // relative path of the launcher executable (flag L), or empty
  std::string engine;    // relative path of the engine library (flag E), or empty
  std::optional<std::uint64_t> serial;  // default: the previous serial + 1
  std::int64_t now = 0;  // seconds since 1970 (UTC); the expiry counts from here
  std::string signer = "minisign";  // the signing command
};

struct BuildResult {
  bool ok = false;
  std::string error;  // one line
  std::string manifestHash;
  std::uint64_t manifestSize = 0;
  std::uint64_t serial = 0;
  std::int64_t expires = 0;  // of the index written
  std::size_t files = 0;
  std::size_t objectsWritten = 0;
  std::uint64_t bytesWritten = 0;  // of the objects written
  std::size_t compressed = 0;      // files stored as .z
  std::size_t deletes = 0;
  std::size_t chunked = 0;          // contents published as chunks too
  std::size_t piecesWritten = 0;    // chunk packs, segment packs and chunk lists written
  std::uint64_t pieceBytes = 0;     // their bytes
  std::uint64_t newChunkBytes = 0;  // bytes of chunked files in chunks the tree did not have
  bool signedIndex = false;
};

// "YYYY-MM-DDTHH:MM:SSZ" of seconds since 1970, as the index holds its expiry.
std::string UtcText(std::int64_t seconds);

// Writes the objects that are new, the version's manifest and the next index, in that order,
// and signs the index when a key is given (before it replaces the published one, so a failed
// signing leaves the published index and signature as they were). Every name in the build
// folder and every option is checked before anything is written.
BuildResult PublishBuild(const BuildOptions& options);

struct CheckOptions {
  std::string tree;
  std::vector<std::string> publicKeyFiles;  // any of them may have signed the index
  std::string product;
  std::int64_t now = 0;
};

// A version a client may hold: one of the index, or an earlier manifest of the tree that no index
// line names any more (a version published under a name that a later one took over, as "main"
// is every release).
struct HeldVersion {
  std::string name;
  std::string number;        // "<major>.<minor>"
  std::string manifestHash;  // hex
  bool listed = true;        // named by the index
};

// What a client at one version fetches to come to another.
struct Download {
  HeldVersion to;
  std::optional<HeldVersion> from;  // nothing: a new installation
  std::size_t files = 0;
  std::uint64_t bytes = 0;  // stored bytes of the distinct objects, as they cross the wire
  // Of those files, the ones an engine that knows chunks builds from chunks instead: what their
  // whole objects take, and what it fetches instead (their lists, the segments and chunks its
  // copies of the same paths lack) in how many range requests.
  std::size_t chunkedFiles = 0;
  std::uint64_t chunkedWholeBytes = 0;
  std::uint64_t chunkBytes = 0;
  std::size_t chunkRequests = 0;
};

struct CheckReport {
  std::vector<std::string> problems;  // empty when the tree is what a client accepts
  std::vector<std::string> summary;   // lines describing the tree
  // For each version of the index: from nothing, then from each version of a lower number the
  // tree knows, listed or not, in the order of their numbers.
  std::vector<Download> downloads;
  bool ok() const { return problems.empty(); }
};

CheckReport CheckTree(const CheckOptions& options);

}  // namespace publish
