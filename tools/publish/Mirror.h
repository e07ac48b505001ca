// Bringing a release tree into a folder that another server serves (a regional mirror, a local
// server): the signed index is checked first, then what the mirror lacks is fetched and checked,
// and it is put in place in the order objects, manifests, index, signature, so that the mirror
// is never seen half-updated and nothing of a source that fails a check is published.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/publish/Source.h"
#include "updater/Release.h"

namespace publish {

struct MirrorObject {
  std::string name;  // "objects/ab/<hex>", "objects/ab/<hex>.z"
  updater::ManifestFile file;  // the first file of the index that has it: hash, size, compression
  std::string version;         // the version of that file, for messages
  std::uint64_t limit = 0;     // the most bytes the stored object may take
};

// A chunk list a manifest names (its chunks= line).
struct MirrorList {
  std::string name;  // "objects/ab/<hex>", "objects/ab/<hex>.z"
  updater::ManifestChunks entry;
  std::string version;  // the first version that names it, for messages
};

// A pack the chunk lists name. Nothing gives a pack's size: its bound is the largest end of a
// piece named in it, which is the size of a pack as publish writes it.
struct MirrorPack {
  std::string name;  // "objects/ab/<hex>"
  std::uint64_t bound = 0;
};

struct MirrorPlan {
  // What the mirror lacks, each object once, in the order of the index's versions and their
  // files; fetched before anything else is written.
  std::vector<MirrorObject> objects;
  // Chunk lists of the manifests that the mirror lacks, each once; fetched after the objects.
  std::vector<MirrorList> lists;
  // Of the packs given, those the mirror lacks, by name.
  std::vector<MirrorPack> packs;
  // Manifests the mirror lacks, written once every object is in place.
  std::vector<std::string> manifests;
  // Files of the mirror's manifests/ and objects/ that no version of the index names: what a
  // prune removes once the index is in place. Files of other names are never touched.
  std::vector<std::string> unnamed;
};

// The plan for an index whose manifests (by the hex of their hash) are known, against what the
// mirror holds: its files below manifests/ and objects/ by tree name, with their sizes. A plain
// object counts as held at its manifest size; a compressed one at any size up to its bound (both
// are only ever written after their check, through a temporary name); a chunk list likewise, by
// its chunks line. A manifest counts as held when it is in held: leave out one whose content is
// not its name's. packs are those the lists name so far, by name with their bounds (none before
// the lists are read): one counts as held at its bound or more, since every piece named lies
// below it, and none of them is unnamed.
MirrorPlan PlanMirror(const updater::ReleaseIndex& index, const std::map<std::string, updater::Manifest>& manifests,
                      const std::map<std::string, std::uint64_t>& held,
                      const std::map<std::string, std::uint64_t>& packs = {});

// Whether name is one a release tree gives its manifests or objects ("manifests/<hex>.txt",
// "objects/<xx>/<hex>", with ".z"), or the temporary or partial file of one (".tmp", ".part").
bool IsTreeFileName(const std::string& name);

struct MirrorOptions {
  std::string source;  // a folder, or an address of http://, https:// or ftp://
  std::string folder;  // the mirror, created when missing
  std::vector<std::string> publicKeyFiles;  // any of them may have signed the index
  std::string product;                      // empty: the index's own
  bool prune = false;
  std::int64_t now = 0;  // seconds since 1970 (UTC), for the expiry
  TransferBounds bounds;
  int attempts = 3;                // per file, for transfers that break off
  int pauseMilliseconds = 250;     // before the second attempt, doubled for each further one
  // Called with each tree name as it is put in place in the mirror (renamed or removed).
  std::function<void(const std::string&)> placed;
};

struct MirrorResult {
  bool ok = false;
  std::string error;  // one line, naming the file refused where one was
  std::uint64_t serial = 0;
  std::size_t versions = 0;
  std::size_t objectsFetched = 0;  // chunk lists and packs among them
  std::uint64_t bytesFetched = 0;  // stored bytes of the objects fetched
  std::size_t listsFetched = 0;
  std::size_t packsFetched = 0;
  std::size_t manifestsWritten = 0;
  bool indexWritten = false;  // false: the mirror had this index and signature already
  std::size_t unnamed = 0;    // files no version names (removed when pruning)
  std::size_t pruned = 0;
};

MirrorResult MirrorTree(const MirrorOptions& options);
// The same from a source already open (tests hand a folder source in).
MirrorResult MirrorTree(const MirrorOptions& options, Source& source);

}  // namespace publish
