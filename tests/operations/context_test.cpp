// Library opening and the version context: adInit and adExit, setVersionContext and its
// codes, the context's statics, the restart loop of the context transaction, and the context
// library's calls that the domain layer answers.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "brisel/hooks.h"
#include "draxin/error.h"
#include "draxin/server_state.h"
#include "objectstore/fault.h"
#include "operations_test.h"
#include "transfer_records.h"
#include "ulvane/system.h"

namespace {

using namespace operations_test;

// Checks how a family database is opened and closed, and how a version context is selected inside
// it. The opening tests drive adInit and adExit through the KY_FAMILY variable and use isOpen to
// see whether the database itself is still open, which the global db handle alone does not tell.
// The context tests commit a small family first, because setVersionContext refuses to run inside a
// transaction, then compare its codes with the entries, remarks and current version left behind.
// The last tests put their own hooks in front of the installed ones to make the selection's
// transaction restart.
bool isOpen(const std::string& path) {
  return os_database::lookup(path.c_str()) != nullptr;
}

class OpeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    family_ = scratchFamily("opening");
    setenv("KY_FAMILY", family_.c_str(), 1);
  }
  // Closing every database here keeps a test that ends with a family still open, as the counting
  // tests do, from affecting the next one.
  void TearDown() override {
    unsetenv("KY_FAMILY");
    closeDatabases();
  }

  std::string family_;
};

TEST_F(OpeningTest, AMissingFamilyIsReportedAndOpensNothing) {
  unsetenv("KY_FAMILY");
  draxinClearErrorLog();
  ADObject::adInit();
  EXPECT_EQ(db, nullptr);
  // The failure is logged exactly once, and the entry names the variable that has to be set.
  ASSERT_EQ(draxinErrorLog().size(), 1u);
  EXPECT_NE(draxinErrorLog()[0].find("KY_FAMILY"), std::string::npos);
  EXPECT_EQ(processIsDistBuild, 1);
  // Nothing was counted: the next open is the first.
  setenv("KY_FAMILY", family_.c_str(), 1);
  ADObject::adInit();
  ADObject::adExit();
  EXPECT_FALSE(isOpen(family_));
}

// Each failed open says why, for the caller to report beside the family's name (the catalog's
// own message on the error stream does not say that the family stayed closed), and counts no
// open.
TEST_F(OpeningTest, AFailedOpenSaysWhy) {
  // The value is copied because the loop overwrites NLSPATH and it has to be restored afterwards.
  // NLSPATH must be set when the test runs, since a string cannot be built from null.
  const std::string catalogPath = std::getenv("NLSPATH");
  const std::string missingFolder = family_ + "-missing/family.db";
  struct Case {
    const char* nlspath;
    const char* family;
    std::string reason;
  } cases[] = {
      {"/nonexistent-catalogs/%N", family_.c_str(),
       "the message catalog quomsgs.cat could not be opened (NLSPATH is "
       "/nonexistent-catalogs/%N)"},
      {catalogPath.c_str(), "", "KY_FAMILY does not name a family database"},
      {catalogPath.c_str(), missingFolder.c_str(), ""},
  };
  for (const Case& c : cases) {
    setenv("NLSPATH", c.nlspath, 1);
    setenv("KY_FAMILY", c.family, 1);
    ADObject::adInit();
    EXPECT_EQ(db, nullptr) << c.family;
    // An empty reason in the table stands for a failure inside the database open, whose text is
    // only known afterwards from dbInitReason. The other two cases fail with fixed texts.
    const std::string expected = c.reason.empty() ? dbInitReason() : c.reason;
    EXPECT_FALSE(expected.empty()) << c.family;
    EXPECT_EQ(ADObject::adInitReason(), expected) << c.family;
    ADObject::adExit();
  }
  setenv("NLSPATH", catalogPath.c_str(), 1);
  setenv("KY_FAMILY", family_.c_str(), 1);
  ADObject::adInit();
  ASSERT_NE(db, nullptr);
  // A successful open clears the reason left by the failed ones.
  EXPECT_STREQ(ADObject::adInitReason(), "");
  // The failed opens were not counted: this close is the last.
  ADObject::adExit();
  EXPECT_FALSE(isOpen(family_));
}

