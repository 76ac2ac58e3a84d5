// The persistent object root through a small persistent class of its own.
#include "adobject.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "constraints.h"
#include "objectstore/ostore.h"
#include "ulvane/asserts.h"

namespace {

// The AdoProbe setter overrides append here in call order. It sits at namespace scope with the
// other lists so that the probes and the free function recordCallback can reach it without the
// fixture.
std::vector<std::string> setterCalls;
// Holds addresses of objects that are gone by the time a test looks, so entries may be compared
// but not followed.
std::vector<ADObject*> callbackCalls;

// The all-null row ends the table. The class adds no member rows, so a lookup of "oid1" on a probe
// has to succeed through the base record.
const ADObject_memberData kProbeMembers[] = {{nullptr, nullptr, nullptr, nullptr, 0}};
// The base class is given by name here; the pointer to its record is filled in by classMetaData on
// first use.
ADObject_metaData probeRecord(nullptr, nullptr, nullptr, "AdoProbe", nullptr, "ADObject", 0,
                              kProbeMembers);

// A persistent class shaped like a generated one: its destructor reports to the change log,
// marks the object destructed, and marks it a second time as a base level would.
class AdoProbe : public ADObject {
 public:
  static AdoProbe* create(os_segment* segment);
  static const os_typespec* get_os_typespec();

  // The log calls come before the marks, so the change log is handed the identifier as it stood
  // before the object was marked.
  ~AdoProbe() override {
    // The log pointer is null while no constraint log exists, as in the tests here, which open no
    // bracket.
    if (constraintChangeLog) {
      constraintChangeLog->unLogCreate(this);
      constraintChangeLog->unLogUpdate(this);
      constraintChangeLog->logDeletedOID(_get_OID());
    }
    setDestructed();
    // With a delete callback set, this repeat must not call it again; the callback test expects
    // one entry per deleted object.
    setDestructed();
  }

  // Each setter override notes its name first and then calls the base version by qualified name;
  // an unqualified call would recurse.
  void _set_oid1(uint32_t value) override {
    setterCalls.push_back("oid1");
    ADObject::_set_oid1(value);
  }
  void _set_oid2(uint32_t value) override {
    setterCalls.push_back("oid2");
    ADObject::_set_oid2(value);
  }
  void _set_oid1_family(uint16_t value) override {
    setterCalls.push_back("oid1_family");
    ADObject::_set_oid1_family(value);
  }
  void _set_oid2_family(uint16_t value) override {
    setterCalls.push_back("oid2_family");
    ADObject::_set_oid2_family(value);
  }
  // The switch answers 1 for whatever version is passed; with the switch off the base class
  // decides.
  int isFrozen(QZCOVersion* version) override { return frozen ? 1 : ADObject::isFrozen(version); }
  // The null test must precede strcmp, which needs a real string. Names other than the class's own
  // go on to the base, so "ADObject" also answers 1.
  int isA(const char* name) const override {
    return (name && strcmp(name, "AdoProbe") == 0) || ADObject::isA(name);
  }
  // Links the base record on the first call. The qualified call fetches the record of ADObject
  // itself; a virtual call would come back to this method without end.
  ADObject_metaData* classMetaData() const override {
    if (probeRecord.baseRecord == nullptr) probeRecord.baseRecord = ADObject::classMetaData();
    return &probeRecord;
  }
  // Lets a test drive assign from outside the class, so that set and assign can run over the same
  // table of cases.
  void assignByName(const char* name, void* value) { assign(name, value); }

  // Not stored: a test switch.
  bool frozen = false;

