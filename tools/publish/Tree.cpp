/*
 * Names objects and manifests, reads and hashes files, and replaces a file by renaming a finished
 * temporary one. ReadWhole wraps ReadInto, which holds a file in memory. HashFile and HashInflated
 * instead take pieces of up to 1 MiB from ReadPieces and feed a SHA-256 stream, so their memory
 * use does not grow with the file. The functions share no state.
 */
#include "tools/publish/Tree.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

#include "tools/publish/Platform.h"

namespace publish {

namespace {
constexpr std::size_t kPiece = 1 << 20;
}

std::string ObjectName(const std::string& hex, bool compressed) {
  return "objects/" + hex.substr(0, 2) + "/" + hex + (compressed ? ".z" : "");
}

std::string ManifestName(const std::string& hex) { return "manifests/" + hex + ".txt"; }

bool ReadInto(const std::string& path, std::uint64_t limit, std::string& bytes) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  // Read in one go into a string of the file's size; a file that grew meanwhile is caught by
  // the read past its end.
  std::uint64_t size = 0;
  // The limit is tested before the resize, so an oversized file costs no memory.
  bool ok = FileSize(path, size) && size <= limit;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    ok = std::fread(&bytes[0], 1, bytes.size(), in) == bytes.size();
    char extra;
    ok = ok && std::fread(&extra, 1, 1, in) == 0 && !std::ferror(in);
  }
  std::fclose(in);
  return ok;
}

std::optional<std::string> ReadWhole(const std::string& path, std::uint64_t limit) {
  std::string bytes;
  if (!ReadInto(path, limit, bytes)) return std::nullopt;
  return bytes;
}

bool ReadPieces(const std::string& path, const std::function<void(const char*, std::size_t)>& sink) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  std::vector<char> buffer(kPiece);
  std::size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) sink(buffer.data(), got);
  // fread returns 0 both at the end and on an error; ferror tells them apart. By then sink may
  // have had part of the file, so callers drop their result on false.
  const bool ok = !std::ferror(in);
  std::fclose(in);
  return ok;
}

std::optional<Content> HashFile(const std::string& path) {
  updater::Sha256Stream stream;
  Content content;
  if (!ReadPieces(path, [&](const char* data, std::size_t got) {
        stream.Update(data, got);
        content.size += got;
      })) {
    return std::nullopt;
  }
  const std::optional<Sha256Digest> digest = stream.Finish();
  if (!digest) return std::nullopt;
  content.hash = *digest;
  return content;
}

std::optional<Content> HashInflated(const std::string& path) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  updater::Sha256Stream stream;
  Content content;
  std::vector<unsigned char> out(kPiece);
  int status = Z_OK;
  bool damaged = false;
  // status and damaged live outside the lambda because a stream can end in one piece and stray
  // bytes arrive in the next. The lambda cannot stop ReadPieces, so it ignores the rest once
  // damaged is set.
  const bool read = ReadPieces(path, [&](const char* data, std::size_t got) {
    if (damaged) return;
    if (status == Z_STREAM_END) {
      damaged = true;  // bytes after the end of the stream
      return;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(got);
    // Until the piece is used up and zlib holds no more output for a full buffer.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      status = inflate(&z, Z_NO_FLUSH);
      if (status == Z_BUF_ERROR) break;  // no progress possible: wants the next piece
      if (status != Z_OK && status != Z_STREAM_END) {
        damaged = true;
        return;
      }
      // With 1048000 bytes of the buffer left free, 1048576 - 1048000 = 576 bytes were produced.
      const std::size_t produced = out.size() - z.avail_out;
      stream.Update(out.data(), produced);
      content.size += produced;
    } while ((z.avail_in > 0 || z.avail_out == 0) && status != Z_STREAM_END);
    if (z.avail_in > 0) damaged = true;
  });
  inflateEnd(&z);
  // An empty or cut-off file gets here without Z_STREAM_END.
  if (!read || damaged || status != Z_STREAM_END) return std::nullopt;
  const std::optional<Sha256Digest> digest = stream.Finish();
  if (!digest) return std::nullopt;
  content.hash = *digest;
  return content;
}

bool WriteThrough(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // fclose writes out the last buffered bytes and can fail, so its result counts before the
  // rename. It stands first in the condition so that the file is closed even after a failed write.
  ok = std::fclose(out) == 0 && ok;
  ok = ok && RenameOver(temporary, path);
  if (!ok) RemoveFile(temporary);
  return ok;
}

}  // namespace publish
