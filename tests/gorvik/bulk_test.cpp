// Contents stored and read back through memory and handles, in chunks; failures that leave
// the old contents; the contents objects' life in the local database.
#include <gtest/gtest.h>

#include <algorithm>

#include "brisel/context.h"
#include "bulk_fixture.h"
#include "objectstore/ostore.h"
#include "support/family.h"

namespace gorvik_test {
namespace {

constexpr size_t kChunk = QzvBulk::kChunkSize;

using BulkMemoryTest = BulkTest;

// The sizes lie on and beside the chunk boundaries, so the expected count is the size divided by
// kChunk, rounded up: kChunk + 1 bytes take 2 chunks and 3 * kChunk + 17 take 4. Empty contents
// take no chunk at all.
TEST_F(BulkMemoryTest, KeepsContentsOfEverySizeInExactChunks) {
  struct Case {
    size_t size;
    uint32_t chunks;
  };
  const Case cases[] = {{0, 0},          {1, 1},          {kChunk - 1, 1},     {kChunk, 1},
                        {kChunk + 1, 2}, {2 * kChunk, 2}, {3 * kChunk + 17, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = binaryBytes(c.size, static_cast<uint32_t>(c.size));
    QzvBulk* bulk = bulkHolding(bytes);
    EXPECT_EQ(bulk->size(), c.size);
    EXPECT_EQ(bulk->chunkCount(), c.chunks);
    EXPECT_EQ(contentsOf(*bulk), bytes);
  }
}

TEST_F(BulkMemoryTest, NewContentsReplaceTheOldOnesWhole) {
  // Three chunks shrink to one and then to none, so a chunk left over from the longer contents
  // would show in chunkCount() or in the bytes read back.
  QzvBulk* bulk = bulkHolding(binaryBytes(3 * kChunk, 1));
  const std::string shorter = textBytes(10);
  EXPECT_EQ(bulk->fromMemory(static_cast<int32_t>(shorter.size()), shorter.data()), QZV_OK);
  EXPECT_EQ(bulk->chunkCount(), 1u);
  EXPECT_EQ(contentsOf(*bulk), shorter);
  // A null pointer is accepted together with length 0 and empties the contents; with any other
  // length it is a bad argument.
  EXPECT_EQ(bulk->fromMemory(0, nullptr), QZV_OK);
  EXPECT_EQ(bulk->size(), 0u);
  EXPECT_EQ(contentsOf(*bulk), "");
}

TEST_F(BulkMemoryTest, AsMemoryGivesAtMostTheLimit) {
  const std::string bytes = binaryBytes(kChunk + 10, 2);
  QzvBulk* bulk = bulkHolding(bytes);
  // The string below is built from the length that asMemory() reports, so the block needs no
  // terminating null. Starting at -1 makes a length that was never set stand out.
  int32_t length = -1;
  char* block = bulk->asMemory(&length, nullptr, 256);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, static_cast<size_t>(length)), bytes.substr(0, 256));
  // The block belongs to the caller and was allocated as an array, hence delete[].
  delete[] block;
}

TEST_F(BulkMemoryTest, BadArgumentsChangeNothing) {
  const std::string old = textBytes(100);
  QzvBulk* bulk = bulkHolding(old);
  EXPECT_EQ(bulk->fromMemory(-1, old.data()), QZV_BAD_ARGUMENT);
  EXPECT_EQ(bulk->fromMemory(5, nullptr), QZV_BAD_ARGUMENT);
  EXPECT_EQ(contentsOf(*bulk), old);

  // The keyword list ends with a pair of nulls. A constructor cannot return a status, so the
  // handle keeps the refusal: status() tells it, and write() and close() repeat it.
  char key[] = "FN;";
  char value[] = "a.c";
  const QZV_KWV keywords[] = {{key, value}, {nullptr, nullptr}};
  QzvBulkHandle handle(bulk, "w", keywords);
  EXPECT_EQ(handle.status(), QZV_BAD_ARGUMENT);
  EXPECT_EQ(handle.write("x", 1), QZV_BAD_ARGUMENT);
  EXPECT_EQ(handle.close(), QZV_BAD_ARGUMENT);
  // The mode is refused in the same way, and close() is where this handle reports it.
  QzvBulkHandle badMode(bulk, "a");
  EXPECT_EQ(badMode.close(), QZV_BAD_ARGUMENT);
  EXPECT_EQ(contentsOf(*bulk), old);
}

TEST_F(BulkMemoryTest, HandlesReadInPiecesAndWriteOnlyWhenClosed) {
  QzvBulk* bulk = bulkHolding("old");
  const std::string bytes = binaryBytes(2 * kChunk + 5, 3);
  {
    QzvBulkHandle out(bulk, "w");
    // The last piece is cut to the bytes that remain, so the final write does not read past the
    // end of the source.
    for (size_t at = 0; at < bytes.size(); at += 1000) {
      ASSERT_EQ(out.write(bytes.data() + at, std::min<size_t>(1000, bytes.size() - at)), QZV_OK);
    }
    // The written bytes are held apart from the contents until close() puts them in place, so a
    // reader still sees the old ones here.
    EXPECT_EQ(contentsOf(*bulk), "old");
    EXPECT_EQ(out.close(), QZV_OK);
    EXPECT_EQ(out.write("more", 4), QZV_BAD_ARGUMENT);
  }
  QzvBulkHandle in(bulk, "r");
  std::string read;
  char piece[7000];
  // The end of the contents is QZV_OK with got at 0, so the loop has to test both. A failed read
  // ends it too, and the comparison then fails for want of bytes.
  size_t got = 0;
  while (in.read(piece, sizeof piece, &got) == QZV_OK && got > 0) read.append(piece, got);
  EXPECT_EQ(read, bytes);
  EXPECT_EQ(in.write("x", 1), QZV_BAD_ARGUMENT);
}

TEST_F(BulkMemoryTest, AnUnclosedWriteHandleLeavesTheContents) {
  QzvBulk* bulk = bulkHolding("old");
  os_segment* segment = os_segment::of(bulk);
  // Counted once the old contents are stored, so that they are included and only chunks left
  // behind by the handle could raise the number.
  const uint32_t allocations = segment->get_n_allocations();
  {
    // The inner scope ends without close(), so it is the handle's destructor that has to give up
    // the three chunks' worth of bytes.
    QzvBulkHandle out(bulk, "w");
    const std::string bytes = binaryBytes(3 * kChunk, 4);
    ASSERT_EQ(out.write(bytes.data(), bytes.size()), QZV_OK);
  }
  EXPECT_EQ(contentsOf(*bulk), "old");
  // The count is compared after the commit, when storage still held for the abandoned write would
  // remain in the segment.
  ASSERT_TRUE(ky_test::commits());
  EXPECT_EQ(segment->get_n_allocations(), allocations);
}

TEST_F(BulkMemoryTest, NoStorageHalfWayLeavesTheOldContents) {
  const std::string old = textBytes(kChunk + 3);
  QzvBulk* bulk = bulkHolding(old);
  QzvBulkHandle out(bulk, "w");
  const std::string bytes = binaryBytes(2 * kChunk, 5);
  ASSERT_EQ(out.write(bytes.data(), bytes.size()), QZV_OK);
  // The fault is armed between two writes, so the handle already holds 2 * kChunk good bytes when
  // an allocation fails.
  os_fault::fail_next(os_fault::allocation);
  EXPECT_EQ(out.write(bytes.data(), bytes.size()), QZV_NO_STORAGE);
  // The failure sticks to the handle: close() returns it again instead of installing the part that
  // was written.
  EXPECT_EQ(out.close(), QZV_NO_STORAGE);
  EXPECT_EQ(contentsOf(*bulk), old);
}

TEST_F(BulkMemoryTest, AnAbortBringsTheOldContentsBack) {
  const std::string old = binaryBytes(kChunk + 1, 6);
  QzvBulk* bulk = bulkHolding(old);
  // Committing first makes the old contents the state that the abort below has to return to.
  ASSERT_TRUE(ky_test::commits());
  os_transaction* change = os_transaction::begin();
  const std::string bytes = textBytes(3 * kChunk);
  ASSERT_EQ(bulk->fromMemory(static_cast<int32_t>(bytes.size()), bytes.data()), QZV_OK);
  change->abort();
  // The abort ended the transaction, so the contents are read inside a new one.
  os_transaction::begin();
  EXPECT_EQ(contentsOf(*bulk), old);
}

TEST_F(BulkMemoryTest, DeletingContentsReleasesTheirChunks) {
  os_segment* segment = QZCContext::getLocalDB()->get_default_segment();
  const uint32_t allocations = segment->get_n_allocations();
  QzvBulk* bulk = bulkHolding(binaryBytes(3 * kChunk, 7));
  ASSERT_TRUE(ky_test::commits());
  // One allocation is the QzvBulk itself and the other three are its chunks, since 3 * kChunk
  // bytes fill exactly three.
  EXPECT_EQ(segment->get_n_allocations(), allocations + 4);
  os_transaction::begin();
  delete bulk;
  ASSERT_TRUE(ky_test::commits());
  EXPECT_EQ(segment->get_n_allocations(), allocations);
}

TEST_F(BulkMemoryTest, ContentsNeedALocalDatabase) {
  os_transaction::get_current()->abort();
  ky_test::closeDatabases();
  // Two states are tried in turn: databases closed with the context still in place, then the
  // context reset as well. Both calls answer with null rather than a failure that the test would
  // have to catch.
  EXPECT_EQ(QzvBulk::create(), nullptr);
  QZCContext::resetContext();
  EXPECT_EQ(QzvBulk::segmentOf(0), nullptr);
}

TEST_F(BulkMemoryTest, PlacedContentsFitTheirCallersAllocation) {
  os_segment* segment = QZCContext::getLocalDB()->create_segment();
  void* memory = segment->allocate(sizeof(QzvBulk), QzvBulk::get_os_typespec());
  ASSERT_NE(memory, nullptr);
  // The object is built in memory that the caller took from a segment of its own choosing, with
  // both constructor arguments null, and must still be able to store contents. The length of 5
  // leaves out the literal's terminating null.
  QzvBulk* bulk = new (memory) QzvBulk(nullptr, nullptr);
  EXPECT_EQ(bulk->fromMemory(5, "bytes"), QZV_OK);
  EXPECT_EQ(contentsOf(*bulk), "bytes");
}

}  // namespace
}  // namespace gorvik_test

