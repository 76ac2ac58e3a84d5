// The bulk store: the contents of a file version, a build script or a set of builder
// messages, as one persistent object (QzvBulk) that holds the bytes exactly as they were
// given, in chunks of at most kChunkSize bytes kept in a persistent list. Contents of any
// size are stored and read back byte for byte, and no text is translated.
//
// Contents live in the family's local database (QZCContext::getLocalDB) unless the caller
// places them in a segment of its own. Every change goes through a write handle
// (QzvBulkHandle opened with "w"), which builds the new chunks beside the old ones and swaps
// them in only when it closes without a failure: a load that fails half-way changes nothing.
// A caller that must keep its old contents whatever happens (a new version of a file) loads
// into new contents and deletes them again when the load fails.
//
// Kinds. Contents are text (kind 1) or bytes (kind 2 binary, kind 4 a library file of another
// product, any other kind binary too). fromFile takes the kind from its caller; otherwise
// create(base) makes text contents and create() binary ones, and fromMemory keeps the kind.
// Only text contents have their keywords expanded. A base contents is taken for the callers'
// form only: contents are always stored whole, never as changes to their base, so nothing
// depends on a base and deleting contents never touches other contents.
//
// Keywords (QZV_KWV: key text and value text, any number of pairs ended by a null key). A key
// ends in ";" (the server's "FN;", "Own;", "ChkD;", "Ver;"), which parts it from its value. In
// text contents a keyword stands between two dollar signs on one line: "$FN;$" before it was
// ever expanded, "$FN;src/main.c$" after. asFile and asMemory write every keyword whose key
// has a value as "$", the key, the value and "$", whatever old value followed the key up to
// the closing dollar sign, so the stored text keeps its keywords and expands again with new
// values. Of several keys that match at one place the longest wins; of pairs with the same
// key the first counts. Pairs with a null value, and keys that do not end in ";" or that hold
// a dollar sign or a line end, expand nothing. A value's dollar signs and line ends are left
// out, so that the keyword stays on its line and closes where it did ("ChkD;" gets a date
// text that ends with a newline). Everything else, a lone dollar sign included, is written as
// stored.
//
// Sharing. One contents object may be held by several owners (the versions of a file that
// keep the same bytes). The object counts them, one user for every stored pointer to it: new
// contents have one user (their maker's pointer), whoever stores a further pointer to them
// calls addUser, and whoever drops or overwrites a pointer calls release, which deletes the
// contents when their last user goes. Deleting contents directly (their virtual destructor)
// is only for an owner that knows it is the only user. The count is part of the contents, so
// an abort takes it back with them.
//
// File status. getFstat answers for the contents as a stored file: its size, and as its
// modification time the time the contents were last stored (made or replaced).
//
// Files are read and written at the paths the caller gives; callers pass paths the server
// chose. A file is opened without following a link in its last component and must be a
// regular file; a file written is created with mode 0600 when it does not exist. Every read,
// write and close is checked. Bytes that a caller must pass through a file of its own on their
// way into contents go through a QzvTempFile (temp_file.h).
#ifndef GORVIK_BULK_H_
#define GORVIK_BULK_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "objectstore/collection.h"

class QZCRelease;
class QZCVSegment;
class QzvBulkHandle;
class os_typespec;

namespace gorvik {
class KeywordExpander;
}

// One keyword and its value; an array of them ends with a null key (see above).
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
};

class QzvBulk {
 public:
  static constexpr uint32_t kChunkSize = 64 * 1024;
  // Callers that place contents themselves book this many bytes in the segment's account
  // (segmentOf) and allocate sizeof(QzvBulk), the size the database reads the object back as.
  static constexpr size_t kAllocationSize = 128;

  // The kinds that fromFile is given.
  static constexpr int32_t kText = 1;
  static constexpr int32_t kBinary = 2;
  static constexpr int32_t kVessmark = 4;

  // Empty contents with one user: text contents when a base is given, else binary (fromFile
  // sets the kind it is given). The base and the handle are taken for the callers' form only.
  QzvBulk(QzvBulk* base, QzvBulkHandle* handle);
  virtual ~QzvBulk();
  QzvBulk(const QzvBulk&) = delete;
  QzvBulk& operator=(const QzvBulk&) = delete;

  // New empty contents in the local database, with one user: text contents kept against base
  // (which may be null), or binary contents. Null without a local database or when no storage
  // can be had. The caller holds the one user and drops it with release().
  static QzvBulk* create(QzvBulk* base);
  static QzvBulk* create();
  // The current object version's segment record, with size bytes booked, for callers that
  // allocate contents beside their versions (sizeof(QzvBulk) bytes, get_os_typespec()); null
  // without a current context.
  static QZCVSegment* segmentOf(int size);
  static const os_typespec* get_os_typespec();
  static void operator delete(void* address);

