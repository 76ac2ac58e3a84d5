// The records of the process-tracking, configuration and people classes: every writer stays
// inside its record and its fields, a request record comes back field by field, views carry
// the display texts of the related objects, the deviations of single records, the user's
// password block, and malformed requests read within their fields.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "brisel/copies.h"
#include "transfer_test.h"
#include "ulvane/trace.h"

namespace {

using namespace tavrix_test;
using namespace transfer_test;

// A writer of one record type, run over a buffer of that type.
struct Writer {
  // The text that stands before the opening parenthesis in the writer's trace lines, so it has to
  // match what the traced method prints. Names may repeat, as they do for the two forms of
  // QZCProcess::copyToStruct.
  const char* name;
  // The record type is fixed inside the closure, so one list can hold writers of different record
  // types and a caller runs them all alike.
  std::function<void()> runGuarded;
};

// Record has to be named by the caller because it cannot be deduced; Write is deduced from the
// lambda. The lambda is copied into the closure, but those from writers() hold the fixture's this
// pointer, so a Writer must not outlive its test.
template <class Record, class Write>
Writer writer(const char* name, Write write) {
  return {name, [write] { expectWrittenWithin<Record>(write); }};
}

// Every text field of a request holds its own field name, every number its offset plus one,
// so that two fields that trade places show.
template <class Record>
void fillByLayout(Record* record) {
  // The field table is looked up by the record's own name, so a text or number field added to the
  // table is filled with no change here. Fields of other kinds stay as the caller left them.
  const TransferRecordDescriptor& layout = layoutOf(Record::kName);
  auto* bytes = reinterpret_cast<unsigned char*>(record);
  for (uint32_t i = 0; i < layout.fieldCount; ++i) {
    const TransferFieldDescriptor& field = layout.fields[i];
    if (field.kind == TransferFieldKind::kText) {
      // At most width - 1 bytes are copied, and the last byte keeps the zero of the caller's
      // zeroed record as the NUL. In a field of width 4 the name "remarks" becomes "rem".
      const size_t length = std::min<size_t>(std::strlen(field.name), field.width - 1);
      std::memcpy(bytes + field.offset, field.name, length);
    } else if (field.kind == TransferFieldKind::kNumber) {
      // Adding one keeps the number at offset 0 from being 0, which some readers take as "not
      // given", as the co-requisite does with its group. A number at offset 48 becomes 49. It goes
      // in with memcpy because the byte pointer promises no alignment.
      const int32_t value = static_cast<int32_t>(field.offset) + 1;
      std::memcpy(bytes + field.offset, &value, sizeof(value));
    }
  }
}

// Searches by exact name and returns null when the layout has no such field. expectViewAgrees
// takes that null as the sign that a view field comes from a related object and not from the
// record.
const TransferFieldDescriptor* fieldNamed(const TransferRecordDescriptor& layout,
                                          const std::string& name) {
  for (uint32_t i = 0; i < layout.fieldCount; ++i) {
    if (name == layout.fields[i].name) return &layout.fields[i];
  }
  return nullptr;
}

// Builds one connected set of objects and keeps a pointer to each. A test calls makeWorld first
// and makeObjects after it if it needs the rest, since the second links to what the first made.
// Both work in the transaction that FamilyTest::SetUp opened, so a commit at the end of a test
// also covers the changes made here.
class TransferClassesTest : public FamilyTest {
 protected:
  // The length of the text picks one of two modes. Over 100 characters, it goes into every text
  // set here, so that writers have to cut. Otherwise the text is ignored and the fixed short
  // values are used: makeWorld("t") gives "comp", "jo" and "R1", which displayTexts repeats and
  // must keep in step with.
  void makeWorld(const std::string& text) {
    const char* t = text.c_str();
    long_ = text.size() > 100;
    component_ = make<QZCComp>();
    component_->_set_name(long_ ? t : "comp");
    user_ = make<QZCUser>();
    user_->_set_login(long_ ? t : "jo");
    user_->_set_name(long_ ? t : "Jo Doe");
    user_->_set_area(long_ ? t : "area");
    user_->_set_address(long_ ? t : "jo@example");
    release_ = make<QZCRelease>();
    release_->_set_name(long_ ? t : "R1");
    // The component, user and release must exist by now, because makeDefect links each defect to
    // them. The two defects start their texts with different letters, so a view that shows the
    // wrong defect is noticed.
    defect_ = makeDefect(long_ ? t : "d");
    prereqDefect_ = makeDefect(long_ ? t : "p");
    // The two tracks differ in name, state and defect. A prerequisite view shows texts of both,
    // and equal values would hide a mix-up.
    track_ = makeTrack(long_ ? t : "T1", long_ ? t : "open", defect_);
    prereqTrack_ = makeTrack(long_ ? t : "T2", long_ ? t : "fix", prereqDefect_);
  }

  // Each text is the argument followed by the name of its field, so "d" gives "d-prefix" and
  // "d-name", and two texts that trade places show in a view.
  QZCDefect* makeDefect(const char* t) {
    QZCDefect* defect = make<QZCDefect>();
    const std::string text(t);
    defect->_set_prefix((text + "-prefix").c_str());
    defect->_set_name((text + "-name").c_str());
    defect->_set_reference((text + "-reference").c_str());
    defect->_set_abstract((text + "-abstract").c_str());
    defect->_set_type((text + "-type").c_str());
    defect->_set_osrelCompId(component_);
    defect->_set_osrelReleaseId(release_);
    // Owner and originator are one user here, so displayTexts expects "jo" for both. The
    // round-trip test gives its defect request two different users to tell the links apart.
    defect->_set_osrelOwnerId(user_);
    defect->_set_osrelOriginId(user_);
    return defect;
  }

  QZCTrack* makeTrack(const char* name, const char* state, QZCDefect* defect) {
    QZCTrack* track = make<QZCTrack>();
    track->_set_name(name);
    track->_set_state(state);
    track->_set_osrelDefectId(defect);
    // Every track belongs to the one release. A co-requisite is linked only to its track, so the
    // release and defect identifiers expected in its view are the ones set on the track here.
    track->_set_osrelReleaseId(release_);
    return track;
  }

  // The display texts a view carries of the world's objects, by field name.
  std::map<std::string, std::string> displayTexts() const {
    // The keys are view field names, so one map serves all the views. A view that gains a text its
    // record lacks needs an entry here, or expectViewAgrees stops with "is not checked". The
    // values hold only after makeWorld with a short text.
    return {{"releaseName", "R1"},
            {"trackName", "T1"},
            {"trackState", "open"},
            {"defectPrefix", "d-prefix"},
            {"defectName", "d-name"},
            {"defectReference", "d-reference"},
            {"defectAbstract", "d-abstract"},
            {"defectType", "d-type"},
            {"userLogin", "jo"},
            {"userName", "Jo Doe"},
            {"userArea", "area"},
            {"userAddress", "jo@example"},
            {"componentName", "comp"},
            {"ownerLogin", "jo"},
            {"ownerName", "Jo Doe"},
            {"ownerArea", "area"},
            {"originatorLogin", "jo"},
            {"originatorName", "Jo Doe"},
            {"originatorArea", "area"},
            {"prereqName", "T2"},
            {"prereqState", "fix"},
            {"prereqDefectPrefix", "p-prefix"},
            {"prereqDefectName", "p-name"},
            {"prereqDefectType", "p-type"}};
  }

