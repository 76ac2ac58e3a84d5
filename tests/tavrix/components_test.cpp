// Components and their parents, the configured processes, co-requisite groups and the family
// map.
#include <memory>
#include <string>
#include <vector>

#include "tavrix_test.h"

namespace {

using namespace tavrix_test;

// The object is made nameless and named afterwards, so a lookup that finds it has followed the
// setter.
template <class T>
T* named(const char* name) {
  T* object = make<T>();
  object->_set_name(name);
  return object;
}

// Either end may be null, which leaves a half-linked row. The rank is set before the row is tied
// to its ends, so the child is not given a row whose rank is still to come.
QZCCompMember* link(QZCComp* parent, QZCComp* child, int32_t rank) {
  QZCCompMember* row = make<QZCCompMember>();
  row->_set_rank(rank);
  row->_set_osrelParentId(parent);
  row->_set_osrelChildId(child);
  return row;
}

// Starts from an empty list, so the result holds just what the call inserted, in list order, and
// the tests compare the objects by address.
std::vector<void*> parentsOf(QZCComp* comp) {
  os_list parents;
  comp->QZCGetParentComponents(&parents);
  return parents.elements();
}

class ComponentsTest : public FamilyTest {};

TEST_F(ComponentsTest, LookupsByNameFindOnlyTheExactName) {
  QZCComp* comp = named<QZCComp>("tools");
  // A nameless object of each class stands beside the named one; neither the empty name nor the
  // null one below may find it.
  make<QZCComp>();
  // Both process classes use the same name, which shows that each lookup stays within its own
  // class.
  QZCCfgComProc* comProc = named<QZCCfgComProc>("strict");
  make<QZCCfgComProc>();
  QZCCfgRelProc* relProc = named<QZCCfgRelProc>("strict");
  make<QZCCfgRelProc>();
  EXPECT_EQ(QZCComp::getByName("tools"), comp);
  EXPECT_EQ(QZCCfgComProc::getByName("strict"), comProc);
  EXPECT_EQ(QZCCfgRelProc::getByName("strict"), relProc);
  // A prefix, another case, the empty text and an unknown name: matching is exact and case counts.
  for (const char* name : {"tool", "Tools", "", "other"}) {
    EXPECT_EQ(QZCComp::getByName(name), nullptr) << name;
    EXPECT_EQ(QZCCfgComProc::getByName(name), nullptr) << name;
    EXPECT_EQ(QZCCfgRelProc::getByName(name), nullptr) << name;
  }
  EXPECT_EQ(QZCComp::getByName(nullptr), nullptr);
  EXPECT_EQ(QZCCfgComProc::getByName(nullptr), nullptr);
  EXPECT_EQ(QZCCfgRelProc::getByName(nullptr), nullptr);
  // A rename takes effect at once: the old name stops finding the component and the new one
  // starts.
  comp->_set_name("kit");
  EXPECT_EQ(QZCComp::getByName("tools"), nullptr);
  EXPECT_EQ(QZCComp::getByName("kit"), comp);
  EXPECT_TRUE(commits());
}

TEST_F(ComponentsTest, ParentsComeInRankOrderWhateverTheOrderOfCreation) {
  QZCComp* child = named<QZCComp>("child");
  QZCComp* a = named<QZCComp>("a");
  QZCComp* b = named<QZCComp>("b");
  QZCComp* c = named<QZCComp>("c");
  // The ranks 30, 10, -5 and 20 sort to b, a, a, c: a negative rank comes first, and a parent
  // linked by two rows is listed twice.
  link(c, child, 30);
  link(a, child, 10);
  link(b, child, -5);
  link(a, child, 20);
  // By rank this row would fall between b and the first a, but having no parent it is skipped and
  // gives no null element.
  link(nullptr, child, 0);
  // The reverse row makes child a parent of a. It must not appear in the result, which holds
  // direct parents and does not climb further.
  link(child, a, 1);
  EXPECT_EQ(parentsOf(child), (std::vector<void*>{b, a, a, c}));

  // The caller's list keeps what it held; a component that is nobody's child adds nothing.
  os_list list;
  list.insert(child);
  c->QZCGetParentComponents(&list);
  EXPECT_EQ(list.elements(), std::vector<void*>{child});
  child->QZCGetParentComponents(nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(ComponentsTest, CorequisitesGiveTheWorkAreasOfTheOtherTracksOfTheGroup) {
  std::vector<QZCCoreq*> rows;
  std::vector<QZCWorkArea*> workAreas;
  // Rows 0 to 2 form group 7, row 3 is alone in group 8, row 4 of group 7 has a track without
  // a work area, row 5 of group 7 has no track.
  for (int i = 0; i < 6; ++i) {
    QZCCoreq* row = make<QZCCoreq>();
    row->_set_groupId(i == 3 ? 8 : 7);
    rows.push_back(row);
    // Pushed for every row, null where there is none, so that workAreas[i] belongs to rows[i].
    workAreas.push_back(nullptr);
    if (i == 5) continue;
    QZCTrack* track = make<QZCTrack>();
    if (i != 4) {
      workAreas.back() = make<QZCWorkArea>();
      track->_set_osrelWorkAreaId(workAreas.back());
    }
    row->_set_osrelTrackId(track);
  }
  // The caller owns the returned list, hence the unique_ptr. Of the other rows in group 7, row 4
  // has no work area and row 5 no track, which leaves rows 1 and 2.
  std::unique_ptr<os_list> ofFirst(rows[0]->getCoreqIds());
  EXPECT_EQ(ofFirst->elements(), (std::vector<void*>{workAreas[1], workAreas[2]}));
  std::unique_ptr<os_list> ofLast(rows[2]->getCoreqIds());
  EXPECT_EQ(ofLast->elements(), (std::vector<void*>{workAreas[0], workAreas[1]}));
  std::unique_ptr<os_list> alone(rows[3]->getCoreqIds());
  // A row alone in its group gets an empty list, not a null pointer.
  ASSERT_NE(alone, nullptr);
  EXPECT_TRUE(alone->empty());
  // Row 5 has no track of its own to leave out, so it gets the work areas of rows 0, 1 and 2.
  std::unique_ptr<os_list> trackless(rows[5]->getCoreqIds());
  EXPECT_EQ(trackless->cardinality(), 3u);

  // A second row of the same track in the group gives nothing more.
  QZCCoreq* again = make<QZCCoreq>();
  again->_set_groupId(7);
  again->_set_osrelTrackId(rows[0]->_get_osrelTrackId());
  std::unique_ptr<os_list> withAgain(rows[0]->getCoreqIds());
  EXPECT_EQ(withAgain->cardinality(), 2u);
  // The group is read at the time of the call: once row 1 moves to group 8, row 3 sees its work
  // area.
  rows[1]->_set_groupId(8);
  std::unique_ptr<os_list> moved(rows[3]->getCoreqIds());
  EXPECT_EQ(moved->elements(), std::vector<void*>{workAreas[1]});
  EXPECT_TRUE(commits());
}

TEST_F(ComponentsTest, FamilyNumbersCountFromZeroAndUnknownFamiliesHaveNone) {
  EXPECT_EQ(fdcOIDMapEntry::GetMapEntryForFamily("fam0"), nullptr);
  // Unknown families give -1 because 0 is a real number, the one the first family gets.
  EXPECT_EQ(fdcOIDMapEntry::GetMaskForFamily("fam0"), -1);
  fdcOIDMapEntry* first = fdcOIDMapEntry::createNewMapEntry("fam0");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->_get_aName(), "fam0");
  EXPECT_EQ(first->_get_aOIDPattern(), 0);
  EXPECT_EQ(fdcOIDMapEntry::createNewMapEntry("fam1")->_get_aOIDPattern(), 1);
  EXPECT_EQ(fdcOIDMapEntry::GetMapEntryForFamily("fam0"), first);
  EXPECT_EQ(fdcOIDMapEntry::GetMaskForFamily("fam1"), 1);
  EXPECT_EQ(fdcOIDMapEntry::MapEntryExists("fam1"), 1);
  for (const char* name : {"fam", "FAM0", "", "fam2"}) {
    EXPECT_EQ(fdcOIDMapEntry::GetMaskForFamily(name), -1) << name;
    EXPECT_EQ(fdcOIDMapEntry::MapEntryExists(name), 0) << name;
  }
  EXPECT_EQ(fdcOIDMapEntry::GetMapEntryForFamily(nullptr), nullptr);
  EXPECT_EQ(fdcOIDMapEntry::createNewMapEntry(nullptr), nullptr);
  // A second entry for a name gets a number of its own; the lookups find the first.
  EXPECT_EQ(fdcOIDMapEntry::createNewMapEntry("fam0")->_get_aOIDPattern(), 2);
  EXPECT_EQ(fdcOIDMapEntry::GetMaskForFamily("fam0"), 0);
  EXPECT_TRUE(commits());
}

TEST_F(ComponentsTest, FamilyNumbersStayUniqueAfterADeletion) {
  for (const char* name : {"a", "b", "c"}) fdcOIDMapEntry::createNewMapEntry(name);
  delete fdcOIDMapEntry::GetMapEntryForFamily("a");
  fdcOIDMapEntry* d = fdcOIDMapEntry::createNewMapEntry("d");
  ASSERT_NE(d, nullptr);
  // The new number is one past the highest in use. After the deletion b and c hold 1 and 2, so d
  // gets 3; counting the entries would give 2, which c already has.
  EXPECT_EQ(d->_get_aOIDPattern(), 3);
  EXPECT_EQ(fdcOIDMapEntry::GetMaskForFamily("c"), 2);
  EXPECT_TRUE(commits());
}

TEST_F(ComponentsTest, NoEntryIsMadePastTheLastFamilyNumber) {
  fdcOIDMapEntry* last = fdcOIDMapEntry::createNewMapEntry("last");
  // 0xFFFF is the highest number an entry may have, so the next would be 65536 and is refused with
  // null.
  last->_set_aOIDPattern(0xFFFF);
  const uint32_t entries = fdcOIDMapEntry::get_classExtent()->cardinality();
  EXPECT_EQ(fdcOIDMapEntry::createNewMapEntry("beyond"), nullptr);
  EXPECT_EQ(fdcOIDMapEntry::get_classExtent()->cardinality(), entries);
  EXPECT_EQ(fdcOIDMapEntry::MapEntryExists("beyond"), 0);
  // With 65534 as the highest there is room for exactly one more, 65535.
  last->_set_aOIDPattern(0xFFFE);
  EXPECT_EQ(fdcOIDMapEntry::createNewMapEntry("beyond")->_get_aOIDPattern(), 0xFFFF);
  EXPECT_TRUE(commits());
}

}  // namespace
