// A small PNG writer: 8-bit RGB, filter 0 on every row, the rows in one zlib stream.
#include "tests/harness/Harness.h"

#include <zlib.h>

namespace harness {
namespace {

// Turns an Image into PNG bytes in memory and then into a file. EncodePng flattens the pixels into
// raw rows, compresses them and passes each part to PutChunk, which uses PutBE32 for the
// big-endian length and checksum. An empty string is the encoder's failure result, and WritePng
// stops on it before it creates or truncates the file.
void PutBE32(std::string* out, std::uint32_t v) {
  out->push_back(static_cast<char>(v >> 24));
  out->push_back(static_cast<char>(v >> 16));
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v));
}

// The length counts data alone, but the CRC covers type and data, so the two are joined first.
void PutChunk(std::string* out, const char type[4], const std::string& data) {
  PutBE32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out->append(body);
  PutBE32(out, static_cast<std::uint32_t>(
                   crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string EncodePng(const Image& image) {
  // If the pixel count did not match, At would return kOutside for every point and the picture
  // would come out white.
  if (image.width <= 0 || image.height <= 0 || image.width > 65535 || image.height > 65535 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height)
    return {};
  std::string raw;
  // Three bytes per pixel plus a filter byte per row: 2 x 3 pixels take (2 * 3 + 1) * 3 = 21
  // bytes.
  raw.reserve((static_cast<size_t>(image.width) * 3 + 1) * image.height);
  for (int y = 0; y < image.height; ++y) {
    raw.push_back('\0');  // filter type None
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t p = image.At(x, y);
      raw.push_back(static_cast<char>(p >> 16));
      raw.push_back(static_cast<char>(p >> 8));
      raw.push_back(static_cast<char>(p));
    }
  }
  // The worst-case size; compress2 replaces it with the real one, to which packed is then cut.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_SPEED) != Z_OK)
    return {};
  packed.resize(packedSize);

  std::string header;
  PutBE32(&header, static_cast<std::uint32_t>(image.width));
  PutBE32(&header, static_cast<std::uint32_t>(image.height));
  // The explicit length keeps the zero bytes, at which the string would otherwise end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // depth 8, RGB, deflate, filter 0, no interlace

  std::string png("\x89PNG\r\n\x1a\n", 8);
  PutChunk(&png, "IHDR", header);
  PutChunk(&png, "IDAT", packed);
  PutChunk(&png, "IEND", {});
  return png;
}

bool WritePng(const Image& image, const std::string& path) {
  const std::string png = EncodePng(image);
  if (png.empty()) return false;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, png.data(), static_cast<DWORD>(png.size()), &written, nullptr) &&
                  written == png.size();
  CloseHandle(file);
  return ok;
}

}  // namespace harness
