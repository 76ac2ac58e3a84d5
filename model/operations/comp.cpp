// Components: the lookup by name and the parents of a component in the rank order of its
// memberships.
#include <algorithm>
#include <vector>

#include "objectstore/collection.h"
#include "tavrix_records.h"

QZCComp* QZCComp::getByName(const char* name) {
  static const os_index_path* namePath = os_index_path::find("QZCComp*", "name");
  if (name == nullptr || namePath == nullptr) return nullptr;
  return static_cast<QZCComp*>(
      get_classExtent()->lookup_first(*namePath, os_index_key::text(name)));
}

// A component's memberships are few, so they are put in rank order here rather than through an
// index built for the walk; rows of equal rank keep the order of the set.
void QZCComp::QZCGetParentComponents(os_list* list) {
  if (list == nullptr || osrelMemChildren.empty()) return;
  std::vector<QZCCompMember*> rows;
  rows.reserve(osrelMemChildren.cardinality());
  os_cursor cursor(osrelMemChildren);
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    rows.push_back(static_cast<QZCCompMember*>(element));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const QZCCompMember* a, const QZCCompMember* b) {
    return a->_get_rank() < b->_get_rank();
  });
  for (const QZCCompMember* row : rows) {
    if (QZCComp* parent = row->_get_osrelParentId()) list->insert(parent);
  }
}