  // The objects of every class of these records, with every text and relationship set.
  void makeObjects(const std::string& text) {
    // Needs makeWorld to have run first, because nearly every object below links to one of its
    // objects. It also fills the members of defect_, component_ and user_ that makeWorld left
    // unset.
    const char* t = text.c_str();
    approval_ = make<QZCApproval>();
    // The loop works because these setters share one signature, so their member pointers have one
    // type. A setter that takes a number or an object has to be called by itself, as below.
    for (auto set :
         {&QZCApproval::_set_state, &QZCApproval::_set_addDate, &QZCApproval::_set_lastUpdate}) {
      (approval_->*set)(t);
    }
    approval_->_set_osrelTrackId(track_);
    approval_->_set_osrelUserId(user_);
    approver_ = make<QZCApprover>();
    approver_->_set_osrelReleaseId(release_);
    approver_->_set_osrelUserId(user_);
    coreq_ = make<QZCCoreq>();
    // Any value but 0 would do: SingleRecordsKeepTheirOwnRules sends a group of 0 and expects this
    // 12 to be still there.
    coreq_->_set_groupId(12);
    coreq_->_set_osrelTrackId(track_);
    // Only defect_ gets these further texts; prereqDefect_ keeps just what makeDefect gave it.
    for (auto set :
         {&QZCDefect::_set_envName, &QZCDefect::_set_state, &QZCDefect::_set_severity,
          &QZCDefect::_set_answer, &QZCDefect::_set_levelName, &QZCDefect::_set_lastUpdate,
          &QZCDefect::_set_addDate, &QZCDefect::_set_assignDate, &QZCDefect::_set_responseDate,
          &QZCDefect::_set_endDate, &QZCDefect::_set_duplicate}) {
      (defect_->*set)(t);
    }
    environment_ = make<QZCEnvironment>();
    environment_->_set_name(t);
    environment_->_set_osrelReleaseId(release_);
    environment_->_set_osrelUserId(user_);
    fix_ = make<QZCFix>();
    for (auto set : {&QZCFix::_set_state, &QZCFix::_set_addDate, &QZCFix::_set_lastUpdate}) {
      (fix_->*set)(t);
    }
    fix_->_set_osrelTrackId(track_);
    fix_->_set_osrelUserId(user_);
    fix_->_set_osrelCompId(component_);
    history_ = make<QZCHistory>();
    history_->_set_action(t);
    history_->_set_addDate(t);
    history_->_set_osrelDefectId(defect_);
    history_->_set_osrelUserId(user_);
    note_ = make<QZCNote>();
    for (auto set : {&QZCNote::_set_action, &QZCNote::_set_addDate, &QZCNote::_set_remarks}) {
      (note_->*set)(t);
    }
    note_->_set_osrelDefectId(defect_);
    note_->_set_osrelUserId(user_);
    prereq_ = make<QZCPrereq>();
    prereq_->_set_osrelTrackId(track_);
    // The prerequisite is the second track, so its view has to show "T1" and "open" for the one
    // and "T2" and "fix" for the other.
    prereq_->_set_osrelPrereqId(prereqTrack_);
    size_ = make<QZCSize>();
    for (auto set : {&QZCSize::_set_addDate, &QZCSize::_set_lastUpdate, &QZCSize::_set_state,
                     &QZCSize::_set_sizing}) {
      (size_->*set)(t);
    }
    size_->_set_osrelDefectId(defect_);
    size_->_set_osrelCompId(component_);
    size_->_set_osrelUserId(user_);
    size_->_set_osrelReleaseId(release_);
    test_ = make<QZCTest>();
    for (auto set : {&QZCTest::_set_envName, &QZCTest::_set_state, &QZCTest::_set_addDate,
                     &QZCTest::_set_lastUpdate}) {
      (test_->*set)(t);
    }
    test_->_set_osrelTrackId(track_);
    test_->_set_osrelUserId(user_);
    verify_ = make<QZCVerify>();
    for (auto set : {&QZCVerify::_set_type, &QZCVerify::_set_state, &QZCVerify::_set_addDate,
                     &QZCVerify::_set_lastUpdate}) {
      (verify_->*set)(t);
    }
    verify_->_set_osrelDefectId(defect_);
    verify_->_set_osrelUserId(user_);
    access_ = make<QZCAccess>();
    access_->_set_authorityName(t);
    access_->_set_authorityType(t);
    access_->_set_osrelCompId(component_);
    access_->_set_osrelUserId(user_);
    authority_ = make<QZCAuthority>();
    authority_->_set_name(t);
    authority_->_set_action(t);
    interest_ = make<QZCInterest>();
    interest_->_set_name(t);
    interest_->_set_action(t);
    notify_ = make<QZCNotify>();
    notify_->_set_interestName(t);
    notify_->_set_osrelCompId(component_);
    notify_->_set_osrelUserId(user_);
    for (auto set :
         {&QZCComp::_set_description, &QZCComp::_set_addDate, &QZCComp::_set_dropDate,
          &QZCComp::_set_lastUpdate, &QZCComp::_set_process, &QZCComp::_set_featureDSR,
          &QZCComp::_set_featureVerify, &QZCComp::_set_defectDSR, &QZCComp::_set_defectVerify}) {
      (component_->*set)(t);
    }
    // makeWorld makes the component before the user and leaves this link unset, so after makeWorld
    // alone the component has no user.
    component_->_set_osrelUserId(user_);
    member_ = make<QZCCompMember>();
    // Not 0, so that the later request of zeros visibly changes the rank to 0 while the member's
    // parent stays.
    member_->_set_rank(3);
    member_->_set_reference(4);
    member_->_set_osrelParentId(component_);
    // The child is a component of its own, different from the parent, and no pointer to it is kept
    // because no test needs to reach it directly.
    member_->_set_osrelChildId(make<QZCComp>());
    comProc_ = make<QZCCfgComProc>();
    comProc_->_set_name(t);
    comProc_->_set_config(t);
    relProc_ = make<QZCCfgRelProc>();
    relProc_->_set_name(t);
    relProc_->_set_config(t);
    process_ = make<QZCProcess>();
    process_->_set_name(t);
    process_->_set_config(t);
    config_ = make<QZCConfig>();
    for (auto set : {&QZCConfig::_set_type, &QZCConfig::_set_name, &QZCConfig::_set_dflt,
                     &QZCConfig::_set_description}) {
      (config_->*set)(t);
    }
    // The two numbers differ from each other and from the 50 and 60 that a later request carries,
    // so a number taken from the request or put in the wrong member would show.
    config_->_set_value1(5);
    config_->_set_value2(6);
    host_ = make<QZCHost>();
    // A host holds its user twice, as an identifier stored by value here and as a link to the
    // object below. The two can come to name different users, which SingleRecordsKeepTheirOwnRules
    // relies on.
    host_->_set_userId(user_->_get_id());
    host_->_set_name(t);
    host_->_set_login(t);
    host_->_set_loginType(t);
    host_->_set_address(7);
    host_->_set_osrelUserId(user_);
    sequence_ = make<QZCSequence>();
    sequence_->_set_name(t);
    sequence_->_set_lastSerial(8);
    for (auto set :
         {&QZCUser::_set_superUser, &QZCUser::_set_addressType, &QZCUser::_set_addDate,
          &QZCUser::_set_dropDate, &QZCUser::_set_lastUpdate, &QZCUser::_set_AuthType,
          &QZCUser::_set_pswStatus, &QZCUser::_set_pswModifyTime, &QZCUser::_set_pswCreateTime}) {
      (user_->*set)(t);
    }
    // The block is 34 bytes long, as in the password test, or 40 in long mode, so a writer that
    // went by the stored length would have six more bytes to place. It has no NUL, so only its
    // length tells where it ends.
    std::vector<char> block(long_ ? 40 : 34, 'B');
    // The sequence is a length and a pointer into block, not a copy of the bytes, so block has to
    // live until the setter has returned.
    ADObject_sequence stored{static_cast<int32_t>(block.size()), block.data()};
    user_->_set_pswBlock(&stored);
  }

