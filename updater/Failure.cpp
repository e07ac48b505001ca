#include "updater/Failure.h"

#include <cstdio>

namespace updater {

namespace {

struct KindTexts {
  const char* name;     // for the log
  const char* key;      // in [updater-texts]
  const char* builtIn;  // the player's text when the settings have none
};

KindTexts TextsOf(FailureKind kind) {
  switch (kind) {
    case FailureKind::kNetwork:
      return {"network", "network", "无法连接更新服务器，请检查网络连接后重试"};
    case FailureKind::kServer:
      return {"server", "badserver", "更新服务器上的文件有误，请稍后重试或选择其他服务器"};
    case FailureKind::kUntrusted:
      return {"untrusted", "untrusted", "更新文件未通过安全校验，请联系游戏运营商"};
    case FailureKind::kSetup:
      return {"setup", "badsetup", "更新设置有误，请联系游戏运营商"};
    case FailureKind::kDiskFull:
      return {"disk full", "diskfull", "磁盘空间不足，请再腾出 {size} 空间后重试"};
    case FailureKind::kInUse:
      return {"in use", "inuse", "游戏文件正在使用中，请关闭游戏后重试："};
    case FailureKind::kNoWrite:
      return {"cannot write", "nowrite", "无法写入游戏文件，请检查文件权限："};
    case FailureKind::kChanged:
      return {"changed", "notlive", "游戏文件在更新时被改动，请重新更新："};
    case FailureKind::kBusy:
      return {"busy", "otherengine", "另一个启动器正在更新游戏，请稍后再试"};
    case FailureKind::kOther:
      break;
  }
  return {"other", "other", "请稍后重试"};
}

bool NamesAFile(FailureKind kind) {
  return kind == FailureKind::kInUse || kind == FailureKind::kNoWrite || kind == FailureKind::kChanged;
}

}  // namespace

const char* FailureTextKey(FailureKind kind) { return TextsOf(kind).key; }
const char* FailureTextDefault(FailureKind kind) { return TextsOf(kind).builtIn; }

std::string ReadableSize(std::uint64_t bytes) {
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  std::uint64_t unit = 1024;
  int index = 0;
  while (index < 3 && bytes >= unit * 1024) {
    unit *= 1024;
    ++index;
  }
  // Tenths of the unit, rounded up: the player who frees what is shown has enough. From ten
  // units on, whole units.
  std::uint64_t tenths = (bytes / unit) * 10 + ((bytes % unit) * 10 + unit - 1) / unit;
  if (tenths < 10) tenths = 10;  // below a kilobyte, as one
  char text[32];
  if (tenths >= 100 || tenths % 10 == 0) {
    std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>((tenths + 9) / 10), kUnits[index]);
  } else {
    std::snprintf(text, sizeof text, "%llu.%llu %s", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10), kUnits[index]);
  }
  return text;
}

std::string PlayerFailureText(const Failure& failure, const TextSource& text) {
  const KindTexts kind = TextsOf(failure.kind);
  std::string line = text("failed", "更新失败: ");
  line += failure.kind == FailureKind::kOther && !failure.playerText.empty() ? failure.playerText
                                                                            : text(kind.key, kind.builtIn);
  if (failure.kind == FailureKind::kDiskFull) {
    const std::string size = failure.neededBytes > 0 ? ReadableSize(failure.neededBytes) : std::string();
    const std::string::size_type at = line.find("{size}");
    if (at != std::string::npos) {
      line.replace(at, 6, size.empty() ? std::string("?") : size);
    } else if (!size.empty()) {
      line += " (" + size + ")";
    }
  } else if (NamesAFile(failure.kind)) {
    line += failure.path;
  }
  return line;
}

std::string FailureLogLine(const Failure& failure) {
  return "failed: " + failure.detail + " [" + TextsOf(failure.kind).name + "]";
}

}  // namespace updater
