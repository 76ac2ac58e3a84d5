// The records of the process-tracking classes that are all in their field lists: approvals,
// approvers, co-requisites, environments, fixes, histories, notes, prerequisites, sizings,
// tests and verifications. Each request record makes or changes one object; each reply and
// view record carries it back, the views with the display texts of its related objects.
#include "record_fields.h"
#include "tavrix_records.h"

namespace {

using ky_transfer::nameOf;
using ky_transfer::putDefect;
using ky_transfer::putId;
using ky_transfer::putText;
using ky_transfer::putUser;
using ky_transfer::Rule;

// A null track gives a null defect, so a view writer can go from an approval, a fix or a test
// through its track to the defect without a check at each step. putDefect accepts the null in turn
// and then writes nothing.
const QZCDefect* defectOf(const QZCTrack* track) {
  return track != nullptr ? track->_get_osrelDefectId() : nullptr;
}

// Keeps the same null rule as defectOf. The result goes into nameOf, which turns a missing release
// into a null text, and putText skips that: a track without a release still shows its own name
// beside a blank release name.
const QZCRelease* releaseOf(const QZCTrack* track) {
  return track != nullptr ? track->_get_osrelReleaseId() : nullptr;
}

// The same list reads the request and writes both the reply and the view. R stands for the record
// at hand, so a member named here must exist under that name in Approval and in ApprovalView
// alike; a field added to only one of them does not compile.
struct ApprovalFields {
  template <class R, class F>
  static void visit(F& f) {
    // Under rule A the request's identifier decides. If oid1 and oid2 arrive as 0, the approval's
    // present track is unlinked, where rule B would keep it. A request that changes only the state
    // must therefore repeat the current track and user to hold on to them.
    f.link(Rule::kA, &R::osrelTrackId, &QZCApproval::_get_osrelTrackId,
           &QZCApproval::_set_osrelTrackId);
    f.link(Rule::kA, &R::osrelUserId, &QZCApproval::_get_osrelUserId,
           &QZCApproval::_set_osrelUserId);
    f.text(&R::state, &QZCApproval::_get_state, &QZCApproval::_set_state);
    f.text(&R::addDate, &QZCApproval::_get_addDate, &QZCApproval::_set_addDate);
    f.text(&R::lastUpdate, &QZCApproval::_get_lastUpdate, &QZCApproval::_set_lastUpdate);
  }
};

struct ApproverFields {
  template <class R, class F>
  static void visit(F& f) {
    // Under rule B a request may leave the release out: with oid1 and oid2 both 0 the approver
    // keeps the one it has. Those two numbers alone count as the test, so non-zero family values
    // beside them do not make the identifier a given one.
    f.link(Rule::kB, &R::osrelReleaseId, &QZCApprover::_get_osrelReleaseId,
           &QZCApprover::_set_osrelReleaseId);
    f.link(Rule::kB, &R::osrelUserId, &QZCApprover::_get_osrelUserId,
           &QZCApprover::_set_osrelUserId);
  }
};

// The group is read by hand: a request's 0 keeps the current group.
struct CoreqFields {
  template <class R, class F>
  static void visit(F& f) {
    f.link(Rule::kB, &R::osrelTrackId, &QZCCoreq::_get_osrelTrackId, &QZCCoreq::_set_osrelTrackId);
    // Only a getter is handed over, so the list can show the group but has no means of setting it.
    // That step belongs to QZCCoreq::copyFromStruct, and a new way of reading this list has to
    // repeat it.
    f.shown(&R::groupId, &QZCCoreq::_get_groupId);
  }
};

struct EnvironmentFields {
  template <class R, class F>
  static void visit(F& f) {
    f.text(&R::name, &QZCEnvironment::_get_name, &QZCEnvironment::_set_name);
    f.link(Rule::kB, &R::osrelReleaseId, &QZCEnvironment::_get_osrelReleaseId,
           &QZCEnvironment::_set_osrelReleaseId);
    f.link(Rule::kB, &R::osrelUserId, &QZCEnvironment::_get_osrelUserId,
           &QZCEnvironment::_set_osrelUserId);
  }
};

struct FixFields {
  template <class R, class F>
  static void visit(F& f) {
    f.link(Rule::kB, &R::osrelTrackId, &QZCFix::_get_osrelTrackId, &QZCFix::_set_osrelTrackId);
    f.link(Rule::kB, &R::osrelUserId, &QZCFix::_get_osrelUserId, &QZCFix::_set_osrelUserId);
    f.link(Rule::kB, &R::osrelCompId, &QZCFix::_get_osrelCompId, &QZCFix::_set_osrelCompId);
    f.text(&R::state, &QZCFix::_get_state, &QZCFix::_set_state);
    f.text(&R::addDate, &QZCFix::_get_addDate, &QZCFix::_set_addDate);
    f.text(&R::lastUpdate, &QZCFix::_get_lastUpdate, &QZCFix::_set_lastUpdate);
  }
};

struct HistoryFields {
  template <class R, class F>
  static void visit(F& f) {
    f.link(Rule::kB, &R::osrelDefectId, &QZCHistory::_get_osrelDefectId,
           &QZCHistory::_set_osrelDefectId);
    f.link(Rule::kB, &R::osrelUserId, &QZCHistory::_get_osrelUserId, &QZCHistory::_set_osrelUserId);
    f.text(&R::action, &QZCHistory::_get_action, &QZCHistory::_set_action);
    f.text(&R::addDate, &QZCHistory::_get_addDate, &QZCHistory::_set_addDate);
  }
};

// NoteView holds the same fields at other offsets: the list serves it by name.
struct NoteFields {
  template <class R, class F>
  static void visit(F& f) {
    f.link(Rule::kB, &R::osrelDefectId, &QZCNote::_get_osrelDefectId, &QZCNote::_set_osrelDefectId);
    f.link(Rule::kB, &R::osrelUserId, &QZCNote::_get_osrelUserId, &QZCNote::_set_osrelUserId);
    f.text(&R::action, &QZCNote::_get_action, &QZCNote::_set_action);
    f.text(&R::addDate, &QZCNote::_get_addDate, &QZCNote::_set_addDate);
    f.text(&R::remarks, &QZCNote::_get_remarks, &QZCNote::_set_remarks);
  }
};

struct PrereqFields {
  template <class R, class F>
  static void visit(F& f) {
    f.link(Rule::kB, &R::osrelTrackId, &QZCPrereq::_get_osrelTrackId,
           &QZCPrereq::_set_osrelTrackId);
    // The prerequisite is itself a track: copyToViewStruct passes what this getter returns to
    // defectOf. As both links lead to tracks, the types would not reveal a mix-up of the two,
    // which would turn the dependency round.
    f.link(Rule::kB, &R::osrelPrereqId, &QZCPrereq::_get_osrelPrereqId,
           &QZCPrereq::_set_osrelPrereqId);
  }
};

struct SizeFields {
  template <class R, class F>
  static void visit(F& f) {
    f.link(Rule::kB, &R::osrelDefectId, &QZCSize::_get_osrelDefectId, &QZCSize::_set_osrelDefectId);
    f.link(Rule::kB, &R::osrelCompId, &QZCSize::_get_osrelCompId, &QZCSize::_set_osrelCompId);
    f.link(Rule::kB, &R::osrelUserId, &QZCSize::_get_osrelUserId, &QZCSize::_set_osrelUserId);
    f.text(&R::addDate, &QZCSize::_get_addDate, &QZCSize::_set_addDate);
    f.text(&R::lastUpdate, &QZCSize::_get_lastUpdate, &QZCSize::_set_lastUpdate);
    f.text(&R::state, &QZCSize::_get_state, &QZCSize::_set_state);
    f.text(&R::sizing, &QZCSize::_get_sizing, &QZCSize::_set_sizing);
    // The sizing has a release link of its own. It is not derived from the defect, so a request
    // that changes the defect does not change the release through this list.
    f.link(Rule::kB, &R::osrelReleaseId, &QZCSize::_get_osrelReleaseId,
           &QZCSize::_set_osrelReleaseId);
  }
};

struct TestFields {
  template <class R, class F>
  static void visit(F& f) {
    f.link(Rule::kB, &R::osrelTrackId, &QZCTest::_get_osrelTrackId, &QZCTest::_set_osrelTrackId);
    // The environment is held as a text and not as a link, so no identifier is looked up for it
    // and neither rule A nor rule B applies.
    f.text(&R::envName, &QZCTest::_get_envName, &QZCTest::_set_envName);
    f.link(Rule::kB, &R::osrelUserId, &QZCTest::_get_osrelUserId, &QZCTest::_set_osrelUserId);
    f.text(&R::state, &QZCTest::_get_state, &QZCTest::_set_state);
    f.text(&R::addDate, &QZCTest::_get_addDate, &QZCTest::_set_addDate);
    f.text(&R::lastUpdate, &QZCTest::_get_lastUpdate, &QZCTest::_set_lastUpdate);
  }
};

struct VerifyFields {
  template <class R, class F>
  static void visit(F& f) {
    // Verifications share rule A with approvals, while the other lists here use rule B. Zeros for
    // the defect or the user unlink it, so a request that only moves the state on has to send both
    // identifiers again.
    f.link(Rule::kA, &R::osrelDefectId, &QZCVerify::_get_osrelDefectId,
           &QZCVerify::_set_osrelDefectId);
    f.link(Rule::kA, &R::osrelUserId, &QZCVerify::_get_osrelUserId, &QZCVerify::_set_osrelUserId);
    f.text(&R::type, &QZCVerify::_get_type, &QZCVerify::_set_type);
    f.text(&R::state, &QZCVerify::_get_state, &QZCVerify::_set_state);
    f.text(&R::addDate, &QZCVerify::_get_addDate, &QZCVerify::_set_addDate);
    f.text(&R::lastUpdate, &QZCVerify::_get_lastUpdate, &QZCVerify::_set_lastUpdate);
  }
};

}  // namespace

