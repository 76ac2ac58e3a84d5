// Constraint brackets, the change log and its passes, the error log and message 1610.
#include "constraints.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "adobject.h"
#include "brisel/context.h"
#include "draxin/server_state.h"
#include "objectstore/ostore.h"

namespace {

// What the passes called, in order: "create <n>", "update <n> <attribute>", "version <n>" for
// the object version current during a call (0 for none), "delete <source> <target>".
std::vector<std::string> calls;

class ConProbe;
// Declared ahead of its definition because the hooks inside ConProbe call it.
std::string nameOf(const void* object);

const ADObject_memberData kConProbeMembers[] = {{nullptr, nullptr, nullptr, nullptr, 0}};
ADObject_metaData conProbeRecord(nullptr, nullptr, nullptr, "ConProbe", nullptr, "ADObject", 0,
                                 kConProbeMembers);

// A persistent object whose constraint hooks record their calls and, when asked, count a
// violation.
class ConProbe : public ADObject {
 public:
  // The number becomes oid1, which is how nameOf tells objects apart in the recorded calls.
  // Creating a probe while a bracket is open is enough to log its creation; no test has to call
  // logCreate for that.
  static ConProbe* create(os_segment* segment, uint32_t number, bool violates = false) {
    void* memory = segment->allocate(sizeof(ConProbe), get_os_typespec());
    auto* probe = new (memory) ConProbe();
    probe->_set_OID(OIDtype(number, 0, 1, 0));
    probe->violates_ = violates;
    return probe;
  }
  static const os_typespec* get_os_typespec();

  // Withdraws the object's create and update entries and hands over its identifier, so that passes
  // run later do not call hooks on a destroyed object.
  ~ConProbe() override {
    if (constraintChangeLog) {
      constraintChangeLog->unLogCreate(this);
      constraintChangeLog->unLogUpdate(this);
      constraintChangeLog->logDeletedOID(_get_OID());
    }
    setDestructed();
  }
  int isA(const char* name) const override {
    return (name && strcmp(name, "ConProbe") == 0) || ADObject::isA(name);
  }
  ADObject_metaData* classMetaData() const override { return &conProbeRecord; }
  // Writes two entries per run: the object, then the object version current at that moment. Tests
  // compare the pair to see in which version the pass ran.
  void adRunCreateConstraints() override {
    calls.push_back("create " + nameOf(this));
    calls.push_back("version " + nameOf(currentContext->getCurrentOVer()));
    if (violates_) {
      // Logging a text does not count as a violation, so the hook raises the count itself. Without
      // the second step the close would return 0.
      LogConstraint(2349, "ConProbe");
      constraintErrorCount += 1;
    }
  }
  void adRunUpdateConstraints(char* name) override {
    calls.push_back("update " + nameOf(this) + " " + name);
  }