TEST_F(OpeningTest, ACreatedFamilyIsReadableByItsOwnerOnly) {
  ADObject::adInit();
  ASSERT_NE(ADObject::adGetDB(), nullptr);
  EXPECT_STREQ(ADObject::getFamily(), family_.c_str());
  // The family consists of two files, and both must be closed to group and others, whatever the
  // mode of the first.
  for (const std::string& path : {family_, family_ + ".local"}) {
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
  }
  ADObject::adExit();
  EXPECT_EQ(ADObject::adGetDB(), nullptr);
  EXPECT_FALSE(isOpen(family_));
}

// The count runs 1, 2, then 1 after the first close, 2 after the reopening and 1 after the next
// close. The final adExit finds no handle and leaves it at 1, so the database stays open to the
// end.
TEST_F(OpeningTest, OpensAreCountedAndEveryCloseForgetsTheHandle) {
  ADObject::adInit();
  ADObject::adInit();
  ADObject::adExit();
  EXPECT_EQ(db, nullptr);
  EXPECT_TRUE(isOpen(family_));
  // Opened again, with the count at 2.
  ADObject::adInit();
  EXPECT_NE(db, nullptr);
  ADObject::adExit();
  EXPECT_EQ(db, nullptr);
  EXPECT_TRUE(isOpen(family_));
  // Without a handle there is nothing to count down.
  ADObject::adExit();
  EXPECT_TRUE(isOpen(family_));
}

TEST_F(OpeningTest, ADatabaseOpenedByTheServerStaysOpen) {
  // The database is already open before adInit, so adExit only drops the handle and does not close
  // what it did not open.
  ASSERT_EQ(dbInit(family_.c_str(), 0600), 0);
  ADObject::adInit();
  ADObject::adExit();
  EXPECT_EQ(db, nullptr);
  EXPECT_TRUE(isOpen(family_));
}

// A program that links the libraries gets the domain layer's answers to the context library.
TEST(ContextHooksTest, TheDomainLibraryInstallsThemWhenItLoads) {
  // Nothing in this test installs hooks, so a non-null result means that loading the library did
  // it. The lookup of an unknown release then shows that they answer with null.
  const BriselHooks* hooks = briselHooks();
  ASSERT_NE(hooks, nullptr);
  EXPECT_EQ(hooks->releaseNamed("no such release"), nullptr);
}

TEST(ContextStaticsTest, TextsAndFlags) {
  // Null parts become empty text while both bars stay, so the result always has three fields. The
  // caller owns the array and must release it with delete[].
  char* text = ADObject::buildContextString(nullptr, const_cast<char*>("mid"), nullptr);
  EXPECT_STREQ(text, "|mid|");
  delete[] text;
  text = ADObject::buildContextString(const_cast<char*>("f"), const_cast<char*>("R"),
                                      const_cast<char*>("W"));
  EXPECT_STREQ(text, "f|R|W");
  delete[] text;
  EXPECT_EQ(ADObject::getVersions(), &ADObject::versions);

  char* remarks = ADObject::getRemarks();
  // With no remarks set the result is an empty string, not null, so callers can use it without a
  // check.
  ASSERT_NE(remarks, nullptr);
  EXPECT_STREQ(remarks, "");
  ADObject::resetVersionContext();
  EXPECT_STREQ(ADObject::getRemarks(), "");

  struct Case {
    const char* value;
    int expected;
  };
  // Only the exact text "0" switches checking off. "00", an empty value and an unset variable all
  // give 1, so the value is compared as text and not as a number.
  for (const Case& c : {Case{"0", 0}, Case{"00", 1}, Case{"1", 1}, Case{"", 1}}) {
    setenv("KY_CONSTRAINT_CHECKING_FLAG", c.value, 1);
    EXPECT_EQ(ADObject::getConstraintCheckingFlag(), c.expected) << c.value;
  }
  unsetenv("KY_CONSTRAINT_CHECKING_FLAG");
  EXPECT_EQ(ADObject::getConstraintCheckingFlag(), 1);
}

