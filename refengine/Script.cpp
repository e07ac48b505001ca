/*
 * Turns script text into blocks of actions, then picks the block that answers a given call.
 * ParseScript goes line by line, has each line split into words, and treats the first word as
 * "on", "return" or an action name. The block opened by an "on" line stays current for the lines
 * after it, so order in the text matters. A line that fails adds an error and parsing goes on, so
 * a script with errors still yields its other blocks. FindBlock later searches the finished result
 * without changing it.
 */
#include "refengine/Script.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace refengine {

namespace {

// Folds only A to Z, whatever the locale: "Ab" equals "aB", while bytes outside ASCII must match
// exactly.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Splits a line into words; "..." makes one word of everything up to the next quote, and a
// '#' that starts a word begins a comment.
bool SplitWords(const std::string& line, std::vector<std::string>* words, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') { ++i; continue; }
    if (c == '#') break;
    if (c == '"') {
      const size_t close = line.find('"', i + 1);
      if (close == std::string::npos) { *error = "unterminated quote"; return false; }
      // Two quotes in a row give an empty word, which still counts as a value. There is no escape,
      // so a quoted word cannot contain a quote.
      words->push_back(line.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    // Inside an unquoted word, quotes and '#' are plain characters: a#b stays one word.
    size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
    words->push_back(line.substr(i, end - i));
    i = end;
  }
  return true;
}

// Decimal, or hexadecimal after 0x; the whole word must be the number.
bool ParseLong(const std::string& word, long* value) {
  if (word.empty()) return false;
  const char* s = word.c_str();
  const bool negative = *s == '-';
  const char* digits = negative ? s + 1 : s;
  // The base is chosen here because strtol with base 0 would read a leading zero as octal. So 010
  // is 10, and -0x10 is -16.
  const int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
  char* end = nullptr;
  // strtol reports overflow through errno and does not clear it on success, so an older error
  // would otherwise reject a good number.
  errno = 0;
  const long v = std::strtol(s, &end, base);
  if (errno != 0 || end == s || *end != '\0') return false;
  *value = v;
  return true;
}

bool ParseMs(const std::string& word, long* value) {
  // The range includes both ends: 600000 passes, 600001 fails. Excluding negatives matters because
  // the worker casts these values to DWORD, where -1 would become a huge wait.
  return ParseLong(word, value) && *value >= 0 && *value <= kMaxScriptWaitMs;
}

// Parses the action words of one line; an empty result means success.
std::string ParseAction(const std::vector<std::string>& w, Action* action) {
  // Needs at least one word; ParseScript skips empty lines before calling. On an error the action
  // may be half filled, and the caller drops it.
  const std::string& name = w[0];
  const size_t n = w.size() - 1;
  // Each branch must call this before it reads w[1] or later words, since nothing else checks that
  // they exist.
  auto count = [&](size_t lo, size_t hi) -> std::string {
    if (n < lo || n > hi) return "wrong number of values for \"" + name + "\"";
    return "";
  };
  std::string error;
  if (name == "sleep" || name == "block") {
    action->kind = name == "sleep" ? ActionKind::kSleep : ActionKind::kBlock;
    if (!(error = count(1, 1)).empty()) return error;
    if (!ParseMs(w[1], &action->a)) return "bad milliseconds \"" + w[1] + "\"";
  } else if (name == "text") {
    action->kind = ActionKind::kText;
    if (!(error = count(1, 1)).empty()) return error;
    action->text = w[1];
  } else if (name == "null-text") {
    action->kind = ActionKind::kNullText;
    if (!(error = count(0, 0)).empty()) return error;
  } else if (name == "state") {
    action->kind = ActionKind::kState;
    if (!(error = count(2, 2)).empty()) return error;
    if (!ParseLong(w[1], &action->a) || !ParseLong(w[2], &action->b)) return "bad number";
  } else if (name == "progress-int") {
    action->kind = ActionKind::kProgressInt;
    if (!(error = count(1, 1)).empty()) return error;
    if (!ParseLong(w[1], &action->a)) return "bad number \"" + w[1] + "\"";
  } else if (name == "progress-fraction") {
    action->kind = ActionKind::kProgressFraction;
    if (!(error = count(1, 1)).empty()) return error;
    char* end = nullptr;
    const float f = std::strtof(w[1].c_str(), &end);
    // Rejects trailing characters as well as "inf", "nan" and overflow such as 1e50. The range is
    // not limited, so 1.5 and -1 pass.
    if (end == w[1].c_str() || *end != '\0' || !std::isfinite(f)) return "bad fraction \"" + w[1] + "\"";
    action->f = f;
  } else if (name == "file-ready") {
    action->kind = ActionKind::kFileReady;
    if (!(error = count(2, 2)).empty()) return error;
    action->text = w[1];
    if (!ParseLong(w[2], &action->a)) return "bad flag \"" + w[2] + "\"";
  } else if (name == "send") {
    action->kind = ActionKind::kSend;
    if (!(error = count(3, 3)).empty()) return error;
    if (!ParseLong(w[1], &action->a) || !ParseLong(w[2], &action->b) || !ParseLong(w[3], &action->c))
      return "bad number";
  } else if (name == "copy") {
    action->kind = ActionKind::kCopy;
    if (!(error = count(2, 3)).empty()) return error;
    action->text = w[1];
    action->text2 = w[2];
    // Without the third value a stays 0, and the worker then copies without pausing between
    // chunks.
    if (n == 3 && !ParseMs(w[3], &action->a)) return "bad milliseconds \"" + w[3] + "\"";
  } else if (name == "wait-file" || name == "wait-event") {
    action->kind = name == "wait-file" ? ActionKind::kWaitFile : ActionKind::kWaitEvent;
    if (!(error = count(2, 2)).empty()) return error;
    if (w[1].empty()) return "empty name";
    action->text = w[1];
    if (!ParseMs(w[2], &action->a)) return "bad milliseconds \"" + w[2] + "\"";
  } else if (name == "log") {
    action->kind = ActionKind::kNote;
    if (!(error = count(1, 1)).empty()) return error;
    action->text = w[1];
  } else {
    return "unknown action \"" + name + "\"";
  }
  return "";
}

}  // namespace

Script ParseScript(const std::string& text, const std::vector<std::string>& operations) {
  Script script;
  Block* current = nullptr;
  bool skippingBlock = false;  // after a bad "on" line, until the next one
  int lineNo = 0;
  size_t pos = 0;
  // With <=, the text after the last newline gets its own pass, even if empty; pos then becomes
  // size + 1 and ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    auto fail = [&](const std::string& why) {
      script.errors.push_back("line " + std::to_string(lineNo) + ": " + why);
    };

