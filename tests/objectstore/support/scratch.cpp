/*
 * Gives tests file names of their own, runs code in forked children and reduces a database to a
 * digest of what it holds. refusal_in_child builds on run_in_child and brings the text of an error
 * back through a pipe, while commit_refusal catches one in this process. file_digest hashes the
 * rows that logical_content reads, or the raw bytes when it yields nothing.
 */
#include "support/scratch.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "objectstore/exceptions.h"
#include "objectstore/transaction.h"

std::string scratch_path(const std::string& stem) {
  // The process number keeps processes that run at once apart, and the counter the calls within
  // one.
  static int counter = 0;
  const char* root = std::getenv("KY_TEST_TMP");
  std::string folder = root ? root : "/tmp";
  std::string path = folder + "/" + stem + "-" + std::to_string(::getpid()) + "-" +
                     std::to_string(++counter) + ".db";
  // A file left by an earlier run under the same process number, the family's local
  // database included, would be opened as this test's.
  for (const std::string& database : {path, path + ".local"}) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((database + suffix).c_str());
  }
  return path;
}

std::string scratch_folder(const std::string& stem) {
  const std::string folder = scratch_path(stem);
  // scratch_path clears with std::remove, which leaves a folder that has files in it, so one from
  // an earlier run goes here.
  std::filesystem::remove_all(folder);
  if (!std::filesystem::create_directory(folder)) std::abort();
  return folder;
}

int run_in_child(const std::function<void()>& body) {
  // Text still buffered here would be copied into the child and printed by both, as the child
  // flushes too before _exit.
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    int status = 0;
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
      status = 1;
    }
    std::fflush(nullptr);
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by signal 11 gives 139.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string refusal_in_child(const std::function<void()>& open, int* status) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const int ended = run_in_child([&] {
    std::string report = "opened";
    try {
      open();
    } catch (const err_objectstore& e) {
      report = e.get_report();
    }
    // The parent reads only after the child has ended, so the report must fit into the pipe's
    // buffer.
    if (::write(ends[1], report.data(), report.size()) < 0) ::_exit(2);
  });
  ::close(ends[1]);
  std::string report;
  char buffer[512];
  // The loop ends when read gives 0, which takes every write end closed, this process's own
  // included.
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(ends[0]);
  // With status, the caller judges the exit code and gets the report either way.
  if (status != nullptr) {
    *status = ended;
    return report;
  }
  return ended == 0 ? report : "the child failed";
}

std::string commit_refusal(os_transaction* transaction) {
  try {
    transaction->commit();
    return "committed";
  } catch (const err_objectstore& e) {
    while (os_transaction::get_current() != nullptr) os_transaction::get_current()->abort();
    return e.get_report();
  }
}

namespace {

uint64_t fnv(uint64_t hash, const std::string& bytes) {
  // The unsigned char keeps bytes above 127 from being sign-extended into the hash; the product
  // wraps at 64 bits.
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

// Every row of every table, as SQLite reads the file together with its write-ahead log;
// empty when the file is no SQLite database.
std::string logical_content(const std::string& path) {
  sqlite3* db = nullptr;
  std::string content;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return content;
  }
  std::vector<std::string> tables;
  sqlite3_stmt* list = nullptr;
  // Opening does not read the file yet, so one that is no database fails here and leaves the
  // content empty.
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1,
                         &list, nullptr) == SQLITE_OK) {
    while (sqlite3_step(list) == SQLITE_ROW) {
      tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    }
  }
  sqlite3_finalize(list);
  for (const std::string& table : tables) {
    sqlite3_stmt* rows = nullptr;
    // Sorted by the first column, so that the place of a row in the file does not count.
    std::string sql = "SELECT * FROM \"" + table + "\" ORDER BY 1";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &rows, nullptr) != SQLITE_OK) continue;
    content += table + "\n";
    while (sqlite3_step(rows) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(rows); ++i) {
        const void* data = sqlite3_column_blob(rows, i);
        content.append(static_cast<const char*>(data ? data : ""), sqlite3_column_bytes(rows, i));
        // Keeps the fields "ab", "c" apart from "a", "bc".
        content += '|';
      }
      content += '\n';
    }
    sqlite3_finalize(rows);
  }
  sqlite3_close(db);
  return content;
}

}  // namespace

std::string file_digest(const std::string& path) {
  std::string content = logical_content(path);
  if (content.empty()) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    content = bytes.str();
  }
  // The length stands before the hash: an empty file gives 0:14695981039346656037.
  return std::to_string(content.size()) + ":" +
         std::to_string(fnv(14695981039346656037ull, content));
}
