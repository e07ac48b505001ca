// Why a run of the engine failed, in the few kinds a player can act on, and the status line each
// kind gives. The player reads what to do (check the network, try another server, ask the
// operator, free disk space, close the game); the English detail, the address and the system's
// error code are for the engine's log only. Pure logic, built in both trees.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace updater {

enum class FailureKind {
  kNetwork,    // no server could be reached, or every transfer broke off
  kServer,     // a server answered, but not with the release: a missing or refused file, a damaged
               // manifest, a hash that does not match
  kUntrusted,  // the release itself is refused: its signature, product, serial or expiry
  kSetup,      // the installation's own settings are wrong (no key, a bad base path): the
               // operator's mistake, which no retry mends
  kDiskFull,   // the game's disk has too little space; neededBytes says how much more
  kInUse,      // a game file stays in use (the game runs); path names it
  kNoWrite,    // a game file or folder cannot be written (read-only, access refused); path names it
  kChanged,    // a game file changed while the update read it; path names it
  kBusy,       // another launcher is updating the game
  kOther,      // anything else
};

struct Failure {
  Failure() = default;
  Failure(FailureKind kind_, std::string detail_, std::string path_ = {}, std::uint64_t neededBytes_ = 0)
      : kind(kind_), detail(std::move(detail_)), path(std::move(path_)), neededBytes(neededBytes_) {}

  FailureKind kind = FailureKind::kOther;
  std::string detail;             // English, for the log: what failed, with addresses and codes
  std::string path;               // the installation's file concerned, when the kind names one
  std::uint64_t neededBytes = 0;  // kDiskFull: bytes the update still needs, 0 when unknown
  std::string playerText;         // kOther: the player's text after the "failed" prefix, when the
                                  // code that failed has better words than "try again later"
};

// Every kind, for a reader of all their texts.
constexpr FailureKind kFailureKinds[] = {
    FailureKind::kNetwork, FailureKind::kServer, FailureKind::kUntrusted, FailureKind::kSetup, FailureKind::kDiskFull,
    FailureKind::kInUse,   FailureKind::kNoWrite, FailureKind::kChanged,  FailureKind::kBusy,  FailureKind::kOther};

// The key in the engine's [updater-texts] settings that replaces the kind's built-in text.
const char* FailureTextKey(FailureKind kind);
// The kind's built-in text (code page 936).
const char* FailureTextDefault(FailureKind kind);

// A byte count as a player reads it: "512 KB", "3.4 MB", "1.2 GB" (rounded up, so that freeing
// the amount shown is enough).
std::string ReadableSize(std::uint64_t bytes);

// The status line for a failure: the "failed" prefix, the kind's text, and the file or the space
// needed where the kind has one. text(key, builtIn) reads a text of [updater-texts]. In the
// disk-full text, "{size}" stands for the space needed; a text without it is followed by the
// size in brackets.
using TextSource = std::function<std::string(const char* key, const char* builtIn)>;
std::string PlayerFailureText(const Failure& failure, const TextSource& text);

// The log line for a failure: the whole detail, then the kind's name.
std::string FailureLogLine(const Failure& failure);

}  // namespace updater