    std::vector<std::string> words;
    std::string error;
    if (!SplitWords(line, &words, &error)) { fail(error); continue; }
    if (words.empty()) continue;

    if (words[0] == "on") {
      // Closing the old block first means every failed check below leaves no block open, so lines
      // under a bad "on" are dropped without an error each.
      current = nullptr;
      skippingBlock = true;
      if (words.size() < 2) { fail("\"on\" without an operation"); continue; }
      bool known = false;
      for (const std::string& op : operations) known = known || op == words[1];
      if (!known) { fail("unknown operation \"" + words[1] + "\""); continue; }
      if (words.size() > 4) { fail("more than two argument values"); continue; }
      Block block;
      block.operation = words[1];
      block.match.assign(words.begin() + 2, words.end());
      block.line = lineNo;
      script.blocks.push_back(block);
      // push_back may move the blocks, so this pointer is taken afresh after each one.
      current = &script.blocks.back();
      skippingBlock = false;
      continue;
    }
    if (!current) {
      if (!skippingBlock) fail("\"" + words[0] + "\" outside an \"on\" block");
      continue;
    }
    if (words[0] == "return") {
      long value = 0;
      if (words.size() != 2 || !ParseLong(words[1], &value)) { fail("bad return value"); continue; }
      // Separates "return 0" from no return line. A later return in the same block replaces an
      // earlier one.
      current->hasResult = true;
      current->result = static_cast<int>(value);
      continue;
    }
    Action action;
    action.line = lineNo;
    error = ParseAction(words, &action);
    if (!error.empty()) { fail(error); continue; }
    current->actions.push_back(action);
  }
  return script;
}

const Block* FindBlock(const Script& script, const std::string& operation,
                       const std::vector<std::string>& arguments) {
  for (const Block& block : script.blocks) {
    if (block.operation != operation) continue;
    bool matches = true;
    // Script order decides, so a block with "*" hides more specific ones after it. Arguments
    // beyond the match values are ignored, and a block without any fits every call of its
    // operation.
    for (size_t i = 0; i < block.match.size() && matches; ++i) {
      // Tested before the bounds check, so "*" also matches an argument the call did not pass.
      if (block.match[i] == "*") continue;
      matches = i < arguments.size() && SameText(block.match[i], arguments[i]);
    }
    // Points into script.blocks, so it is valid only while the script lives and its blocks are not
    // changed.
    if (matches) return &block;
  }
  return nullptr;
}

}  // namespace refengine
