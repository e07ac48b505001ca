// publish: puts a build folder into a release tree as a version, and checks a release tree the
// way the update engine reads it (tools/publish/README.md).
//   publish build --from DIR --to TREE --product NAME --version NAME --number MAJOR.MINOR [...]
//   publish check --tree TREE --pubkey FILE [--pubkey FILE] --product NAME
//   publish mirror SOURCE FOLDER --pubkey FILE [--pubkey FILE] [--product NAME] [--prune]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "tools/publish/Mirror.h"
#include "tools/publish/Publish.h"
#include "updater/Chunker.h"
#include "updater/Release.h"

namespace {

int Usage() {
  std::fputs(
      "usage: publish build --from DIR --to TREE --product NAME --version NAME --number MAJOR.MINOR\n"
      "                     [--title TEXT] [--open 0|1] [--current] [--next] [--key SECRET_KEY]\n"
      "                     [--expires-days N | --expires-at YYYY-MM-DDTHH:MM:SSZ [--allow-expired]]\n"
      "                     [--compress] [--launcher PATH] [--engine PATH] [--serial N]\n"
      "                     [--chunk-above BYTES] [--chunk-sizes MIN/AVG/MAX]\n"
      "       publish check --tree TREE --pubkey PUBLIC_KEY [--pubkey PUBLIC_KEY] --product NAME\n"
      "       publish mirror SOURCE FOLDER --pubkey PUBLIC_KEY [--pubkey PUBLIC_KEY] [--product NAME]\n"
      "                      [--prune] [--stall-timeout SECONDS]\n"
      "                      (SOURCE: a folder, or an http://, https:// or ftp:// address)\n",
      stderr);
  return 2;
}

// Returns 1 so that callers can write "return Fail(...)". Where the usage text should follow, they
// drop this result and return that of Usage instead.
int Fail(const std::string& message) {
  std::fprintf(stderr, "publish: %s\n", message.c_str());
  return 1;
}

// Options given as "--name value" (values) or "--name" (switches); other arguments go to
// positional when it is given, and are refused otherwise.
bool ParseArgs(int argc, char** argv, const std::vector<std::string>& valued, const std::vector<std::string>& switches,
               std::multimap<std::string, std::string>& out, std::string& error,
               std::vector<std::string>* positional = nullptr) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (positional != nullptr && arg.compare(0, 2, "--") != 0) {
      positional->push_back(arg);
      continue;
    }
    bool known = false;
    for (const std::string& name : switches) {
      if (arg == "--" + name) {
        out.emplace(name, "");
        known = true;
      }
    }
    for (const std::string& name : valued) {
      if (arg != "--" + name) continue;
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out.emplace(name, argv[++i]);
      known = true;
    }
    if (!known) {
      error = "unknown argument " + arg;
      return false;
    }
  }
  return true;
}