// A committed family: release R with trunk R:1 (frozen) and R:2, work area W with two
// versions, a work area H whose semaphore is held and a work area E without versions.
class VersionContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    family_ = scratchFamily("context");
    setenv("KY_FAMILY", family_.c_str(), 1);
    ADObject::adInit();
    ASSERT_NE(db, nullptr);
    os_transaction::begin();
    release_ = newRelease("R");
    // Checking out from R:1 creates R:2, which becomes the latest trunk version and the one that
    // "|R|" selects.
    trunk_ = release_->_get_pTipOVer()->checkOutNewVersion(1, nullptr);
    QZCWorkArea* area = newWorkArea(release_, "W", release_->_get_pTipOVer());
    // The work area's first version is W:1 and this makes W:2, so "|R|W" and "|R|W:1" have
    // different answers.
    work_ = firstVersionOf(area)->checkOutNewVersion(1, nullptr);
    firstVersionOf(newWorkArea(release_, "H", trunk_));
    newWorkArea(release_, "E", trunk_);
    // The data must be committed before any selection: an open transaction would make
    // setVersionContext return -4.
    ASSERT_TRUE(commits());
    QZCContext::resetContext();
    // Held after the commit and outside a transaction; selecting H now gives -2.
    dbWorkAreaHoldSemaphore("R", "H", 1);
    clearAssertReports();
  }
  void TearDown() override {
    // Each test uses the names R and H again, so the hold is given up before the family closes.
    dbWorkAreaHoldSemaphore("R", "H", 0);
    ADObject::resetVersionContext();
    while (os_transaction::get_current()) os_transaction::get_current()->abort();
    ADObject::adExit();
    unsetenv("KY_FAMILY");
    closeDatabases();
  }

  // The force option is fixed at 2, a value different from the 0 that a reset leaves, so a test
  // can tell whether it was stored.
  int select(const char* context, const char* remarks = "why") {
    return ADObject::setVersionContext(const_cast<char*>(context), 2, const_cast<char*>(remarks));
  }

  std::string family_;
  QZCRelease* release_ = nullptr;
  QZCOVersion* trunk_ = nullptr;
  QZCOVersion* work_ = nullptr;
};

TEST_F(VersionContextTest, ResultCodesOfTheSelection) {
  struct Case {
    const char* context;
    int code;
    const char* currentSID;  // null: no context afterwards
    int entries;
  };
  // A context is a list of release and version pairs; the second part may be empty (latest trunk
  // version), a work area (its latest version) or a version's SID. -2 means a held semaphore and
  // -5 a name that leads to no version, as with E, which has none. In "|R|R:1|R|R:99" the second
  // pair fails and the valid first one is dropped too, leaving 0 entries.
  const Case cases[] = {
      {"|R|", 0, "R:2", 1},     {"|R|R:1", 0, "R:1", 1},           {"|R|W", 0, "W:2", 1},
      {"|R|W:1", 0, "W:1", 1},  {"|R|W|R|R:1", 0, "W:2", 2},       {"|R|H", -2, nullptr, 0},
      {"|X|", -5, nullptr, 0},  {"|R|R:99", -5, nullptr, 0},       {"|R|Z", -5, nullptr, 0},
      {"|R|E", -5, nullptr, 0}, {"|R|R:1|R|R:99", -5, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context);
    // Without this reset, the entries of the preceding case could satisfy the checks of the next.
    ADObject::resetVersionContext();
    EXPECT_EQ(select(c.context), c.code);
    EXPECT_EQ(ADObject::getVersions()->count(), c.entries);
    // Force option and remarks are stored even when the selection ends in -2 or -5.
    EXPECT_EQ(ADObject::getForceOption(), 2);
    EXPECT_STREQ(ADObject::getRemarks(), "why");
    if (c.currentSID == nullptr) {
      EXPECT_EQ(currentContext, nullptr);
      continue;
    }
    ASSERT_NE(currentVersion(), nullptr);
    EXPECT_STREQ(currentVersion()->getSID(), c.currentSID);
    // The first pair decides the current version, however many pairs follow.
    EXPECT_EQ(ADObject::getOVersion(0), currentVersion());
    EXPECT_EQ(currentContext->getCurrentRelease(), release_);
  }
  // Failed selections must close their transaction too, or the next one would be refused.
  EXPECT_EQ(os_transaction::get_current(), nullptr);
}

