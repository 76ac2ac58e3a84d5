/*
 * Checks the chain of class records and the lookups made over it: by class name, by version class
 * name, by member name through the bases, and up and down the class tree. A test registers records
 * by constructing them, then queries them through ky_registry, ADObject or the record itself. New
 * records go to the front of one process-wide chain, so most expected results follow from
 * newest-first order. The member tables are static because the lookups return pointers to their
 * rows, which the tests compare by address.
 */
#include "metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "adobject.h"
#include "ulvane/asserts.h"

namespace {

// Records live as long as the process, as the libraries' static records do, and each test
// names its classes apart so that the chain may hold the records of every test at once.
ADObject_metaData* registerClass(const char* name, const char* versionClassName,
                                 const char* baseClassName, int32_t size,
                                 const ADObject_memberData* table) {
  // Constructing the record is what registers it: the constructor puts it at the front of the
  // chain. That is why callers that need no pointer may drop the result.
  return new ADObject_metaData(nullptr, nullptr, nullptr, name, versionClassName, baseClassName,
                               size, table);
}

// Names come out in cursor order, so comparing the result checks the order of the records as well
// as their presence. The cast is unchecked: the collection must hold nothing but class records.
std::vector<std::string> namesIn(const RSCollection& records) {
  std::vector<std::string> names;
  RSCollection_Cursor cursor(records);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    names.push_back(static_cast<ADObject_metaData*>(cursor.element())->name);
  }
  return names;
}

// The row of nulls ends the table, since registration passes no row count. Tests refer to rows by
// position, so inserting a row here shifts expectations such as &kRootMembers[2] for oid2.
const ADObject_memberData kRootMembers[] = {
    {"oid", "OIDType *", "", "", 0x40},
    {"oid1", "unsigned long", "", "", 0x1200110},
    {"oid2", "unsigned long", "", "", 0x1200110},
    {nullptr, nullptr, nullptr, nullptr, 0},
};
const ADObject_memberData kNoMembers[] = {{nullptr, nullptr, nullptr, nullptr, 0}};
// The member "shadowed" is here and in kLeafMembers with another type and mask, so a test can tell
// which level answered.
const ADObject_memberData kMiddleMembers[] = {
    {"name", "char *", "", "", ky_mask::OWN_DATA | ky_mask::VALUE},
    {"shadowed", "long", "", "", ky_mask::VALUE},
    {nullptr, nullptr, nullptr, nullptr, 0},
};
const ADObject_memberData kLeafMembers[] = {
    {"shadowed", "int", "", "", ky_mask::VALUE | ky_mask::INDEXED},
    {"osrelParts", "KYPart", "ADLinkLeafParts", "leaves",
     ky_mask::COLLECTION | ky_mask::ONE_TO_MANY | ky_mask::LINK_TARGET | ky_mask::CONTROLLING |
         ky_mask::RELOBJ | ky_mask::RELATIONSHIP},
    {nullptr, nullptr, nullptr, nullptr, 0},
};

TEST(RegistryTest, EachRecordGoesInFrontOfTheChain) {
  // Read before the construction, because the new record's next must equal the front as it was.
  void* before = ky_registry::getanchor();
  ADObject_metaData* record = registerClass("ChainFront", nullptr, nullptr, 4, kNoMembers);
  EXPECT_EQ(ky_registry::getanchor(), record);
  EXPECT_EQ(record->next, before);
  EXPECT_EQ(record->children, nullptr);
  EXPECT_EQ(record->baseRecord, nullptr);
}

