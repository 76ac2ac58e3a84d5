// Running the parser program: no shell ever reads its command line, so a file name with blanks,
// quotes or shell characters stays one argument, and whatever the parser does stays inside a
// private folder, a small environment and bounds of time and size.
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gorvik/private_dir.h"
#include "kyparse.h"

namespace ky_parse {

namespace {

constexpr long kDefaultTimeoutMs = 300000;
constexpr long kDefaultOutputLimit = 64L << 20;
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

const char kTimeoutSetting[] = "KY_PARSER_TIMEOUT";
const char kOutputLimitSetting[] = "KY_PARSER_OUTPUT_LIMIT";

// The setting's value, fallback when it is unset or empty, 0 when it is not a positive whole
// number in plain digits.
long setting(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  if (!std::isdigit(static_cast<unsigned char>(*text))) return 0;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && errno == 0 && value > 0 ? value : 0;
}

bool plain(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("%+,-./:=@_", c) != nullptr;
}

// The parser runs in a folder of its own, so a relative name must be made absolute against the
// server's working folder before the run starts: else it would name a file below the run's
// folder, or beside it under TMPDIR, where another user may have put a program. Empty when
// the working folder cannot be told.
std::string fromServerFolder(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  char* here = ::getcwd(nullptr, 0);
  if (here == nullptr) return "";
  std::string absolute = here;
  std::free(here);
  return absolute + (absolute.back() == '/' ? "" : "/") + name;
}

// The program to run: a word with a slash as it stands, else the first executable regular file
// of that name along path; either way as an absolute name.
std::string findProgram(const std::string& word, const std::string& path) {
  if (word.find('/') != std::string::npos) return fromServerFolder(word);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + word;
    struct stat status;
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return fromServerFolder(candidate);
    }
    start = end + 1;
  }
  return "";
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// Everything the parser left in its folder goes with the folder; links are removed, never
// followed.
void removeFolder(const std::string& folder) {
  ::nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

long long sizeOf(const std::string& file) {
  struct stat status;
  return ::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : 0;
}

// nftw hands its callback no state of the caller's.
thread_local long long bytesInFolder = 0;

int addSize(const char*, const struct stat* status, int kind, struct FTW*) {
  if (kind == FTW_F && S_ISREG(status->st_mode)) bytesInFolder += status->st_size;
  return 0;
}

// What a run has written: the files of its folder (its working folder and TMPDIR), its output,
// and what the files its command line names by absolute names (the source and the dependency
// file among them) have grown by since it started.
class RunWrites {
 public:
  RunWrites(const std::string& folder, const CommandLine& line)
      : folder_(folder), output_(line.output) {
    for (size_t i = 1; i < line.words.size(); ++i) {
      const std::string& word = line.words[i];
      if (!word.empty() && word[0] == '/') named_.push_back({word, sizeOf(word)});
    }
  }
  long long bytes() const {
    bytesInFolder = 0;
    ::nftw(folder_.c_str(), addSize, 16, FTW_PHYS);
    long long total = bytesInFolder + sizeOf(output_);
    for (const Named& file : named_) total += std::max(0LL, sizeOf(file.path) - file.before);
    return total;
  }

 private:
  struct Named {
    std::string path;
    long long before;
  };
  std::string folder_;
  std::string output_;
  std::vector<Named> named_;
};

// Everything a run needs, made before any fork: between fork and exec only async-signal-safe
// calls are made.
struct Launch {
  const char* folder;
  const char* program;
  char* const* argv;
  char* const* envp;
  int input;
  int output;
  long limit;
  int report;  // the parser writes its errno here when it cannot be started
};

// What the keeper tells the server at the end of a run.
struct RunEnd {
  int status;  // the parser's wait status
  int error;   // not 0: the parser could not be forked (errno)
};

[[noreturn]] void becomeParser(const Launch& launch) {
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) {
    ::signal(signal, SIG_DFL);
  }
  const struct rlimit size = {static_cast<rlim_t>(launch.limit), static_cast<rlim_t>(launch.limit)};
  if (::chdir(launch.folder) == 0 && ::dup2(launch.input, 0) == 0 &&
      ::dup2(launch.output, 1) == 1 && ::dup2(launch.output, 2) == 2 &&
      ::setrlimit(RLIMIT_FSIZE, &size) == 0) {
    // The server's own descriptors (its databases among them) do not reach the parser.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != launch.report) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    ::execve(launch.program, launch.argv, launch.envp);
  }
  const int failure = errno;
  (void)!::write(launch.report, &failure, sizeof failure);
  ::_exit(127);
}

// Closes every descriptor of the keeper above the standard three but the few it uses, so that
// no lock, socket or pipe of the server lives on in it.
void closeAllBut(int* kept, int count) {
  std::sort(kept, kept + count);
  unsigned first = 3;
  for (int i = 0; i <= count; ++i) {
    const unsigned last = i < count ? static_cast<unsigned>(kept[i]) : ~0U;
    if (last > first && ::close_range(first, last - 1, 0) != 0) {
      for (unsigned fd = first; fd < last && fd < 1024; ++fd) ::close(static_cast<int>(fd));
    }
    first = last + 1;
  }
}

void noteChild(int) {}

// The keeper's children as the kernel lists them: pids in decimal, one blank after each. Every
// one listed gets SIGKILL; answers how many were.
int killListedChildren(const char* list) {
  const int fd = ::open(list, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int killed = 0;
  long pid = 0;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] >= '0' && buffer[i] <= '9') {
        pid = pid * 10 + (buffer[i] - '0');
      } else if (pid > 0) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        ++killed;
        pid = 0;
      }
    }
  }
  ::close(fd);
  return killed;
}

