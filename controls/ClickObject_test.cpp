#include "controls/ClickObject.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// States of a group's members after Select(index), as a list.
std::vector<int> StatesAfterSelect(int members, int index) {
  ClickGroupList list;
  ClickGroup* g = list.CreateGroup("g");
  for (int i = 0; i < members; ++i) {
    ClickObject* o = new ClickObject;
    o->Init(i * 20, 0, 17, 16, 259, 0, 260, nullptr);
    g->Add(o);
  }
  g->Select(index);
  std::vector<int> states;
  for (ClickObject* o : g->Members()) states.push_back(o->GetState());
  return states;
}

}  // namespace

TEST(ClickGroup, SelectByIndex) {
  struct Case { int members, index; std::vector<int> states; } cases[] = {
      {2, 1, {2, 0}}, {2, 2, {0, 2}},
      {2, 0, {0, 0}},  // no member selected
      {2, 4, {2, 0}},  // past the end: the first member
      {0, 4, {}},
      {3, 3, {0, 0, 2}},
  };
  for (const Case& c : cases) EXPECT_EQ(StatesAfterSelect(c.members, c.index), c.states) << c.members << "/" << c.index;
}

TEST(ClickGroup, IndicesNamesAndHitEdges) {
  ClickGroupList list;
  ClickGroup* recommend = list.CreateGroup("recommend");
  ClickGroup* unnamed = list.CreateGroup(nullptr);
  EXPECT_EQ(list.FindGroup("RECOMMEND"), recommend);
  EXPECT_EQ(list.FindGroup(""), unnamed);
  EXPECT_EQ(list.FindGroup("other"), nullptr);
  ClickObject* a = new ClickObject;
  ClickObject* b = new ClickObject;
  a->Init(10, 20, 17, 16, 259, 0, 260, nullptr);
  b->Init(40, 20, 17, 16, 259, 0, 260, nullptr);
  recommend->Add(a);
  recommend->Add(b);
  EXPECT_EQ(a->GetIndex(), 1);
  EXPECT_EQ(b->GetIndex(), 2);
  EXPECT_EQ(a->GetGroup(), recommend);
  // Hover in, onto the right and bottom edges (outside), back in, and a click.
  struct Step { int x, y; bool click; int state; } steps[] = {
      {10, 20, false, 1}, {27, 25, false, 0}, {15, 36, false, 0}, {26, 35, false, 1},
      {26, 35, true, 2},  {26, 35, false, 2},  // a selected member stays selected under the pointer
      {100, 100, false, 2},
  };
  for (const Step& s : steps) {
    a->HitTest(s.x, s.y, s.click);
    EXPECT_EQ(a->GetState(), s.state) << s.x << "," << s.y << (s.click ? " click" : "");
  }
  EXPECT_EQ(b->GetState(), 0);
  // A null resource id draws nothing and says so.
  EXPECT_FALSE(DrawTransparentResourceBitmap(nullptr, 0, 0, 0, kClickObjectKey));
  EXPECT_FALSE(DrawTransparentResourceBitmap(nullptr, 4242, 0, 0, kClickObjectKey));
}
