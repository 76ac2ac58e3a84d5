// Configurable fields and their block in the transfer records.
#include <cstring>
#include <string>
#include <vector>

#include "operations_test.h"

namespace {

using namespace operations_test;

// Exercises configurable text fields on users and releases: first their storage in a list by
// index, then their exchange with a flat block of 20 slots of 172 bytes. The tests set fields,
// write them out with copyToConfigStruct, and read a block back into another object with
// copyFromConfigStruct. GuardedBlock supplies the block, so stray writes and untouched bytes both
// show.
constexpr size_t kSlot = 172;
constexpr size_t kBlock = 20 * kSlot;
constexpr char kGuard = '\x5a';

class ConfFieldTest : public OperationsTest {};

// A block between guard bytes, filled with the guard value.
struct GuardedBlock {
  // The block takes indexes 1 to 3440 of 3442 bytes, so a write one byte too far on either side
  // changes a guard.
  std::vector<char> bytes = std::vector<char>(kBlock + 2, kGuard);
  char* block() { return bytes.data() + 1; }
  char* slot(int k) { return block() + kSlot * k; }
  bool guardsHold() const { return bytes.front() == kGuard && bytes.back() == kGuard; }
};

TEST_F(ConfFieldTest, FieldsLiveInTheListAtTheirIndex) {
  QZCUser* user = make<QZCUser>();
  user->setCfgField("a", 0);
  user->setCfgField("b", 1);
  user->setCfgField("c", 2);
  EXPECT_EQ(user->getCfgField(5), nullptr);
  // Setting index 5 on a list of three pads positions 3 and 4 with nulls, giving cardinality 6.
  user->setCfgField("x", 5);
  EXPECT_EQ(user->_get_configFields().cardinality(), 6u);
  EXPECT_EQ(user->getCfgField(3), nullptr);
  EXPECT_EQ(user->getCfgField(4), nullptr);
  EXPECT_STREQ(user->_get_configField5(), "x");
  EXPECT_EQ(user->getCfgField(-1), nullptr);
  user->setCfgField("ignored", -1);
  EXPECT_EQ(user->_get_configFields().cardinality(), 6u);
  EXPECT_TRUE(commits());
}

TEST_F(ConfFieldTest, TheBlockCarriesTwentyFieldsCutToTheirSlots) {
  QZCRelease* release = make<QZCRelease>();
  // 171 characters plus the terminator fill a slot exactly; the 200 characters below lose their
  // last 29.
  const std::string exact(171, 'e');
  const std::string tooLong(200, 'l');
  release->setCfgField(exact.c_str(), 0);
  release->setCfgField(tooLong.c_str(), 1);
  release->setCfgField("last", 19);
  release->setCfgField("never carried", 20);
  GuardedBlock out;
  release->copyToConfigStruct(out.block());
  EXPECT_TRUE(out.guardsHold());
  EXPECT_EQ(std::string(out.slot(0)), exact);
  EXPECT_EQ(std::string(out.slot(1)), tooLong.substr(0, 171));
  EXPECT_STREQ(out.slot(2), "");
  EXPECT_STREQ(out.slot(19), "last");
  // Bytes after a slot's terminator are the caller's.
  EXPECT_EQ(out.slot(2)[1], kGuard);

  QZCRelease* copy = make<QZCRelease>();
  // Slot 2 arrives empty, and an empty slot must not erase a field already set.
  copy->setCfgField("kept", 2);
  copy->copyFromConfigStruct(out.block());
  EXPECT_EQ(std::string(copy->getCfgField(0)), exact);
  EXPECT_STREQ(copy->getCfgField(2), "kept");
  EXPECT_STREQ(copy->getCfgField(19), "last");
  EXPECT_EQ(copy->getCfgField(20), nullptr);
  EXPECT_TRUE(commits());
}

TEST_F(ConfFieldTest, ASlotWithoutTerminatorIsReadToItsWidth) {
  GuardedBlock in;
  std::memset(in.block(), 0, kBlock);
  std::memset(in.slot(3), 'u', kSlot);
  QZCUser* user = make<QZCUser>();
  user->copyFromConfigStruct(in.block());
  // All 172 bytes count as text here, one more than copyToConfigStruct leaves room for.
  EXPECT_EQ(std::string(user->getCfgField(3)), std::string(kSlot, 'u'));
  EXPECT_EQ(user->getCfgField(4), nullptr);

  std::memset(in.block(), 0, kBlock);
  QZCUser* unchanged = make<QZCUser>();
  unchanged->setCfgField("before", 0);
  unchanged->copyFromConfigStruct(in.block());
  EXPECT_STREQ(unchanged->getCfgField(0), "before");
  // Empty slots append nothing either, so the list keeps its single entry.
  EXPECT_EQ(unchanged->_get_configFields().cardinality(), 1u);
  EXPECT_TRUE(commits());
}

}  // namespace