 private:
  friend struct ConProbeImage;
  ConProbe() = default;
  explicit ConProbe(LoadTag tag) : ADObject(tag) {}
  bool violates_ = false;
};

// Extends the stored identifier by one octet for violates_. write and read must keep the same
// order of fields.
struct ConProbeImage {
  static void construct(void* at) { new (at) ConProbe(ADObject::LoadTag{}); }
  static void write(const void* object, os_image_writer& out) {
    const auto* probe = static_cast<const ConProbe*>(object);
    out.write_u32(probe->_get_oid1());
    out.write_u32(probe->_get_oid2());
    out.write_u16(probe->_get_oid1_family());
    out.write_u16(probe->_get_oid2_family());
    out.write_u8(probe->violates_);
  }
  // Sets the identifier fields directly, so loading does not pass through the setters.
  static void read(void* object, os_image_reader& in) {
    auto* probe = static_cast<ConProbe*>(object);
    OIDstructure& oid = probe->_get_OID()->OID;
    oid.oid1 = in.read_u32();
    oid.oid2 = in.read_u32();
    oid.oid1_family = in.read_u16();
    oid.oid2_family = in.read_u16();
    // Any octet other than zero reads as true.
    probe->violates_ = in.read_u8() != 0;
  }
  static void discard(void* object) { ADObject::discard(static_cast<ConProbe*>(object)); }
};

// The fingerprint text lists the identifier and the violation octet, the two things that write
// stores.
const os_typespec conProbeType("ConProbe", sizeof(ConProbe),
                               os_fingerprint("ConProbe:oid OIDstruct;violates octet"),
                               ConProbeImage::construct, ConProbeImage::write, ConProbeImage::read,
                               ConProbeImage::discard);

const os_typespec* ConProbe::get_os_typespec() {
  return &conProbeType;
}

// Takes an untyped pointer so that probes and object versions can both be named. The address must
// be that of an ADObject; null gives "0", which is how "version 0" and "delete 0 2" arise.
std::string nameOf(const void* object) {
  if (object == nullptr) return "0";
  return std::to_string(static_cast<const ADObject*>(object)->_get_oid1());
}

// Handed to logDelete as the constraint to run. Either end may arrive as null, which nameOf
// covers.
void recordDelete(ADObject* source, ADObject* target) {
  calls.push_back("delete " + nameOf(source) + " " + nameOf(target));
}

std::string scratchPath(const char* stem) {
  static int counter = 0;
  const char* folder = std::getenv("KY_TEST_TMP");
  std::string path = std::string(folder ? folder : "/tmp") + "/" + stem + "-" +
                     std::to_string(getpid()) + "-" + std::to_string(++counter) + ".db";
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  return path;
}

// Lets a probe stand for an object version. Such a pointer is handed to the context and read back
// by nameOf, so probe 200 shows up as "version 200".
QZCOVersion* asVersion(ADObject* object) {
  return reinterpret_cast<QZCOVersion*>(object);
}

// Every test opens a scratch database inside an update transaction with a process context,
// and leaves no bracket open.
class ConstraintsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = os_database::open(scratchPath("constraints").c_str(), false, 0600);
    os_transaction::begin();
    segment_ = db_->get_default_segment();
    // Without a process context nothing is logged, so the bracket tests need one even though its
    // parts are null.
    QZCContext::setContext(nullptr, nullptr, nullptr);
    // Number 0 drops the whole log, including what an earlier test left behind.
    ClearLoggedObjects(0);
    ClearConstraintErrorLog();
    calls.clear();
    // These globals carry the outcome of a close and must start at zero for the tests that expect
    // no error.
    _g_rc = 0;
    _g_ret = 0;
    _g_abort_trans = 0;
  }
  void TearDown() override {
    // The log is dropped first, while the objects it refers to still exist; the aborts below take
    // them away.
    ClearLoggedObjects(0);
    QZCContext::resetContext();
    while (os_transaction::get_current()) os_transaction::get_current()->abort();
    for (os_database* db : os_database::get_all_databases()) db->close();
  }
  ConProbe* probe(uint32_t number, bool violates = false) {
    return ConProbe::create(segment_, number, violates);
  }

  os_database* db_ = nullptr;
  os_segment* segment_ = nullptr;
};

TEST_F(ConstraintsTest, OnlyTheOutermostCloseRunsTheConstraints) {
  // The number rises by one at each open, hence the 2 after two opens. It does not start at a
  // fixed value in a test, so the test compares with what it read first.
  const unsigned long number = GetConstraintLogNumber();
  initConstraintChecks();
  initConstraintChecks();
  EXPECT_EQ(GetConstraintLogNumber(), number + 2);
  probe(1);
  // This closes the inner bracket: it returns 0 and runs nothing, although a creation is already
  // logged. The next close runs it and drops the log.
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"create 1", "version 0"}));
  EXPECT_EQ(constraintChangeLog, nullptr);
}

TEST_F(ConstraintsTest, ACloseWithFlagZeroKeepsTheLogForTheNextBracket) {
  initConstraintChecks();
  probe(1);
  LogConstraint("kept");
  // A zero flag closes the bracket without running the constraints. Object 1 therefore waits in
  // the log and runs together with object 2, and the logged text stays too.
  EXPECT_EQ(runConstraintChecks(0), 0);
  ASSERT_NE(constraintChangeLog, nullptr);
  initConstraintChecks();
  probe(2);
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"create 1", "version 0", "create 2", "version 0"}));
  EXPECT_STREQ(GetConstraintErrorLog(), "kept");
}

TEST_F(ConstraintsTest, EachObjectAndAttributeRunsOnce) {
  initConstraintChecks();
  ConProbe* created = probe(1);
  // The creation was already logged when the probe was made; logging it again must not run it
  // twice. The update logged next is covered by the creation, so no "update 1" is expected.
  constraintChangeLog->logCreate(created);
  constraintChangeLog->logUpdate(created, "label");
  ConProbe* updated = probe(2);
  // Taking back the creation makes object 2 look like one that existed before the bracket. Its
  // updates then run, "label" once despite being logged twice, in the order first logged.
  constraintChangeLog->unLogCreate(updated);
  constraintChangeLog->logUpdate(updated, "label");
  constraintChangeLog->logUpdate(updated, "size");
  constraintChangeLog->logUpdate(updated, "label");
  ADObject transient;
  constraintChangeLog->logUpdate(&transient, "label");
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_EQ(calls,
            (std::vector<std::string>{"create 1", "version 0", "update 2 label", "update 2 size"}));
  // The transient root was never logged: its create constraints would report it.
  EXPECT_EQ(constraintErrorLen, 0u);
}