  // Every writer of these classes, each over a record of its own type.
  std::vector<Writer> writers() {
    // The lambdas capture this and read the object pointers only when they run, so makeObjects
    // must have run before any writer does. The order of the list matters as well, since the trace
    // test expects its lines in the same order.
    return {
        writer<Approval>("QZCApproval::copyToStruct",
                         [=](Approval* r) { approval_->copyToStruct(r); }),
        writer<ApprovalView>("QZCApproval::copyToViewStruct",
                             [=](ApprovalView* r) { approval_->copyToViewStruct(r); }),
        writer<Approver>("QZCApprover::copyToStruct",
                         [=](Approver* r) { approver_->copyToStruct(r); }),
        writer<ApproverView>("QZCApprover::copyToViewStruct",
                             [=](ApproverView* r) { approver_->copyToViewStruct(r); }),
        writer<Coreq>("QZCCoreq::copyToStruct", [=](Coreq* r) { coreq_->copyToStruct(r); }),
        writer<CoreqView>("QZCCoreq::copyToViewStruct",
                          [=](CoreqView* r) { coreq_->copyToViewStruct(r); }),
        writer<Defect>("QZCDefect::copyToStruct", [=](Defect* r) { defect_->copyToStruct(r); }),
        writer<DefectView>("QZCDefect::copyToViewStruct",
                           [=](DefectView* r) { defect_->copyToViewStruct(r); }),
        writer<DefectDownView>("QZCDefect::copyToDownViewStruct",
                               [=](DefectDownView* r) { defect_->copyToDownViewStruct(r); }),
        writer<Environment>("QZCEnvironment::copyToStruct",
                            [=](Environment* r) { environment_->copyToStruct(r); }),
        writer<EnvView>("QZCEnvironment::copyToViewStruct",
                        [=](EnvView* r) { environment_->copyToViewStruct(r); }),
        writer<Fix>("QZCFix::copyToStruct", [=](Fix* r) { fix_->copyToStruct(r); }),
        writer<FixView>("QZCFix::copyToViewStruct", [=](FixView* r) { fix_->copyToViewStruct(r); }),
        writer<History>("QZCHistory::copyToStruct", [=](History* r) { history_->copyToStruct(r); }),
        writer<HistoryView>("QZCHistory::copyToViewStruct",
                            [=](HistoryView* r) { history_->copyToViewStruct(r); }),
        writer<Note>("QZCNote::copyToStruct", [=](Note* r) { note_->copyToStruct(r); }),
        writer<NoteView>("QZCNote::copyToViewStruct",
                         [=](NoteView* r) { note_->copyToViewStruct(r); }),
        writer<Prereq>("QZCPrereq::copyToStruct", [=](Prereq* r) { prereq_->copyToStruct(r); }),
        writer<PrereqView>("QZCPrereq::copyToViewStruct",
                           [=](PrereqView* r) { prereq_->copyToViewStruct(r); }),
        writer<Size>("QZCSize::copyToStruct", [=](Size* r) { size_->copyToStruct(r); }),
        writer<SizeView>("QZCSize::copyToViewStruct",
                         [=](SizeView* r) { size_->copyToViewStruct(r); }),
        writer<::Test>("QZCTest::copyToStruct", [=](::Test* r) { test_->copyToStruct(r); }),
        writer<TestView>("QZCTest::copyToViewStruct",
                         [=](TestView* r) { test_->copyToViewStruct(r); }),
        writer<Verify>("QZCVerify::copyToStruct", [=](Verify* r) { verify_->copyToStruct(r); }),
        writer<VerifyView>("QZCVerify::copyToViewStruct",
                           [=](VerifyView* r) { verify_->copyToViewStruct(r); }),
        writer<Access>("QZCAccess::copyToStruct", [=](Access* r) { access_->copyToStruct(r); }),
        writer<AccessView>("QZCAccess::copyToViewStruct",
                           [=](AccessView* r) { access_->copyToViewStruct(r); }),
        writer<AccessDownView>("QZCAccess::copyToDownViewStruct",
                               [=](AccessDownView* r) { access_->copyToDownViewStruct(r); }),
        writer<Authority>("QZCAuthority::copyToStruct",
                          [=](Authority* r) { authority_->copyToStruct(r); }),
        writer<Interest>("QZCInterest::copyToStruct",
                         [=](Interest* r) { interest_->copyToStruct(r); }),
        writer<Notify>("QZCNotify::copyToStruct", [=](Notify* r) { notify_->copyToStruct(r); }),
        writer<NotifyView>("QZCNotify::copyToViewStruct",
                           [=](NotifyView* r) { notify_->copyToViewStruct(r); }),
        writer<NotifyDownView>("QZCNotify::copyToDownViewStruct",
                               [=](NotifyDownView* r) { notify_->copyToDownViewStruct(r); }),
        writer<NotifyUpView>("QZCNotify::copyToUpViewStruct",
                             [=](NotifyUpView* r) { notify_->copyToUpViewStruct(r); }),
        writer<Comp>("QZCComp::copyToStruct", [=](Comp* r) { component_->copyToStruct(r); }),
        writer<CompView>("QZCComp::copyToViewStruct",
                         [=](CompView* r) { component_->copyToViewStruct(r); }),
        writer<CompMember>("QZCCompMember::copyToStruct",
                           [=](CompMember* r) { member_->copyToStruct(r); }),
        writer<CfgComProc>("QZCCfgComProc::copyToStruct",
                           [=](CfgComProc* r) { comProc_->copyToStruct(r); }),
        writer<CfgRelProc>("QZCCfgRelProc::copyToStruct",
                           [=](CfgRelProc* r) { relProc_->copyToStruct(r); }),
        writer<CfgComProc>("QZCProcess::copyToStruct",
                           [=](CfgComProc* r) { process_->copyToStruct(r); }),
        writer<CfgRelProc>("QZCProcess::copyToStruct",
                           [=](CfgRelProc* r) { process_->copyToStruct(r); }),
        writer<Config>("QZCConfig::copyToStruct", [=](Config* r) { config_->copyToStruct(r); }),
        writer<Host>("QZCHost::copyToStruct", [=](Host* r) { host_->copyToStruct(r); }),
        writer<HostView>("QZCHost::copyToViewStruct",
                         [=](HostView* r) { host_->copyToViewStruct(r); }),
        writer<Sequence>("QZCSequence::copyToStruct",
                         [=](Sequence* r) { sequence_->copyToStruct(r); }),
        writer<User>("QZCUser::copyToStruct", [=](User* r) { user_->copyToStruct(r); }),
        writer<User>("QZCUser::copyToViewStruct", [=](User* r) { user_->copyToViewStruct(r); }),
    };
  }

