// Co-requisite groups of tracks: the work areas of the other tracks of a group.
#include <memory>

#include "objectstore/collection.h"
#include "tavrix_records.h"

// The rows of the group come from the extent's groupId index, in extent order, so the cost
// follows the size of the group, not of the extent. A row without a track, or whose track has
// no work area, has no work area to give and is passed over.
os_list* QZCCoreq::getCoreqIds() {
  static const os_index_path* groupPath = os_index_path::find("QZCCoreq*", "groupId");
  auto* workAreas = new os_list;
  if (groupPath == nullptr) return workAreas;
  std::unique_ptr<os_collection> group(
      get_classExtent()->lookup(*groupPath, os_index_key::number(groupId)));
  os_cursor cursor(*group);
  for (void* element = cursor.first(); cursor.more(); element = cursor.next()) {
    const QZCTrack* track = static_cast<QZCCoreq*>(element)->_get_osrelTrackId();
    if (track == nullptr || track == osrelTrackId) continue;
    if (QZCWorkArea* workArea = track->_get_osrelWorkAreaId()) workAreas->insert(workArea);
  }
  return workAreas;
}