TEST_F(ConstraintsTest, EntriesRunInTheObjectVersionTheyWereLoggedIn) {
  // The three version objects are made before the bracket opens, so their own creation is not
  // logged.
  QZCOVersion* versionA = asVersion(probe(100));
  QZCOVersion* versionB = asVersion(probe(200));
  QZCOVersion* versionC = asVersion(probe(300));
  initConstraintChecks();
  currentContext->setContextVersion(versionA);
  ConProbe* both = probe(1);
  // Leaves the object without a creation entry, so that the update is kept under version A before
  // the creation is logged under B.
  constraintChangeLog->unLogCreate(both);
  constraintChangeLog->logUpdate(both, "label");
  currentContext->setContextVersion(versionB);
  constraintChangeLog->logCreate(both);
  currentContext->setContextVersion(versionC);
  EXPECT_EQ(runConstraintChecks(1), 0);
  // The creation runs first although the update was logged earlier. It also does not absorb that
  // update, because the two were logged under different versions.
  EXPECT_EQ(calls, (std::vector<std::string>{"create 1", "version 200", "update 1 label"}));
  // The passes switch the current version to that of the entry, so the close must put version C
  // back.
  EXPECT_EQ(currentContext->getCurrentOVer(), versionC);
}

// An object logged under one object version and destroyed under another leaves nothing to run.
TEST_F(ConstraintsTest, ADestroyedObjectLeavesNoEntryInAnyVersion) {
  QZCOVersion* versionA = asVersion(probe(100));
  QZCOVersion* versionB = asVersion(probe(200));
  initConstraintChecks();
  currentContext->setContextVersion(versionA);
  ConProbe* gone = probe(1);
  probe(2);
  constraintChangeLog->logUpdate(gone, "label");
  currentContext->setContextVersion(versionB);
  constraintChangeLog->logUpdate(gone, "size");
  // The object is deleted while version B is current, yet its entries under A must go as well.
  // Object 2 still runs, in version 100 where it was logged.
  delete gone;
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"create 2", "version 100"}));
}

TEST_F(ConstraintsTest, EntriesOfObjectsThatNoLongerExistAreSkipped) {
  initConstraintChecks();
  os_transaction* inner = os_transaction::begin();
  probe(1);
  // The abort takes object 1 away, so at the close an entry for it would have no object behind it
  // and must not reach a hook.
  inner->abort();
  probe(2);
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"create 2", "version 0"}));
}

TEST_F(ConstraintsTest, ADestroyedEndReachesTheDeleteConstraintAsNull) {
  initConstraintChecks();
  ConProbe* source = probe(1);
  ConProbe* target = probe(2);
  ConProbe* kept = probe(3);
  // The entry carries the identifiers of both ends beside their pointers, and names the function
  // to run for the pair.
  constraintChangeLog->logDelete(source, target, source->_get_OID(), target->_get_OID(),
                                 recordDelete);
  constraintChangeLog->logDelete(kept, target, kept->_get_OID(), target->_get_OID(), recordDelete);
  // Object 1 is the source of the first entry. Its pointer must not be passed on, so the first
  // call becomes "delete 0 2" while the second keeps both ends.
  delete source;
  calls.clear();
  // Runs the delete pass alone, with the bracket still open; the close below then balances the
  // open without running constraints.
  constraintChangeLog->runDeleteConstraints();
  EXPECT_EQ(calls, (std::vector<std::string>{"delete 0 2", "delete 3 2"}));
  runConstraintChecks(0);
}

TEST_F(ConstraintsTest, ACloseAtDepthZeroLeavesTheDepthAtZero) {
  EXPECT_EQ(runConstraintChecks(1), 0);
  // If unmatched closes took the depth to -2, the open below would bring it to -1 and its close
  // would not be the outermost. The violation returning 1 shows that the depth stayed at 0.
  EXPECT_EQ(runConstraintChecks(1), 0);
  initConstraintChecks();
  probe(1, true);
  EXPECT_EQ(runConstraintChecks(1), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"create 1", "version 0"}));
}