  // Replaces the contents with the bytes of the file at path, and their kind with kind (any
  // number: 1 makes text, every other binary). The release changes nothing.
  int fromFile(const char* path, QZCRelease* release, int32_t kind);
  // Writes the contents to the file at path, truncating it; text contents with their keywords
  // expanded (keywords may be null). A damaged contents writes nothing.
  int asFile(const char* path, const QZV_KWV* keywords) const;
  // A new block (release it with delete[]) holding the contents, keywords expanded as by
  // asFile, at most limit bytes of them when limit is positive; *length gets the number of
  // bytes. Null, with *length 0, when the contents cannot be given (see the handle's asMemory).
  char* asMemory(int32_t* length, const QZV_KWV* keywords, int32_t limit) const;
  // Replaces the contents with length bytes; the kind stays.
  int fromMemory(int32_t length, const char* bytes);

  // The stored contents as a file: st_size the number of bytes, st_mtim the time they were
  // last stored, st_mode a regular file of mode 0600, st_nlink the users; every other field 0.
  // Returns 0; QZV_BAD_ARGUMENT for a null status.
  int getFstat(struct stat* status) const;

  // One more owner holds the contents: returns this, or null (nothing changed) when the count
  // is full.
  QzvBulk* addUser();
  // The owner lets go of the contents, which are deleted when it was their last user. Null is
  // ignored.
  static void release(QzvBulk* bulk);
  uint32_t users() const { return users_; }

  int32_t kind() const { return kind_; }
  bool isText() const { return kind_ == kText; }
  uint64_t size() const { return size_; }
  uint32_t chunkCount() const { return chunks_.cardinality(); }

 private:
  friend class QzvBulkHandle;
  friend struct QzvBulkImage;
  struct load_tag {};
  explicit QzvBulk(load_tag) {}

  // Whether the list holds as many chunks as the bytes need, each where it should be.
  bool intact() const;
  bool chunksReadable() const;
  // Write the contents to the open file: the stored bytes, or what the handle reads.
  int writeStored(int fd) const;
  int writeRead(int fd, QzvBulkHandle* in) const;
  // The bytes of chunk index and their number; null when the stored chunk is missing or
  // cannot hold them.
  const unsigned char* chunkAt(uint32_t index, uint32_t* length) const;
  // Puts chunks (made in this object's segment) with size bytes in place of the present ones,
  // which are released, and notes the time.
  void replaceChunks(const std::vector<unsigned char*>& chunks, uint64_t size);
  void releaseChunks();
  void setKind(int32_t kind);
  // The time of the last store becomes now (the caller has announced the change).
  void noteStored();

  uint64_t size_ = 0;
  int32_t kind_ = kBinary;
  uint32_t users_ = 1;
  // When the contents were last stored, as the real-time clock gave it.
  int64_t storedSeconds_ = 0;
  int32_t storedNanoseconds_ = 0;
  os_list chunks_;
};

static_assert(sizeof(QzvBulk) <= QzvBulk::kAllocationSize,
              "contents objects fit the storage their callers allocate");

// Reads contents from the start ("r"), text contents with the given keywords expanded, or
// writes new contents ("w") that replace the old ones when close succeeds; a write handle
// destroyed unclosed, or closed after a failure, leaves the contents as they were. Keywords
// given to a write handle are refused (QZV_BAD_ARGUMENT): contents are stored as given. A
// handle is used within one transaction.
class QzvBulkHandle {
 public:
  QzvBulkHandle(QzvBulk* bulk, const char* mode, const QZV_KWV* keywords = nullptr);
  ~QzvBulkHandle();
  QzvBulkHandle(const QzvBulkHandle&) = delete;
  QzvBulkHandle& operator=(const QzvBulkHandle&) = delete;

  // QZV_OK while the handle works; else the first failure (a bad mode included).
  int status() const { return status_; }

  // Reading: up to size bytes into buffer; *got is 0 at the end of the contents.
  int read(void* buffer, size_t size, size_t* got);
  // Whether the bytes read are the stored ones (no keyword to expand).
  bool readsStoredBytes() const { return expander_ == nullptr; }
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
  int readStored(void* buffer, size_t size, size_t* got);
  int readExpanded(void* buffer, size_t size, size_t* got);
  // The next line of the stored text, expanded, into expanded_; false at the end.
  bool expandNextLine();
  char* asMemoryExpanded(int32_t* length, int32_t limit);
  int flushPending();
  void dropWritten();

  QzvBulk* bulk_;
  Mode mode_ = Mode::none;
  int status_ = QZV_OK;
  bool closed_ = false;
  // Reading: the chunk and the offset in it of the next stored byte.
  uint32_t chunk_ = 0;
  uint32_t offset_ = 0;
  // Reading text with keywords: the stored bytes read but not expanded yet, and the expanded
  // bytes not handed out yet.
  std::unique_ptr<const gorvik::KeywordExpander> expander_;
  std::string stored_;
  std::string expanded_;
  size_t expandedAt_ = 0;
  // Writing: the chunks made so far, their bytes and the part of the next chunk not yet
  // stored.
  std::vector<unsigned char*> written_;
  uint64_t writtenSize_ = 0;
  std::vector<unsigned char> pending_;
};

#endif  // GORVIK_BULK_H_