 private:
  // The constructors are private, so a probe comes either from create or, when an image is loaded,
  // from the construct hook of this friend.
  friend struct AdoProbeImage;
  AdoProbe() = default;
  explicit AdoProbe(LoadTag tag) : ADObject(tag) {}
};

// These four hooks are handed to probeType. Loading takes two of them in turn: construct makes an
// object of the right class, then read fills its identifier.
struct AdoProbeImage {
  // Builds the object in memory the caller supplies. Running a constructor is what gives a loaded
  // object its virtual methods; the LoadTag form keeps this path apart from ordinary creation.
  static void construct(void* at) { new (at) AdoProbe(ADObject::LoadTag{}); }
  // The order and widths form the stored layout: two 32-bit values, then two 16-bit ones. read
  // must take them back in the same order, or the fields change places.
  static void write(const void* object, os_image_writer& out) {
    const OIDstructure& oid = static_cast<const AdoProbe*>(object)->_get_OID()->OID;
    out.write_u32(oid.oid1);
    out.write_u32(oid.oid2);
    out.write_u16(oid.oid1_family);
    out.write_u16(oid.oid2_family);
  }
  // Fills the structure directly instead of through the virtual setters, so loading a probe leaves
  // no entries in setterCalls.
  static void read(void* object, os_image_reader& in) {
    OIDstructure& oid = static_cast<AdoProbe*>(object)->_get_OID()->OID;
    oid.oid1 = in.read_u32();
    oid.oid2 = in.read_u32();
    oid.oid1_family = in.read_u16();
    oid.oid2_family = in.read_u16();
  }
  // The void pointer is cast to the class that was constructed there before it converts to the
  // base.
  static void discard(void* object) { ADObject::discard(static_cast<AdoProbe*>(object)); }
};

// The hooks are passed in the order construct, write, read, discard. The fingerprint text names
// the stored content, which is the identifier alone, so the frozen switch does not appear in it.
const os_typespec probeType("AdoProbe", sizeof(AdoProbe), os_fingerprint("AdoProbe:oid OIDstruct"),
                            AdoProbeImage::construct, AdoProbeImage::write, AdoProbeImage::read,
                            AdoProbeImage::discard);

const os_typespec* AdoProbe::get_os_typespec() {
  return &probeType;
}

// The object is built in memory taken from the segment, which is why a plain new is not used. A
// failed allocation gives null and runs no constructor.
AdoProbe* AdoProbe::create(os_segment* segment) {
  void* memory = segment->allocate(sizeof(AdoProbe), get_os_typespec());
  return memory ? new (memory) AdoProbe() : nullptr;
}

// With KY_TEST_TMP unset, the first call for "adobject" in process 42 gives /tmp/adobject-42-1.db.
// The process number separates parallel runs, the counter separates tests within one run.
std::string scratchPath(const char* stem) {
  static int counter = 0;
  const char* folder = std::getenv("KY_TEST_TMP");
  std::string path = std::string(folder ? folder : "/tmp") + "/" + stem + "-" +
                     std::to_string(getpid()) + "-" + std::to_string(++counter) + ".db";
  // A process number can come round again, so a database left by an earlier run, and its side
  // files, are removed first. A file that does not exist is no problem, as the result of remove is
  // ignored.
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  return path;
}

// What the callback saw of the object: it runs in the class's own destructor, before the
// destructed mark is set.
std::vector<std::string> callbackViews;

// Reads the class name and the mark during the call, since the object cannot be asked afterwards.
// A probe not yet marked gives "AdoProbe 0".
void recordCallback(ADObject* object) {
  callbackCalls.push_back(object);
  callbackViews.push_back(std::string(object->classOf()) + " " +
                          std::to_string(object->isDestructed()));
}

class ADObjectTest : public ::testing::Test {
 protected:
  // The lists and the assert reports outlive a test, so each test starts by emptying them.
  void SetUp() override {
    path_ = scratchPath("adobject");
    db_ = os_database::open(path_.c_str(), false, 0600);
    txn_ = os_transaction::begin();
    segment_ = db_->get_default_segment();
    setterCalls.clear();
    callbackCalls.clear();
    callbackViews.clear();
    clearAssertReports();
  }
  void TearDown() override {
    // Asks for the current transaction instead of using txn_, because some tests have already
    // committed theirs.
    if (os_transaction::get_current()) os_transaction::get_current()->abort();
    // The callback is static state; left in place, it would still be called for objects of later
    // tests.
    ADObject::setDeleteCallback(nullptr);
    QZCContext::resetContext();
    // Goes through the open databases instead of closing db_, because a test may close and reopen
    // its file.
    for (os_database* db : os_database::get_all_databases()) db->close();
  }
  // Empties setterCalls after creating the probe, so a test sees just the setter calls it causes
  // itself.
  AdoProbe* newProbe() {
    AdoProbe* probe = AdoProbe::create(segment_);
    setterCalls.clear();
    return probe;
  }

