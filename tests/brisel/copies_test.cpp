// Persistent copies of texts, octet blocks and text sequences.
#include "brisel/copies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "brisel/database.h"
#include "objectstore/ostore.h"
#include "scratch.h"

namespace {

// Copies texts, octet blocks and text sequences into a database segment and releases them again,
// judging the result by contents, by the segment each address belongs to and by the segment's
// allocation count. openSegment() leaves its transaction open, and the copies are made inside it.
// The reopen test writes and reads in two separate numbersFromChild() calls, so the second finds
// its data through the family database alone.
class CopiesTest : public ::testing::Test {
 protected:
  void TearDown() override { closeAllDatabases(); }
};

// Opens the family and gives a fresh segment of it inside an open transaction.
os_segment* openSegment(const std::string& family) {
  // A throw is used because the ASSERT macros of gtest work only in functions that return void.
  if (dbInit(family.c_str(), 0600) != 0) throw std::runtime_error("dbInit failed");
  os_transaction::begin();
  return db->create_segment();
}

TEST_F(CopiesTest, ATextIsCopiedIntoTheSegmentAndReleased) {
  os_segment* segment = openSegment(scratchFamily("strings"));
  const char original[] = "src/main.c";
  char* copy = dupString(original, segment);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, original);
  EXPECT_STREQ(copy, original);
  EXPECT_EQ(os_segment::of(copy), segment);
  EXPECT_EQ(dupString(nullptr, segment), nullptr);

  // A text is one allocation, so releasing it in a later transaction must lower this count by
  // exactly one.
  const uint32_t allocations = segment->get_n_allocations();
  os_transaction::get_current()->commit();
  os_transaction::begin();
  EXPECT_EQ(freeString(copy, segment), nullptr);
  os_transaction::get_current()->commit();
  EXPECT_EQ(segment->get_n_allocations(), allocations - 1);
}

TEST_F(CopiesTest, ABlockIsCopiedWithItsBytes) {
  os_segment* segment = openSegment(scratchFamily("blocks"));
  // The leading 0 would end a text copy at once, so this passes only if the length decides how
  // much is copied.
  unsigned char bytes[] = {0, 1, 254, 255};
  const ADObject_sequence block{4, bytes};
  ADObject_sequence* copy = dupSequence(&block, segment);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(os_segment::of(copy), segment);
  EXPECT_EQ(os_segment::of(copy->data), segment);
  ASSERT_EQ(copy->length, 4);
  EXPECT_EQ(std::memcmp(copy->data, bytes, sizeof bytes), 0);

  // An empty block still gets a record of its own, with null data, whereas a null block gives
  // null.
  const ADObject_sequence empty{0, nullptr};
  ADObject_sequence* emptyCopy = dupSequence(&empty, segment);
  EXPECT_EQ(emptyCopy->length, 0);
  EXPECT_EQ(emptyCopy->data, nullptr);
  EXPECT_EQ(dupSequence(nullptr, segment), nullptr);

  // A negative length, or a positive length without data, throws instead of giving null.
  const ADObject_sequence negative{-1, bytes};
  const ADObject_sequence hollow{3, nullptr};
  EXPECT_THROW(dupSequence(&negative, segment), err_objectstore);
  EXPECT_THROW(dupStrSequence(&hollow, segment), err_objectstore);
  EXPECT_EQ(freeSequence(copy, segment), nullptr);
  EXPECT_EQ(freeSequence(emptyCopy, segment), nullptr);
}

TEST_F(CopiesTest, ATextSequenceSurvivesAReopenAndIsReleasedWithItsTexts) {
  const std::string family = scratchFamily("text-sequences");
  std::vector<int32_t> made = numbersFromChild([&] {
    os_segment* segment = openSegment(family);
    // The null entry keeps its place: the length stays 3 and texts[1] reads back as null.
    const char* texts[] = {"alpha", nullptr, "gamma"};
    const ADObject_sequence list{3, texts};
    ADObject_sequence* copy = dupStrSequence(&list, segment);
    // The root is the way back to the copy after the reopen, since no pointer is carried over.
    db->create_root("texts")->set_value(copy, ADObject_sequence::get_os_typespec());
    os_transaction::get_current()->commit();
    return std::vector<int32_t>{static_cast<int32_t>(segment->get_n_allocations())};
  });
  ASSERT_EQ(made.size(), 1u);
  // The record, its array of text pointers and the two texts.
  EXPECT_EQ(made[0], 4);

  std::vector<int32_t> reopened = numbersFromChild([&] {
    if (dbInit(family.c_str(), 0600) != 0) throw std::runtime_error("dbInit failed");
    os_transaction::begin();
    auto* copy = static_cast<ADObject_sequence*>(
        db->find_root("texts")->get_value(ADObject_sequence::get_os_typespec()));
    char** texts = static_cast<char**>(copy->data);
    if (copy->length != 3 || std::strcmp(texts[0], "alpha") != 0 || texts[1] != nullptr ||
        std::strcmp(texts[2], "gamma") != 0) {
      throw std::runtime_error("the sequence came back different");
    }
    // The segment is looked up before the release, while the address still belongs to a live
    // record.
    os_segment* segment = os_segment::of(copy);
    // One call releases all four allocations, the texts included; if it left the two texts behind,
    // the count would be 2, not 0.
    freeSequence(copy, segment);
    // The root goes in the same transaction, so no committed root is left pointing to the released
    // record.
    db->find_root("texts")->destroy();
    os_transaction::get_current()->commit();
    return std::vector<int32_t>{static_cast<int32_t>(segment->get_n_allocations())};
  });
  EXPECT_EQ(reopened, std::vector<int32_t>{0});
}

}  // namespace