  // The view's fields that its record has by name hold the record's bytes; every other text
  // of the view is a display text of the world.
  template <class Record, class View>
  void expectViewAgrees(const Record& record, const View& view,
                        const std::vector<std::string>& unwritten = {}) {
    // The loop below goes over the fields of the view, so a field that only the record has is
    // never looked at. One such is the release identifier of a defect, which
    // SingleRecordsKeepTheirOwnRules checks in the record.
    const TransferRecordDescriptor& own = layoutOf(Record::kName);
    const TransferRecordDescriptor& shown = layoutOf(View::kName);
    const auto* recordBytes = reinterpret_cast<const unsigned char*>(&record);
    const auto* viewBytes = reinterpret_cast<const unsigned char*>(&view);
    const std::map<std::string, std::string> texts = displayTexts();
    for (uint32_t i = 0; i < shown.fieldCount; ++i) {
      const TransferFieldDescriptor& field = shown.fields[i];
      const std::string name = field.name;
      const bool skipped = std::find(unwritten.begin(), unwritten.end(), name) != unwritten.end();
      // A caller lists in unwritten the fields that cannot be compared with the record, either
      // because the view leaves them empty or because the test compares them with the objects
      // themselves.
      if (field.kind == TransferFieldKind::kBlank || skipped) continue;
      if (const TransferFieldDescriptor* same = fieldNamed(own, name)) {
        // A configuration block is the one kind of shared field that is not compared byte by byte.
        if (same->kind == TransferFieldKind::kConfFieldBlock) continue;
        // Fields of one name may lie at different offsets in the two records, so each side uses
        // its own. The whole width is compared, so stray bytes behind the NUL of a text fail as
        // well.
        EXPECT_EQ(std::memcmp(recordBytes + same->offset, viewBytes + field.offset, field.width), 0)
            << View::kName << "." << name;
      } else if (field.kind == TransferFieldKind::kText) {
        // An identifier or number that only the view has takes neither branch and is not compared.
        // That is why the view test checks fields such as prereqDefectId by hand.
        auto text = texts.find(name);
        // A fatal assertion, because the next check reads through the iterator. It leaves only
        // this helper, so the test goes on with the next view.
        ASSERT_NE(text, texts.end()) << View::kName << "." << name << " is not checked";
        EXPECT_STREQ(reinterpret_cast<const char*>(viewBytes + field.offset), text->second.c_str())
            << View::kName << "." << name;
      }
    }
  }

  // Set by makeWorld and read again by makeObjects, which picks the size of the password block by
  // it. Both calls therefore belong to the same mode.
  bool long_ = false;
  // The fixture never deletes these objects; they belong to the test's database and the pointers
  // are of no use once TearDown has run. Those up to prereqTrack_ are null until makeWorld, those
  // from approval_ on until makeObjects.
  QZCComp* component_ = nullptr;
  QZCUser* user_ = nullptr;
  QZCRelease* release_ = nullptr;
  QZCDefect* defect_ = nullptr;
  QZCDefect* prereqDefect_ = nullptr;
  QZCTrack* track_ = nullptr;
  QZCTrack* prereqTrack_ = nullptr;
  QZCApproval* approval_ = nullptr;
  QZCApprover* approver_ = nullptr;
  QZCCoreq* coreq_ = nullptr;
  QZCEnvironment* environment_ = nullptr;
  QZCFix* fix_ = nullptr;
  QZCHistory* history_ = nullptr;
  QZCNote* note_ = nullptr;
  QZCPrereq* prereq_ = nullptr;
  QZCSize* size_ = nullptr;
  QZCTest* test_ = nullptr;
  QZCVerify* verify_ = nullptr;
  QZCAccess* access_ = nullptr;
  QZCAuthority* authority_ = nullptr;
  QZCInterest* interest_ = nullptr;
  QZCNotify* notify_ = nullptr;
  QZCCompMember* member_ = nullptr;
  QZCCfgComProc* comProc_ = nullptr;
  QZCCfgRelProc* relProc_ = nullptr;
  QZCProcess* process_ = nullptr;
  QZCConfig* config_ = nullptr;
  QZCHost* host_ = nullptr;
  QZCSequence* sequence_ = nullptr;
};

// Every text of every object is longer than the widest field, so every writer cuts every
// text it writes.
TEST_F(TransferClassesTest, EveryWriterStaysInsideItsRecordAndItsFields) {
  // The longest text that another test expects back whole is a note's remarks of 31999 characters,
  // so 40000 overruns even that field.
  makeWorld(std::string(40000, 'x'));
  makeObjects(std::string(40000, 'x'));
  for (const Writer& w : writers()) {
    // The checks of all writers run through the same shared code, so without the name a failure
    // would not tell which writer caused it.
    SCOPED_TRACE(w.name);
    w.runGuarded();
  }
  // Writers are meant to read their object and change only the record. With write checking on, a
  // writer that changed a member without the write barrier would fail this commit.
  EXPECT_TRUE(commits());
}

TEST_F(TransferClassesTest, WritersTraceTheirEntryAndExit) {
  makeWorld("t");
  makeObjects("t");
  // The objects and the list are made before tracing starts, which keeps the calls that build them
  // out of the trace file.
  const std::vector<Writer> all = writers();
  const std::string path = family_ + ".trace";
  setenv("ULVANE_TRACE", "1", 1);
  setenv("ULVANE_TRACE_FILE", path.c_str(), 1);
  // The variables take effect when traceInit runs, so it has to follow each change of them. The
  // second call, after they are unset, ends the tracing before the file is read and keeps it from
  // running on into later tests.
  traceInit();
  for (const Writer& w : all) w.runGuarded();
  unsetenv("ULVANE_TRACE");
  unsetenv("ULVANE_TRACE_FILE");
  traceInit();
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Only the writers' own lines may stay, since the checks below count on strict pairs of entry
    // and exit. A line of copyToConfigStruct also contains "::copyTo" and would break the pairs,
    // so it is dropped by name.
    if (line.find("::copyTo") != std::string::npos &&
        line.find("copyToConfigStruct") == std::string::npos) {
      lines.push_back(line);
    }
  }
  // Removed before the first assertion, which would otherwise return from the test and leave the
  // file behind.
  std::remove(path.c_str());
  // Fatal, because the loop indexes lines up to 2 * all.size() - 1. The count also fails when a
  // writer traces nothing or when one calls another traced copyTo method.
  ASSERT_EQ(lines.size(), 2 * all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string entry = std::string(all[i].name) + "(0x";
    EXPECT_NE(lines[2 * i].find(entry), std::string::npos) << lines[2 * i];
    EXPECT_EQ(lines[2 * i].find("exit"), std::string::npos) << lines[2 * i];
    EXPECT_NE(lines[2 * i + 1].find(entry), std::string::npos) << lines[2 * i + 1];
    EXPECT_NE(lines[2 * i + 1].find(") exit"), std::string::npos) << lines[2 * i + 1];
  }
}

