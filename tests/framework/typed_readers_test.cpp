// The stored images of generated classes: every type description names its base, and every
// pointer row is read as a pointer to what the row's type says, so that a load can refuse a
// target of another kind.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "brisel/context.h"
#include "brisel/database.h"
#include "image_context.h"
#include "objectstore/ostore.h"
#include "support/family.h"
#include "testfamily_records.h"

namespace {

// Gives addresses small identities and back, and keeps the type each read asked for.
class recording_context : public objectstore::image_context {
 public:
  objectstore::stored_address identify(const void* address) override {
    auto known = ids_.emplace(address, ids_.size() + 1).first;
    addresses_[known->second] = const_cast<void*>(address);
    objectstore::stored_address where;
    where.pid = known->second;
    return where;
  }
  void* locate(const objectstore::stored_address& where, const os_typespec* expected,
               bool) override {
    if (expected != nullptr) typed.push_back(expected);
    return addresses_.at(where.pid);
  }
  os_database* home() override { return nullptr; }

  std::vector<const os_typespec*> typed;

 private:
  std::map<const void*, uint64_t> ids_;
  std::map<uint64_t, void*> addresses_;
};

TEST(TypedReadersTest, DescriptionsNameTheirBaseAndAnswerForIt) {
  const os_typespec* owner = TFOwner::get_os_typespec();
  EXPECT_EQ(owner->get_base(), TFBase::get_os_typespec());
  EXPECT_EQ(TFBase::get_os_typespec()->get_base(), ADViewRoot::get_os_typespec());
  EXPECT_EQ(ADViewRoot::get_os_typespec()->get_base(), nullptr);
  EXPECT_EQ(TFCounter::get_os_typespec()->get_base(), nullptr);
  EXPECT_TRUE(owner->is_a(owner));
  EXPECT_TRUE(owner->is_a(TFBase::get_os_typespec()));
  EXPECT_TRUE(owner->is_a(ADViewRoot::get_os_typespec()));
  EXPECT_FALSE(TFBase::get_os_typespec()->is_a(owner));
  EXPECT_FALSE(TFItem::get_os_typespec()->is_a(owner));
  EXPECT_FALSE(TFCounter::get_os_typespec()->is_a(ADViewRoot::get_os_typespec()));
}

class TypedReadersFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(dbInit(ky_test::scratchFamily("typed").c_str(), 0600), 0);
    os_transaction::begin();
    QZCContext::setContext(nullptr, nullptr, nullptr);
  }
  void TearDown() override {
    QZCContext::resetContext();
    while (os_transaction::get_current()) os_transaction::get_current()->abort();
    ky_test::closeDatabases();
  }
};

TEST_F(TypedReadersFamilyTest, EveryPointerRowIsReadAsAPointerToItsType) {
  TFOwner* owner = ky_test::make<TFOwner>();
  TFItem* item = ky_test::make<TFItem>();
  owner->_set_baseNote("note");
  owner->_set_name("owner");
  owner->_set_label("label");
  unsigned char bytes[] = {1, 2, 3};
  const ADObject_sequence block{3, bytes};
  owner->_set_block(&block);
  owner->_set_target(item);
  owner->attachVersionRef(new (os_segment::of(owner), os_reference::get_os_typespec())
                              os_reference(item));
  owner->_set_partner(item);

  recording_context context;
  std::string image;
  os_image_writer out(&context, &image);
  TFOwner::get_os_typespec()->write(owner, out);
  // Read back into the object itself: every pointer finds what it held.
  os_image_reader in(&context, image.data(), image.size());
  TFOwner::get_os_typespec()->read(owner, in);
  EXPECT_TRUE(in.at_end());

  const os_typespec* text = os_typespec::get_char();
  const std::vector<const os_typespec*> expected = {
      text,                                  // baseNote, of the base class
      text,                                  // name
      text,                                  // label
      ADObject_sequence::get_os_typespec(),  // block
      TFItem::get_os_typespec(),             // target
      os_reference::get_os_typespec(),       // versionRef
      TFItem::get_os_typespec(),             // partner
  };
  EXPECT_EQ(context.typed, expected);
  EXPECT_EQ(owner->_get_target(), item);
  EXPECT_STREQ(owner->_get_label(), "label");
}

}  // namespace