  std::string path_;
  os_database* db_ = nullptr;
  os_transaction* txn_ = nullptr;
  os_segment* segment_ = nullptr;
};

TEST_F(ADObjectTest, ConstructionLeavesTheNullIdentifier) {
  AdoProbe* probe = newProbe();
  EXPECT_EQ(*probe->_get_OID(), OIDtype(0, 0, 0, 0));
  EXPECT_EQ(probe->isDestructed(), 0);
  EXPECT_EQ(probe->getDestroyFlag(), 0);
}

TEST_F(ADObjectTest, IdentifierTextGoesThroughTheVirtualSetters) {
  AdoProbe* probe = newProbe();
  probe->_set_OID("5.6.1.2");
  EXPECT_EQ(setterCalls, (std::vector<std::string>{"oid1", "oid2", "oid1_family", "oid2_family"}));
  EXPECT_EQ(probe->_get_oid1(), 1u);
  EXPECT_EQ(probe->_get_oid2(), 2u);
  EXPECT_EQ(probe->_get_oid1_family(), 5u);
  EXPECT_EQ(probe->_get_oid2_family(), 6u);

  setterCalls.clear();
  // The constructor takes oid1, oid2 and then the families, so this equals the identifier just set
  // from text. Three of the calls below pass this value and the fourth passes null; none may reach
  // a virtual setter.
  const OIDtype same(1, 2, 5, 6);
  probe->_set_OID(same);
  probe->_set_OID(&same);
  probe->set("oid", const_cast<OIDtype*>(&same));
  // The cast picks the overload for identifier pointers; a bare null could equally mean the text
  // overload.
  probe->_set_OID(static_cast<const OIDtype*>(nullptr));
  EXPECT_TRUE(setterCalls.empty());
}

TEST_F(ADObjectTest, OnlyTheRootMembersAreKnownByName) {
  AdoProbe* probe = newProbe();
  probe->_set_OID(OIDtype(7, 3, 1, 0));
  EXPECT_EQ(probe->get("oid"), probe->_get_OID());
  // A number comes back inside the pointer itself: 7 is returned as address 7, not as a pointer to
  // a 7. Zero and an unknown name therefore look alike, both null.
  EXPECT_EQ(probe->get("oid1"), reinterpret_cast<void*>(7));
  EXPECT_EQ(probe->get("oid2"), reinterpret_cast<void*>(3));
  EXPECT_EQ(probe->get("label"), nullptr);
  EXPECT_EQ(probe->get(nullptr), nullptr);
  EXPECT_EQ(probe->getAsInt("oid1"), 7);
  EXPECT_EQ(probe->getAsChar("oid2"), 3);
  EXPECT_EQ(probe->getAsObject("label"), nullptr);
  EXPECT_EQ(probe->getAsString("label"), nullptr);
  EXPECT_EQ(probe->getAsCollection("label"), nullptr);
  EXPECT_EQ(probe->getAsFloat("label"), 0.0f);
  EXPECT_EQ(probe->getAsDouble("label"), 0.0);
}

TEST_F(ADObjectTest, SetAndAssignByNameStoreOnlyTheIdentifier) {
  struct Case {
    const char* name;
    bool byAssign;
    OIDtype expected;
  };
  // The third case differs from reading: "oid1" can be read by name, but setting it by name must
  // leave the identifier at zero.
  const Case cases[] = {
      {"oid", false, OIDtype(4, 5, 6, 7)},
      {"oid", true, OIDtype(4, 5, 6, 7)},
      {"oid1", false, OIDtype(0, 0, 0, 0)},
      {"label", true, OIDtype(0, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    AdoProbe* probe = newProbe();
    OIDtype value(4, 5, 6, 7);
    if (c.byAssign) {
      probe->assignByName(c.name, &value);
    } else {
      probe->set(c.name, &value);
    }
    EXPECT_EQ(*probe->_get_OID(), c.expected) << c.name << (c.byAssign ? " assign" : " set");
  }
  // Names that are not stored are passed over silently; they must not raise an assert report.
  EXPECT_EQ(assertReportCount(), 0);
}

TEST_F(ADObjectTest, WritingByNameToAFrozenObjectIsReported) {
  // Reports are expected from here on. One write goes through set and one through assign, and each
  // must add a report, which makes the 2 checked at the end.
  setDoAsserts(1);
  AdoProbe* probe = newProbe();
  probe->frozen = true;
  OIDtype value(1, 0, 0, 0);
  probe->set("oid", &value);
  EXPECT_NE(std::string(lastAssertReport()).find("!this->isFrozen()"), std::string::npos);
  probe->assignByName("oid", &value);
  EXPECT_EQ(assertReportCount(), 2);
}

TEST_F(ADObjectTest, ClassIdentityComesFromTheRecords) {
  AdoProbe* probe = newProbe();
  EXPECT_EQ(probe->isA("AdoProbe"), 1);
  EXPECT_EQ(probe->isA("ADObject"), 1);
  EXPECT_EQ(probe->isA("ADViewRoot"), 0);
  EXPECT_EQ(probe->isA(nullptr), 0);
  EXPECT_STREQ(probe->classOf(), "AdoProbe");

  const ADObject_metaData* root = probe->classMetaData()->baseRecord;
  ASSERT_NE(root, nullptr);
  EXPECT_STREQ(root->name, "ADObject");
  EXPECT_STREQ(root->versionClassName, "");
  EXPECT_EQ(root->baseClassName, nullptr);
  EXPECT_EQ(root->create, nullptr);
  EXPECT_EQ(root->objectSize, static_cast<int32_t>(sizeof(ADObject)));
  // The table of AdoProbe is empty, so this row is found by following baseRecord to the root. Its
  // type name is "unsigned long" although the setter takes a uint32_t.
  const ADObject_memberData* row = probe->attrMetaData("oid1");
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->typeName, "unsigned long");
  EXPECT_EQ(probe->attrMask("oid2"), 0x1200110u);
  EXPECT_EQ(probe->attrMask("oid"), 0x40u);
  EXPECT_EQ(probe->attrMetaData("label"), nullptr);
}

TEST_F(ADObjectTest, AStackRootAnswersForItself) {
  // This object lies on the stack, outside any segment. Asked with a null version, it must still
  // resolve to itself and report no controller.
  ADObject root;
  EXPECT_EQ(root.isA("ADObject"), 1);
  EXPECT_STREQ(root.classOf(), "ADObject");
  EXPECT_EQ(root.classSize(), static_cast<int32_t>(sizeof(ADObject)));
  EXPECT_EQ(root.isFrozen(nullptr), 0);
  EXPECT_EQ(root.findController(nullptr), nullptr);
  EXPECT_EQ(root.resolve(nullptr), &root);
}

TEST_F(ADObjectTest, WithoutControllersNothingResolvesInAVersion) {
  setDoAsserts(1);
  AdoProbe* probe = newProbe();
  QZCOVersion* version = reinterpret_cast<QZCOVersion*>(newProbe());
  // A null version would give the object itself, but a version that is not null needs a
  // controller. The probe has none, so the result is null and the report names pController.
  EXPECT_EQ(probe->resolve(version), nullptr);
  EXPECT_NE(std::string(lastAssertReport()).find("pController"), std::string::npos);
  EXPECT_EQ(probe->materialize(version, 0), nullptr);
  EXPECT_NE(std::string(lastAssertReport()).find("pVR"), std::string::npos);
}

TEST_F(ADObjectTest, StaticsForwardToTheRegistryAndTheIdentifierTexts) {
  EXPECT_EQ(ADObject::getanchor(), ky_registry::getanchor());
  EXPECT_EQ(ADObject::classMetaData("AdoProbe"), &probeRecord);
  EXPECT_STREQ(ADObject::classOf("AdoProbe"), "AdoProbe");
  EXPECT_EQ(ADObject::isA("AdoProbe", "ADObject"), 1);
  // Comparing addresses shows that the static hands back the registry's own row and not an equal
  // copy.
  EXPECT_EQ(ADObject::attrMetaData("AdoProbe", "oid"),
            ky_registry::attrMetaData("AdoProbe", "oid"));
  // The two-argument form leaves both families at zero, and they come first in the text.
  EXPECT_STREQ(ADObject::OIDasString(12, 3), "0.0.12.3");
  EXPECT_EQ(&ADObject::tempOIDType, &ky_oid::tempOIDType);
  EXPECT_EQ(&ADObject::tempOIDString[0], &ky_oid::tempOIDString[0]);
  EXPECT_EQ(ADObject::getRelAttributeData(const_cast<char*>("oid")), nullptr);
}

// The environment changes between turns, so the flag must be read afresh on each call. "00" still
// counts as on, which shows that the text is compared, not its numeric value.
TEST_F(ADObjectTest, ConstraintCheckingFlagIsOffOnlyForZero) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{"0", 0}, {"00", 1}, {"", 1}, {"1", 1}, {nullptr, 1}};
  for (const auto& c : cases) {
    if (c.value) {
      setenv("KY_CONSTRAINT_CHECKING_FLAG", c.value, 1);
    } else {
      unsetenv("KY_CONSTRAINT_CHECKING_FLAG");
    }
    EXPECT_EQ(ADObject::getConstraintCheckingFlag(), c.expected) << (c.value ? c.value : "unset");
  }
  unsetenv("KY_CONSTRAINT_CHECKING_FLAG");
}