TEST_F(VersionContextTest, EveryEntryKeepsItsOwnObjectVersion) {
  ASSERT_EQ(select("|R|W|R|R:1"), 0);
  EXPECT_EQ(ADObject::getOVersion(0), work_);
  EXPECT_STREQ(ADObject::getOVersion(1)->getSID(), "R:1");
  // An index past the last entry gives null.
  EXPECT_EQ(ADObject::getOVersion(2), nullptr);
  EXPECT_STREQ(currentContext->getWorkAreaName(), "W");
  EXPECT_STREQ(currentContext->getReleaseName(), "R");
  EXPECT_EQ(currentContext->getCurrentWorkArea(), work_->_get_osrelWorkAreaId());
  // The text given back starts with the family's path, although the selection named no family.
  EXPECT_STREQ(ADObject::getVersionContext(), (family_ + "|R|W|R|R:1").c_str());
  // A new selection replaces the entries and their references.
  ASSERT_EQ(select("|R|"), 0);
  EXPECT_EQ(ADObject::getOVersion(0), trunk_);
  EXPECT_EQ(ADObject::getOVersion(1), nullptr);
}

TEST_F(VersionContextTest, RefusedSelectionsChangeWhatTheirCodeSays) {
  ASSERT_EQ(select("|R|R:1", "first"), 0);
  // A context without bars is refused after the remarks are stored but before the entries are
  // touched, so the one from "first" remains.
  EXPECT_EQ(select("no bars", "second"), -3);
  EXPECT_STREQ(ADObject::getRemarks(), "second");
  EXPECT_EQ(ADObject::getVersions()->count(), 1);

  os_transaction::begin();
  ulvane::clearSyslogRecord();
  // Inside a transaction the call stops earlier still: the remarks stay "second", and the refusal
  // goes to the system log.
  EXPECT_EQ(select("|R|", "third"), -4);
  EXPECT_STREQ(ulvane::lastSyslogText(), "Attempt to set context while within a transaction!");
  EXPECT_EQ(ulvane::lastSyslogLevel(), 3);
  EXPECT_STREQ(ADObject::getRemarks(), "second");
  os_transaction::get_current()->abort();

  // The handle is put back below because adExit in TearDown does nothing without one.
  os_database* open = db;
  db = nullptr;
  EXPECT_EQ(select("|R|", "fourth"), -1);
  EXPECT_STREQ(ADObject::getRemarks(), "second");
  db = open;
}

TEST_F(VersionContextTest, TheRemarksGivenBackAreKept) {
  ASSERT_EQ(select("|R|", "kept"), 0);
  // The argument points at the stored remarks themselves, so the setter must not destroy the old
  // text before it has taken the new.
  EXPECT_EQ(ADObject::setVersionContext(const_cast<char*>("|R|"), 0, ADObject::getRemarks()), 0);
  EXPECT_STREQ(ADObject::getRemarks(), "kept");
  // Null remarks replace the old ones with an empty string.
  EXPECT_EQ(ADObject::setVersionContext(const_cast<char*>("|R|"), 0, nullptr), 0);
  EXPECT_STREQ(ADObject::getRemarks(), "");
  ADObject::resetVersionContext();
  EXPECT_EQ(ADObject::getForceOption(), 0);
  EXPECT_EQ(ADObject::getVersions()->count(), 0);
  EXPECT_EQ(currentContext, nullptr);
}

TEST_F(VersionContextTest, TheContextLibraryFindsRootsAndReleaseRecords) {
  ASSERT_EQ(select("|R|"), 0);
  os_transaction::begin();
  QZCVRoot* root = currentContext->findRoot("Parts", nullptr);
  ASSERT_NE(root, nullptr);
  // A null release stands for the current one, so both calls must find the same root.
  EXPECT_EQ(currentContext->findRoot("Parts", release_), root);
  EXPECT_TRUE(release_->_get_pVRootAnchor()->_get_roots().contains(root));
  // Ends the transaction before the record calls, which are made without one.
  os_transaction::get_current()->abort();
  Release record{};
  // An unknown release gives 8 and leaves the record's name empty.
  EXPECT_EQ(dbgReleaseGetByName(&record, "X"), 8);
  EXPECT_STREQ(record.name, "");
  EXPECT_EQ(dbgReleaseGetByName(&record, "R"), 0);
  EXPECT_STREQ(record.name, "R");
  EXPECT_EQ(dbWorkAreaCheckSemaphore("R", "H"), 1);
  EXPECT_EQ(dbWorkAreaCheckSemaphore("R", "W"), 0);
}

