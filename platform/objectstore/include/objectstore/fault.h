// Fault injection for tests: each switch makes the next operation of its kind fail once.
//
// The points that stop or kill the process (creation, between_databases, before_settling,
// sibling_open, stepping_apart) are compiled in only in a build with the tests (the CMake option
// KY_FAULT_POINTS): elsewhere arming one of them does nothing. The others are in every build.
//
// Threads: any. The switches are atomic, since the threads that write the databases of a large
// commit side by side take faults too (sqlite_write), and one pending fault is taken once.
#ifndef OBJECTSTORE_FAULT_H_
#define OBJECTSTORE_FAULT_H_

namespace os_fault {

enum point {
  allocation,    // the next persistent allocation gives no storage (null)
  restartable,   // the next write barrier raises err_restartable
  commit,        // the next outermost commit fails after it began writing (over several
                 // databases: once all but the deciding one are committed)
  sqlite_write,  // the next SQLite statement that writes fails
  refresh,       // the next load of other processes' changes fails after it refilled objects
  creation,      // the next creation of a database file is killed (SIGKILL) in its middle
  // The next commit over several databases stops its process (SIGSTOP), for a test to kill or
  // continue it: between_databases once every database but the deciding one is committed,
  // before_settling once the deciding one is too.
  between_databases,
  before_settling,
  // The next open of a database through a pointer into it stops its process (SIGSTOP) before
  // it reads that database, for a test to commit meanwhile and continue it.
  sibling_open,
  // The next read of every object that may step rows on several connections stops its process
  // (SIGSTOP) once its own read transaction began, before the others begin theirs.
  stepping_apart,
  point_count,
};

void fail_next(point where);
// Consumes a pending fault of that kind; true when one was pending.
bool take(point where);
void clear();

}  // namespace os_fault

#endif  // OBJECTSTORE_FAULT_H_