TEST_F(TransferClassesTest, AnEmptyObjectGivesZerosButForItsIdentifier) {
  // Made without makeWorld, so it has no texts and no related objects. The view writer has to cope
  // with each missing link and each unset text.
  QZCComp* component = make<QZCComp>();
  auto record = zeroed<CompView>();
  // Every byte starts as 0xEE, so a byte that the writer skips differs from the zero expected for
  // it. A zeroed buffer would hide such a gap.
  std::memset(static_cast<void*>(&record), 0xEE, sizeof(record));
  component->copyToViewStruct(&record);
  auto expected = zeroed<CompView>();
  expected.id = *component->_get_id();
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof(expected)), 0);
  QZCFix* fix = make<QZCFix>();
  auto fixView = zeroed<FixView>();
  std::memset(static_cast<void*>(&fixView), 0xEE, sizeof(fixView));
  fix->copyToViewStruct(&fixView);
  // Nothing is filled in here, unlike for the component: the view of a fix does not carry the
  // identifier of the fix itself, so all of it has to be zero.
  auto noFix = zeroed<FixView>();
  EXPECT_EQ(std::memcmp(&fixView, &noFix, sizeof(noFix)), 0);
  EXPECT_TRUE(commits());
}

TEST_F(TransferClassesTest, ViewsCarryTheRecordAndTheTextsOfTheRelatedObjects) {
  makeWorld("t");
  makeObjects("t");
  // The record and the view come in as zeroed values, which also fixes their types for the generic
  // lambda. The view writer is passed separately because a class can have several, as the
  // notification has three.
  auto check = [&](auto* object, auto record, auto view, auto writeView,
                   std::vector<std::string> unwritten) {
    object->copyToStruct(&record);
    writeView(&view);
    expectViewAgrees(record, view, unwritten);
  };
  check(approval_, zeroed<Approval>(), zeroed<ApprovalView>(),
        [&](ApprovalView* v) { approval_->copyToViewStruct(v); }, {});
  check(approver_, zeroed<Approver>(), zeroed<ApproverView>(),
        [&](ApproverView* v) { approver_->copyToViewStruct(v); }, {});
  // The two listed identifiers are compared further down with the release and the defect
  // themselves, not with the record.
  check(coreq_, zeroed<Coreq>(), zeroed<CoreqView>(),
        [&](CoreqView* v) { coreq_->copyToViewStruct(v); }, {"osrelReleaseId", "osrelDefectId"});
  check(defect_, zeroed<Defect>(), zeroed<DefectView>(),
        [&](DefectView* v) { defect_->copyToViewStruct(v); }, {});
  // The Defect record carries the component's identifier while this view leaves its slot zero, so
  // comparing the two would fail. The slot is checked by itself below.
  check(defect_, zeroed<Defect>(), zeroed<DefectDownView>(),
        [&](DefectDownView* v) { defect_->copyToDownViewStruct(v); }, {"osrelCompId"});
  check(environment_, zeroed<Environment>(), zeroed<EnvView>(),
        [&](EnvView* v) { environment_->copyToViewStruct(v); }, {});
  check(fix_, zeroed<Fix>(), zeroed<FixView>(), [&](FixView* v) { fix_->copyToViewStruct(v); }, {});
  check(history_, zeroed<History>(), zeroed<HistoryView>(),
        [&](HistoryView* v) { history_->copyToViewStruct(v); }, {});
  check(prereq_, zeroed<Prereq>(), zeroed<PrereqView>(),
        [&](PrereqView* v) { prereq_->copyToViewStruct(v); },
        {"osrelReleaseId", "osrelDefectId", "prereqDefectId"});
  check(size_, zeroed<Size>(), zeroed<SizeView>(), [&](SizeView* v) { size_->copyToViewStruct(v); },
        {});
  // Inside a fixture the plain name Test means the base class testing::Test, so the record needs
  // the leading colons.
  check(test_, zeroed<::Test>(), zeroed<TestView>(),
        [&](TestView* v) { test_->copyToViewStruct(v); }, {});
  check(verify_, zeroed<Verify>(), zeroed<VerifyView>(),
        [&](VerifyView* v) { verify_->copyToViewStruct(v); }, {});
  check(access_, zeroed<Access>(), zeroed<AccessView>(),
        [&](AccessView* v) { access_->copyToViewStruct(v); }, {});
  check(access_, zeroed<Access>(), zeroed<AccessDownView>(),
        [&](AccessDownView* v) { access_->copyToDownViewStruct(v); }, {});
  check(notify_, zeroed<Notify>(), zeroed<NotifyView>(),
        [&](NotifyView* v) { notify_->copyToViewStruct(v); }, {});
  check(notify_, zeroed<Notify>(), zeroed<NotifyDownView>(),
        [&](NotifyDownView* v) { notify_->copyToDownViewStruct(v); }, {});
  check(notify_, zeroed<Notify>(), zeroed<NotifyUpView>(),
        [&](NotifyUpView* v) { notify_->copyToUpViewStruct(v); }, {});
  check(component_, zeroed<Comp>(), zeroed<CompView>(),
        [&](CompView* v) { component_->copyToViewStruct(v); }, {});

  // The identifiers the views add, and the slots they never write.
  auto coreq = zeroed<CoreqView>();
  coreq_->copyToViewStruct(&coreq);
  // The co-requisite has no link to a release or a defect of its own in this test; both
  // identifiers have to be fetched through its track.
  EXPECT_TRUE(ky_transfer::sameId(coreq.osrelReleaseId, *release_->_get_id()));
  EXPECT_TRUE(ky_transfer::sameId(coreq.osrelDefectId, *defect_->_get_id()));
  auto prereq = zeroed<PrereqView>();
  prereq_->copyToViewStruct(&prereq);
  // The expected defect is the one of the prerequisite track, not the one of the track that
  // depends on it.
  EXPECT_TRUE(ky_transfer::sameId(prereq.prereqDefectId, *prereqDefect_->_get_id()));
  auto down = zeroed<DefectDownView>();
  defect_->copyToDownViewStruct(&down);
  EXPECT_TRUE(ky_transfer::isNone(down.osrelCompId)) << "bytes 88 to 99 stay zero";
  // The component is still looked up for its name; only the slot of its identifier stays empty.
  EXPECT_STREQ(down.componentName, "comp");
  auto notifyDown = zeroed<NotifyDownView>();
  notify_->copyToDownViewStruct(&notifyDown);
  const char zeros[12] = {};
  // The check goes by position and covers the first 12 bytes of the view. The buffer was zeroed
  // before, so it holds for bytes left alone as well as for bytes set to zero.
  EXPECT_EQ(std::memcmp(&notifyDown, zeros, sizeof(zeros)), 0);
  auto host = zeroed<HostView>();
  host_->copyToViewStruct(&host);
  EXPECT_TRUE(ky_transfer::sameId(host.osrelUserId, *user_->_get_id()));
  EXPECT_STREQ(host.userName, "Jo Doe");
  EXPECT_STREQ(host.loginType, "t");

  // A verification whose user has no login shows none of the user's texts.
  user_->_set_login(nullptr);
  auto verify = zeroed<VerifyView>();
  verify_->copyToViewStruct(&verify);
  EXPECT_STREQ(verify.userLogin, "");
  EXPECT_STREQ(verify.userName, "");
  EXPECT_STREQ(verify.userArea, "");
  EXPECT_STREQ(verify.componentName, "comp");
  EXPECT_TRUE(commits());
}

