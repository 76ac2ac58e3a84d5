// The object version's only record: the OVersionView reply.
#include "tavrix_records.h"
#include "transfer.h"

using ky_transfer::putText;

// The version's remarks keep at most 31,999 characters in the view; a longer text is cut.
void QZCOVersion::copyToViewStruct(OVersionView* view) {
  KY_WRITER_ENTRY("QZCOVersion::copyToViewStruct ", view);
  ky_transfer::clear(view);
  putText(view->SID, _get_SID());
  putText(view->releaseVersion, _get_releaseVersion());
  putText(view->addDate, _get_addDate());
  putText(view->freezeDate, _get_freezeDate());
  if (const QZCRelease* release = _get_osrelReleaseId()) {
    putText(view->releaseName, release->_get_name());
  }
  if (const QZCWorkArea* workArea = _get_osrelWorkAreaId()) {
    putText(view->workAreaName, workArea->_get_name());
  }
  if (const QZCOVersion* previous = _get_osrelPreviousId()) {
    putText(view->previousSID, previous->_get_SID());
  }
  putText(view->hasSuccessor, _get_hasSuccessor());
  putText(view->hasOutputs, _get_hasOutputs());
  putText(view->remarks, _get_remarks());
  KY_WRITER_EXIT("QZCOVersion::copyToViewStruct ", view);
}
