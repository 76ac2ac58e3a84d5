// A part's file requests as the server receives them: the tracks of the request's version
// context, then one file transaction or check with its arguments in order, and the server's
// messages handed back.
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "draxin/file_transactions.h"
#include "draxin/server_state.h"
#include "parts_test.h"
#include "ulvane/versions.h"

namespace parts_test {
namespace {

using Arguments = std::vector<std::string>;

std::string idText(const OIDstructure& id) {
  char text[64];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", id.oid1, id.oid2, unsigned{id.oid1_family},
                unsigned{id.oid2_family});
  return text;
}

// The copy comes from new[] and belongs to whoever receives it; the text must not be null, as
// strlen reads it.
char* newText(const char* text) {
  char* copy = new char[std::strlen(text) + 1];
  std::strcpy(copy, text);
  return copy;
}

// The part src/a.c of work area W1, its file's component owned by "owner", and a request
// whose version context is R/W1, S/W2 and the release T itself, with force 2 and remarks.
class FileRequestsTest : public PartsTest {
 protected:
  // The component gets its name and owner before the parts are created, and createPart names that
  // same "comp". The call record is cleared last, so each test counts only the calls of its own
  // requests.
  void SetUp() override {
    PartsTest::SetUp();
    owner_ = make<QZCUser>();
    owner_->_set_login("owner");
    requester_ = make<QZCUser>();
    requester_->_set_login("requester");
    component_ = make<QZCComp>();
    component_->_set_name("comp");
    component_->_set_osrelUserId(owner_);
    enter(w1b_);
    part_ = createPart("src/a.c");
    other_ = createPart("src/b.h");
    // After the leading bar, release and work area alternate. T is followed by a bar and nothing
    // more, so its work area is empty, which is the "" in the third track of kAllTracks.
    ASSERT_EQ(ADObject::getVersions()->setVersions("|R|W1|S|W2|T|"), 0);
    // The value turns up as "2" in the expected arguments of check-in, touch, delete and rename,
    // and in the second attempt of a refused check-out.
    ADObject::forceOption = 2;
    ADObject::remarks = newText("why");
    draxinClearFileCalls();
  }
  // The user, the action code and the version context are shared by all tests, so they are put
  // back here; otherwise the values set by the access test would reach the next one.
  void TearDown() override {
    draxinClearFileCalls();
    effectiveUser = {};
    actionInfo.code = 0;
    ADObject::resetVersionContext();
    PartsTest::TearDown();
  }

  // Builds the part with placement new in memory taken from the segment that segmentOf picks for
  // its size, so the pointer must not be passed to a plain delete. The casts are there because the
  // constructor takes non-const char pointers.
  KYPart* createPart(const char* path) {
    os_segment* segment = KYPart::segmentOf(static_cast<int>(sizeof(KYPart)))->getSegment();
    void* memory = segment->allocate(sizeof(KYPart), KYPart::get_os_typespec());
    return new (memory) KYPart(const_cast<char*>(path), const_cast<char*>("src"),
                               const_cast<char*>("comp"), const_cast<char*>("text"), nullptr);
  }

  // Runs the request and keeps the message it hands back.
  long run(const std::function<long(char**)>& request) {
    // A request must hand back a new[] array even when there is nothing to say, in which case it
    // is "" and not null. The text is copied to message_ before the array is deleted. A null fails
    // the expectation but still lets the test go on, with message_ empty.
    char* msg = nullptr;
    const long result = request(&msg);
    EXPECT_NE(msg, nullptr);
    message_ = msg != nullptr ? msg : "";
    delete[] msg;
    return result;
  }

  // Lists the names in call order, so one comparison settles which calls were made, how many and
  // in what sequence.
  std::vector<std::string> functions() const {
    std::vector<std::string> names;
    for (const DraxinFileCall& call : draxinFileCalls()) names.push_back(call.function);
    return names;
  }

  // An index past the last recorded call throws from at() instead of reading outside the list.
  const DraxinFileCall& call(size_t i) const { return draxinFileCalls().at(i); }

