// The bulk store: the contents of a file version, a build script or a set of builder
// messages, as one persistent object (QzvBulk) that holds the bytes exactly as they were
// given, in chunks of at most kChunkSize bytes kept in a persistent list. Contents of any
// size are stored and read back byte for byte; the kind of a contents (text, binary, the
// library format of another product) decides nothing here, since every kind is kept as its
// bytes and no text is translated.
//
// Contents live in the family's local database (QZCContext::getLocalDB) unless the caller
// places them in a segment of its own. Every change goes through a write handle
// (QzvBulkHandle opened with "w"), which builds the new chunks beside the old ones and swaps
// them in only when it closes without a failure: a load that fails half-way changes nothing.
//
// Files are read and written at the paths the caller gives; callers pass paths the server
// chose. A file is opened without following a link in its last component and must be a
// regular file; a file written is created with mode 0600 when it does not exist. Every read,
// write and close is checked.
//
// Keyword expansion (QZV_KWV) is not done by this store yet: a call that passes keyword
// values is refused with QZV_KEYWORDS and writes nothing.
#ifndef GORVIK_BULK_H_
#define GORVIK_BULK_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "objectstore/collection.h"

class QZCRelease;
class QZCVSegment;
class QzvBulkHandle;
class os_typespec;

// One keyword and its value; an array of them ends with a null key.
struct QZV_KWV {
  char* key;
  char* value;
};

// Results of the store's operations. Failures avoid 4 and 8, which callers use for their own
// warning and failure codes.
enum QzvResult : int {
  QZV_OK = 0,
  QZV_OPEN_FAILED = 1,   // missing, a link, not a regular file, or not accessible
  QZV_READ_FAILED = 2,   // reading the file failed
  QZV_WRITE_FAILED = 3,  // writing or closing the file failed
  QZV_NO_STORAGE = 5,    // no persistent storage for a chunk
  QZV_TOO_LARGE = 6,     // more bytes than a memory block of the callers' length type holds
  QZV_BAD_ARGUMENT = 7,  // negative length, bytes missing, or a handle not open for this
  QZV_DAMAGED = 9,       // the stored chunks do not make up the contents
  QZV_KEYWORDS = 10,     // keyword expansion was asked for
};

class QzvBulk {
 public:
  static constexpr uint32_t kChunkSize = 64 * 1024;
  // Callers allocate contents objects of this many bytes themselves (segmentOf).
  static constexpr size_t kAllocationSize = 128;

  // Empty contents. The contents they follow (base) and a handle are taken for the callers'
  // form only: contents are always stored whole, so nothing here depends on a base, and
  // deleting one never touches another.
  QzvBulk(QzvBulk* base, QzvBulkHandle* handle);
  virtual ~QzvBulk();
  QzvBulk(const QzvBulk&) = delete;
  QzvBulk& operator=(const QzvBulk&) = delete;

  // New empty contents in the local database; null without one or when no storage can be had.
  static QzvBulk* create(QzvBulk* base);
  static QzvBulk* create();
  // The current object version's segment record, with size bytes booked, for callers that
  // allocate contents beside their versions (kAllocationSize bytes, get_os_typespec()); null
  // without a current context.
  static QZCVSegment* segmentOf(int size);
  static const os_typespec* get_os_typespec();
  static void operator delete(void* address);

  // Replaces the contents with the bytes of the file at path. The release and the kind
  // (1 text, 2 binary, 4 another product's library) change nothing in how the bytes are kept.
  int fromFile(const char* path, QZCRelease* release, int32_t kind);
  // Writes the contents to the file at path, truncating it.
  int asFile(const char* path, const QZV_KWV* keywords) const;
  // A new block (release it with delete[]) holding the contents, at most limit bytes of them
  // when limit is positive; *length gets the number of bytes. Null, with *length 0, when the
  // contents cannot be given (see the handle's asMemory).
  char* asMemory(int32_t* length, const QZV_KWV* keywords, int32_t limit) const;
  // Replaces the contents with length bytes.
  int fromMemory(int32_t length, const char* bytes);

  uint64_t size() const { return size_; }
  uint32_t chunkCount() const { return chunks_.cardinality(); }

 private:
  friend class QzvBulkHandle;
  friend struct QzvBulkImage;
  struct load_tag {};
  explicit QzvBulk(load_tag) {}

  // Whether the list holds as many chunks as the bytes need.
  bool intact() const;
  // The bytes of chunk index and their number; null when the stored chunk is missing or
  // cannot hold them.
  const unsigned char* chunkAt(uint32_t index, uint32_t* length) const;
  // Puts chunks (made in this object's segment) with size bytes in place of the present ones,
  // which are released.
  void replaceChunks(const std::vector<unsigned char*>& chunks, uint64_t size);
  void releaseChunks();

  uint64_t size_ = 0;
  os_list chunks_;
};

static_assert(sizeof(QzvBulk) <= QzvBulk::kAllocationSize,
              "contents objects fit the storage their callers allocate");

// Reads contents from the start ("r"), or writes new contents ("w") that replace the old ones
// when close succeeds; a write handle destroyed unclosed, or closed after a failure, leaves
// the contents as they were. A handle is used within one transaction.
class QzvBulkHandle {
 public:
  QzvBulkHandle(QzvBulk* bulk, const char* mode, const QZV_KWV* keywords = nullptr);
  ~QzvBulkHandle();
  QzvBulkHandle(const QzvBulkHandle&) = delete;
  QzvBulkHandle& operator=(const QzvBulkHandle&) = delete;

  // QZV_OK while the handle works; else the first failure (a bad mode or keyword values
  // included).
  int status() const { return status_; }

  // Reading: up to size bytes into buffer; *got is 0 at the end of the contents.
  int read(void* buffer, size_t size, size_t* got);
  // The rest of the contents (at most limit bytes when limit is positive) in a new block
  // (release it with delete[]); null with *length 0 when they do not fit the length type,
  // are damaged, or the handle cannot read.
  char* asMemory(int32_t* length, int32_t limit = 0);

  // Writing: appends size bytes to the new contents.
  int write(const void* bytes, size_t size);
  // The new contents are length bytes; the handle is closed.
  int fromMemory(int32_t length, const char* bytes);

  // Ends the handle. A write handle without failures puts its contents in place. Returns the
  // handle's status; closing again returns it unchanged.
  int close();

 private:
  enum class Mode { none, read, write };

  int fail(int result);
  int flushPending();
  void dropWritten();

  QzvBulk* bulk_;
  Mode mode_ = Mode::none;
  int status_ = QZV_OK;
  bool closed_ = false;
  // Reading: the chunk and the offset in it of the next byte.
  uint32_t chunk_ = 0;
  uint32_t offset_ = 0;
  // Writing: the chunks made so far, their bytes and the part of the next chunk not yet
  // stored.
  std::vector<unsigned char*> written_;
  uint64_t writtenSize_ = 0;
  std::vector<unsigned char> pending_;
};

#endif  // GORVIK_BULK_H_
