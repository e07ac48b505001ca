/*
 * Routes a window message to a handler through static tables. DispatchToMap starts at the table of
 * the object's most derived class, tests each entry with EntryMatches, and follows the base links
 * until one matches or the chain ends.
 */
#include "framework/CmdTarget.h"

#include <commctrl.h>

namespace framework {

bool EntryMatches(const MsgMapEntry& e, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (e.kind) {
    case EntryKind::End:
      return false;
    case EntryKind::Message:
      return message >= e.first && message <= e.last;
    case EntryKind::Command: {
      if (message != WM_COMMAND) return false;
      const UINT id = LOWORD(wParam), code = HIWORD(wParam);
      // Code 0 is a menu item or a button click (BN_CLICKED); code 1 without a control
      // is an accelerator. Code 1 from a control is one of its own notifications.
      const bool command = code == 0 || (code == 1 && lParam == 0);
      return command && id >= e.first && id <= e.last;
    }
    case EntryKind::Control:
      // A combo box's CBN_SELCHANGE has code 1 and a non-null lParam, so the Command case rejects
      // it and it matches here.
      return message == WM_COMMAND && HIWORD(wParam) == e.code && LOWORD(wParam) >= e.first &&
             LOWORD(wParam) <= e.last;
    case EntryKind::Notify: {
      // lParam is checked before it is read as an NMHDR pointer.
      if (message != WM_NOTIFY || lParam == 0) return false;
      const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lParam);
      return hdr->code == e.code && hdr->idFrom >= e.first && hdr->idFrom <= e.last;
    }
  }
  return false;
}

}  // namespace framework

// The root of every chain: no entries and a null base, which ends the loop in DispatchToMap.
const framework::MsgMap* CCmdTarget::GetThisMessageMap() {
  static const framework::MsgMapEntry entries[] = {{framework::EntryKind::End, 0, 0, 0, nullptr}};
  static const framework::MsgMap map = {nullptr, entries};
  return &map;
}

const framework::MsgMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

bool CCmdTarget::DispatchToMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  for (const framework::MsgMap* map = GetMessageMap(); map != nullptr;
       map = map->base ? map->base() : nullptr) {
    for (const framework::MsgMapEntry* e = map->entries; e->kind != framework::EntryKind::End;
         ++e) {
      // The first match wins, so a derived class's entry hides its base's. *result stays untouched
      // when nothing matches.
      if (framework::EntryMatches(*e, message, wParam, lParam)) {
        *result = e->thunk(this, framework::MsgArgs{message, wParam, lParam});
        return true;
      }
    }
  }
  return false;
}
