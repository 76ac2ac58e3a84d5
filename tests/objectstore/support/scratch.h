// Scratch files and child processes for the object database's tests.
#ifndef TESTS_OBJECTSTORE_SCRATCH_H_
#define TESTS_OBJECTSTORE_SCRATCH_H_

#include <functional>
#include <string>

// A fresh path for a database file under the build's test folder, unique to this process.
std::string scratch_path(const std::string& stem);

// A fresh, empty folder under the build's test folder, unique to this process: whatever an
// earlier run under the same process number left there is gone.
std::string scratch_folder(const std::string& stem);

// Runs body in a forked child process that has opened nothing yet, and returns its exit
// status (0 when body returned normally, 1 when it threw, the signal number + 128 when
// killed).
int run_in_child(const std::function<void()>& body);

// Runs open in a forked child as run_in_child does and hands back the report of the object
// database's refusal, or "opened" when open returned. With status, the child's exit status goes
// there (a child that leaves by _exit before open reports nothing); without it, a child that
// failed answers "the child failed".
std::string refusal_in_child(const std::function<void()>& open, int* status = nullptr);

class os_transaction;

// The report of the refusal of the transaction's commit, or "committed" when it committed. A
// refused transaction is aborted, with any it is nested in.
std::string commit_refusal(os_transaction* transaction);

// A digest of what the file stores (its rows, or its bytes when it is no SQLite file), to
// show that a failed open changed nothing.
std::string file_digest(const std::string& path);

#endif  // TESTS_OBJECTSTORE_SCRATCH_H_