// Approvals.

QZCApproval::QZCApproval(Approval* record) {
  // The order matters to QZCApprovalInit, which runs on an object that has already taken over the
  // record. Both steps sit in one callable, so an exception from either passes through
  // constructWithFields before it leaves the constructor. The other constructors here follow the
  // same pattern.
  ky_transfer::constructWithFields<ApprovalFields, Approval>(this, [&] {
    copyFromStruct(record);
    QZCApprovalInit();
  });
}

void QZCApproval::copyFromStruct(Approval* record) {
  ky_transfer::readFields<ApprovalFields>(this, record);
}

void QZCApproval::copyToStruct(Approval* record) {
  // The name is spelled as class and member, the form that the writers' entry and exit traces use.
  // It is a plain literal, so renaming the method does not change it.
  ky_transfer::writeRecord<ApprovalFields>("QZCApproval::copyToStruct", this, record);
}

void QZCApproval::copyToViewStruct(ApprovalView* view) {
  // The lambda adds the texts that belong to related objects and not to the approval. It needs a
  // view that is already zeroed, because the helpers skip whatever is absent: over old contents,
  // an approval without a track would go out with an earlier track's name.
  ky_transfer::writeRecord<ApprovalFields>("QZCApproval::copyToViewStruct", this, view, [&] {
    const QZCTrack* track = _get_osrelTrackId();
    putText(view->releaseName, nameOf(releaseOf(track)));
    putText(view->trackName, nameOf(track));
    putDefect(view, defectOf(track));
    putUser(view, _get_osrelUserId());
  });
}