// A bracket opened in an attempt that the database rolled back is gone with the attempt, and
// so is what it logged; the brackets outside the attempt stay.
TEST_F(ConstraintsTest, AnAbortedAttemptLeavesNoBracketBehind) {
  // Made before a bracket is open, so its creation is not logged and its later update stands as an
  // entry of its own.
  ConProbe* existing = probe(1);
  initConstraintChecks();
  probe(2);
  os_transaction* attempt = os_transaction::begin();
  initConstraintChecks();
  constraintChangeLog->logUpdate(existing, "label");
  probe(3);
  // The abort takes back the bracket opened inside the attempt, so one close is enough to reach
  // depth zero. The update of object 1 and the creation of object 3 go too, leaving "create 2".
  attempt->abort();
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"create 2", "version 0"}));

  calls.clear();
  // Ends the transaction opened in SetUp, so that the next attempt is an outermost one and its
  // abort is tested without an enclosing transaction.
  os_transaction::get_current()->commit();
  os_transaction* retried = os_transaction::begin();
  initConstraintChecks();
  retried->abort();
  os_transaction::begin();
  // The depth must be back at zero here; a bracket left from the aborted attempt would make the
  // close below an inner one and hide the violation.
  initConstraintChecks();
  probe(4, true);
  EXPECT_EQ(runConstraintChecks(1), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"create 4", "version 0"}));
}

TEST_F(ConstraintsTest, ViolationsEndInMessage1610WithTheAbortFlag) {
  initConstraintChecks();
  probe(1, true);
  EXPECT_EQ(runConstraintChecks(1), 1);
  EXPECT_EQ(_g_rc, 1610);
  EXPECT_EQ(_g_abort_trans, 1);
  EXPECT_EQ(_g_ret, 1);
  EXPECT_NE(std::strstr(_g_msg, "violates constraints"), nullptr);
  // This is the text logged by the probe's hook, so the message carries the error log and not just
  // a general sentence.
  EXPECT_NE(std::strstr(_g_msg, "does not match its controller"), nullptr);
  EXPECT_EQ(constraintErrorCount, 1);
}

TEST_F(ConstraintsTest, NoViolationsLeaveTheResultAlone) {
  initConstraintChecks();
  probe(1);
  // A text without a raised count is no violation: the close returns 0 and the result globals keep
  // their values.
  LogConstraint(2348, "ConProbe", "0.0.0.0");
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_EQ(_g_rc, 0);
  EXPECT_EQ(_g_abort_trans, 0);
}

TEST_F(ConstraintsTest, MessageTextIsBoundedByTheServerBuffer) {
  // The extra 64 bytes of '#' act as a guard behind the size the server buffer has. A write past
  // kGMsgSize would change them.
  std::vector<char> buffer(kGMsgSize + 64, '#');
  char* saved = _g_msg;
  _g_msg = buffer.data();
  initConstraintChecks();
  const std::string line(999, 'x');
  // Logs 40 texts of 999 characters, 39960 in all, to put pressure on the bound.
  for (int i = 0; i < 40; ++i) LogConstraint(line.c_str());
  // LogConstraint does not count, so the violation is set by hand to have the message built.
  constraintErrorCount = 1;
  EXPECT_EQ(runConstraintChecks(1), 1);
  // Put back before the local buffer goes away, or later messages would be written into freed
  // memory.
  _g_msg = saved;
  EXPECT_LT(strnlen(buffer.data(), buffer.size()), kGMsgSize);
  EXPECT_EQ(std::string(buffer.end() - 64, buffer.end()), std::string(64, '#'));
  EXPECT_EQ(_g_rc, 1610);
}

// The log's allocation is kept when it is cleared, so only a fresh process starts at 0 bytes.
TEST_F(ConstraintsTest, TheErrorLogJoinsTextsWithoutSeparator) {
  const unsigned long allocated = constraintErrorSize;
  LogConstraint("0123456789");
  EXPECT_EQ(constraintErrorSize, allocated == 0 ? 1024u : allocated);
  // The length includes the terminator: 10 characters give 11. The second text reuses that place,
  // so the length becomes 11 + 10 = 21.
  EXPECT_EQ(constraintErrorLen, 11u);
  LogConstraint("abcdefghij");
  EXPECT_EQ(constraintErrorLen, 21u);
  EXPECT_STREQ(GetConstraintErrorLog(), "0123456789abcdefghij");
  ClearConstraintErrorLog();
  // A formatted text is cut to a fixed size: the name alone has 2000 characters, but the length is
  // 1024 with the terminator.
  const std::string longName(2000, 'c');
  LogConstraint(2348, longName.c_str(), "0.0.0.0");
  EXPECT_EQ(constraintErrorLen, 1024u);
  EXPECT_EQ(constraintErrorCount, 0);
}