// The framework registers its records in the order of its start-up table: the view root, the
// three storage classes and then the root class itself.
TEST(RegistryTest, TheFrameworksRecordsRegisterInTheOrderOfItsTable) {
  std::vector<std::string> registered;
  for (auto* record = static_cast<ADObject_metaData*>(ADObject::anchor); record != nullptr;
       record = record->next) {
    // The walk goes from newest to oldest, so inserting at the front restores registration order:
    // a chain C, B, A becomes A, B, C.
    registered.insert(registered.begin(), record->name);
  }
  std::vector<size_t> positions;
  for (const char* name : {"ADViewRoot", "QZCVSegment", "QZCVRoot", "QZCVRootAnchor", "ADObject"}) {
    // The search takes the earliest record of the name. A newer "ADObject" record added by another
    // test therefore does not disturb the positions.
    auto found = std::find(registered.begin(), registered.end(), name);
    ASSERT_NE(found, registered.end()) << name;
    positions.push_back(static_cast<size_t>(found - registered.begin()));
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(ADObject::getanchor(), ADObject::anchor);
}

TEST(RegistryTest, SettingAnUnnamedAnchorIsReported) {
  void* anchor = ky_registry::getanchor();
  // This record is on the stack but its constructor puts it on the chain. The old anchor must be
  // back before the test returns, or the chain would point into a dead frame.
  ADObject_metaData unnamed(nullptr, nullptr, nullptr, "Unnamed", nullptr, nullptr, 0, kNoMembers);
  ky_registry::setanchor(anchor);
  unnamed.name = nullptr;
  setDoAsserts(1);
  clearAssertReports();
  ky_registry::setanchor(&unnamed);
  EXPECT_EQ(assertReportCount(), 1);
  EXPECT_NE(std::string(lastAssertReport()).find("!anchor || ((ADObject_metaData*)anchor)->name"),
            std::string::npos);
  // Null passes the check through its first half. Setting the saved anchor afterwards restores the
  // chain whatever the reported call did to it, and the count staying at 1 shows that neither call
  // adds a report.
  ky_registry::setanchor(nullptr);
  ky_registry::setanchor(anchor);
  EXPECT_EQ(assertReportCount(), 1);
  EXPECT_EQ(ky_registry::getanchor(), anchor);
}

TEST(RegistryTest, TheLaterOfTwoRecordsOfOneNameWins) {
  registerClass("Twice", nullptr, nullptr, 8, kRootMembers);
  // The later record is nearer the front, so a walk meets it first. "oid" is only in the older
  // record's table, and the null answer below shows that a lookup does not fall back to that
  // record.
  ADObject_metaData* later = registerClass("Twice", nullptr, nullptr, 16, kMiddleMembers);
  EXPECT_EQ(ky_registry::classMetaData("Twice"), later);
  EXPECT_EQ(ky_registry::classSize("Twice"), 16);
  EXPECT_EQ(ky_registry::attrMetaData("Twice", "name"), &kMiddleMembers[0]);
  EXPECT_EQ(ky_registry::attrMetaData("Twice", "oid"), nullptr);
}

TEST(RegistryTest, VersionClassNamesFindTheirCollector) {
  ADObject_metaData* collector =
      registerClass("VersionedPart", "VersionedPart_version", nullptr, 24, kMiddleMembers);
  EXPECT_EQ(ky_registry::classMetaData("VersionedPart_version"), collector);
  // The answer is the collector's own name, not the version name that was asked for.
  EXPECT_STREQ(ky_registry::classOf("VersionedPart_version"), "VersionedPart");
  EXPECT_EQ(ky_registry::classSize("VersionedPart_version"), 24);
  EXPECT_EQ(ky_registry::attrMetaData("VersionedPart_version", "shadowed"), &kMiddleMembers[1]);
}

// classMetaData tries every class name before any version class name; the by-name
// attrMetaData takes whichever record matches first in one walk.
TEST(RegistryTest, ClassNamesComeFirstOnlyForClassMetaData) {
  // The order of these two registrations matters. The collector comes second and so stands in
  // front, where attrMetaData meets it first through its version name. Registered the other way
  // round, both lookups would settle on the same record and the difference would not show.
  ADObject_metaData* named = registerClass("Ambiguous", nullptr, nullptr, 4, kRootMembers);
  registerClass("AmbiguousCollector", "Ambiguous", nullptr, 4, kMiddleMembers);
  EXPECT_EQ(ky_registry::classMetaData("Ambiguous"), named);
  EXPECT_EQ(ky_registry::attrMetaData("Ambiguous", "name"), &kMiddleMembers[0]);
  EXPECT_EQ(ky_registry::attrMetaData("Ambiguous", "oid"), nullptr);
}

// Of the framework's own records only the root's names the empty version class: the link
// base is no collector.
TEST(RegistryTest, TheEmptyNameFindsTheFrameworksRootAndNotTheLinkBase) {
  const ADObject_metaData* link = ADObject::classMetaData("ADLink");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->versionClassName, nullptr);
  EXPECT_EQ(ADObject::classMetaData(""), ADObject::classMetaData("ADObject"));
  EXPECT_STREQ(ADObject::classOf(""), "ADObject");
}