// Approvers.

QZCApprover::QZCApprover(Approver* record) {
  ky_transfer::constructWithFields<ApproverFields, Approver>(this, [&] {
    copyFromStruct(record);
    QZCApproverInit();
  });
}

void QZCApprover::copyFromStruct(Approver* record) {
  ky_transfer::readFields<ApproverFields>(this, record);
}

void QZCApprover::copyToStruct(Approver* record) {
  ky_transfer::writeRecord<ApproverFields>("QZCApprover::copyToStruct", this, record);
}

void QZCApprover::copyToViewStruct(ApproverView* view) {
  ky_transfer::writeRecord<ApproverFields>("QZCApprover::copyToViewStruct", this, view, [&] {
    // The release and the user are looked up independently. An approver without a release has a
    // blank releaseName, yet the user's login, name and area are still filled in.
    putText(view->releaseName, nameOf(_get_osrelReleaseId()));
    putUser(view, _get_osrelUserId());
  });
}

// Co-requisites.

QZCCoreq::QZCCoreq(Coreq* record) {
  ky_transfer::constructWithFields<CoreqFields, Coreq>(this, [&] {
    copyFromStruct(record);
    QZCCoreqInit();
  });
}

void QZCCoreq::copyFromStruct(Coreq* record) {
  ky_transfer::readFields<CoreqFields>(this, record);
  // Comes after the list, so a request that makes readFields throw leaves the group alone. With
  // group 7 stored, a request's 0 keeps 7 and a 9 replaces it; no request can set the group back
  // to 0 this way.
  if (record->groupId != 0) _set_groupId(record->groupId);
}