  // Follows part_ to its file in release_ without a null check, so it suits only tests in which
  // that file exists.
  std::string fileId() const { return idText(*part_->getFile(release_)->_get_id()); }

  QZCUser* owner_ = nullptr;
  QZCUser* requester_ = nullptr;
  QZCComp* component_ = nullptr;
  KYPart* other_ = nullptr;
  // Holds the text of the latest run only; the next run overwrites it.
  std::string message_;
};

// A track starts with its position in the context, counted from 0, then the release and the work
// area. Requests that concern a single entry register just this one.
const Arguments kFirstTrack = {"0", "R", "W1", "1"};
const std::vector<Arguments> kAllTracks = {kFirstTrack, {"1", "S", "W2", "1"}, {"2", "T", "", "1"}};

// Each row names a transaction, the request that leads to it, the tracks expected beforehand and
// the exact arguments. A new request needs a row whose argument order matches the call.
TEST_F(FileRequestsTest, EachRequestRegistersItsTracksAndCallsItsFileTransaction) {
  struct Case {
    const char* function;
    std::function<long(char**)> request;
    std::vector<Arguments> tracks;
    Arguments arguments;
    // How often the transaction itself is expected; check-out has 2 because its refusal leads to a
    // second attempt.
    size_t fileCalls = 1;
  };
  // Lambdas cannot capture members by name, so the pointers are copied to locals first.
  KYPart* part = part_;
  KYPart* other = other_;
  const Case cases[] = {
      {"txFileAdd",
       [](char** msg) { return KYPart::create(msg, "new.c", "src", "comp"); },
       {kFirstTrack},
       {"new.c", "0", "0", "new.c", "R", "comp", "0", "why", "1", "0", "0", "0", "0", "1", "0",
        "src", "0", "no"}},
      {"txFileCheckIn",
       [part](char** msg) { return part->checkin(msg); },
       kAllTracks,
       {"src/a.c", "99", "0", "0", "R", "2", "why", "3", "0", "99", "KYPart", "0"}},
      {"txFileCheckOut",
       [part](char** msg) { return part->checkout(msg); },
       {kFirstTrack},
       {"src/a.c", "0", "R", "0", "0", "1", "out", "out", "KYPart"},
       2},
      {"txFileTouch",
       [part](char** msg) { return part->touch(msg); },
       {kFirstTrack},
       {"src/a.c", "R", "2", "1", "0", "KYPart", "1"}},
      {"txFileUnlock",
       [part](char** msg) { return part->unlock(msg); },
       {kFirstTrack},
       {"src/a.c", "1", "R", "KYPart"}},
      {"txFileDelete",
       [part](char** msg) { return part->remove(msg); },
       kAllTracks,
       {"src/a.c", "R", "2", "3", "0", "KYPart"}},
      {"txFileRecreate",
       [](char** msg) { return KYPart::recreate(msg, "old.c", "src"); },
       {kFirstTrack},
       {"old.c", "R", "1", "1", "0", "src"}},
      {"txFileRename",
       [part](char** msg) { return part->rename("src/z.c", msg); },
       kAllTracks,
       {"src/a.c", "R", "src/z.c", "2", "3", "0", "KYPart"}},
      {"txFileModify",
       [part](char** msg) { return part->modify("m1", "m2", "m3", "m4", "m5", "m6", msg); },
       kAllTracks,
       {"src/a.c", "R", "m1", "m2", "0", "0", "3", "99", "m3", "m4", "m5", "KYPart", "m6"}},
      {"txFileConnect",
       [part, other](char** msg) { return part->connect(other, msg); },
       {kFirstTrack},
       {"src/a.c", "R", "1", "src/b.h", "3", "KYPart", "KYPart"}},
      {"txFileDisconnect",
       [part, other](char** msg) { return part->disconnect(other, msg); },
       {kFirstTrack},
       {"src/a.c", "R", "1", "src/b.h", "KYPart", "KYPart"}},
      {"txFileLink",
       [](char** msg) { return KYPart::link("l1", "l2", "l3", "l4", "S", "W9", msg); },
       {{"0", "S", "W9", "1"}},
       {"l1", "l3", "S", "l4", "0", "l2", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    draxinClearFileCalls();
    // A refused check-out is tried again: it meets the second answer.
    const std::string said = std::string("said by ") + c.function;
    draxinAnswerFileCall(c.function, 6, said.c_str());
    draxinAnswerFileCall(c.function, 6, said.c_str());
    // The nonzero 6 shows that the server's result reaches the caller unchanged.
    EXPECT_EQ(run(c.request), 6);
    EXPECT_EQ(message_, said);
    const std::vector<DraxinFileCall>& calls = draxinFileCalls();
    // Fatal on mismatch because the lines below index into the list. Check-in expects 3 + 1 = 4
    // calls, check-out 1 + 2 = 3.
    ASSERT_EQ(calls.size(), c.tracks.size() + c.fileCalls);
    for (size_t i = 0; i < c.tracks.size(); ++i) {
      EXPECT_EQ(calls[i].function, "txFileTrackAdd");
      EXPECT_EQ(calls[i].arguments, c.tracks[i]);
    }
    // The first call after the tracks. For check-out this is the first attempt, sent with "0" as
    // its fourth argument; the second attempt is compared in a test of its own.
    EXPECT_EQ(calls[c.tracks.size()].function, c.function);
    EXPECT_EQ(calls[c.tracks.size()].arguments, c.arguments);
  }
}

TEST_F(FileRequestsTest, ARefusedTrackEndsTheRequestWithItsResultAndText) {
  // Answers are used in the order they were queued: track R is accepted, W2 is refused with 5, and
  // neither the third track nor the check-in itself is sent.
  draxinAnswerFileCall("txFileTrackAdd", 0, nullptr);
  draxinAnswerFileCall("txFileTrackAdd", 5, "no such work area W2");
  EXPECT_EQ(run([this](char** msg) { return part_->checkin(msg); }), 5);
  EXPECT_EQ(message_, "no such work area W2");
  EXPECT_EQ(functions(), (std::vector<std::string>{"txFileTrackAdd", "txFileTrackAdd"}));
}

TEST_F(FileRequestsTest, AContextWithoutEntriesRegistersNoTrack) {
  ADObject::getVersions()->clear();
  EXPECT_EQ(run([this](char** msg) { return part_->remove(msg); }), 0);
  EXPECT_EQ(message_, "");
  ASSERT_EQ(functions(), (std::vector<std::string>{"txFileDelete"}));
  // With no entry the release is sent as "(null)" and the track count, the fourth argument, drops
  // from 3 to 0.
  EXPECT_EQ(call(0).arguments, (Arguments{"src/a.c", "(null)", "2", "0", "0", "KYPart"}));
  // Starts at 9 so that the 0 expected afterwards proves sendTracks wrote the count.
  long tracks = 9;
  EXPECT_EQ(KYPart::sendTracks(0, &tracks, "R", nullptr, nullptr), 0);
  EXPECT_EQ(tracks, 0);
  EXPECT_EQ(draxinFileCalls().size(), 1u);
}

TEST_F(FileRequestsTest, ARefusedCheckOutIsTriedOnceMoreWithTheForceOption) {
  struct Case {
    long second;
    const char* secondText;
    long result;
    const char* message;
  };
  // On success, a second text that begins with the byte 1 is withheld from the caller, while an
  // ordinary one is passed on. On a second refusal its result and text are returned, and "locked
  // by someone" is lost in every case.
  for (const Case& c :
       {Case{0, "\1for the server", 0, ""}, Case{0, "checked out", 0, "checked out"},
        Case{8, "still locked", 8, "still locked"}}) {
    SCOPED_TRACE(c.secondText);
    draxinClearFileCalls();
    draxinAnswerFileCall("txFileCheckOut", 8, "locked by someone");
    draxinAnswerFileCall("txFileCheckOut", c.second, c.secondText);
    EXPECT_EQ(run([this](char** msg) { return part_->checkout(msg); }), c.result);
    EXPECT_EQ(message_, c.message);
    ASSERT_EQ(functions(),
              (std::vector<std::string>{"txFileTrackAdd", "txFileCheckOut", "txFileCheckOut"}));
    // Only the second attempt carries the value of ADObject::forceOption.
    EXPECT_EQ(call(1).arguments[3], "0");
    EXPECT_EQ(call(2).arguments[3], "2");
  }
}

TEST_F(FileRequestsTest, AnOverLongServerMessageIsBoundedByTheBuffer) {
  const std::string longText(40000, 'x');
  draxinAnswerFileCall("txFileCheckIn", 8, longText.c_str());
  EXPECT_EQ(run([this](char** msg) { return part_->checkin(msg); }), 8);
  // One byte of the buffer goes to the terminator. The 40000 characters must stay above the buffer
  // size, or substr would return the whole text and no cut would be tested.
  EXPECT_EQ(message_, longText.substr(0, kFileMessageSize - 1));
}

// Actions 0, 1 and 2 are sent as kinds "2", "4" and "7". With no common release (0 from
// fileGetCommon) the result is 99. Action 5 has no kind and ends in 98 without a check, and a
// failed check also gives 98, not the server's own 3.
TEST_F(FileRequestsTest, VerifyingAnActionChecksTheCommonReleasesWithItsKind) {
  struct Case {
    int action;
    long common;  // what fileGetCommon answers
    long check;   // what fileCommonCheck answers
    long result;
    const char* kind;  // null: the common check is not asked
  };
  const Case cases[] = {
      {0, 1, 0, 0, "2"},  {1, 1, 0, 0, "4"},      {2, 1, 0, 0, "7"},
      {1, 1, 3, 98, "4"}, {2, 0, 0, 99, nullptr}, {5, 1, 0, 98, nullptr},
  };
  const std::string release = idText(*release_->_get_id());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    draxinClearFileCalls();
    draxinAnswerFileCall("releaseBindingOn", 1, nullptr);
    draxinAnswerFileCall("fileGetCommon", c.common, nullptr);
    draxinAnswerFileCall("fileCommonCheck", c.check, c.check != 0 ? "not in S" : nullptr);
    EXPECT_EQ(run([this, &c](char** msg) { return part_->verifyAction(c.action, msg); }), c.result);
    std::vector<std::string> expected = {"txFileTrackAdd", "txFileTrackAdd", "txFileTrackAdd",
                                         "releaseBindingOn", "fileGetCommon"};
    if (c.kind != nullptr) expected.push_back("fileCommonCheck");
    ASSERT_EQ(functions(), expected);
    EXPECT_EQ(call(3).arguments, (Arguments{release}));
    EXPECT_EQ(call(4).arguments, (Arguments{fileId(), "list of 0", "0"}));
    // No sixth call was recorded in these cases, so call(5) would throw.
    if (c.kind == nullptr) continue;
    EXPECT_EQ(call(5).arguments, (Arguments{fileId(), "list of 0", "2", c.kind, "1"}));
    EXPECT_EQ(message_, c.check != 0 ? "not in S" : "");
  }
}

TEST_F(FileRequestsTest, RelinkingFindsTheFileInTheNamedReleaseAndMakesItCommon) {
  // An id unlike those of the fixture, so its appearance in fileUpdateCommon shows that the search
  // result was passed along.
  const OIDstructure found = {77, 0, 1, 0};
  draxinAnswerFileCall("fileFindInContext", 0, nullptr, found);
  draxinAnswerFileCall("fileUpdateCommon", 4, "made common");
  EXPECT_EQ(run([this](char** msg) { return part_->relink("S|W2|more", msg); }), 4);
  EXPECT_EQ(message_, "made common");
  ASSERT_EQ(functions(),
            (std::vector<std::string>{"txFileTrackAdd", "fileFindInContext", "fileUpdateCommon"}));
  // Only the first bar splits the name: "S|W2|more" gives release "S" and "W2|more" as the rest.
  EXPECT_EQ(call(1).arguments, (Arguments{"src/a.c", "KYPart", "S", "W2|more", "0", "out"}));
  EXPECT_EQ(call(2).arguments, (Arguments{idText(*w1_->_get_id()), idText(found), fileId(), "0"}));

  draxinClearFileCalls();
  // A failed search ends the request with its own result and text, before anything is made common.
  draxinAnswerFileCall("fileFindInContext", 3, "not in S");
  EXPECT_EQ(run([this](char** msg) { return part_->relink("S|W2", msg); }), 3);
  EXPECT_EQ(message_, "not in S");
  EXPECT_EQ(functions(), (std::vector<std::string>{"txFileTrackAdd", "fileFindInContext"}));

  draxinClearFileCalls();
  // Without a bar the request fails with 8 and no search is made, though the track has already
  // been registered.
  EXPECT_EQ(run([this](char** msg) { return part_->relink("no bar", msg); }), 8);
  EXPECT_EQ(functions(), (std::vector<std::string>{"txFileTrackAdd"}));
}

// The server is asked about the user the request runs for, never the component's owner.
TEST_F(FileRequestsTest, AccessIsCheckedForTheRequesterAndRefusedForOneWhoIsNotTheOwner) {
  effectiveUser = *requester_->_get_id();
  // The code comes back as the third argument of fileAccess.
  actionInfo.code = 12;
  draxinAnswerFileCall("fileAccess", 8, "requester may not change files of comp");
  EXPECT_EQ(run([this](char** msg) { return part_->checkAccess(msg); }), 8);
  EXPECT_EQ(message_, "requester may not change files of comp");
  ASSERT_EQ(functions(), (std::vector<std::string>{"fileAccess"}));
  EXPECT_EQ(call(0).arguments,
            (Arguments{idText(*requester_->_get_id()), idText(*component_->_get_id()), "12"}));
  EXPECT_NE(call(0).arguments[0], idText(*owner_->_get_id()));

  draxinClearFileCalls();
  effectiveUser = *owner_->_get_id();
  // No refusal is queued this time. The owner is not waved through locally: the call is still
  // made, with the owner's id.
  EXPECT_EQ(run([this](char** msg) { return part_->checkAccess(msg); }), 0);
  EXPECT_EQ(call(0).arguments[0], idText(*owner_->_get_id()));
}

TEST_F(FileRequestsTest, APartWithoutAFileInTheReleaseIsRefusedWithoutAskingTheServer) {
  // Without a component checkAccess returns 8 and makes no call, so both tracks expected at the
  // end come from verifyAction and relink, one each.
  part_->getFile(release_)->_set_osrelCompId(nullptr);
  EXPECT_EQ(run([this](char** msg) { return part_->checkAccess(msg); }), 8);
  ASSERT_EQ(ADObject::getVersions()->setVersions("|X|W1"), 0);
  EXPECT_EQ(run([this](char** msg) { return part_->verifyAction(0, msg); }), 99);
  EXPECT_EQ(run([this](char** msg) { return part_->relink("S|W2", msg); }), 8);
  EXPECT_EQ(functions(), (std::vector<std::string>{"txFileTrackAdd", "txFileTrackAdd"}));
}

TEST_F(FileRequestsTest, TheCommonReleasesAreThoseOfTheEntriesAfterTheFirst) {
  char* names = part_->getCommonReleases();
  ASSERT_NE(names, nullptr);
  // The names are joined by a space and R, the first entry, is left out. The array belongs to the
  // caller, who frees it with delete[].
  EXPECT_STREQ(names, "S T");
  delete[] names;
  ASSERT_EQ(ADObject::getVersions()->setVersions("|R|W1"), 0);
  // With a single entry nothing follows the first, and the answer is null, not an empty string.
  EXPECT_EQ(part_->getCommonReleases(), nullptr);
  EXPECT_TRUE(draxinFileCalls().empty());
}

}  // namespace
}  // namespace parts_test
