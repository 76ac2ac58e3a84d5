// Running the parser program: no shell ever reads its command line, so a file name with blanks,
// quotes or shell characters stays one argument, and whatever the parser does stays inside a
// private folder, a small environment and bounds of time and size.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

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

// The program to run: a word with a slash as it stands, else the first executable regular file
// of that name along path.
std::string findProgram(const std::string& word, const std::string& path) {
  if (word.find('/') != std::string::npos) return word;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string folder = end > start ? path.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + word;
    struct stat status;
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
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

bool reachedLimit(const std::string& file, long limit) {
  struct stat status;
  return ::lstat(file.c_str(), &status) == 0 && status.st_size >= limit;
}

// Between fork and exec only async-signal-safe calls: everything is prepared beforehand.
[[noreturn]] void becomeParser(const std::string& folder, int input, int output, long limit,
                               const char* program, char* const* argv, char* const* envp,
                               int report) {
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) {
    ::signal(signal, SIG_DFL);
  }
  const struct rlimit size = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
  if (::chdir(folder.c_str()) == 0 && ::dup2(input, 0) == 0 && ::dup2(output, 1) == 1 &&
      ::dup2(output, 2) == 2 && ::setrlimit(RLIMIT_FSIZE, &size) == 0) {
    // The server's own descriptors (its databases among them) do not reach the parser.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != report) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }
    }
    ::execve(program, argv, envp);
  }
  const int failure = errno;
  (void)!::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// Waits for the parser without reaping it, so that its process group cannot be taken by
// another process before it is stopped. False when the deadline passed first.
bool waitUntilEnded(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    siginfo_t info;
    info.si_pid = 0;
    const int waited = ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT);
    if (waited != 0 && errno != EINTR) return true;
    if (waited == 0 && info.si_pid == pid) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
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

  const int output =
      ::open(line.output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2] = {-1, -1};
  pid_t pid = -1;
  if (output >= 0 && input >= 0 && ::pipe2(report, O_CLOEXEC) == 0) {
    pid = ::fork();
    if (pid == 0) {
      becomeParser(folder, input, output, limit, program.c_str(), argv.data(), envp.data(),
                   report[1]);
    }
  }
  if (pid < 0) *error = errno;
  for (int fd : {output, input, report[1]}) {
    if (fd >= 0) ::close(fd);
  }
  long result = kNotStarted;
  if (pid > 0) {
    int failure = 0;
    ssize_t got;
    do {
      got = ::read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    const bool started = got != static_cast<ssize_t>(sizeof failure);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool ended = !started || waitUntilEnded(pid, deadline);
    // Whatever the parser left running in its group goes with it.
    ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!started) {
      *error = failure;
    } else if (!ended) {
      result = kTimedOut;
    } else if (reachedLimit(line.output, limit) ||
               (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)) {
      result = kOutputTooLarge;
    } else if (WIFSIGNALED(status)) {
      result = kKilledBySignal;
      *error = WTERMSIG(status);
    } else {
      result = WEXITSTATUS(status);
    }
  }
  if (report[0] >= 0) ::close(report[0]);
  removeFolder(folder);
  return result;
}

}  // namespace ky_parse