TEST_F(ADObjectTest, TheDeleteCallbackRunsOncePerObject) {
  ADObject::setDeleteCallback(recordCallback);
  EXPECT_EQ(ADObject::getDeleteCallback(), &recordCallback);
  AdoProbe* marked = newProbe();
  // This object is marked three times in all, here and twice in its destructor, and the second one
  // twice. Each must still appear once in callbackCalls.
  marked->setDestructed();
  EXPECT_EQ(marked->isDestructed(), 1);
  delete marked;
  AdoProbe* plain = newProbe();
  delete plain;
  EXPECT_EQ(callbackCalls, (std::vector<ADObject*>{marked, plain}));
  EXPECT_EQ(callbackViews, (std::vector<std::string>{"AdoProbe 0", "AdoProbe 0"}));
}

TEST_F(ADObjectTest, TheDestroyMarkOverwritesTheDestructedMark) {
  AdoProbe* probe = newProbe();
  probe->setDestructed();
  probe->setDestroyFlag();
  EXPECT_EQ(probe->getDestroyFlag(), 1);
  EXPECT_EQ(probe->isDestructed(), 0);
  // The destroy mark is kept in oid2_family as 0xFFFE. Once it is there, a second setDestroyFlag
  // must not call a setter again.
  EXPECT_EQ(probe->_get_oid2_family(), 0xFFFE);
  setterCalls.clear();
  probe->setDestroyFlag();
  EXPECT_TRUE(setterCalls.empty());
}

