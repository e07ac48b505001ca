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

bool ReadContentPieces(const std::string& path, bool compressed,
                       const std::function<void(const char*, std::size_t)>& sink) {
  if (!compressed) return ReadPieces(path, sink);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  std::vector<unsigned char> out(kPiece);
  int status = Z_OK;
  bool damaged = false;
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
      sink(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
    } while ((z.avail_in > 0 || z.avail_out == 0) && status != Z_STREAM_END);
    if (z.avail_in > 0) damaged = true;
  });
  inflateEnd(&z);
  return read && !damaged && status == Z_STREAM_END;
}

std::optional<Content> HashInflated(const std::string& path) {
  updater::Sha256Stream stream;
  Content content;
  if (!ReadContentPieces(path, true, [&](const char* data, std::size_t got) {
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

bool Deflate(std::string_view bytes, std::string& out) {
  uLongf bound = compressBound(static_cast<uLong>(bytes.size()));
  out.resize(bound);
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &bound, reinterpret_cast<const Bytef*>(bytes.data()),
                static_cast<uLong>(bytes.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    return false;
  }
  out.resize(bound);
  return true;
}

bool InflatePiece(std::string_view in, std::size_t limit, std::string& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  out.resize(limit + 1);  // one byte more than allowed shows a stream that makes too much
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const bool ok = status == Z_STREAM_END && z.avail_in == 0 && z.total_out <= limit;
  out.resize(ok ? z.total_out : 0);
  inflateEnd(&z);
  return ok;
}

RangeReader::~RangeReader() {
  if (file_ != nullptr) std::fclose(file_);
}

bool RangeReader::Read(const std::string& path, std::uint64_t offset, std::uint64_t size, std::string& out) {
  if (file_ == nullptr || path != path_) {
    if (file_ != nullptr) std::fclose(file_);
    path_ = path;
    file_ = std::fopen(path.c_str(), "rb");
    at_ = 0;
    if (file_ == nullptr) return false;
  }
  if (offset != at_ && !SeekFile(file_, offset)) {
    at_ = UINT64_MAX;
    return false;
  }
  out.resize(static_cast<std::size_t>(size));
  const std::size_t got = size == 0 ? 0 : std::fread(&out[0], 1, out.size(), file_);
  at_ = offset + got;
  return got == out.size();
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