// Request record, object, reply record: the reply carries every field the request gave, and
// the reply sent back as a request changes nothing.
template <class Class, class Record, class SetIds>
void expectRoundTrip(SetIds setIds, std::vector<std::string> unread = {}) {
  SCOPED_TRACE(Record::kName);
  auto request = zeroed<Record>();
  // The filling comes first and setIds after it, so the identifiers have the last word. They have
  // to name objects that exist, because an unknown identifier makes no link and the reply could
  // not give it back.
  fillByLayout(&request);
  setIds(request);
  Class* object = build<Class>(&request);
  EXPECT_TRUE(holds(*Class::get_classExtent(), object));
  auto reply = zeroed<Record>();
  object->copyToStruct(&reply);
  auto expected = request;
  const TransferRecordDescriptor& layout = layoutOf(Record::kName);
  for (const std::string& name : unread) {
    const TransferFieldDescriptor* field = fieldNamed(layout, name);
    // A misspelt name stops here, where a silent skip would leave the field in the comparison and
    // point to the wrong cause.
    ASSERT_NE(field, nullptr) << name;
    // A field the object does not take from a request is expected as zero in the reply. For
    // Config, value1 is sent as its offset plus one and comes back as 0.
    std::memset(reinterpret_cast<unsigned char*>(&expected) + field->offset, 0, field->width);
  }
  // The request was filled by this test and not by a writer, so it is compared field by field. The
  // two replies below both come from copyToStruct and can be compared as whole records.
  expectSameFields(expected, reply);
  object->copyFromStruct(&reply);
  auto again = zeroed<Record>();
  object->copyToStruct(&again);
  EXPECT_EQ(std::memcmp(&again, &reply, sizeof(reply)), 0);
}

TEST_F(TransferClassesTest, RequestsComeBackFieldByField) {
  // makeObjects is not called, because the requests themselves build the objects that it would
  // make. Only the objects they link to are needed.
  makeWorld("t");
  const OIDstructure user = *user_->_get_id();
  const OIDstructure track = *track_->_get_id();
  const OIDstructure defect = *defect_->_get_id();
  const OIDstructure component = *component_->_get_id();
  const OIDstructure release = *release_->_get_id();
  const OIDstructure child = *make<QZCComp>()->_get_id();
  // Goes into the id field of the defect, component and user requests. The object is built and
  // found in its class's extent whatever stands there.
  const OIDstructure garbage{999, 9, 9, 9};
  expectRoundTrip<QZCApproval, Approval>([&](Approval& r) {
    r.osrelTrackId = track;
    r.osrelUserId = user;
  });
  expectRoundTrip<QZCApprover, Approver>([&](Approver& r) {
    r.osrelReleaseId = release;
    r.osrelUserId = user;
  });
  expectRoundTrip<QZCCoreq, Coreq>([&](Coreq& r) { r.osrelTrackId = track; });
  expectRoundTrip<QZCDefect, Defect>([&](Defect& r) {
    r.id = garbage;
    r.osrelCompId = component;
    r.osrelOriginId = user;
    // A second user, different from the originator, so that a reader or writer that swaps the two
    // links is caught.
    r.osrelOwnerId = *make<QZCUser>()->_get_id();
    r.osrelReleaseId = release;
  });
  expectRoundTrip<QZCEnvironment, Environment>([&](Environment& r) {
    r.osrelReleaseId = release;
    r.osrelUserId = user;
  });
  expectRoundTrip<QZCFix, Fix>([&](Fix& r) {
    r.osrelTrackId = track;
    r.osrelUserId = user;
    r.osrelCompId = component;
  });
  expectRoundTrip<QZCHistory, History>([&](History& r) {
    r.osrelDefectId = defect;
    r.osrelUserId = user;
  });
  expectRoundTrip<QZCNote, Note>([&](Note& r) {
    r.osrelDefectId = defect;
    r.osrelUserId = user;
  });
  expectRoundTrip<QZCPrereq, Prereq>([&](Prereq& r) {
    r.osrelTrackId = track;
    r.osrelPrereqId = *prereqTrack_->_get_id();
  });
  expectRoundTrip<QZCSize, Size>([&](Size& r) {
    r.osrelDefectId = defect;
    r.osrelCompId = component;
    r.osrelUserId = user;
    r.osrelReleaseId = release;
  });
  expectRoundTrip<QZCTest, ::Test>([&](::Test& r) {
    r.osrelTrackId = track;
    r.osrelUserId = user;
  });
  expectRoundTrip<QZCVerify, Verify>([&](Verify& r) {
    r.osrelDefectId = defect;
    r.osrelUserId = user;
  });
  expectRoundTrip<QZCAccess, Access>([&](Access& r) {
    r.osrelCompId = component;
    r.osrelUserId = user;
  });
  expectRoundTrip<QZCAuthority, Authority>([](Authority&) {});
  expectRoundTrip<QZCInterest, Interest>([](Interest&) {});
  expectRoundTrip<QZCNotify, Notify>([&](Notify& r) {
    r.osrelCompId = component;
    r.osrelUserId = user;
  });
  expectRoundTrip<QZCComp, Comp>([&](Comp& r) {
    r.id = garbage;
    r.osrelUserId = user;
  });
  expectRoundTrip<QZCCompMember, CompMember>([&](CompMember& r) {
    r.osrelParentId = component;
    r.osrelChildId = child;
  });
  expectRoundTrip<QZCCfgComProc, CfgComProc>([](CfgComProc&) {});
  expectRoundTrip<QZCCfgRelProc, CfgRelProc>([](CfgRelProc&) {});
  // One class serves two record types here, so each pair of reader and writer gets a round trip of
  // its own.
  expectRoundTrip<QZCProcess, CfgComProc>([](CfgComProc&) {});
  expectRoundTrip<QZCProcess, CfgRelProc>([](CfgRelProc&) {});
  expectRoundTrip<QZCConfig, Config>([](Config&) {}, {"value1", "value2"});
  // A host request names its user in userId; the link to the user object is made from that when
  // the host is built.
  expectRoundTrip<QZCHost, Host>([&](Host& r) { r.userId = user; });
  expectRoundTrip<QZCSequence, Sequence>([](Sequence&) {});
  expectRoundTrip<QZCUser, User>([&](User& r) { r.id = garbage; });
  EXPECT_TRUE(commits());
}

