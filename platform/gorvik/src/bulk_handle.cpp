/*
 * Reads and writes the bytes of a QzvBulk through a handle opened for one direction. Reads copy
 * from the stored chunks, passing through a line-by-line keyword expander when one is set. Writes
 * gather in pending_, become chunks listed in written_, and reach the contents only in close(), so
 * an abandoned or failed write leaves the old contents as they were. Both directions share
 * status_, which keeps the first failure and stops later reads and writes.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "gorvik/bulk.h"
#include "keywords.h"
#include "objectstore/ostore.h"

// Bad arguments are reported through status_, not thrown. Keywords apply to reading only, so
// giving them with any mode but "r" is an error.
QzvBulkHandle::QzvBulkHandle(QzvBulk* bulk, const char* mode, const QZV_KWV* keywords)
    : bulk_(bulk) {
  if (bulk == nullptr || mode == nullptr) {
    status_ = QZV_BAD_ARGUMENT;
  } else if (std::strcmp(mode, "r") == 0) {
    mode_ = Mode::read;
    // Binary contents are never expanded, whatever the caller gives.
    if (keywords != nullptr && bulk->isText()) {
      auto expander = std::make_unique<gorvik::KeywordExpander>(keywords);
      // An expander with nothing to expand is dropped, so reads copy the stored bytes directly.
      if (!expander->empty()) expander_ = std::move(expander);
    }
  } else if (keywords != nullptr) {
    status_ = QZV_BAD_ARGUMENT;
  } else if (std::strcmp(mode, "w") == 0) {
    mode_ = Mode::write;
    pending_.reserve(QzvBulk::kChunkSize);
  } else {
    status_ = QZV_BAD_ARGUMENT;
  }
}

QzvBulkHandle::~QzvBulkHandle() {
  // Without a close() the chunks already allocated belong to no contents and must be freed here.
  if (!closed_) dropWritten();
}

int QzvBulkHandle::fail(int result) {
  // The first failure wins: a later, more general code, such as the QZV_DAMAGED in asMemory, never
  // hides the cause.
  if (status_ == QZV_OK) status_ = result;
  return status_;
}

int QzvBulkHandle::read(void* buffer, size_t size, size_t* got) {
  *got = 0;
  if (mode_ != Mode::read || closed_) return fail(QZV_BAD_ARGUMENT);
  if (status_ != QZV_OK) return status_;
  return expander_ ? readExpanded(buffer, size, got) : readStored(buffer, size, got);
}

int QzvBulkHandle::readExpanded(void* buffer, size_t size, size_t* got) {
  unsigned char* into = static_cast<unsigned char*>(buffer);
  while (*got < size) {
    // An expansion may be longer than the caller's buffer; expandedAt_ marks where the next call
    // resumes. A line that expands to nothing just leads to the next one.
    if (expandedAt_ == expanded_.size()) {
      expanded_.clear();
      expandedAt_ = 0;
      if (!expandNextLine()) break;
      continue;
    }
    const size_t take = std::min(size - *got, expanded_.size() - expandedAt_);
    std::memcpy(into + *got, expanded_.data() + expandedAt_, take);
    *got += take;
    expandedAt_ += take;
  }
  return status_;
}

// Keywords never span a line end, so whole lines are expanded; a text without line ends is
// one line.
bool QzvBulkHandle::expandNextLine() {
  size_t end = stored_.find('\n');
  while (end == std::string::npos && status_ == QZV_OK) {
    // The search resumes at the newly read bytes, since the earlier ones are known to hold no line
    // end.
    const size_t searched = stored_.size();
    stored_.resize(searched + QzvBulk::kChunkSize);
    size_t got = 0;
    readStored(&stored_[searched], QzvBulk::kChunkSize, &got);
    stored_.resize(searched + got);
    if (got == 0) break;
    end = stored_.find('\n', searched);
  }
  if (status_ != QZV_OK || stored_.empty()) return false;
  // The line end goes with its line: with "ab\ncd" stored, end is 2, three bytes are expanded and
  // "cd" stays for the next call. At the end of the contents the rest counts as a line.
  const size_t line = end == std::string::npos ? stored_.size() : end + 1;
  expander_->expandLine(stored_.data(), line, &expanded_);
  stored_.erase(0, line);
  return true;
}

int QzvBulkHandle::readStored(void* buffer, size_t size, size_t* got) {
  if (!bulk_->intact()) return fail(QZV_DAMAGED);
  unsigned char* into = static_cast<unsigned char*>(buffer);
  // The position is chunk_ plus offset_ within it, so one call may cross several chunks; at the
  // end it returns QZV_OK with *got short or 0.
  while (*got < size && chunk_ < bulk_->chunkCount()) {
    uint32_t length = 0;
    const unsigned char* bytes = bulk_->chunkAt(chunk_, &length);
    if (bytes == nullptr) return fail(QZV_DAMAGED);
    const size_t take = std::min<size_t>(size - *got, length - offset_);
    std::memcpy(into + *got, bytes + offset_, take);
    *got += take;
    offset_ += static_cast<uint32_t>(take);
    if (offset_ == length) {
      ++chunk_;
      offset_ = 0;
    }
  }
  return QZV_OK;
}

char* QzvBulkHandle::asMemory(int32_t* length, int32_t limit) {
  if (length != nullptr) *length = 0;
  if (length == nullptr || mode_ != Mode::read || closed_) {
    fail(QZV_BAD_ARGUMENT);
    return nullptr;
  }
  if (expander_) return asMemoryExpanded(length, limit);
  // Only what is still unread is returned: at chunk_ 2 and offset_ 10, two full chunks and 10
  // bytes are already consumed.
  const uint64_t consumed = static_cast<uint64_t>(chunk_) * QzvBulk::kChunkSize + offset_;
  uint64_t wanted = bulk_->size() - consumed;
  // A limit of zero or less means no limit.
  if (limit > 0 && wanted > static_cast<uint64_t>(limit)) wanted = static_cast<uint64_t>(limit);
  if (wanted > static_cast<uint64_t>(INT32_MAX)) {
    fail(QZV_TOO_LARGE);
    return nullptr;
  }
  // At least one byte is allocated, so empty contents give a block with length 0, and null means
  // failure. The caller owns the block, which has no terminator.
  char* block = new (std::nothrow) char[wanted > 0 ? wanted : 1];
  if (block == nullptr) {
    fail(QZV_NO_STORAGE);
    return nullptr;
  }
  size_t got = 0;
  if (read(block, wanted, &got) != QZV_OK || got != wanted) {
    fail(QZV_DAMAGED);
    delete[] block;
    return nullptr;
  }
  *length = static_cast<int32_t>(got);
  return block;
}

// The expanded size is known only once the text is read, so the block is made at the end.
char* QzvBulkHandle::asMemoryExpanded(int32_t* length, int32_t limit) {
  // Without a limit, one byte more than INT32_MAX may be gathered, which is how a too long text is
  // noticed without expanding all of it.
  const size_t most = limit > 0 ? static_cast<size_t>(limit) : size_t{INT32_MAX} + 1;
  std::string text;
  for (size_t got = 1; got > 0 && text.size() < most;) {
    const size_t start = text.size();
    const size_t room = std::min<size_t>(QzvBulk::kChunkSize, most - start);
    text.resize(start + room);
    const int result = read(&text[start], room, &got);
    text.resize(start + got);
    if (result != QZV_OK) return nullptr;
  }
  if (text.size() > static_cast<size_t>(INT32_MAX)) {
    fail(QZV_TOO_LARGE);
    return nullptr;
  }
  char* block = new (std::nothrow) char[text.empty() ? 1 : text.size()];
  if (block == nullptr) {
    fail(QZV_NO_STORAGE);
    return nullptr;
  }
  std::memcpy(block, text.data(), text.size());
  *length = static_cast<int32_t>(text.size());
  return block;
}

int QzvBulkHandle::write(const void* bytes, size_t size) {
  if (mode_ != Mode::write || closed_) return fail(QZV_BAD_ARGUMENT);
  if (status_ != QZV_OK) return status_;
  if (size > 0 && bytes == nullptr) return fail(QZV_BAD_ARGUMENT);
  const unsigned char* from = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    const size_t room = QzvBulk::kChunkSize - pending_.size();
    const size_t take = size < room ? size : room;
    pending_.insert(pending_.end(), from, from + take);
    from += take;
    size -= take;
    // A full buffer is flushed at once, so room is above zero on each pass.
    if (pending_.size() == QzvBulk::kChunkSize && flushPending() != QZV_OK) return status_;
  }
  return QZV_OK;
}

int QzvBulkHandle::fromMemory(int32_t length, const char* bytes) {
  if (length < 0) fail(QZV_BAD_ARGUMENT);
  // A negative length has already set status_, so nothing is written and close() discards instead
  // of storing.
  if (status_ == QZV_OK) write(bytes, static_cast<size_t>(length));
  return close();
}

// Chunks are stored at their exact size: every one full but the last.
int QzvBulkHandle::flushPending() {
  // Nothing pending makes no chunk, so empty contents have none. For kChunkSize + 1 bytes the
  // chunks hold kChunkSize and 1, the count and lengths that intact() and chunkAt() derive from
  // the size.
  if (pending_.empty()) return QZV_OK;
  const uint32_t length = static_cast<uint32_t>(pending_.size());
  os_segment* segment = os_segment::of(bulk_);
  void* chunk = segment->allocate(length, os_typespec::get_octet(), length);
  if (chunk == nullptr) return fail(QZV_NO_STORAGE);
  // Listed as soon as it is allocated, so dropWritten() can free it if a later step fails.
  written_.push_back(static_cast<unsigned char*>(chunk));
  os_touch(chunk);
  std::memcpy(chunk, pending_.data(), length);
  writtenSize_ += length;
  pending_.clear();
  return QZV_OK;
}

void QzvBulkHandle::dropWritten() {
  for (unsigned char* chunk : written_) os_free(chunk);
  written_.clear();
  writtenSize_ = 0;
  pending_.clear();
}

int QzvBulkHandle::close() {
  if (closed_) return status_;
  if (mode_ == Mode::write && status_ == QZV_OK && flushPending() == QZV_OK) {
    // The last partial chunk must be flushed before this, as the old chunks are freed and the new
    // list and size take their place.
    bulk_->replaceChunks(written_, writtenSize_);
    // The contents own the chunks now; left in the list, they would be freed by dropWritten()
    // below.
    written_.clear();
  }
  dropWritten();
  closed_ = true;
  return status_;
}
