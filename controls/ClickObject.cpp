/*
 * Runs radio buttons that have no window of their own. HitTest turns a point into enter, leave or
 * click; a change of state in a group then redraws all its members, each painting the bitmap for
 * its state on the owner window. A list deletes its groups and a group its members, so an object
 * must come from new and be added only once.
 */
#include "controls/ClickObject.h"

#include "config/SkinBitmap.h"
#include "framework/Wnd.h"

namespace {
// Null counts as the empty name, as it does in the ClickGroup constructor.
bool SameName(const std::string& a, const char* b) {
  return lstrcmpiA(a.c_str(), b ? b : "") == 0;
}
const char kRecommend[] = "recommend";
}  // namespace

bool DrawTransparentResourceBitmap(HDC dc, UINT id, int x, int y, COLORREF key) {
  if (id == 0) return false;
  HBITMAP bitmap = LoadBitmapA(framework::ResourceInstance(), MAKEINTRESOURCEA(id));
  if (!bitmap) return false;
  launcher::DrawTransparentBitmap(dc, bitmap, x, y, key);
  DeleteObject(bitmap);
  return true;
}

void ClickObject::Init(int x, int y, int width, int height, UINT imageNormal, UINT imageHover,
                       UINT imageSelected, HWND owner) {
  m_rect = RECT{x, y, x + width, y + height};
  m_imageNormal = imageNormal;
  m_imageHover = imageHover;
  m_imageSelected = imageSelected;
  m_owner = owner;
}

void ClickObject::Draw() {
  if (!m_owner) return;
  HDC dc = GetDC(m_owner);  // rect is in client coordinates
  if (!dc) return;
  // An image id of 0 paints nothing, so what the window showed before stays visible.
  const UINT id = m_state == kHover ? m_imageHover : m_state == kSelected ? m_imageSelected : m_imageNormal;
  DrawTransparentResourceBitmap(dc, id, m_rect.left, m_rect.top, kClickObjectKey);
  ReleaseDC(m_owner, dc);
}

void ClickObject::HitTest(int x, int y, bool isClick) {
  const POINT pt{x, y};
  if (!PtInRect(&m_rect, pt))  // right and bottom edges are outside
    OnLeave();
  else if (isClick)
    OnClick();
  else
    OnEnter();
}

void ClickObject::RedrawGroup() {
  if (m_group) m_group->Redraw();
}

void ClickObject::OnEnter() {
  // A selected member keeps its look under the pointer, and further moves inside a hovered one
  // cause no redraw.
  if (m_state != kNormal) return;
  m_state = kHover;
  RedrawGroup();
}

void ClickObject::OnLeave() {
  if (m_state != kHover) return;
  m_state = kNormal;
  RedrawGroup();
}

void ClickObject::OnClick() {
  if (m_state == kSelected) return;
  if (!m_group) {
    m_state = kSelected;
    Draw();
    return;
  }
  // Selecting comes before the message because SendMessageA waits for the owner's handler, which
  // thus already sees the new states.
  m_group->Select(m_index);
  if (SameName(m_group->GetName(), kRecommend)) {
    if (m_owner) SendMessageA(m_owner, kRecommendClickMessage, static_cast<WPARAM>(m_index), 0);
  } else if (ClickGroupList* list = m_group->GetList()) {
    if (ClickGroup* recommend = list->FindGroup(kRecommend)) {
      // Index 4 is past the end of a group of up to three members, so Select falls back to the
      // first; with four or more it picks the fourth.
      recommend->Select(4);
      recommend->Redraw();
    }
  }
  m_group->Redraw();
}

ClickGroup::ClickGroup(const char* name, ClickGroupList* list) : m_name(name ? name : ""), m_list(list) {}

ClickGroup::~ClickGroup() {
  for (ClickObject* o : m_members) delete o;
}

void ClickGroup::Add(ClickObject* object) {
  if (!object) return;
  m_members.push_back(object);
  object->m_group = this;
  // Taken after the push, so indices start at 1 and 0 matches no member.
  object->m_index = static_cast<int>(m_members.size());
}

void ClickGroup::Select(int index) {
  for (ClickObject* o : m_members) o->m_state = o->m_index == index ? ClickObject::kSelected : ClickObject::kNormal;
  // The loop above has cleared every member by now, so the first becomes the only selected one.
  if (!m_members.empty() && index > static_cast<int>(m_members.size()))
    m_members.front()->m_state = ClickObject::kSelected;
}

void ClickGroup::Redraw() {
  for (ClickObject* o : m_members) o->Draw();
}

ClickGroupList::~ClickGroupList() {
  for (ClickGroup* g : m_groups) delete g;
}

ClickGroup* ClickGroupList::CreateGroup(const char* name) {
  ClickGroup* g = new ClickGroup(name, this);
  m_groups.push_back(g);
  return g;
}

ClickGroup* ClickGroupList::FindGroup(const char* name) const {
  for (ClickGroup* g : m_groups)
    if (SameName(g->GetName(), name)) return g;
  return nullptr;
}

void ClickGroupList::DrawAll() {
  for (ClickGroup* g : m_groups) g->Redraw();
}
