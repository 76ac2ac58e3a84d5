#include "gorvik/bulk.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "brisel/context.h"
#include "files.h"
#include "objectstore/ostore.h"
#include "ulvane/trace.h"

namespace {

uint64_t chunksFor(uint64_t size) {
  return (size + QzvBulk::kChunkSize - 1) / QzvBulk::kChunkSize;
}

}  // namespace

// The image: the number of bytes, the kind, the users, the time of the last store, then the
// chunk list. Whether the chunks make up the bytes is asked when they are read: while a load
// goes on, a list may not hold all its chunks yet.
struct QzvBulkImage {
  static void construct(void* at) { new (at) QzvBulk(QzvBulk::load_tag{}); }
  static void write(const void* object, os_image_writer& out) {
    const QzvBulk* bulk = static_cast<const QzvBulk*>(object);
    out.write_u64(bulk->size_);
    out.write_i32(bulk->kind_);
    out.write_u32(bulk->users_);
    out.write_u64(static_cast<uint64_t>(bulk->storedSeconds_));
    out.write_i32(bulk->storedNanoseconds_);
    bulk->chunks_.write_image(out);
  }
  static void read(void* object, os_image_reader& in) {
    QzvBulk* bulk = static_cast<QzvBulk*>(object);
    bulk->size_ = in.read_u64();
    bulk->kind_ = in.read_i32();
    bulk->users_ = in.read_u32();
    bulk->storedSeconds_ = static_cast<int64_t>(in.read_u64());
    bulk->storedNanoseconds_ = in.read_i32();
    bulk->chunks_.read_image(in);
  }
  // The destructor only announces and releases, which the layer silences while it discards.
  static void discard(void* object) { static_cast<QzvBulk*>(object)->~QzvBulk(); }
};

namespace {

// Registered at load: databases holding contents open only once it is.
const os_typespec bulkType(
    "QzvBulk", sizeof(QzvBulk),
    os_fingerprint("QzvBulk:size u64;kind i32;users u32;stored i64,i32;chunks os_list"),
    QzvBulkImage::construct, QzvBulkImage::write, QzvBulkImage::read, QzvBulkImage::discard);

}  // namespace

QzvBulk::QzvBulk(QzvBulk* base, QzvBulkHandle*) : kind_(base != nullptr ? kText : kBinary) {
  noteStored();
}

QzvBulk::~QzvBulk() {
  // Announced first, so that an abort brings the contents back whole.
  os_touch(this);
  releaseChunks();
}

namespace {

// New contents in the local database's default segment, of the kind their base gives them.
QzvBulk* allocateContents(QzvBulk* base) {
  os_database* local = QZCContext::getLocalDB();
  if (local == nullptr) return nullptr;
  void* memory =
      local->get_default_segment()->allocate(sizeof(QzvBulk), QzvBulk::get_os_typespec());
  return memory != nullptr ? new (memory) QzvBulk(base, nullptr) : nullptr;
}

}  // namespace

QzvBulk* QzvBulk::create(QzvBulk* base) {
  QzvBulk* bulk = allocateContents(base);
  if (bulk != nullptr) bulk->kind_ = kText;
  return bulk;
}

QzvBulk* QzvBulk::create() {
  return allocateContents(nullptr);
}

QZCVSegment* QzvBulk::segmentOf(int size) {
  return currentContext ? currentContext->getCurrentSegment(size) : nullptr;
}

const os_typespec* QzvBulk::get_os_typespec() {
  return &bulkType;
}

void QzvBulk::operator delete(void* address) {
  os_free(address);
}

int QzvBulk::fromFile(const char* path, QZCRelease*, int32_t kind) {
  const int fd = gorvik::openForReading(path);
  if (fd < 0) {
    KY_TRACE("QzvBulk::fromFile: %s cannot be opened: %s", path ? path : "*NULL*",
             std::strerror(errno));
    return QZV_OPEN_FAILED;
  }
  QzvBulkHandle out(this, "w");
  std::vector<unsigned char> buffer(kChunkSize);
  int result = QZV_OK;
  for (;;) {
    const ssize_t got = gorvik::readSome(fd, buffer.data(), buffer.size());
    if (got < 0) {
      KY_TRACE("QzvBulk::fromFile: reading %s failed: %s", path, std::strerror(errno));
      result = QZV_READ_FAILED;
      break;
    }
    if (got == 0) break;
    result = out.write(buffer.data(), static_cast<size_t>(got));
    if (result != QZV_OK) break;
  }
  // Closing a file that was only read loses nothing, whatever close reports.
  gorvik::closeFile(fd);
  // The handle, left unclosed on a failure, drops what it wrote.
  if (result != QZV_OK) return result;
  result = out.close();
  if (result == QZV_OK) setKind(kind);
  return result;
}

