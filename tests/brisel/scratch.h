// Scratch family databases and fresh child processes for the context library's tests.
#ifndef TESTS_BRISEL_SCRATCH_H_
#define TESTS_BRISEL_SCRATCH_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A family name under the build's test folder (KY_TEST_TMP), unique to this process and call,
// with no database files left from an earlier run.
std::string scratchFamily(const std::string& stem);

// Runs body in a forked child and returns the numbers it produced. Fork before opening
// anything, so that the child starts as a fresh process would. A child that throws or dies
// fails the calling test.
std::vector<int32_t> numbersFromChild(const std::function<std::vector<int32_t>()>& body);

// Ends any open transaction and closes every database, so that the next test starts clean.
void closeAllDatabases();

#endif  // TESTS_BRISEL_SCRATCH_H_
