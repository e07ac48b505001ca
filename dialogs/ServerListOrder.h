// Random display order of the update servers: each entry gets a key r1 - r2 from two draws of
// the pseudo-random generator and is inserted before the first entry with a strictly greater
// key, so the list is ascending by key and entries with equal keys keep their table order.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <utility>

namespace server_order {

// r1 is drawn before r2.
inline int MakeOrderKey(int (*random)() = std::rand) {
  const int r1 = random();
  const int r2 = random();
  return r1 - r2;
}

// List: a sequence container with begin/end/insert; KeyOf: entry -> int.
template <class List, class Entry, class KeyOf>
void InsertByOrderKey(List& list, Entry entry, KeyOf keyOf) {
  const int key = keyOf(static_cast<const Entry&>(entry));
  auto it = list.begin();
  while (it != list.end() && !(keyOf(*it) > key)) ++it;
  list.insert(it, std::move(entry));
}

}  // namespace server_order