namespace gorvik_test {
namespace {

// Contents whose stored image claims more bytes than its chunks hold, as a damaged or crafted
// file would give them.
TEST(BulkImageTest, ChunksThatDoNotMakeUpTheSizeAreRefusedWhenRead) {
  // The fields go in the order in which type->read() takes them. The first claims 3 * kChunk
  // bytes, while the list at the end is empty, so no chunk backs that size.
  std::string image;
  os_image_writer out(nullptr, &image);
  out.write_u64(3 * kChunk);
  out.write_i32(QzvBulk::kText);
  out.write_u32(1);
  out.write_u64(0);
  out.write_i32(0);
  os_list().write_image(out);
  const os_typespec* type = QzvBulk::get_os_typespec();
  // The object lives in a raw buffer: construct() must prepare it before read() fills it, and the
  // destructor is called by hand at the end because nothing else would run it.
  alignas(QzvBulk) unsigned char memory[sizeof(QzvBulk)];
  type->construct(memory);
  QzvBulk* bulk = reinterpret_cast<QzvBulk*>(memory);
  os_image_reader in(nullptr, image.data(), image.size());
  type->read(bulk, in);

  EXPECT_EQ(contentsOf(*bulk), "<none>");
  // The folder does not exist, yet the result is QZV_DAMAGED: the damage is reported ahead of any
  // trouble with the file.
  EXPECT_EQ(bulk->asFile("/nonexistent/never-written", nullptr), QZV_DAMAGED);
  QzvBulkHandle reader(bulk, "r");
  char piece[16];
  size_t got = 0;
  EXPECT_EQ(reader.read(piece, sizeof piece, &got), QZV_DAMAGED);
  bulk->~QzvBulk();
}

}  // namespace
}  // namespace gorvik_test
