// What a change check of a file compares: its size and its last-write and creation times. A time
// stamp is only as fine as the file system's clock (100 ns on NTFS, a few milliseconds on other
// systems, 2 s on FAT), so a file written less than kSettleTime before it was looked at might be
// rewritten with the same stamp; once kSettleTime has passed, any rewrite gets another one. What is
// relied on: the file system stamps a rewrite with the current time of this machine's clock; a
// tool that puts an older time stamp back on a rewritten file of the same size is not noticed.
#pragma once

#include <windows.h>

namespace launcher {

constexpr unsigned long long kSettleTime = 2ull * 10000000ull;  // 100-ns units

inline unsigned long long TicksOf(const FILETIME& t) {
  return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

inline unsigned long long TicksNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return TicksOf(now);
}

struct FileStamp {
  unsigned long long size = 0, written = 0, created = 0;

  static FileStamp Of(const WIN32_FILE_ATTRIBUTE_DATA& info) {
    return FileStamp{(static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                     TicksOf(info.ftLastWriteTime), TicksOf(info.ftCreationTime)};
  }
  // True when both times lie kSettleTime or more before now.
  bool SettledAt(unsigned long long now) const { return now >= written + kSettleTime && now >= created + kSettleTime; }
  bool operator==(const FileStamp& other) const {
    return size == other.size && written == other.written && created == other.created;
  }
  bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

}  // namespace launcher
