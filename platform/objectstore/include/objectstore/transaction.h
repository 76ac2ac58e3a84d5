// Transactions.
//
// An update transaction sees every object as this process left it; its commit writes the
// images of all allocations changed, made or deleted since the outermost begin, in one SQLite
// transaction per database; a commit that changed several databases commits all of them or
// none, also when the process dies half-way (docs/object-database.md describes the scheme). An
// abort restores every changed object in place from its before-image, brings back deleted ones at
// their addresses and discards the allocations made in it. Nested transactions roll back to their
// own start.
//
// At the start of each outermost transaction the process loads what other processes
// committed since. Commit is optimistic: when another process committed in between, the
// transaction is rolled back and err_restartable is raised; os_run_transaction runs the work
// again on fresh state, up to the retry limit. A process that keeps losing waits longer before
// each run and, from its third restart, holds back the update transactions that other
// processes begin on its databases until its work is through.
//
// Threads: one at a time (ostore.h). A transaction is the process's, not the thread's that began
// it: get_current answers the same on every thread. The commit of many objects writes their
// images in slices on several threads, which only read the heap (image.h), and a commit of many
// objects over several databases writes each database on a thread of its own, on that
// database's connection; all are joined before commit returns. The checkpoint after a large
// commit goes to the database's checkpointing thread (database.h). Listeners and the work of
// os_run_transaction run on the calling thread.
#ifndef OBJECTSTORE_TRANSACTION_H_
#define OBJECTSTORE_TRANSACTION_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "objectstore/exceptions.h"

namespace objectstore {
class transaction_state;
}

class os_transaction {
 public:
  enum transaction_type { update = 0, read_only = 1 };

  // A new transaction, nested in the current one if any; commit or abort releases it, the
  // caller never deletes it.
  static os_transaction* begin(transaction_type type = update, const char* name = nullptr);
  // The innermost transaction begun and not ended, or null; the caller does not delete it.
  static os_transaction* get_current();
  // True when the current transaction is an outermost one.
  static bool top_level();

  // Commit and abort end the transaction; the object is released.
  void commit();
  void abort();

  transaction_type get_type() const { return type_; }
  const char* get_name() const { return name_.c_str(); }
  bool is_top_level() const { return parent_ == nullptr; }
  uint64_t serial() const { return serial_; }

  static int get_max_retries();
  static void set_max_retries(int retries);
  // Whether a transaction restarted for the n-th time may run again.
  static bool _check_retries(int n);
  // Waits before the n-th restart (n >= 1): a random time up to a bound that doubles with n
  // from 1 ms to 100 ms, so that processes that lost to each other do not meet again at once.
  // Waiting alone does not stop processes that keep winning from committing in every window
  // of the one that keeps losing: from the third restart on, the process also holds back the
  // update transactions that other processes begin on its databases, until _end_restarts.
  static void _back_off(int n);
  // The restarted work is over, done or given up: other processes go on.
  static void _end_restarts();

  // Called whenever the layer released or restored persistent state that a process might
  // keep outside the database: an abort, a close, or changes loaded from other processes at
  // the start of an outermost transaction (called once that transaction is current).
  static void add_invalidation_listener(std::function<void()> listener);
  // The same, told what was invalidated: on an abort, the serial of the aborted transaction,
  // after which everything persistent is as it was when that transaction began and whatever
  // was made in it is gone; 0 for a close or changes loaded from other processes. So a
  // listener can keep what it learned before the aborted transaction began.
  static void add_serial_invalidation_listener(std::function<void(uint64_t aborted)> listener);
  // While the listeners hear of an abort: whether address lies in a persistent object that the
  // aborted transaction neither made, changed nor deleted, which is as it was when that
  // transaction began. False at any other time, and for any address that holds no persistent
  // object, such as one that the aborted transaction made, whose memory is free again.
  static bool untouched_by_abort(const void* address);

 private:
  friend class objectstore::transaction_state;
  os_transaction(transaction_type type, const char* name, os_transaction* parent, uint64_t serial);
  ~os_transaction();

  transaction_type type_;
  std::string name_;
  os_transaction* parent_;
  uint64_t serial_;
};

// Runs work inside a transaction named name ("file:line:tag"). A restartable failure of an
// outermost transaction runs the work again while the retry limit allows, then raises
// err_too_many_retries with "The transaction was retried more than %d times". The work may
// end its transaction early with abort(); that attempt then counts as done. Inside another
// transaction the work runs as a nested transaction and restartable failures pass upward.
// Each restart waits first (_back_off); the first run never does.
template <class Work>
void os_run_transaction(const char* name, os_transaction::transaction_type type, Work&& work) {
  struct restarts_end {
    bool restarted = false;
    ~restarts_end() {
      if (restarted) os_transaction::_end_restarts();
    }
  } at_end;
  for (int restarts = 0;;) {
    os_transaction* txn = os_transaction::begin(type, name);
    const uint64_t serial = txn->serial();
    const bool outermost = txn->is_top_level();
    auto still_open = [serial] {
      os_transaction* current = os_transaction::get_current();
      return current != nullptr && current->serial() == serial;
    };
    try {
      work();
      if (still_open()) txn->commit();
      return;
    } catch (const err_restartable&) {
      if (still_open()) txn->abort();
      if (!outermost) throw;
      if (!os_transaction::_check_retries(++restarts)) {
        char report[96];
        std::snprintf(report, sizeof report, "The transaction was retried more than %d times",
                      os_transaction::get_max_retries());
        throw err_too_many_retries(report);
      }
      at_end.restarted = true;
      os_transaction::_back_off(restarts);
    } catch (...) {
      if (still_open()) txn->abort();
      throw;
    }
  }
}

#endif  // OBJECTSTORE_TRANSACTION_H_