TEST_F(ADObjectTest, DeletionGoesBackToTheDatabase) {
  const uint32_t before = segment_->get_n_allocations();
  AdoProbe* probe = newProbe();
  EXPECT_EQ(segment_->get_n_allocations(), before + 1);
  delete probe;
  // The allocation count is compared after the commit, when the deletion has taken effect in the
  // database.
  txn_->commit();
  EXPECT_EQ(segment_->get_n_allocations(), before);
}

TEST_F(ADObjectTest, AStoredObjectComesBackAsItsClass) {
  AdoProbe* probe = newProbe();
  probe->_set_OID(OIDtype(9, 0, 2, 0));
  db_->create_root("probe")->set_value(probe, AdoProbe::get_os_typespec());
  txn_->commit();
  db_->close();

  db_ = os_database::open(path_.c_str());
  // The pointer comes back untyped and is read as the root class. isA then answers for AdoProbe,
  // which shows that the construct hook rebuilt the object as its own class.
  auto* loaded = static_cast<ADObject*>(db_->find_root("probe")->get_value());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->isA("AdoProbe"), 1);
  EXPECT_EQ(*loaded->_get_OID(), OIDtype(9, 0, 2, 0));
}

// An object of an aborted transaction is discarded without being reported as deleted.
TEST_F(ADObjectTest, ADiscardedObjectIsNoDeletion) {
  ADObject::setDeleteCallback(recordCallback);
  os_transaction* inner = os_transaction::begin();
  // The result is dropped on purpose: the abort takes the object away and a kept pointer would
  // dangle.
  newProbe();
  inner->abort();
  EXPECT_TRUE(callbackCalls.empty());
}

TEST_F(ADObjectTest, CreateConstraintsReportAMissingIdentifierUncounted) {
  // An oid1 of 0 and one of 0xFFFFFFFF both count as missing; oid1 4 with family 1 is accepted.
  const struct {
    OIDtype oid;
    bool reported;
  } cases[] = {
      {OIDtype(0, 0, 0, 0), true},
      {OIDtype(0xFFFFFFFFu, 0, 0, 0), true},
      {OIDtype(4, 0, 1, 0), false},
  };
  for (const auto& c : cases) {
    // The log gathers text, so without clearing it the third case would still find the report of
    // the second.
    ClearConstraintErrorLog();
    AdoProbe* probe = newProbe();
    probe->_set_OID(c.oid);
    probe->adRunCreateConstraints();
    const char* log = GetConstraintErrorLog();
    const bool logged = log != nullptr && std::strstr(log, "AdoProbe") != nullptr;
    EXPECT_EQ(logged, c.reported) << c.oid.asString();
    // The missing identifier leaves text in the log but adds nothing to the violation count.
    EXPECT_EQ(constraintErrorCount, 0);
  }
}

TEST_F(ADObjectTest, AnAnnotationTextLinkIsRefusedAndCounted) {
  ClearConstraintErrorLog();
  constraintErrorCount = 0;
  AdoProbe* probe = newProbe();
  // The limit for this relationship is 0, so even a null target is refused and counted. Removing
  // the link afterwards must leave the count at 1.
  _setrel_ADObject_pAnnotationText(probe, nullptr);
  const char* log = GetConstraintErrorLog();
  ASSERT_NE(log, nullptr);
  EXPECT_NE(std::strstr(log, "pAnnotationText of class ADObject allows at most 0"), nullptr) << log;
  EXPECT_EQ(constraintErrorCount, 1);
  _delrel_ADObject_pAnnotationText(probe, nullptr);
  EXPECT_EQ(constraintErrorCount, 1);
  // The count is global and would otherwise be carried into the next test.
  constraintErrorCount = 0;
}

}  // namespace
