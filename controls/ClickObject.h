// Window-less radio buttons: rectangles on an owner window where one of three resource bitmaps is
// drawn by state, gathered in named groups. The owner forwards mouse moves and presses.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Sent to the owner when a member of the group named "recommend" is clicked: wParam = its index.
constexpr UINT kRecommendClickMessage = 11217;
// Key colour of the click-object images: red 1, green 28, blue 84.
constexpr COLORREF kClickObjectKey = 0x541C01;

// Draws bitmap resource `id` of the program at (x, y) leaving key-coloured pixels untouched;
// false when there is no such bitmap (id 0 included).
bool DrawTransparentResourceBitmap(HDC dc, UINT id, int x, int y, COLORREF key);

class ClickGroup;
class ClickGroupList;

class ClickObject {
 public:
  enum State { kNormal = 0, kHover = 1, kSelected = 2 };

  ClickObject() = default;
  virtual ~ClickObject() = default;
  ClickObject(const ClickObject&) = delete;
  ClickObject& operator=(const ClickObject&) = delete;

  void Init(int x, int y, int width, int height, UINT imageNormal, UINT imageHover,
            UINT imageSelected, HWND owner);
  void Draw();
  // For every mouse move (isClick false) and left-button press (true) at a client point.
  void HitTest(int x, int y, bool isClick);
  // Selects this member.
  virtual void OnClick();

  int GetState() const { return m_state; }
  void SetState(int state) { m_state = state; }
  int GetIndex() const { return m_index; }
  const RECT& GetRect() const { return m_rect; }
  ClickGroup* GetGroup() const { return m_group; }

 private:
  friend class ClickGroup;
  void OnEnter();
  void OnLeave();
  void RedrawGroup();

  UINT m_imageNormal = 0, m_imageHover = 0, m_imageSelected = 0;
  RECT m_rect{0, 0, 0, 0};
  int m_state = kNormal;
  int m_index = 0;
  ClickGroup* m_group = nullptr;
  HWND m_owner = nullptr;
};

class ClickGroup {
 public:
  ClickGroup(const char* name, ClickGroupList* list);
  ~ClickGroup();
  ClickGroup(const ClickGroup&) = delete;
  ClickGroup& operator=(const ClickGroup&) = delete;

  // Takes ownership; the member's index becomes the new member count.
  void Add(ClickObject* object);
  // Members with this index are selected, the others not; an index past the end selects the first.
  void Select(int index);
  void Redraw();

  const std::string& GetName() const { return m_name; }
  ClickGroupList* GetList() const { return m_list; }
  const std::vector<ClickObject*>& Members() const { return m_members; }

 private:
  std::vector<ClickObject*> m_members;
  std::string m_name;
  ClickGroupList* m_list;
};

class ClickGroupList {
 public:
  ClickGroupList() = default;
  ~ClickGroupList();
  ClickGroupList(const ClickGroupList&) = delete;
  ClickGroupList& operator=(const ClickGroupList&) = delete;

  ClickGroup* CreateGroup(const char* name);
  // The first group whose name matches regardless of letter case, or null.
  ClickGroup* FindGroup(const char* name) const;
  void DrawAll();

 private:
  std::vector<ClickGroup*> m_groups;
};