int QzvBulk::asFile(const char* path, const QZV_KWV* keywords) const {
  // Damage is found before the file is opened, so that a damaged contents truncates nothing.
  if (!chunksReadable()) return QZV_DAMAGED;
  QzvBulkHandle in(const_cast<QzvBulk*>(this), "r", keywords);
  if (in.status() != QZV_OK) return in.status();
  const int fd = gorvik::openForWriting(path);
  if (fd < 0) {
    KY_TRACE("QzvBulk::asFile: %s cannot be opened: %s", path ? path : "*NULL*",
             std::strerror(errno));
    return QZV_OPEN_FAILED;
  }
  const int result = in.readsStoredBytes() ? writeStored(fd) : writeRead(fd, &in);
  if (result == QZV_WRITE_FAILED) {
    KY_TRACE("QzvBulk::asFile: writing %s failed: %s", path, std::strerror(errno));
  }
  if (!gorvik::closeFile(fd) && result == QZV_OK) {
    KY_TRACE("QzvBulk::asFile: closing %s failed: %s", path, std::strerror(errno));
    return QZV_WRITE_FAILED;
  }
  return result;
}

// The stored bytes go to the file straight from their chunks.
int QzvBulk::writeStored(int fd) const {
  for (uint32_t index = 0; index < chunkCount(); ++index) {
    uint32_t length = 0;
    const unsigned char* bytes = chunkAt(index, &length);
    if (bytes == nullptr) return QZV_DAMAGED;
    if (!gorvik::writeAll(fd, bytes, length)) return QZV_WRITE_FAILED;
  }
  return QZV_OK;
}

int QzvBulk::writeRead(int fd, QzvBulkHandle* in) const {
  std::vector<unsigned char> buffer(kChunkSize);
  for (size_t got = 0;;) {
    const int result = in->read(buffer.data(), buffer.size(), &got);
    if (result != QZV_OK || got == 0) return result;
    if (!gorvik::writeAll(fd, buffer.data(), got)) return QZV_WRITE_FAILED;
  }
}

char* QzvBulk::asMemory(int32_t* length, const QZV_KWV* keywords, int32_t limit) const {
  QzvBulkHandle in(const_cast<QzvBulk*>(this), "r", keywords);
  char* block = in.asMemory(length, limit);
  in.close();
  return block;
}

int QzvBulk::fromMemory(int32_t length, const char* bytes) {
  QzvBulkHandle out(this, "w");
  return out.fromMemory(length, bytes);
}

int QzvBulk::getFstat(struct stat* status) const {
  if (status == nullptr) return QZV_BAD_ARGUMENT;
  std::memset(status, 0, sizeof *status);
  status->st_mode = S_IFREG | 0600;
  status->st_nlink = users_;
  status->st_size = static_cast<off_t>(size_);
  status->st_mtim.tv_sec = static_cast<time_t>(storedSeconds_);
  status->st_mtim.tv_nsec = storedNanoseconds_;
  return QZV_OK;
}

QzvBulk* QzvBulk::addUser() {
  if (users_ == UINT32_MAX) return nullptr;
  os_touch(this);
  ++users_;
  return this;
}

void QzvBulk::release(QzvBulk* bulk) {
  if (bulk == nullptr) return;
  if (bulk->users_ > 1) {
    os_touch(bulk);
    --bulk->users_;
    return;
  }
  delete bulk;
}

void QzvBulk::setKind(int32_t kind) {
  if (kind_ == kind) return;
  os_touch(this);
  kind_ = kind;
}

bool QzvBulk::intact() const {
  return chunks_.cardinality() == chunksFor(size_);
}

bool QzvBulk::chunksReadable() const {
  if (!intact()) return false;
  for (uint32_t index = 0; index < chunkCount(); ++index) {
    uint32_t length = 0;
    if (chunkAt(index, &length) == nullptr) return false;
  }
  return true;
}

const unsigned char* QzvBulk::chunkAt(uint32_t index, uint32_t* length) const {
  if (!intact()) return nullptr;
  const uint64_t start = static_cast<uint64_t>(index) * kChunkSize;
  if (start >= size_) return nullptr;
  const uint64_t rest = size_ - start;
  *length = rest < kChunkSize ? static_cast<uint32_t>(rest) : kChunkSize;
  const unsigned char* bytes = static_cast<const unsigned char*>(chunks_.retrieve(index));
  if (bytes == nullptr) return nullptr;
  // A stored chunk is an octet block that reaches as far as its bytes do; anything else is a
  // damaged or crafted file.
  const os_typespec* type = os_typespec_of(bytes);
  if (type != nullptr &&
      (type != os_typespec::get_octet() || os_typespec_of(bytes + *length - 1) != type)) {
    return nullptr;
  }
  return bytes;
}

void QzvBulk::replaceChunks(const std::vector<unsigned char*>& chunks, uint64_t size) {
  os_touch(this);
  releaseChunks();
  for (unsigned char* chunk : chunks) chunks_.insert(chunk);
  size_ = size;
  noteStored();
}

void QzvBulk::noteStored() {
  struct timespec stored = {0, 0};
  clock_gettime(CLOCK_REALTIME, &stored);
  storedSeconds_ = stored.tv_sec;
  storedNanoseconds_ = static_cast<int32_t>(stored.tv_nsec);
}

void QzvBulk::releaseChunks() {
  for (void* chunk : chunks_.elements()) os_free(chunk);
  chunks_.clear();
  size_ = 0;
}