TEST(RegistryTest, EmptyNameFindsTheRoot) {
  ADObject_metaData* root = registerClass("ADObject", "", nullptr, 32, kRootMembers);
  EXPECT_EQ(ky_registry::classMetaData(""), root);
  EXPECT_STREQ(ky_registry::classOf(""), "ADObject");
}

TEST(RegistryTest, UnknownNamesFindNothing) {
  EXPECT_EQ(ky_registry::classMetaData("NoSuchClass"), nullptr);
  EXPECT_EQ(ky_registry::classOf("NoSuchClass"), nullptr);
  EXPECT_EQ(ky_registry::classSize("NoSuchClass"), 0);
  EXPECT_EQ(ky_registry::attrMetaData("NoSuchClass", "oid"), nullptr);
  EXPECT_EQ(ky_registry::isA("NoSuchClass", "ADObject"), 0);
  // Equal names answer 1 even with no record behind them, while a null name answers 0 even against
  // itself.
  EXPECT_EQ(ky_registry::isA("NoSuchClass", "NoSuchClass"), 1);
  EXPECT_EQ(ky_registry::classMetaData(nullptr), nullptr);
  EXPECT_EQ(ky_registry::isA(nullptr, nullptr), 0);
}

// Registers the line WalkRoot, WalkMiddle, WalkLeaf and an orphan whose base has no record. This
// is done once for the suite, so the tests share the records and the chain gets one record for
// each name.
class MemberWalkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = registerClass("WalkRoot", nullptr, nullptr, 12, kRootMembers);
    middle_ = registerClass("WalkMiddle", nullptr, "WalkRoot", 20, kMiddleMembers);
    leaf_ = registerClass("WalkLeaf", nullptr, "WalkMiddle", 28, kLeafMembers);
    orphan_ = registerClass("WalkOrphan", nullptr, "WalkMissing", 8, kLeafMembers);
  }
  static ADObject_metaData* root_;
  static ADObject_metaData* middle_;
  static ADObject_metaData* leaf_;
  static ADObject_metaData* orphan_;
};
ADObject_metaData* MemberWalkTest::root_;
ADObject_metaData* MemberWalkTest::middle_;
ADObject_metaData* MemberWalkTest::leaf_;
ADObject_metaData* MemberWalkTest::orphan_;

TEST_F(MemberWalkTest, RowsAreFoundThroughTwoLevelsOfBases) {
  // Neither the leaf nor the middle table has oid2, so the search must pass through both before it
  // reaches the third row of the root's table.
  EXPECT_EQ(ky_registry::attrMetaData(leaf_, "oid2"), &kRootMembers[2]);
  EXPECT_EQ(leaf_->baseRecord, middle_);
  EXPECT_EQ(middle_->baseRecord, root_);
  EXPECT_EQ(ky_registry::attrMetaData("WalkLeaf", "name"), &kMiddleMembers[0]);
  EXPECT_EQ(ky_registry::attrMetaData(leaf_, "nothing"), nullptr);
  EXPECT_EQ(ky_registry::attrMask(leaf_, "oid1"), 0x1200110u);
  EXPECT_EQ(ky_registry::attrMask(leaf_, "nothing"), 0u);
}

TEST_F(MemberWalkTest, OwnRowShadowsTheBaseRow) {
  EXPECT_EQ(ky_registry::attrMetaData(leaf_, "shadowed"), &kLeafMembers[0]);
  EXPECT_EQ(ky_registry::attrMetaData(middle_, "shadowed"), &kMiddleMembers[1]);
  // The row combines six flags, and the word has six bits set: 0x08000000, 0x2000, 0x800, 0x200, 2
  // and 1.
  EXPECT_EQ(ky_registry::attrMask(leaf_, "osrelParts"), 0x08002A03u);
}