// The deviations of single records from the common rules.
TEST_F(TransferClassesTest, SingleRecordsKeepTheirOwnRules) {
  makeWorld("t");
  makeObjects("t");
  // Rule A clears on a zero identifier, rule B keeps.
  auto verify = zeroed<Verify>();
  // makeObjects had set both links, so the nulls below are the work of this request of zeros.
  verify_->copyFromStruct(&verify);
  EXPECT_EQ(verify_->_get_osrelUserId(), nullptr);
  EXPECT_EQ(verify_->_get_osrelDefectId(), nullptr);
  auto test = zeroed<::Test>();
  // The same zeros leave these links alone. A client can thus omit an identifier without losing
  // the link, but it cannot remove the link by sending zero; the unknown identifier in the next
  // step does that.
  test_->copyFromStruct(&test);
  EXPECT_EQ(test_->_get_osrelUserId(), user_);
  EXPECT_EQ(test_->_get_osrelTrackId(), track_);
  // Rule B with an unknown identifier clears.
  test.osrelUserId = OIDstructure{0x7FFFFFF0u, 0, 0, 0};
  test_->copyFromStruct(&test);
  EXPECT_EQ(test_->_get_osrelUserId(), nullptr);
  // The relationship has two ends. Clearing the user of the test must also take the test out of
  // the user's collection, or the user would still list it.
  EXPECT_FALSE(holds(user_->_get_osrelTests(), test_));

  // A co-requisite keeps its group for a 0.
  auto coreq = zeroed<Coreq>();
  coreq_->copyFromStruct(&coreq);
  // A group of 0 counts as not given, so the 12 from makeObjects stays. It follows that a request
  // cannot set the group back to 0.
  EXPECT_EQ(coreq_->_get_groupId(), 12);
  coreq.groupId = 40;
  coreq_->copyFromStruct(&coreq);
  EXPECT_EQ(coreq_->_get_groupId(), 40);

  // An access finds its user by oid1 and family, whatever the oid2.
  auto access = zeroed<Access>();
  access.osrelCompId = *component_->_get_id();
  access.osrelUserId = *user_->_get_id();
  // The identifier now differs from the user's own in this part alone, as when 3 becomes 8, so a
  // lookup that wanted an exact match would leave the link null.
  access.osrelUserId.oid2 += 5;
  QZCAccess* inherited = build<QZCAccess>(&access);
  EXPECT_EQ(inherited->_get_osrelUserId(), user_);

  // A configuration entry never takes its numbers from a request.
  auto config = zeroed<Config>();
  config.value1 = 50;
  config.value2 = 60;
  config_->copyFromStruct(&config);
  EXPECT_EQ(config_->_get_value1(), 5);
  EXPECT_EQ(config_->_get_value2(), 6);

  // A host keeps the user it was made for when its stored userId changes.
  QZCUser* other = make<QZCUser>();
  auto host = zeroed<Host>();
  host.userId = *user_->_get_id();
  fill(host.login, "jo");
  QZCHost* made = build<QZCHost>(&host);
  EXPECT_EQ(made->_get_osrelUserId(), user_);
  host.userId = *other->_get_id();
  // The stored identifier follows the request while the link stays with the first user. From here
  // on the record and the view of this host name different users, because the view takes its
  // osrelUserId from the link.
  made->copyFromStruct(&host);
  EXPECT_TRUE(ky_transfer::sameId(*made->_get_userId(), *other->_get_id()));
  EXPECT_EQ(made->_get_osrelUserId(), user_);
  auto hostView = zeroed<HostView>();
  made->copyToViewStruct(&hostView);
  EXPECT_TRUE(ky_transfer::sameId(hostView.osrelUserId, *user_->_get_id()));
  auto unknownUser = zeroed<Host>();
  unknownUser.userId = OIDstructure{0x7FFFFFF0u, 0, 0, 0};
  // The host is built all the same; an unknown user only leaves it without a link.
  EXPECT_EQ(build<QZCHost>(&unknownUser)->_get_osrelUserId(), nullptr);

  // A zero parent keeps the member's parent.
  auto member = zeroed<CompMember>();
  // One request shows both meanings of zero: for the parent it means not given, and for the rank
  // it is a value like any other, so 3 becomes 0.
  member_->copyFromStruct(&member);
  EXPECT_EQ(member_->_get_osrelParentId(), component_);
  EXPECT_EQ(member_->_get_rank(), 0);

  // The defect's release name is in its view, its identifier only in the record.
  auto defect = zeroed<Defect>();
  defect_->copyToStruct(&defect);
  EXPECT_TRUE(ky_transfer::sameId(defect.osrelReleaseId, *release_->_get_id()));
  auto defectView = zeroed<DefectView>();
  defect_->copyToViewStruct(&defectView);
  EXPECT_STREQ(defectView.releaseName, "R1");
  EXPECT_TRUE(commits());
}

