// Runs the benchmark program again in a process of its own, for a figure that must not share a
// process with the others (memory taken once stays with a process, a family is open once).
#ifndef KY_BENCH_SUPPORT_RUN_SELF_H_
#define KY_BENCH_SUPPORT_RUN_SELF_H_

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ky_bench {

// The path of this program, for starting copies of it by name; empty when /proc does not tell.
inline std::string selfPath() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Runs /proc/self/exe with variable=value added to the environment and answers what it wrote to
// its standard output (up to 4 KiB); false when it could not run or did not exit with 0.
inline bool runSelf(const std::string& variable, const std::string& value, std::string& output) {
  // Everything the child needs is made before the fork: the child of a process with threads
  // must not allocate.
  std::vector<std::string> variables;
  for (char** existing = environ; *existing != nullptr; ++existing) variables.push_back(*existing);
  variables.push_back(variable + "=" + value);
  std::vector<char*> environment;
  for (std::string& entry : variables) environment.push_back(&entry[0]);
  environment.push_back(nullptr);
  char program[] = "bench";
  char* arguments[] = {program, nullptr};
  int out[2];
  if (::pipe(out) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execve("/proc/self/exe", arguments, environment.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char text[4096];
  output.clear();
  for (ssize_t n; output.size() < sizeof text && (n = ::read(out[0], text, sizeof text)) > 0;) {
    output.append(text, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ky_bench

#endif  // KY_BENCH_SUPPORT_RUN_SELF_H_