void QZCCoreq::copyToStruct(Coreq* record) {
  ky_transfer::writeRecord<CoreqFields>("QZCCoreq::copyToStruct", this, record);
}

// The view's bytes 12 to 23 stay zero.
void QZCCoreq::copyToViewStruct(CoreqView* view) {
  ky_transfer::writeRecord<CoreqFields>("QZCCoreq::copyToViewStruct", this, view, [&] {
    const QZCTrack* track = _get_osrelTrackId();
    // This leaves the lambda, not the whole writer. Without a track, the identifiers and texts
    // below stay zero, while the group does not depend on the track and is still shown.
    if (track == nullptr) return;
    // The co-requisite stores just its track and group, so both identifiers are taken from the
    // track. For a missing release putId writes zeros over the field, unlike putText, which leaves
    // its field untouched.
    putId(view->osrelReleaseId, track->_get_osrelReleaseId());
    putId(view->osrelDefectId, track->_get_osrelDefectId());
    putText(view->trackName, track->_get_name());
    putText(view->trackState, track->_get_state());
    putDefect(view, defectOf(track));
    putText(view->releaseName, nameOf(releaseOf(track)));
  });
}

// Environments.

QZCEnvironment::QZCEnvironment(Environment* record) {
  ky_transfer::constructWithFields<EnvironmentFields, Environment>(this, [&] {
    copyFromStruct(record);
    QZCEnvironmentInit();
  });
}

void QZCEnvironment::copyFromStruct(Environment* record) {
  ky_transfer::readFields<EnvironmentFields>(this, record);
}

void QZCEnvironment::copyToStruct(Environment* record) {
  ky_transfer::writeRecord<EnvironmentFields>("QZCEnvironment::copyToStruct", this, record);
}

void QZCEnvironment::copyToViewStruct(EnvView* view) {
  ky_transfer::writeRecord<EnvironmentFields>("QZCEnvironment::copyToViewStruct", this, view, [&] {
    // An environment is linked straight to its release, so no track is involved and nameOf alone
    // covers the missing one.
    putText(view->releaseName, nameOf(_get_osrelReleaseId()));
    putUser(view, _get_osrelUserId());
  });
}

// Fixes.

QZCFix::QZCFix(Fix* record) {
  ky_transfer::constructWithFields<FixFields, Fix>(this, [&] {
    copyFromStruct(record);
    QZCFixInit();
  });
}

void QZCFix::copyFromStruct(Fix* record) {
  ky_transfer::readFields<FixFields>(this, record);
}

void QZCFix::copyToStruct(Fix* record) {
  ky_transfer::writeRecord<FixFields>("QZCFix::copyToStruct", this, record);
}