TEST_F(ConstraintsTest, ClearingALogNumberDropsOnlyItsEntries) {
  initConstraintChecks();
  probe(1);
  initConstraintChecks();
  // Read directly after the inner open, since the next open would change the number.
  const unsigned long inner = GetConstraintLogNumber();
  probe(2);
  EXPECT_EQ(runConstraintChecks(1), 0);
  // Drops what was logged under the inner number after that bracket has closed. Object 2 is gone,
  // while object 1, logged under the outer number, still runs.
  ClearLoggedObjects(inner);
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"create 1", "version 0"}));
}

TEST_F(ConstraintsTest, ClearingEverythingDropsTheLogUntilTheNextBracket) {
  initConstraintChecks();
  // Clears everything while a bracket is open. The violating probe made next finds no log, so the
  // close returns 0; had it been logged, the close would return 1.
  ClearLoggedObjects(0);
  EXPECT_EQ(constraintChangeLog, nullptr);
  probe(1, true);
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(ConstraintsTest, WithoutAProcessContextNothingIsLogged) {
  initConstraintChecks();
  // The probe is created without a context, and the context is set again before the close. An
  // empty result therefore comes from the missing entry, not from a close without context.
  QZCContext::resetContext();
  probe(1, true);
  QZCContext::setContext(nullptr, nullptr, nullptr);
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(ConstraintsTest, CardinalityCheckersOffByTheirTextsLogNothing) {
  // The last three texts are the minimum, the maximum and the kind of relationship. "0" and "n"
  // set no bound, so fire returns 0 and logs nothing; a maximum of "0" makes it return 1.
  ConProbe* object = probe(1);
  ADVerifyMinMax checker(const_cast<char*>("ConProbe"), const_cast<char*>("create"),
                         const_cast<char*>("source"), const_cast<char*>("oid"),
                         const_cast<char*>("rel"), const_cast<char*>("0"), const_cast<char*>("n"),
                         const_cast<char*>("1-1"));
  EXPECT_EQ(checker.fire(object), 0);
  ADVerifyMinMax atMostZero(const_cast<char*>("ConProbe"), const_cast<char*>("create"),
                            const_cast<char*>("source"), const_cast<char*>("oid"),
                            const_cast<char*>("rel"), const_cast<char*>("0"),
                            const_cast<char*>("0"), const_cast<char*>("N-1"));
  EXPECT_EQ(atMostZero.fire(object), 1);
  EXPECT_NE(std::strstr(GetConstraintErrorLog(), "at most 0"), nullptr);
}

// KY_CONSTRAINTS is read at the first close of a process, so a fresh process runs the case.
TEST(ConstraintsSwitchTest, KyConstraintsSkipsTheChecks) {
  // readlink writes no terminator. The array starts zeroed and one byte is held back, so the path
  // is always a terminated string.
  char self[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // The quotes keep a path with spaces in one piece, and the filter limits the child to the one
  // case. KY_CONSTRAINTS_CHILD tells that case it was started from here.
  const std::string command = std::string("KY_CONSTRAINTS= KY_CONSTRAINTS_CHILD=1 '") + self +
                              "' --gtest_filter=ConstraintsChild.* 2>&1";
  FILE* child = popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char chunk[512];
  while (fgets(chunk, sizeof chunk, child)) output += chunk;
  const int status = pclose(child);
  // The status holds more than the exit code: a child ended by a signal must fail too, so a normal
  // exit is asked for first.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // A skipped test also exits with 0. Asking for one passed test and no skip makes sure that the
  // case really ran.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
  EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

// In an ordinary run of the whole program the variable is unset and the case skips itself, because
// constraint checking may already have read its switch.
class ConstraintsChild : public ConstraintsTest {
 protected:
  void SetUp() override {
    // The skip returns from this method at once, so neither the database is opened nor the test
    // body run.
    if (std::getenv("KY_CONSTRAINTS_CHILD") == nullptr) GTEST_SKIP() << "run by its parent";
    ConstraintsTest::SetUp();
  }
  void TearDown() override {
    // Teardown is called even after a skip, so it needs the same test to avoid undoing a setup
    // that did not happen.
    if (std::getenv("KY_CONSTRAINTS_CHILD")) ConstraintsTest::TearDown();
  }
};

TEST_F(ConstraintsChild, ChecksAreSkipped) {
  initConstraintChecks();
  probe(1, true);
  // There is a violating probe and a raised count, either of which would show if checks ran. The
  // close must still return 0, call no hook and drop the log.
  constraintErrorCount = 1;
  EXPECT_EQ(runConstraintChecks(1), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(_g_rc, 0);
  EXPECT_EQ(constraintChangeLog, nullptr);
}

}  // namespace