// The name of the kernel's list of the calling process's children, written into list (64
// bytes) without any call that could take a lock.
void childrenList(char* list) {
  static const char kStart[] = "/proc/self/task/";
  static const char kEnd[] = "/children";
  char digits[16];
  int length = 0;
  for (long pid = ::getpid(); pid > 0; pid /= 10) {
    digits[length++] = static_cast<char>('0' + pid % 10);
  }
  std::memcpy(list, kStart, sizeof kStart - 1);
  size_t at = sizeof kStart - 1;
  while (length > 0) list[at++] = digits[--length];
  std::memcpy(list + at, kEnd, sizeof kEnd);
}

// As the subreaper, the keeper becomes the parent of every descendant of the parser whose own
// parent ends, whatever session or group it moved to. It kills its children until it has none:
// each one killed hands its own children to the keeper for the next round. The kernel's list
// may miss a child that is forking or ending at that moment, so only waitpid's ECHILD ends
// the rounds. Where /proc lists no children, only the parser's group could be stopped.
void killAllDescendants() {
  char list[64];
  childrenList(list);
  for (;;) {
    int status;
    pid_t reaped;
    while ((reaped = ::waitpid(-1, &status, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped < 0) return;  // ECHILD: no child is left
    const int killed = killListedChildren(list);
    if (killed < 0) return;
    if (killed > 0) {
      ::waitpid(-1, &status, 0);
    } else {
      const struct timespec pause = {0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

// Reaps the adopted children that ended, so that they hold no process slot until the run's
// end; true once the parser has ended, which stays unreaped.
bool parserEnded(pid_t parser) {
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
      return false;
    }
    if (info.si_pid == parser) return true;
    int status;
    ::waitpid(info.si_pid, &status, 0);
  }
}

// The keeper: a child of the server that starts the parser and stays its subreaper for the
// run, so that the server process itself never adopts anything. It waits until the parser ends
// or the server asks it to stop (a byte on control, or control's end when the server is gone),
// then kills the parser, its process group and every descendant, reaps them all and tells the
// server the parser's wait status.
[[noreturn]] void keepRun(const Launch& launch, int control, int result) {
  int kept[] = {launch.input, launch.output, launch.report, control, result};
  closeAllBut(kept, 5);
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child, nullptr);
  struct sigaction wake = {};
  wake.sa_handler = noteChild;
  ::sigaction(SIGCHLD, &wake, nullptr);
  RunEnd end = {0, 0};
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) end.error = errno;
  const pid_t parser = end.error == 0 ? ::fork() : -1;
  if (parser == 0) becomeParser(launch);
  if (parser < 0 && end.error == 0) end.error = errno;
  ::close(launch.report);
  ::close(launch.input);
  ::close(launch.output);
  if (parser > 0) {
    sigset_t open;
    sigemptyset(&open);
    while (!parserEnded(parser)) {
      struct pollfd stop = {control, POLLIN, 0};
      if (::ppoll(&stop, 1, nullptr, &open) > 0) break;
    }
    // Until the parser is reaped its pid, and with it its group, cannot be taken by another.
    ::kill(parser, SIGKILL);
    ::kill(-parser, SIGKILL);
    while (::waitpid(parser, &end.status, 0) < 0 && errno == EINTR) {
    }
    killAllDescendants();
  }
  (void)!::write(result, &end, sizeof end);
  ::_exit(0);
}

// Reads what a descriptor holds up to its end or until size bytes came; answers the count.
ssize_t readFully(int fd, void* into, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t now = ::read(fd, static_cast<char*>(into) + got, size - got);
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) break;
    got += static_cast<size_t>(now);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

std::string quoteWord(const char* word) {
  std::string text = word != nullptr ? word : "";
  bool bare = !text.empty();
  for (char c : text) bare = bare && plain(c);
  if (bare) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool splitCommandLine(const char* text, CommandLine* line) {
  if (text == nullptr) return false;
  std::vector<std::string> words;
  std::vector<bool> quoted;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    std::string word;
    bool anyQuote = false;
    while (*p != '\0' && *p != ' ' && *p != '\t') {
      if (*p == '\'') {
        const char* close = std::strchr(p + 1, '\'');
        if (close == nullptr) return false;
        word.append(p + 1, close);
        p = close + 1;
        anyQuote = true;
      } else if (*p == '"') {
        for (++p; *p != '"'; ++p) {
          if (*p == '\0') return false;
          if (*p == '\\' && std::strchr("\\\"$`", p[1]) != nullptr && p[1] != '\0') ++p;
          word += *p;
        }
        ++p;
        anyQuote = true;
      } else if (*p == '\\' && p[1] != '\0') {
        word += p[1];
        p += 2;
        anyQuote = true;
      } else {
        word += *p++;
      }
    }
    words.push_back(word);
    quoted.push_back(anyQuote);
  }
  const size_t n = words.size();
  if (n < 3 || quoted[n - 2] || words[n - 2] != ">") return false;
  line->output = words[n - 1];
  words.resize(n - 2);
  line->words = words;
  return true;
}

long parserTimeLimitMs() {
  return setting(kTimeoutSetting, kDefaultTimeoutMs);
}

long parserOutputLimit() {
  return setting(kOutputLimitSetting, kDefaultOutputLimit);
}

const char* badParserSetting() {
  if (parserTimeLimitMs() == 0) return kTimeoutSetting;
  if (parserOutputLimit() == 0) return kOutputLimitSetting;
  return nullptr;
}

namespace {

// Starts the keeper, which starts the parser; answers the keeper's pid, or -1 with *error set.
// On success *control is the server's end of the stop channel and *result the end where the
// keeper reports.
pid_t startKeeper(const Launch& launch, int* control, int* result, int* error) {
  // A socket, not a pipe, for the stop: a keeper that ended just before must not bring the
  // server a SIGPIPE.
  int stop[2] = {-1, -1};
  int end[2] = {-1, -1};
  pid_t keeper = -1;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stop) == 0 &&
      ::pipe2(end, O_CLOEXEC) == 0) {
    keeper = ::fork();
    if (keeper == 0) {
      ::close(stop[1]);
      ::close(end[0]);
      keepRun(launch, stop[0], end[1]);
    }
  }
  if (keeper < 0) *error = errno;
  for (int fd : {stop[0], end[1]}) {
    if (fd >= 0) ::close(fd);
  }
  *control = keeper > 0 ? stop[1] : -1;
  *result = keeper > 0 ? end[0] : -1;
  if (keeper < 0) {
    for (int fd : {stop[1], end[0]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  return keeper;
}

// Why the server stopped a run, if it did.
enum class Stop { kNone, kTime, kSize };

// Waits until the keeper reports the run's end, or the run passes the deadline or the size
// limit, whichever comes first.
Stop watchRun(int result, const RunWrites& writes, long limit,
              std::chrono::steady_clock::time_point deadline) {
  long long pauseMs = 1;
  for (;;) {
    const long long leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - std::chrono::steady_clock::now())
                                 .count();
    struct pollfd end = {result, POLLIN, 0};
    if (::poll(&end, 1, static_cast<int>(std::max(0LL, std::min(leftMs, pauseMs)))) > 0) {
      return Stop::kNone;
    }
    if (writes.bytes() >= limit) return Stop::kSize;
    if (std::chrono::steady_clock::now() >= deadline) return Stop::kTime;
    pauseMs = std::min(pauseMs * 2, 20LL);
  }
}

}  // namespace

long runCommandLine(const CommandLine& line, int* error) {
  *error = 0;
  const long timeoutMs = parserTimeLimitMs();
  const long limit = parserOutputLimit();
  if (badParserSetting() != nullptr) {
    *error = EINVAL;
    return kNotStarted;
  }
  const char* serverPath = std::getenv("PATH");
  const std::string path = serverPath != nullptr && *serverPath != '\0' ? serverPath : kDefaultPath;
  const std::string program = line.words.empty() ? "" : findProgram(line.words[0], path);
  if (program.empty()) {
    *error = ENOENT;
    return kNotStarted;
  }
  const std::string folder = gorvik::makePrivateFolder("qzp-");
  if (folder.empty()) {
    *error = errno;
    return kNotStarted;
  }
  std::vector<std::string> environment = {"PATH=" + path, "LANG=C", "TMPDIR=" + folder};
  std::vector<char*> argv;
  for (const std::string& word : line.words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const RunWrites writes(folder, line);

  const int output =
      ::open(line.output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2] = {-1, -1};
  int control = -1;
  int result = -1;
  pid_t keeper = -1;
  if (output >= 0 && input >= 0 && ::pipe2(report, O_CLOEXEC) == 0) {
    const Launch launch = {folder.c_str(), program.c_str(), argv.data(), envp.data(),
                           input,          output,          limit,       report[1]};
    keeper = startKeeper(launch, &control, &result, error);
  } else {
    *error = errno;
  }
  for (int fd : {output, input, report[1]}) {
    if (fd >= 0) ::close(fd);
  }
  long outcome = kNotStarted;
  if (keeper > 0) {
    int failure = 0;
    const bool started = readFully(report[0], &failure, sizeof failure) == 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const Stop stop = started ? watchRun(result, writes, limit, deadline) : Stop::kNone;
    if (stop != Stop::kNone) (void)!::send(control, "x", 1, MSG_NOSIGNAL);
    ::close(control);
    RunEnd end = {0, ECHILD};
    readFully(result, &end, sizeof end);
    ::close(result);
    int status = 0;
    while (::waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
    }
    if (!started) {
      *error = failure;
    } else if (end.error != 0) {
      *error = end.error;
    } else if (stop == Stop::kTime) {
      outcome = kTimedOut;
    } else if (stop == Stop::kSize || writes.bytes() >= limit ||
               (WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGXFSZ)) {
      outcome = kOutputTooLarge;
    } else if (WIFSIGNALED(end.status)) {
      outcome = kKilledBySignal;
      *error = WTERMSIG(end.status);
    } else {
      outcome = WEXITSTATUS(end.status);
    }
  }
  if (report[0] >= 0) ::close(report[0]);
  removeFolder(folder);
  return outcome;
}

}  // namespace ky_parse