void QZCFix::copyToViewStruct(FixView* view) {
  ky_transfer::writeRecord<FixFields>("QZCFix::copyToViewStruct", this, view, [&] {
    const QZCTrack* track = _get_osrelTrackId();
    // A fix has no release or defect link of its own; both come from its track. Moving the fix to
    // another track therefore changes the release and defect texts of the next view without any
    // change to those fields.
    putText(view->releaseName, nameOf(releaseOf(track)));
    putText(view->trackName, nameOf(track));
    putDefect(view, defectOf(track));
    // The component is the fix's own link, so its name appears even when the track is missing.
    putText(view->componentName, nameOf(_get_osrelCompId()));
    putUser(view, _get_osrelUserId());
  });
}

// Histories.

QZCHistory::QZCHistory(History* record) {
  ky_transfer::constructWithFields<HistoryFields, History>(this, [&] {
    copyFromStruct(record);
    QZCHistoryInit();
  });
}

void QZCHistory::copyFromStruct(History* record) {
  ky_transfer::readFields<HistoryFields>(this, record);
}

void QZCHistory::copyToStruct(History* record) {
  ky_transfer::writeRecord<HistoryFields>("QZCHistory::copyToStruct", this, record);
}

void QZCHistory::copyToViewStruct(HistoryView* view) {
  ky_transfer::writeRecord<HistoryFields>("QZCHistory::copyToViewStruct", this, view, [&] {
    // A history entry hangs on the defect itself, so the track helpers are not needed. A null
    // defect or user is skipped inside the helper, and the other one is still written.
    putDefect(view, _get_osrelDefectId());
    putUser(view, _get_osrelUserId());
  });
}

// Notes.

QZCNote::QZCNote(Note* record) {
  ky_transfer::constructWithFields<NoteFields, Note>(this, [&] {
    copyFromStruct(record);
    QZCNoteInit();
  });
}

void QZCNote::copyFromStruct(Note* record) {
  ky_transfer::readFields<NoteFields>(this, record);
}

void QZCNote::copyToStruct(Note* record) {
  ky_transfer::writeRecord<NoteFields>("QZCNote::copyToStruct", this, record);
}

void QZCNote::copyToViewStruct(NoteView* view) {
  ky_transfer::writeRecord<NoteFields>("QZCNote::copyToViewStruct", this, view, [&] {
    // putDefect writes by member name, so the view's different offsets do not matter. It fills
    // defectReference, defectAbstract and defectType only where the view type declares them, so
    // declaring one in NoteView is enough to have it sent.
    putDefect(view, _get_osrelDefectId());
    putUser(view, _get_osrelUserId());
  });
}

// Prerequisites.

QZCPrereq::QZCPrereq(Prereq* record) {
  ky_transfer::constructWithFields<PrereqFields, Prereq>(this, [&] {
    copyFromStruct(record);
    QZCPrereqInit();
  });
}

void QZCPrereq::copyFromStruct(Prereq* record) {
  ky_transfer::readFields<PrereqFields>(this, record);
}

void QZCPrereq::copyToStruct(Prereq* record) {
  ky_transfer::writeRecord<PrereqFields>("QZCPrereq::copyToStruct", this, record);
}

void QZCPrereq::copyToViewStruct(PrereqView* view) {
  ky_transfer::writeRecord<PrereqFields>("QZCPrereq::copyToViewStruct", this, view, [&] {
    const QZCTrack* track = _get_osrelTrackId();
    // The test protects the direct calls on track. The defect and release texts can stand outside
    // it because defectOf and releaseOf take a null track.
    if (track != nullptr) {
      putId(view->osrelReleaseId, track->_get_osrelReleaseId());
      putId(view->osrelDefectId, track->_get_osrelDefectId());
      putText(view->trackName, track->_get_name());
    }
    putDefect(view, defectOf(track));
    const QZCTrack* prereq = _get_osrelPrereqId();
    // Checked apart from the dependent track, so either side can be missing while the other is
    // still shown.
    if (prereq != nullptr) {
      putId(view->prereqDefectId, prereq->_get_osrelDefectId());
      putText(view->prereqState, prereq->_get_state());
      putText(view->prereqName, prereq->_get_name());
    }
    // putDefect cannot serve here: it writes defectPrefix and defectName, which hold the dependent
    // track's defect, and would overwrite them. The single test covers both a missing prerequisite
    // and one without a defect.
    if (const QZCDefect* defect = defectOf(prereq)) {
      putText(view->prereqDefectPrefix, defect->_get_prefix());
      putText(view->prereqDefectName, defect->_get_name());
      putText(view->prereqDefectType, defect->_get_type());
    }
    putText(view->releaseName, nameOf(releaseOf(track)));
  });
}

