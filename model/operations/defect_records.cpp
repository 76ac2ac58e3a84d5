// The defect and its records: the Defect request record makes or changes a defect; Defect,
// DefectView and DefectDownView replies carry it back. Only the view carries the configurable
// fields; the others leave the block's room zero, and a request's block is never read.
#include "record_fields.h"
#include "tavrix_records.h"

namespace {

using ky_transfer::putText;
using ky_transfer::Rule;

// The texts and the age are read before the related objects.
struct DefectFields {
  template <class R, class F>
  static void visit(F& f) {
    f.self(&R::id);
    f.number(&R::age, &QZCDefect::_get_age, &QZCDefect::_set_age);
    f.text(&R::type, &QZCDefect::_get_type, &QZCDefect::_set_type);
    f.text(&R::prefix, &QZCDefect::_get_prefix, &QZCDefect::_set_prefix);
    f.text(&R::name, &QZCDefect::_get_name, &QZCDefect::_set_name);
    f.text(&R::envName, &QZCDefect::_get_envName, &QZCDefect::_set_envName);
    f.text(&R::state, &QZCDefect::_get_state, &QZCDefect::_set_state);
    f.text(&R::severity, &QZCDefect::_get_severity, &QZCDefect::_set_severity);
    f.text(&R::abstract, &QZCDefect::_get_abstract, &QZCDefect::_set_abstract);
    f.text(&R::reference, &QZCDefect::_get_reference, &QZCDefect::_set_reference);
    f.text(&R::answer, &QZCDefect::_get_answer, &QZCDefect::_set_answer);
    f.text(&R::levelName, &QZCDefect::_get_levelName, &QZCDefect::_set_levelName);
    f.text(&R::lastUpdate, &QZCDefect::_get_lastUpdate, &QZCDefect::_set_lastUpdate);
    f.text(&R::addDate, &QZCDefect::_get_addDate, &QZCDefect::_set_addDate);
    f.text(&R::assignDate, &QZCDefect::_get_assignDate, &QZCDefect::_set_assignDate);
    f.text(&R::responseDate, &QZCDefect::_get_responseDate, &QZCDefect::_set_responseDate);
    f.text(&R::endDate, &QZCDefect::_get_endDate, &QZCDefect::_set_endDate);
    f.text(&R::duplicate, &QZCDefect::_get_duplicate, &QZCDefect::_set_duplicate);
    f.link(Rule::kB, &R::osrelCompId, &QZCDefect::_get_osrelCompId, &QZCDefect::_set_osrelCompId);
    f.link(Rule::kB, &R::osrelOwnerId, &QZCDefect::_get_osrelOwnerId,
           &QZCDefect::_set_osrelOwnerId);
    f.link(Rule::kB, &R::osrelOriginId, &QZCDefect::_get_osrelOriginId,
           &QZCDefect::_set_osrelOriginId);
  }
};

// What the views add to the record's first 596 bytes, where both views name them alike.
template <class View>
void putDisplayTexts(const QZCDefect* defect, View* view) {
  if (const QZCRelease* release = defect->_get_osrelReleaseId()) {
    putText(view->releaseName, release->_get_name());
  }
  if (const QZCComp* component = defect->_get_osrelCompId()) {
    putText(view->componentName, component->_get_name());
  }
  if (const QZCUser* originator = defect->_get_osrelOriginId()) {
    putText(view->originatorLogin, originator->_get_login());
    putText(view->originatorName, originator->_get_name());
    putText(view->originatorArea, originator->_get_area());
  }
  if (const QZCUser* owner = defect->_get_osrelOwnerId()) {
    putText(view->ownerLogin, owner->_get_login());
    putText(view->ownerName, owner->_get_name());
    putText(view->ownerArea, owner->_get_area());
  }
}

}  // namespace

QZCDefect::QZCDefect(Defect* record) {
  ky_transfer::constructFromRecord(
      [&] {
        copyFromStruct(record);
        QZCDefectInit();
      },
      [&] {
        ky_transfer::unlinkFields<DefectFields, Defect>(this);
        _set_osrelReleaseId(nullptr);
      });
}

// The release is the last related object read; the record's block is not read.
void QZCDefect::copyFromStruct(Defect* record) {
  ky_transfer::readFields<DefectFields>(this, record);
  ky_transfer::relink(Rule::kB, this, &QZCDefect::_get_osrelReleaseId,
                      &QZCDefect::_set_osrelReleaseId, record->osrelReleaseId);
}

void QZCDefect::copyToStruct(Defect* record) {
  ky_transfer::writeRecord<DefectFields>("QZCDefect::copyToStruct", this, record, [&] {
    ky_transfer::putId(record->osrelReleaseId, _get_osrelReleaseId());
  });
}

// The view names the release and carries no identifier of it.
void QZCDefect::copyToViewStruct(DefectView* view) {
  ky_transfer::writeRecord<DefectFields>("QZCDefect::copyToViewStruct", this, view, [&] {
    putDisplayTexts(this, view);
    copyToConfigStruct(reinterpret_cast<char*>(&view->confFields));
  });
}

// The down view leaves the component's identifier zero though it names the component.
void QZCDefect::copyToDownViewStruct(DefectDownView* view) {
  ky_transfer::writeRecord<DefectFields>("QZCDefect::copyToDownViewStruct", this, view, [&] {
    view->osrelCompId = OIDstructure{0, 0, 0, 0};
    putDisplayTexts(this, view);
  });
}
