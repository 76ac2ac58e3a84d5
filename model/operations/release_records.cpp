// The release and its records: the Release request record makes a release with its first
// trunk version; Release and ReleaseView replies carry it back.
#include "tavrix_records.h"
#include "transfer.h"

namespace {

using ky_transfer::putId;
using ky_transfer::putText;
using ky_transfer::Rule;
using ky_transfer::setText;

// Every SID of the release begins with its name: a release without one cannot make its trunk.
void checkRelease(const Release* record) {
  // The text is measured within the size of the name field. Without this test an empty name would
  // go unnoticed, since create_trunk then only traces and returns, leaving a release with no
  // trunk.
  if (ky_transfer::FieldText<sizeof(record->name)>(record->name).empty()) {
    ky_transfer::refuse(Release::kName, "name", "a release needs a name");
  }
}

// Hands the same pointer back so that the check can stand inside the argument list of the
// delegating constructor.
Release* checked(Release* record) {
  checkRelease(record);
  return record;
}

}  // namespace

// The argument is evaluated before the target constructor starts, so the name is checked before
// the base or any collection is built. CheckedRecord only selects the other overload.
QZCRelease::QZCRelease(Release* record) : QZCRelease(checked(record), CheckedRecord{}) {}

// The base and the collections stand; the record is read with the new identifier already in
// it, and the trunk exists before the release joins its class extent.
QZCRelease::QZCRelease(Release* record, CheckedRecord) {
  ky_transfer::constructFromRecord(
      [&] {
        // Overwrites any identifier the caller sent, and so also tells the caller which one the
        // new release got.
        putId(record->id, this);
        copyFromStruct(record);
        // Must come before create_trunk, so that no count is taken from an unset value.
        // nextVersionSequence adds first and then returns, so the first number it gives after this
        // is 1.
        _set_versionSequence(0);
        // Needs the name that copyFromStruct has just set: it goes into the trunk's SID and its
        // remarks, "Release " and the name. This call also sets the tip that getLatestOVersion
        // returns first.
        create_trunk();
        QZCReleaseInit();
      },
      [&] {
        // These are the two links that copyFromStruct makes; clearing them keeps the component and
        // the user from pointing at a release that was never finished.
        _set_osrelCompId(nullptr);
        _set_osrelUserId(nullptr);
      });
}

// The own identifier is left alone: the record constructor writes it.
void QZCRelease::copyFromStruct(Release* record) {
  // Repeated here because a change request may reach this method without passing through the
  // constructor. It stands before the first setter, so a nameless record is refused while the
  // release is still unchanged.
  checkRelease(record);
  setText(this, &QZCRelease::_set_name, record->name);
  // Rule A takes an empty identifier as an order to unlink, unlike the rule B used for levels and
  // tracks. A release in component 5 that reads a record without a component ends up in none, so a
  // change request must repeat the current component to keep it. An identifier equal to the
  // current one changes nothing.
  ky_transfer::relink(Rule::kA, this, &QZCRelease::_get_osrelCompId, &QZCRelease::_set_osrelCompId,
                      record->osrelCompId);
  // isReleaseBindingOn later compares this text with "yes"; the value is not checked here.
  setText(this, &QZCRelease::_set_binding, record->binding);
  setText(this, &QZCRelease::_set_description, record->description);
  // Also rule A: a record without an owner removes the present one.
  ky_transfer::relink(Rule::kA, this, &QZCRelease::_get_osrelUserId, &QZCRelease::_set_osrelUserId,
                      record->osrelUserId);
  setText(this, &QZCRelease::_set_addDate, record->addDate);
  setText(this, &QZCRelease::_set_dropDate, record->dropDate);
  setText(this, &QZCRelease::_set_lastUpdate, record->lastUpdate);
  _set_relSize(record->relSize);
  setText(this, &QZCRelease::_set_process, record->process);
  setText(this, &QZCRelease::_set_track, record->track);
  setText(this, &QZCRelease::_set_approve, record->approve);
  setText(this, &QZCRelease::_set_fix, record->fix);
  setText(this, &QZCRelease::_set_lvl, record->lvl);
  setText(this, &QZCRelease::_set_test, record->test);
  // isReleaseSerial tests this text against "serial".
  setText(this, &QZCRelease::_set_developmentMode, record->developmentMode);
  setText(this, &QZCRelease::_set_autoPrune, record->autoPrune);
  setText(this, &QZCRelease::_set_relDBName, record->relDBName);
  setText(this, &QZCRelease::_set_outputVersions, record->outputVersions);
}

void QZCRelease::copyToStruct(Release* record) {
  KY_WRITER_ENTRY("QZCRelease::copyToStruct", record);
  ky_transfer::clear(record);
  putId(record->id, this);
  putText(record->name, _get_name());
  // Both links must be in the reply: a client that edits it and sends it back would otherwise
  // unlink component and owner under rule A.
  putId(record->osrelCompId, _get_osrelCompId());
  putText(record->binding, _get_binding());
  putText(record->description, _get_description());
  putId(record->osrelUserId, _get_osrelUserId());
  putText(record->addDate, _get_addDate());
  putText(record->dropDate, _get_dropDate());
  putText(record->lastUpdate, _get_lastUpdate());
  record->relSize = _get_relSize();
  putText(record->process, _get_process());
  putText(record->track, _get_track());
  putText(record->approve, _get_approve());
  putText(record->fix, _get_fix());
  putText(record->lvl, _get_lvl());
  putText(record->test, _get_test());
  putText(record->developmentMode, _get_developmentMode());
  putText(record->autoPrune, _get_autoPrune());
  putText(record->relDBName, _get_relDBName());
  putText(record->outputVersions, _get_outputVersions());
  KY_WRITER_EXIT("QZCRelease::copyToStruct", record);
}

// The view's room for configurable fields stays zero.
void QZCRelease::copyToViewStruct(ReleaseView* view) {
  KY_WRITER_ENTRY("QZCRelease::copyToViewStruct", view);
  // The names below are written only when their object exists, so clearing first keeps old buffer
  // contents out of the reply.
  ky_transfer::clear(view);
  putId(view->id, this);
  putText(view->name, _get_name());
  putId(view->osrelCompId, _get_osrelCompId());
  putText(view->binding, _get_binding());
  putText(view->description, _get_description());
  putId(view->osrelUserId, _get_osrelUserId());
  putText(view->addDate, _get_addDate());
  putText(view->dropDate, _get_dropDate());
  putText(view->lastUpdate, _get_lastUpdate());
  view->relSize = _get_relSize();
  putText(view->process, _get_process());
  putText(view->track, _get_track());
  putText(view->approve, _get_approve());
  putText(view->fix, _get_fix());
  putText(view->lvl, _get_lvl());
  putText(view->test, _get_test());
  if (const QZCComp* component = _get_osrelCompId()) {
    putText(view->componentName, component->_get_name());
  }
  // The owner's texts are read from the user at the time of the reply; the release itself holds
  // only the link.
  if (const QZCUser* owner = _get_osrelUserId()) {
    putText(view->ownerLogin, owner->_get_login());
    putText(view->ownerName, owner->_get_name());
    putText(view->ownerArea, owner->_get_area());
  }
  putText(view->developmentMode, _get_developmentMode());
  putText(view->autoPrune, _get_autoPrune());
  putText(view->relDBName, _get_relDBName());
  putText(view->outputVersions, _get_outputVersions());
  KY_WRITER_EXIT("QZCRelease::copyToViewStruct", view);
}