// Sizings.

QZCSize::QZCSize(Size* record) {
  ky_transfer::constructWithFields<SizeFields, Size>(this, [&] {
    copyFromStruct(record);
    QZCSizeInit();
  });
}

void QZCSize::copyFromStruct(Size* record) {
  ky_transfer::readFields<SizeFields>(this, record);
}

void QZCSize::copyToStruct(Size* record) {
  ky_transfer::writeRecord<SizeFields>("QZCSize::copyToStruct", this, record);
}

void QZCSize::copyToViewStruct(SizeView* view) {
  ky_transfer::writeRecord<SizeFields>("QZCSize::copyToViewStruct", this, view, [&] {
    putDefect(view, _get_osrelDefectId());
    putText(view->componentName, nameOf(_get_osrelCompId()));
    putUser(view, _get_osrelUserId());
    // Uses the sizing's own release, so the name appears even when the defect is missing.
    putText(view->releaseName, nameOf(_get_osrelReleaseId()));
  });
}

// Tests.

QZCTest::QZCTest(Test* record) {
  ky_transfer::constructWithFields<TestFields, Test>(this, [&] {
    copyFromStruct(record);
    QZCTestInit();
  });
}

void QZCTest::copyFromStruct(Test* record) {
  ky_transfer::readFields<TestFields>(this, record);
}

void QZCTest::copyToStruct(Test* record) {
  ky_transfer::writeRecord<TestFields>("QZCTest::copyToStruct", this, record);
}

void QZCTest::copyToViewStruct(TestView* view) {
  ky_transfer::writeRecord<TestFields>("QZCTest::copyToViewStruct", this, view, [&] {
    // The test reaches its release and defect through the track. Without one, those texts and the
    // track name stay blank, and the user is still written.
    const QZCTrack* track = _get_osrelTrackId();
    putText(view->trackName, nameOf(track));
    putDefect(view, defectOf(track));
    putUser(view, _get_osrelUserId());
    putText(view->releaseName, nameOf(releaseOf(track)));
  });
}

// Verifications.

QZCVerify::QZCVerify(Verify* record) {
  ky_transfer::constructWithFields<VerifyFields, Verify>(this, [&] {
    copyFromStruct(record);
    QZCVerifyInit();
  });
}

void QZCVerify::copyFromStruct(Verify* record) {
  ky_transfer::readFields<VerifyFields>(this, record);
}

void QZCVerify::copyToStruct(Verify* record) {
  ky_transfer::writeRecord<VerifyFields>("QZCVerify::copyToStruct", this, record);
}

// The user's name and area go with the login only.
void QZCVerify::copyToViewStruct(VerifyView* view) {
  ky_transfer::writeRecord<VerifyFields>("QZCVerify::copyToViewStruct", this, view, [&] {
    const QZCDefect* defect = _get_osrelDefectId();
    putDefect(view, defect);
    // The component is that of the defect, as a verification links to none itself. nameOf guards
    // only against a missing component, so the defect needs its own check before the call.
    if (defect != nullptr) putText(view->componentName, nameOf(defect->_get_osrelCompId()));
    const QZCUser* user = _get_osrelUserId();
    // putUser skips a null login but would still write the name and area, so the login is tested
    // first. An empty login is not null and passes: the view then carries the name and area beside
    // a blank login.
    if (user != nullptr && user->_get_login() != nullptr) putUser(view, user);
  });
}
