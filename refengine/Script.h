// The behaviour script refengine.script: blocks of actions per operation (optionally per
// argument), parsed into plain data. Malformed lines become error texts and are skipped.
#pragma once

#include <string>
#include <vector>

namespace refengine {

enum class ActionKind {
  kSleep,             // a: milliseconds
  kBlock,             // a: milliseconds the call itself waits on the caller's thread
  kText,              // WM_USER+2 with text
  kNullText,          // WM_USER+2 with a null pointer
  kState,             // WM_USER+3, a: stage, b: code
  kProgressInt,       // WM_USER+4 kind 1, a: integer
  kProgressFraction,  // WM_USER+4 kind 2, f: fraction
  kFileReady,         // 0x732, text: file name, a: flag
  kSend,              // any message, a: id, b: wParam, c: lParam
  kCopy,              // text: mirror file, text2: installation file, a: ms per chunk
  kWaitFile,          // text: file beside the engine, a: timeout ms
  kWaitEvent,         // text: event name, a: timeout ms
  kNote,              // text written to the call log
};

struct Action {
  ActionKind kind = ActionKind::kNote;
  std::string text;
  std::string text2;
  long a = 0;
  long b = 0;
  long c = 0;
  float f = 0;
  int line = 0;
};

struct Block {
  std::string operation;
  std::vector<std::string> match;  // per argument; "*" matches anything
  bool hasResult = false;
  int result = 0;
  std::vector<Action> actions;
  int line = 0;
};

struct Script {
  std::vector<Block> blocks;
  std::vector<std::string> errors;  // "line N: ..." per skipped line
};

// Longest wait or sleep a script may ask for.
constexpr long kMaxScriptWaitMs = 600000;

// operations: the names an "on" line may use.
Script ParseScript(const std::string& text, const std::vector<std::string>& operations);

// First block of operation whose match values equal the call's arguments (letter case ignored);
// null when none matches.
const Block* FindBlock(const Script& script, const std::string& operation,
                       const std::vector<std::string>& arguments);

}  // namespace refengine
