// CCmdTarget and the message table: a static table per class, read top to bottom, that
// chains to its base class's table. Entries are built by the ON_... macros of
// framework/MessageCrackers.h between BEGIN_MESSAGE_MAP and END_MESSAGE_MAP.
#pragma once

#include <windows.h>

class CCmdTarget;

namespace framework {

struct MsgArgs {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// Calls one typed handler on its object; the result is the window procedure's result.
using MsgThunk = LRESULT (*)(CCmdTarget* target, const MsgArgs& args);

enum class EntryKind : unsigned char {
  End,
  Message,  // message == first .. last
  Command,  // WM_COMMAND from a menu, an accelerator or a button click, id in range
  Control,  // WM_COMMAND with notification code `code` from a control, id in range
  Notify,   // WM_NOTIFY with code `code`, id in range
};

struct MsgMapEntry {
  EntryKind kind;
  UINT first;  // message, or first command id
  UINT last;   // last message, or last command id
  UINT code;   // notification code (Control, Notify)
  MsgThunk thunk;
};

struct MsgMap {
  const MsgMap* (*base)();     // the base class's table, or null
  const MsgMapEntry* entries;  // ends with an EntryKind::End entry
};

// True when the entry takes this message.
bool EntryMatches(const MsgMapEntry& entry, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace framework

// Declares a class's table; access stays protected after it.
// clang-format off
#define DECLARE_MESSAGE_MAP()                                \
 protected:                                                  \
  static const ::framework::MsgMap* GetThisMessageMap();     \
  const ::framework::MsgMap* GetMessageMap() const override; \
 protected:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                               \
  const ::framework::MsgMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const ::framework::MsgMap* theClass::GetThisMessageMap() {                                 \
    using ThisClass = theClass;                                                              \
    using TheBaseClass = baseClass;                                                          \
    static_assert(sizeof(ThisClass) > 0, "complete class");                                  \
    static const ::framework::MsgMapEntry entries[] = {

#define END_MESSAGE_MAP()                                                               \
        {::framework::EntryKind::End, 0, 0, 0, nullptr}};                               \
    static const ::framework::MsgMap map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                                        \
  }
// clang-format on

// Base of every object with a message table (windows and the application).
class CCmdTarget {
 public:
  CCmdTarget() = default;
  virtual ~CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;

  // Offers a message to this object's table and then its base classes' tables.
  // Returns true when an entry took it; *result is then the handler's result.
  bool DispatchToMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

 protected:
  static const ::framework::MsgMap* GetThisMessageMap();
  virtual const ::framework::MsgMap* GetMessageMap() const;
};