TEST_F(TransferClassesTest, ANoteOfFullLengthComesBackWhole) {
  makeWorld("t");
  // With its NUL this text takes 32000 bytes. It has to pass through the reader, the object and
  // both writers without losing its last character.
  const std::string remarks(31999, 'r');
  auto request = zeroed<Note>();
  fill(request.remarks, remarks.c_str());
  fill(request.addDate, "2026-12-19");
  QZCNote* note = build<QZCNote>(&request);
  auto reply = std::make_unique<Note>();
  note->copyToStruct(reply.get());
  EXPECT_EQ(std::string(reply->remarks), remarks);
  auto view = std::make_unique<NoteView>();
  note->copyToViewStruct(view.get());
  EXPECT_EQ(std::string(view->remarks), remarks);
  // The date is checked too, since remarks that ran past their end could spoil another field while
  // still reading back correctly.
  EXPECT_STREQ(view->addDate, "2026-12-19");
  EXPECT_TRUE(commits());
}

// The stored block never reaches a client, and what a client sends back never replaces it.
TEST_F(TransferClassesTest, TheUserReplyCarriesNoStoredPasswordBlock) {
  makeWorld("t");
  char secret[34] = {'*', '\0'};
  // The block is the marker '*', a NUL and 32 more bytes without a terminator. It has to be
  // handled by its length of 34, because a string function would stop after the first character.
  std::memset(secret + 2, 'S', sizeof(secret) - 2);
  auto request = std::make_unique<User>();
  std::memset(static_cast<void*>(request.get()), 0, sizeof(User));
  fill(request->login, "ann");
  std::memcpy(request->pswBlock, secret, sizeof(secret));
  QZCUser* ann = build<QZCUser>(request.get());
  ASSERT_NE(ann->_get_pswBlock(), nullptr);
  // Fatal, because the comparison below reads 34 bytes from the stored data.
  ASSERT_EQ(ann->_get_pswBlock()->length, 34);
  EXPECT_EQ(std::memcmp(ann->_get_pswBlock()->data, secret, sizeof(secret)), 0);

  // The initializer leaves the other 33 bytes zero. A reply therefore tells the client that a
  // block exists, by the '*', and shows nothing of what is in it.
  const char marker[34] = {'*'};
  auto reply = std::make_unique<User>();
  for (bool view : {false, true}) {
    // Refilled before each writer, so the 33 zeros after the marker must be written by the writer
    // itself. The view form runs last, so its reply is the one sent back below.
    std::memset(static_cast<void*>(reply.get()), 0xEE, sizeof(User));
    view ? ann->copyToViewStruct(reply.get()) : ann->copyToStruct(reply.get());
    EXPECT_EQ(std::memcmp(reply->pswBlock, marker, sizeof(marker)), 0);
  }
  // Sent back, with the block's field zero, or without the marker: the block stays.
  ann->copyFromStruct(reply.get());
  std::memset(reply->pswBlock, 0, sizeof(reply->pswBlock));
  ann->copyFromStruct(reply.get());
  std::memset(reply->pswBlock, 'X', sizeof(reply->pswBlock));
  ann->copyFromStruct(reply.get());
  // One comparison covers all three requests: had any of them replaced the block, the later ones
  // could not have brought the old bytes back.
  EXPECT_EQ(std::memcmp(ann->_get_pswBlock()->data, secret, sizeof(secret)), 0);
  // A new block with the marker replaces it.
  secret[33] = 'N';
  // Only the last of the 34 bytes differs from the old block, so the comparison below also proves
  // that the new one is read to its full length.
  std::memcpy(reply->pswBlock, secret, sizeof(secret));
  ann->copyFromStruct(reply.get());
  EXPECT_EQ(std::memcmp(ann->_get_pswBlock()->data, secret, sizeof(secret)), 0);

  // A user without a block gets a zero field.
  QZCUser* plain = make<QZCUser>();
  // The reply still holds the new block from the step above, so zeros here show that the writer
  // clears the field when the user has no block.
  plain->copyToStruct(reply.get());
  const char none[34] = {};
  EXPECT_EQ(std::memcmp(reply->pswBlock, none, sizeof(none)), 0);
  EXPECT_TRUE(commits());
}

// Records of bytes that no client should send: texts without a NUL are read to their width,
// identifiers that name nothing link nothing, the block's room is never read, and nothing is
// written outside the fields of the object.
TEST_F(TransferClassesTest, MalformedRequestsAreReadWithinTheirFields) {
  makeWorld("t");
  auto defect = std::make_unique<Defect>();
  // The record has no NUL at all, so a reader that looked for one would run through the following
  // fields and past the end. The lengths expected below are those of the fields: 10 for the type,
  // 128 for the abstract and 32 for the duplicate.
  std::memset(static_cast<void*>(defect.get()), 'Q', sizeof(Defect));
  QZCDefect* made = build<QZCDefect>(defect.get());
  EXPECT_EQ(std::string(made->_get_type()), std::string(10, 'Q'));
  EXPECT_EQ(std::string(made->_get_abstract()), std::string(128, 'Q'));
  EXPECT_EQ(std::string(made->_get_duplicate()), std::string(32, 'Q'));
  // The identifiers consist of the same bytes and name no object, so the defect is built with
  // these links empty.
  EXPECT_EQ(made->_get_osrelCompId(), nullptr);
  EXPECT_EQ(made->_get_osrelReleaseId(), nullptr);
  EXPECT_EQ(made->getCfgField(0), nullptr) << "the block's room is not read";

  auto user = std::make_unique<User>();
  std::memset(static_cast<void*>(user.get()), 'Q', sizeof(User));
  QZCUser* stranger = build<QZCUser>(user.get());
  EXPECT_EQ(std::string(stranger->_get_login()), std::string(32, 'Q'));
  EXPECT_EQ(std::string(stranger->_get_superUser()), std::string(4, 'Q'));
  // The first byte is not '*', so nothing is stored. For a user who already has a block, the same
  // rule keeps the old one, as the password test shows.
  EXPECT_EQ(stranger->_get_pswBlock(), nullptr) << "no marker, no block";
  EXPECT_EQ(stranger->getCfgField(0), nullptr);

  auto notify = zeroed<Notify>();
  // A different filling from 'Q': the identifiers get the highest values their fields can hold,
  // and the texts consist of bytes above 127.
  std::memset(static_cast<void*>(&notify), 0xFF, sizeof(notify));
  QZCNotify* subscription = build<QZCNotify>(&notify);
  EXPECT_EQ(subscription->_get_osrelCompId(), nullptr);
  EXPECT_EQ(subscription->_get_osrelUserId(), nullptr);
  // The record has no NUL, but the stored text ends after the 32 bytes of its field, so strlen can
  // be used on it.
  EXPECT_EQ(std::strlen(subscription->_get_interestName()), 32u);
  // Odd input must still leave objects that can be committed, with each member changed through the
  // write barrier.
  EXPECT_TRUE(commits());
}

}  // namespace
