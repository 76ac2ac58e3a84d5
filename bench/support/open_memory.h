// What the benchmarks of memory after an open share: the figures of a process's memory, plain
// SQLite holding a database's rows compactly as the baseline, and the shares of the layer's
// own measure (objectstore/memory_use.h) carried from a measuring process to its parent.
#ifndef KY_BENCH_SUPPORT_OPEN_MEMORY_H_
#define KY_BENCH_SUPPORT_OPEN_MEMORY_H_

#include <malloc.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "objectstore/memory_use.h"

namespace ky_bench {

// What a process holds, in bytes: resident memory, its peak, and what malloc hands out.
struct MemoryFigures {
  double resident = 0;
  double peak = 0;
  double allocated = 0;
};

inline MemoryFigures memoryNow() {
  MemoryFigures now;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) now.resident = std::atof(line.c_str() + 6) * 1024;
    if (line.rfind("VmHWM:", 0) == 0) now.peak = std::atof(line.c_str() + 6) * 1024;
  }
  const struct mallinfo2 info = mallinfo2();
  now.allocated = static_cast<double>(info.uordblks + info.hblkhd);
  return now;
}

// Plain SQLite holding the rows of a database file compactly: every image in one buffer, and
// per row its identity, offset and length. The connection stays open, as the layer's does.
class CompactRows {
 public:
  explicit CompactRows(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "opening %s: %s\n", path.c_str(), sqlite3_errmsg(db_));
      std::exit(1);
    }
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*), total(length(data)) FROM objects", -1, &query,
                       nullptr);
    if (sqlite3_step(query) == SQLITE_ROW) {
      rows_.reserve(static_cast<size_t>(sqlite3_column_int64(query, 0)));
      images_.reserve(static_cast<size_t>(sqlite3_column_double(query, 1)));
    }
    sqlite3_finalize(query);
    sqlite3_prepare_v2(db_, "SELECT pid, data FROM objects", -1, &query, nullptr);
    while (sqlite3_step(query) == SQLITE_ROW) {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(query, 1));
      const auto size = static_cast<uint32_t>(sqlite3_column_bytes(query, 1));
      rows_.push_back(
          {static_cast<uint64_t>(sqlite3_column_int64(query, 0)), images_.size(), size});
      images_.append(data, size);
    }
    sqlite3_finalize(query);
  }
  ~CompactRows() { sqlite3_close(db_); }
  CompactRows(const CompactRows&) = delete;
  CompactRows& operator=(const CompactRows&) = delete;
  size_t size() const { return rows_.size(); }

 private:
  struct Row {
    uint64_t pid;
    uint64_t offset;
    uint32_t length;
  };
  sqlite3* db_ = nullptr;
  std::string images_;
  std::vector<Row> rows_;
};

// The figures, then one line per share ("<bytes> <items> <name>"), for the parent to read.
inline void printMeasure(const MemoryFigures& added, const std::vector<os_memory_share>& shares) {
  std::printf("%.0f %.0f %.0f\n", added.resident, added.peak, added.allocated);
  for (const os_memory_share& share : shares) {
    std::printf("%zu %zu %s\n", share.bytes, share.items, share.what.c_str());
  }
}

inline bool parseMeasure(const std::string& output, MemoryFigures& figures,
                         std::vector<os_memory_share>& shares) {
  std::istringstream in(output);
  if (!(in >> figures.resident >> figures.peak >> figures.allocated)) return false;
  shares.clear();
  os_memory_share share;
  while (in >> share.bytes >> share.items && std::getline(in >> std::ws, share.what)) {
    shares.push_back(share);
  }
  return true;
}

// The shares as a table on the standard error stream, with their sum and what the process
// holds beside them.
inline void printShares(const char* title, const MemoryFigures& figures,
                        const std::vector<os_memory_share>& shares) {
  double total = 0;
  std::fprintf(stderr, "%s\n  %-22s %10s %10s\n", title, "share", "MB", "items");
  for (const os_memory_share& share : shares) {
    std::fprintf(stderr, "  %-22s %10.1f %10zu\n", share.what.c_str(), share.bytes / 1e6,
                 share.items);
    total += static_cast<double>(share.bytes);
  }
  std::fprintf(stderr, "  %-22s %10.1f\n  %-22s %10.1f\n", "sum", total / 1e6,
               "resident after open", figures.resident / 1e6);
}

}  // namespace ky_bench

#endif  // KY_BENCH_SUPPORT_OPEN_MEMORY_H_