TEST_F(MemberWalkTest, UnregisteredBaseEndsTheWalk) {
  EXPECT_EQ(orphan_->getSuperClass(), nullptr);
  EXPECT_EQ(ky_registry::attrMetaData(orphan_, "oid"), nullptr);
  EXPECT_TRUE(orphan_->getClassAncestors().isEmpty());
  // The name of the base is enough for isA, though no record carries it. The walk cannot go
  // further, so the orphan has no superclass record and no ancestors.
  EXPECT_EQ(ky_registry::isA("WalkOrphan", "WalkMissing"), 1);
  EXPECT_EQ(ky_registry::isA("WalkOrphan", "WalkRoot"), 0);
}

TEST_F(MemberWalkTest, IsAFollowsTheBaseChain) {
  struct Case {
    const char* name;
    const char* baseName;
    int expected;
  };
  const Case cases[] = {
      {"WalkLeaf", "WalkRoot", 1},   {"WalkLeaf", "WalkMiddle", 1}, {"WalkLeaf", "WalkLeaf", 1},
      {"WalkRoot", "WalkLeaf", 0},   {"WalkMiddle", "WalkLeaf", 0}, {"WalkRoot", "WalkRoot", 1},
      {"WalkLeaf", "WalkOrphan", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ky_registry::isA(c.name, c.baseName), c.expected) << c.name << " " << c.baseName;
    const ADObject_metaData* record = ky_registry::classMetaData(c.name);
    // Stops the test here, since the next check calls through the pointer.
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->isA(c.baseName), c.expected) << c.name << " " << c.baseName;
  }
}

TEST_F(MemberWalkTest, AncestorsRunUpToTheRoot) {
  // The nearest base comes first, and the class itself is not in its own list.
  EXPECT_EQ(namesIn(leaf_->getClassAncestors()),
            (std::vector<std::string>{"WalkMiddle", "WalkRoot"}));
  EXPECT_TRUE(root_->getClassAncestors().isEmpty());
  EXPECT_EQ(root_->getSuperClass(), nullptr);
}

TEST(ClassTreeTest, ChildrenAreBuiltOnce) {
  ADObject_metaData* parent = registerClass("TreeParent", nullptr, nullptr, 4, kNoMembers);
  registerClass("TreeChildA", nullptr, "TreeParent", 4, kNoMembers);
  registerClass("TreeChildB", nullptr, "TreeParent", 4, kNoMembers);
  RSCollection* children = parent->getClassChildren();
  // Children follow the chain, newest first, so B precedes A.
  EXPECT_EQ(namesIn(*children), (std::vector<std::string>{"TreeChildB", "TreeChildA"}));

  registerClass("TreeChildLate", nullptr, "TreeParent", 4, kNoMembers);
  // The list built by the first call is kept. A class registered after that call is not added, so
  // children must be registered before their parent is first asked.
  EXPECT_EQ(parent->getClassChildren(), children);
  EXPECT_EQ(children->numberOfElements(), 2u);
}

TEST(ClassTreeTest, DescendantsListChildrenThenEachChildsDescendants) {
  ADObject_metaData* top = registerClass("DescTop", nullptr, nullptr, 4, kNoMembers);
  registerClass("DescA", nullptr, "DescTop", 4, kNoMembers);
  registerClass("DescA1", nullptr, "DescA", 4, kNoMembers);
  registerClass("DescA11", nullptr, "DescA1", 4, kNoMembers);
  registerClass("DescB", nullptr, "DescTop", 4, kNoMembers);
  registerClass("DescB1", nullptr, "DescB", 4, kNoMembers);
  registerClass("DescA2", nullptr, "DescA", 4, kNoMembers);
  // Traced: the top lists its children B and A, newest first. Then come B's descendants, B1, and
  // A's: its children A2 and A1, followed by A11 from under A1.
  EXPECT_EQ(namesIn(top->getClassDescendants()),
            (std::vector<std::string>{"DescB", "DescA", "DescB1", "DescA2", "DescA1", "DescA11"}));
  EXPECT_TRUE(ky_registry::classMetaData("DescA11")->getClassDescendants().isEmpty());
}

}  // namespace