// The shipped hooks, with a restartable failure injected into the first `failures` lookups of
// a release: each touches the release it found after arming the fault.
class RestartingHooks : public BriselHooks {
 public:
  // The installed hooks are saved before this object replaces them; in the other order it would
  // forward calls to itself without end.
  explicit RestartingHooks(int failures) : inner_(briselHooks()), failures_(failures) {
    briselSetHooks(this);
  }
  // The saved hooks must come back before this object is gone, since the library keeps a pointer
  // to it.
  ~RestartingHooks() override { briselSetHooks(inner_); }

  OIDstructure identifierOf(const ADObject* object) const override {
    return inner_->identifierOf(object);
  }
  int isFrozen(QZCOVersion* version) const override { return inner_->isFrozen(version); }
  QZCVSegment* segmentOf(QZCOVersion* version, int size) const override {
    return inner_->segmentOf(version, size);
  }
  QZCRelease* releaseOf(QZCWorkArea* workArea) const override {
    return inner_->releaseOf(workArea);
  }
  QZCOVersion* writeVersionOf(QZCWorkArea* workArea) const override {
    return inner_->writeVersionOf(workArea);
  }
  QZCRelease* releaseNamed(const char* name) const override {
    // Counted before the failure can leave the function, so abandoned runs are included.
    ++lookups;
    QZCRelease* release = inner_->releaseNamed(name);
    if (failures_ > 0 && release != nullptr) {
      // Lowered before the touch, which leaves this function by the failure; afterwards it would
      // never be reached and each run would fail. A lookup that finds nothing uses up no failure.
      --failures_;
      os_fault::fail_next(os_fault::restartable);
      os_touch(release);
    }
    return release;
  }
  QZCWorkArea* workAreaNamed(QZCRelease* release, const char* name) const override {
    return inner_->workAreaNamed(release, name);
  }
  QZCOVersion* versionNamed(QZCRelease* release, const char* sid) const override {
    return inner_->versionNamed(release, sid);
  }
  QZCOVersion* latestVersionOf(QZCRelease* release) const override {
    return inner_->latestVersionOf(release);
  }
  QZCWorkArea* workAreaOf(QZCOVersion* version) const override {
    return inner_->workAreaOf(version);
  }

  // Mutable because the hook methods are const and still have to count.
  mutable int lookups = 0;

 private:
  const BriselHooks* inner_;
  mutable int failures_;
};

TEST_F(VersionContextTest, ARestartableFailureRunsTheEntryAgain) {
  RestartingHooks hooks(1);
  EXPECT_EQ(select("|R|R:1"), 0);
  // The first lookup fails and the second, in the restarted run, succeeds.
  EXPECT_EQ(hooks.lookups, 2);
  EXPECT_STREQ(currentVersion()->getSID(), "R:1");
  EXPECT_EQ(os_transaction::get_current(), nullptr);
}

TEST_F(VersionContextTest, TooManyRestartsEndTheSelection) {
  // The number must exceed the retry limit, so that no run succeeds before the limit ends the
  // loop.
  RestartingHooks hooks(1000);
  try {
    select("|R|");
    ADD_FAILURE() << "no failure";
  } catch (const err_too_many_retries& failure) {
    const std::string expected = "The transaction was retried more than " +
                                 std::to_string(os_transaction::get_max_retries()) + " times";
    EXPECT_EQ(failure.get_report(), expected);
  }
  // The first run plus one for each permitted retry: a limit of 10 would give 11 lookups.
  EXPECT_EQ(hooks.lookups, os_transaction::get_max_retries() + 1);
  EXPECT_EQ(os_transaction::get_current(), nullptr);
  // Fault state is global, so anything still armed is cleared before it can reach a later test.
  os_fault::clear();
}

}  // namespace