// Accepts decimal digits alone, so signs, spaces and empty text fail. "250" builds up as 2, 25,
// 250. After a failure value may hold a partial number: "12x" leaves 12.
bool ParseCount(const std::string& text, std::uint64_t& value) {
  // The largest 19-digit number, 9999999999999999999, is below the 64-bit maximum of
  // 18446744073709551615, so the loop cannot overflow.
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// "MIN/AVG/MAX", sizes the chunker takes.
bool ParseChunkSizes(const std::string& text, updater::ChunkParams& params) {
  const std::size_t first = text.find('/');
  const std::size_t second = first == std::string::npos ? first : text.find('/', first + 1);
  if (second == std::string::npos) return false;
  std::uint64_t values[3] = {};
  if (!ParseCount(text.substr(0, first), values[0]) || !ParseCount(text.substr(first + 1, second - first - 1), values[1]) ||
      !ParseCount(text.substr(second + 1), values[2])) {
    return false;
  }
  for (std::uint64_t v : values) {
    if (v > updater::kMaxChunkSize) return false;
  }
  params = {static_cast<std::uint32_t>(values[0]), static_cast<std::uint32_t>(values[1]),
            static_cast<std::uint32_t>(values[2])};
  return updater::ValidChunkParams(params);
}

int Build(int argc, char** argv) {
  std::multimap<std::string, std::string> args;
  std::string error;
  if (!ParseArgs(argc, argv,
                 {"from", "to", "product", "version", "number", "title", "open", "key", "expires-days", "expires-at",
                  "launcher", "engine", "serial", "chunk-above", "chunk-sizes"},
                 {"current", "next", "compress", "allow-expired"}, args, error)) {
    Fail(error);
    return Usage();
  }
  for (const auto& [name, value] : args) {
    if (args.count(name) > 1) return Fail("--" + name + " given twice");
  }
  for (const char* required : {"from", "to", "product", "version", "number"}) {
    if (args.count(required) == 0) {
      Fail(std::string("--") + required + " is required");
      return Usage();
    }
  }
  auto value = [&](const char* name) { return args.count(name) ? args.find(name)->second : std::string(); };
  publish::BuildOptions options;
  options.from = value("from");
  options.to = value("to");
  options.product = value("product");
  options.version = value("version");
  options.number = value("number");
  if (args.count("title")) options.title = value("title");
  if (args.count("open")) {
    if (value("open") != "0" && value("open") != "1") return Fail("--open takes 0 or 1");
    options.open = value("open") == "1";
  }
  options.current = args.count("current") != 0;
  options.next = args.count("next") != 0;
  options.compress = args.count("compress") != 0;
  options.key = value("key");
  options.launcher = value("launcher");
  options.engine = value("engine");
  std::uint64_t number = 0;
  if (args.count("expires-days")) {
    if (!ParseCount(value("expires-days"), number)) return Fail("--expires-days takes a number of days");
    options.expiresDays = static_cast<std::int64_t>(number);
  }
  if (args.count("expires-at")) {
    std::int64_t at = 0;
    if (args.count("expires-days")) return Fail("--expires-at and --expires-days exclude each other");
    if (!updater::ParseUtcTime(value("expires-at"), at)) return Fail("--expires-at takes a UTC time, YYYY-MM-DDTHH:MM:SSZ");
    options.expiresAt = at;
  }
  options.allowExpired = args.count("allow-expired") != 0;
  if (args.count("serial")) {
    if (!ParseCount(value("serial"), number)) return Fail("--serial takes a decimal number");
    options.serial = number;
  }
  if (args.count("chunk-above")) {
    if (!ParseCount(value("chunk-above"), number)) return Fail("--chunk-above takes a number of bytes (0: no chunks)");
    options.chunkAbove = number;
  }
  if (args.count("chunk-sizes") && !ParseChunkSizes(value("chunk-sizes"), options.chunkParams)) {
    return Fail("--chunk-sizes takes MIN/AVG/MAX in bytes, 64 <= MIN <= AVG <= MAX <= 16777216, AVG a power of two");
  }
  options.now = static_cast<std::int64_t>(std::time(nullptr));

  const publish::BuildResult result = publish::PublishBuild(options);
  if (!result.ok) return Fail(result.error);
  std::printf("published %s %s: %zu files, %zu new objects (%llu bytes, %zu compressed), %zu deletions\n",
              options.version.c_str(), options.number.c_str(), result.files, result.objectsWritten,
              static_cast<unsigned long long>(result.bytesWritten), result.compressed, result.deletes);
  if (result.chunked > 0) {
    std::printf("chunked %zu files: %llu bytes in new chunks, %zu packs and lists written (%llu bytes)\n",
                result.chunked, static_cast<unsigned long long>(result.newChunkBytes), result.piecesWritten,
                static_cast<unsigned long long>(result.pieceBytes));
  }
  std::printf("manifest %s (%llu bytes), index serial %llu, expires %s, %s\n", result.manifestHash.c_str(),
              static_cast<unsigned long long>(result.manifestSize), static_cast<unsigned long long>(result.serial),
              publish::UtcText(result.expires).c_str(),
              result.signedIndex ? "signed" : "not signed: sign it with minisign -S -s KEY -m index.txt");
  if (result.expires <= options.now) std::printf("the index has expired: every client refuses it\n");
  return 0;
}

int Check(int argc, char** argv) {
  std::multimap<std::string, std::string> args;
  std::string error;
  if (!ParseArgs(argc, argv, {"tree", "pubkey", "product"}, {}, args, error)) {
    Fail(error);
    return Usage();
  }
  if (args.count("tree") != 1 || args.count("product") != 1 || args.count("pubkey") == 0) return Usage();
  publish::CheckOptions options;
  options.tree = args.find("tree")->second;
  options.product = args.find("product")->second;
  for (auto [it, end] = args.equal_range("pubkey"); it != end; ++it) options.publicKeyFiles.push_back(it->second);
  options.now = static_cast<std::int64_t>(std::time(nullptr));

  const publish::CheckReport report = publish::CheckTree(options);
  for (const std::string& line : report.summary) std::printf("%s\n", line.c_str());
  if (!report.downloads.empty()) std::printf("downloads:\n");
  for (const publish::Download& d : report.downloads) {
    const std::string from = !d.from ? "a new installation"
                             : d.from->name + " " + d.from->number +
                                   (d.from->listed ? "" : " (manifest " + d.from->manifestHash.substr(0, 12) +
                                                              ", no longer in the index)");
    std::string chunks;
    if (d.chunkedFiles > 0) {
      chunks = "; " + std::to_string(d.chunkedFiles) + " chunked: " + std::to_string(d.chunkBytes) + " bytes in " +
               std::to_string(d.chunkRequests) + " requests instead of " + std::to_string(d.chunkedWholeBytes);
    }
    std::printf("  %s %s from %s: %zu files, %llu bytes%s\n", d.to.name.c_str(), d.to.number.c_str(), from.c_str(),
                d.files, static_cast<unsigned long long>(d.bytes), chunks.c_str());
  }
  for (const std::string& problem : report.problems) std::printf("problem: %s\n", problem.c_str());
  if (!report.ok()) {
    std::printf("%zu problem(s): a client would refuse this tree\n", report.problems.size());
    return 1;
  }
  std::printf("the tree is good\n");
  return 0;
}

int Mirror(int argc, char** argv) {
  std::multimap<std::string, std::string> args;
  std::vector<std::string> positional;
  std::string error;
  if (!ParseArgs(argc, argv, {"pubkey", "product", "stall-timeout"}, {"prune"}, args, error, &positional)) {
    Fail(error);
    return Usage();
  }
  if (positional.size() != 2 || args.count("pubkey") == 0 || args.count("product") > 1 || args.count("prune") > 1 ||
      args.count("stall-timeout") > 1) {
    return Usage();
  }
  publish::MirrorOptions options;
  options.source = positional[0];
  options.folder = positional[1];
  for (auto [it, end] = args.equal_range("pubkey"); it != end; ++it) options.publicKeyFiles.push_back(it->second);
  if (args.count("product")) options.product = args.find("product")->second;
  options.prune = args.count("prune") != 0;
  if (args.count("stall-timeout")) {
    std::uint64_t seconds = 0;
    if (!ParseCount(args.find("stall-timeout")->second, seconds) || seconds < 1 || seconds > 600) {
      return Fail("--stall-timeout takes 1 to 600 seconds");
    }
    options.bounds.stallSeconds = static_cast<int>(seconds);
  }
  options.now = static_cast<std::int64_t>(std::time(nullptr));

  const publish::MirrorResult result = publish::MirrorTree(options);
  if (!result.ok) {
    Fail(result.error);
    if (!result.indexWritten) std::fprintf(stderr, "publish: the mirror keeps the index it had\n");
    return 1;
  }
  std::printf("mirrored serial %llu, %zu version(s): %zu objects fetched (%llu bytes; %zu chunk lists, %zu packs), "
              "%zu manifests, index %s\n",
              static_cast<unsigned long long>(result.serial), result.versions, result.objectsFetched,
              static_cast<unsigned long long>(result.bytesFetched), result.listsFetched, result.packsFetched,
              result.manifestsWritten, result.indexWritten ? "written" : "unchanged");
  if (options.prune) {
    std::printf("pruned %zu file(s) that no version of the index names\n", result.pruned);
  } else if (result.unnamed > 0) {
    std::printf("%zu file(s) that no version of the index names are kept (--prune removes them)\n", result.unnamed);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "build") return Build(argc, argv);
  if (command == "check") return Check(argc, argv);
  if (command == "mirror") return Mirror(argc, argv);
  return Usage();
}
