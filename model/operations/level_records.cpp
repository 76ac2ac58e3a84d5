// The level and its records: the Level request record makes or changes a level; Level and
// LevelView replies carry it back.
#include "tavrix_records.h"
#include "transfer.h"

namespace {

using ky_transfer::putId;
using ky_transfer::putText;
using ky_transfer::Rule;
using ky_transfer::setText;

// The fields that Level and LevelView share, at the same offsets; the view has no levelSize.
template <class Record>
void putLevel(const QZCLevel* level, Record* record) {
  // Instantiated for both record types, so a field added here must exist in Level and in LevelView
  // under the same name.
  putId(record->id, level);
  putText(record->name, level->_get_name());
  putId(record->osrelReleaseId, level->_get_osrelReleaseId());
  putId(record->osrelUserId, level->_get_osrelUserId());
  putId(record->osrelWorkAreaId, level->_get_osrelWorkAreaId());
  putText(record->addDate, level->_get_addDate());
  putText(record->commitDate, level->_get_commitDate());
  putText(record->lastUpdate, level->_get_lastUpdate());
  putText(record->state, level->_get_state());
  putText(record->type, level->_get_type());
}

}  // namespace

// Reading comes before QZCLevelInit, which therefore finds the texts and links already set; when a
// step fails, the second lambda undoes the links.
QZCLevel::QZCLevel(Level* record) {
  ky_transfer::constructFromRecord(
      [&] {
        copyFromStruct(record);
        QZCLevelInit();
      },
      [&] {
        // An object whose constructor fails gets no destructor call, so the links are dropped
        // here. All three are cleared however far the reading got.
        _set_osrelUserId(nullptr);
        _set_osrelReleaseId(nullptr);
        _set_osrelWorkAreaId(nullptr);
      });
}

// The level's object version is not in the record.
void QZCLevel::copyFromStruct(Level* record) {
  // Reading also writes to the caller's record: whatever identifier it arrived with is replaced by
  // this level's own.
  putId(record->id, this);
  // Under rule B an empty identifier leaves the link as it is: a level of user 7 that reads a
  // record without a user still belongs to user 7. A request can therefore move these three links
  // but not remove them.
  ky_transfer::relink(Rule::kB, this, &QZCLevel::_get_osrelUserId, &QZCLevel::_set_osrelUserId,
                      record->osrelUserId);
  ky_transfer::relink(Rule::kB, this, &QZCLevel::_get_osrelReleaseId,
                      &QZCLevel::_set_osrelReleaseId, record->osrelReleaseId);
  ky_transfer::relink(Rule::kB, this, &QZCLevel::_get_osrelWorkAreaId,
                      &QZCLevel::_set_osrelWorkAreaId, record->osrelWorkAreaId);
  setText(this, &QZCLevel::_set_name, record->name);
  setText(this, &QZCLevel::_set_addDate, record->addDate);
  setText(this, &QZCLevel::_set_commitDate, record->commitDate);
  setText(this, &QZCLevel::_set_lastUpdate, record->lastUpdate);
  setText(this, &QZCLevel::_set_state, record->state);
  setText(this, &QZCLevel::_set_type, record->type);
  // Numbers have no "not given" value: a 0 in the record is stored as 0.
  _set_levelSize(record->levelSize);
}

void QZCLevel::copyToStruct(Level* record) {
  KY_WRITER_ENTRY("QZCLevel::copyToStruct", record);
  ky_transfer::clear(record);
  putLevel(this, record);
  record->levelSize = _get_levelSize();
  KY_WRITER_EXIT("QZCLevel::copyToStruct", record);
}

void QZCLevel::copyToViewStruct(LevelView* view) {
  KY_WRITER_ENTRY("QZCLevel::copyToViewStruct", view);
  ky_transfer::clear(view);
  putLevel(this, view);
  // A level without a release leaves releaseName as the clearing above left it.
  if (const QZCRelease* release = _get_osrelReleaseId()) {
    putText(view->releaseName, release->_get_name());
  }
  ky_transfer::putUser(view, _get_osrelUserId());
  KY_WRITER_EXIT("QZCLevel::copyToViewStruct", view);
}
