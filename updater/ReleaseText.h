// The key=value text that the release index, the manifests and the chunk lists share
// (updater/README.md): its lines, fields and numbers, and the failure a parse reports. Only the
// parsers of those files include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "updater/Release.h"

namespace updater {
namespace release_text {

struct Line {
  std::size_t number = 0;
  std::string_view key;
  std::string_view value;
};

struct Failure {
  ReleaseError error = ReleaseError::kNone;
  std::string text;
  explicit operator bool() const { return error != ReleaseError::kNone; }
};

inline Failure Fail(ReleaseError error, std::string text) { return Failure{error, std::move(text)}; }
inline Failure FailAt(const Line& line, ReleaseError error, const std::string& text) {
  return Fail(error, "line " + std::to_string(line.number) + ": " + text);
}

inline bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// A byte no value of the index may hold; manifest values other than paths follow the same rule.
inline bool IsBadValueByte(unsigned char c, bool asciiOnly) { return c < 0x20 || c == 0x7F || (asciiOnly && c >= 0x80); }

// The key=value lines of text. keepRaw(key) names keys whose values are checked by their own
// rules (manifest paths), so a control character there is reported as a bad path.
template <typename KeepRaw>
Failure SplitLines(std::string_view text, std::size_t maxSize, bool asciiOnly, KeepRaw keepRaw,
                   std::vector<Line>& lines) {
  if (text.size() > maxSize) return Fail(ReleaseError::kTooLarge, "the file is too large");
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    Line line;
    line.number = number;
    if (raw.size() > kMaxLineLength) return FailAt(line, ReleaseError::kTooLarge, "the line is too long");
    if (raw.empty() || raw[0] == '#') continue;
    const std::size_t equals = raw.find('=');
    if (equals == std::string_view::npos || equals == 0) {
      return FailAt(line, ReleaseError::kMalformedLine, "not a key=value line");
    }
    line.key = raw.substr(0, equals);
    line.value = raw.substr(equals + 1);
    for (char c : line.key) {
      if (!IsKeyChar(c)) return FailAt(line, ReleaseError::kMalformedLine, "not a key=value line");
    }
    if (!keepRaw(line.key)) {
      for (char c : line.value) {
        if (IsBadValueByte(static_cast<unsigned char>(c), asciiOnly)) {
          return FailAt(line, ReleaseError::kMalformedLine, "a control or non-ASCII character in " + std::string(line.key));
        }
      }
    }
    lines.push_back(line);
  }
  return {};
}

// Records line as the one of a key given once; false when the key was seen before.
inline bool TakeOnce(const Line& line, const Line*& slot) {
  if (slot != nullptr) return false;
  slot = &line;
  return true;
}

inline Failure CheckFormat(const std::vector<Line>& lines) {
  const Line* format = nullptr;
  for (const Line& line : lines) {
    if (line.key != "format") continue;
    if (format != nullptr) return FailAt(line, ReleaseError::kDuplicateField, "format given twice");
    format = &line;
  }
  if (format == nullptr) return Fail(ReleaseError::kFormat, "no format line");
  if (format->value != "1") return FailAt(*format, ReleaseError::kFormat, "format " + std::string(format->value) + " is not supported");
  return {};
}

inline bool ParseDecimal(std::string_view text, std::uint64_t limit, std::uint64_t& value) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// Space-separated fields; the last one of a line may be "the rest of the line".
class Fields {
 public:
  explicit Fields(std::string_view text) : rest_(text) {}
  bool Next(std::string_view& field) {
    if (done_) return false;
    const std::size_t space = rest_.find(' ');
    if (space == std::string_view::npos) {
      field = rest_;
      rest_ = {};
      done_ = true;
    } else {
      field = rest_.substr(0, space);
      rest_ = rest_.substr(space + 1);
    }
    return !field.empty();
  }
  // What follows the fields taken so far (empty when the line ended with the last of them).
  std::string_view Rest() const { return done_ ? std::string_view() : rest_; }
  bool Done() const { return done_; }

 private:
  std::string_view rest_;
  bool done_ = false;
};

template <typename T>
Parsed<T> Refused(const Failure& failure) {
  Parsed<T> parsed;
  parsed.error = failure.error;
  parsed.text = failure.text;
  return parsed;
}

}  // namespace release_text
}  // namespace updater
