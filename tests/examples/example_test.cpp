// The example program run twice on a new family, as CI runs it: the first run makes the family
// and walks the whole build road (the build planned, handed to an agent as a request record,
// completed, then found up to date); the second, a new process, finds the object file up to
// date and builds nothing. Then pairs of runs started at once on new families: what each says
// it did is what was committed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/family.h"

namespace {

struct ExampleRun {
  std::string output;
  int status = -1;
};

// The program started on the family, its standard output and error stream piped.
FILE* startExample(const std::string& family) {
  setenv("KY_FAMILY", family.c_str(), 1);
  return popen(KY_EXAMPLE_PROGRAM " 2>&1", "r");
}

// What the started program wrote until it ended, and how it ended.
ExampleRun finishExample(FILE* pipe) {
  ExampleRun run;
  if (pipe == nullptr) return run;
  char chunk[4096];
  size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.output.append(chunk, read);
  run.status = pclose(pipe);
  return run;
}

ExampleRun runExample(const std::string& family) {
  return finishExample(startExample(family));
}

bool endedWell(const ExampleRun& run) {
  return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

std::vector<std::string> linesOf(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> wordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream stream(line);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

bool startsWith(const std::string& line, const std::string& lead) {
  return line.compare(0, lead.size(), lead) == 0;
}

// The release's frozen versions, each as "<version> <previous>", as the version graph of a run
// shows them.
std::vector<std::string> graphOf(const std::string& output) {
  std::vector<std::string> graph;
  for (const std::string& line : linesOf(output)) {
    const std::vector<std::string> words = wordsOf(line);
    if (startsWith(line, "  ") && words.size() >= 6 && words[1] == "sequence" &&
        words[3] == "frozen" && words[4] == "previous") {
      graph.push_back(words[0] + " " + words[5]);
    }
  }
  return graph;
}

// The versions a run checked out, each as "<version> <previous>".
std::vector<std::string> checkedOut(const std::string& output) {
  const std::string lead = "Checked out and froze ";
  std::vector<std::string> versions;
  for (const std::string& line : linesOf(output)) {
    const std::vector<std::string> words = wordsOf(line.substr(std::min(lead.size(), line.size())));
    if (startsWith(line, lead) && words.size() == 3 && words[1] == "after") {
      versions.push_back(words[0] + " " + words[2].substr(0, words[2].size() - 1));
    }
  }
  return versions;
}

// How often the runs say they made each thing; identifiers differ between families, so every
// run of digits counts as "#".
std::map<std::string, int> madeIn(const std::string& output) {
  std::map<std::string, int> made;
  for (const std::string& line : linesOf(output)) {
    if (startsWith(line, "This is the first run")) {
      ++made["This is the first run"];
    } else if (startsWith(line, "Made ")) {
      std::string shape;
      for (char c : line) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
          shape += c;
        } else if (shape.empty() || shape.back() != '#') {
          shape += '#';
        }
      }
      ++made[shape];
    }
  }
  return made;
}

// Whether the output holds each text after the one before it; a failure names the first text
// missing.
::testing::AssertionResult holdsInOrder(const std::string& output,
                                        const std::vector<std::string>& lines) {
  size_t from = 0;
  for (const std::string& line : lines) {
    const size_t at = output.find(line, from);
    if (at == std::string::npos) {
      return ::testing::AssertionFailure()
             << "no \"" << line << "\" after offset " << from << " of:\n"
             << output;
    }
    from = at + line.size();
  }
  return ::testing::AssertionSuccess();
}

class ExampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    family_ = ky_test::scratchFamily("example");
    first_ = runExample(family_);
    second_ = runExample(family_);
  }
  void TearDown() override { unsetenv("KY_FAMILY"); }

  std::string family_;
  ExampleRun first_;
  ExampleRun second_;
};

TEST_F(ExampleTest, TheFirstRunBuildsTheObjectFileThroughAnAgentAndFindsItUpToDate) {
  ASSERT_TRUE(WIFEXITED(first_.status) && WEXITSTATUS(first_.status) == 0) << first_.output;
  EXPECT_TRUE(holdsInOrder(first_.output,
                           {
                               "Made builder cc for environment linux",
                               "Made file src/main.o with its part",
                               "src/main.o is generated by build event",
                               "Connected src/main.c as the input of the build of src/main.o.",
                               "Asked for a build of src/main.o in dev (dev:1): 1 job planned "
                               "and queued.",
                               "The dispatcher handed build event ",
                               " of dev to build server linux:9001 of pool example.",
                               "Job started for localhost:4711: src/main.o",
                               "  The build request record (KYREL1REQUEST):",
                               "    release   example\n",
                               "    work area dev\n",
                               "    user      example\n",
                               "    script    cc, file scripts/cc.sh, options -c -O2, good when "
                               "rc == 0\n",
                               "    inputs    src/main.c (TEXT)\n",
                               "    includes  src/util.h (TEXT)\n",
                               "    outputs   src/main.o (BIN)\n",
                               "Job completed for localhost:4711: src/main.o status 1",
                               "  The agent reported success for src/main.o.",
                               "src/main.o version of dev:1, success",
                               "Asked for a build of src/main.o in dev (dev:1): it is up to date, "
                               "nothing was planned.",
                           }));
}

TEST_F(ExampleTest, TheSecondRunFindsTheObjectFileUpToDateWithoutBuilding) {
  ASSERT_TRUE(WIFEXITED(second_.status) && WEXITSTATUS(second_.status) == 0) << second_.output;
  EXPECT_TRUE(holdsInOrder(second_.output, {"Checked out and froze example:3 after example:2.",
                                            "Asked for a build of src/main.o in dev (dev:1): it is "
                                            "up to date, nothing was planned."}));
  for (const char* absent : {"Made ", "planned and queued", "The dispatcher", "Job started"}) {
    EXPECT_EQ(second_.output.find(absent), std::string::npos) << absent << " in:\n"
                                                              << second_.output;
  }
}

// Without its message catalog the program opens nothing, and its report says that the missing
// catalog is why, after the catalog's own message.
TEST(ExampleWithoutCatalogTest, NamesTheMissingCatalogAsWhyTheFamilyStaysClosed) {
  const std::string family = ky_test::scratchFamily("example-no-catalog");
  const std::string catalogPath = std::getenv("NLSPATH");
  setenv("NLSPATH", "/nonexistent-catalogs/%N", 1);
  const ExampleRun run = runExample(family);
  setenv("NLSPATH", catalogPath.c_str(), 1);
  unsetenv("KY_FAMILY");
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.output;
  EXPECT_TRUE(holdsInOrder(run.output,
                           {"The Quovara catalog file, quomsgs.cat, could not be opened.\n",
                            "ky_example: cannot open the family database " + family +
                                ": the message catalog quomsgs.cat could not be opened (NLSPATH is "
                                "/nonexistent-catalogs/%N)\n"}));
}

// Two runs at once on a new family often collide in their first transaction: the one that
// commits second runs its work again on what the other made. Each says only what it committed:
// one makes the release and the work area, the other checks out the version after the first's,
// and a third run's version graph holds both versions as they said.
TEST(ExampleTogetherTest, RunsStartedAtOnceSayOnlyWhatTheyCommitted) {
  for (int pair = 0; pair < 8; ++pair) {
    SCOPED_TRACE(pair);
    const std::string family = ky_test::scratchFamily("example-together");
    FILE* first = startExample(family);
    FILE* second = startExample(family);
    const ExampleRun runs[] = {finishExample(first), finishExample(second)};
    unsetenv("KY_FAMILY");
    const std::string both = runs[0].output + runs[1].output;
    for (const ExampleRun& run : runs) ASSERT_TRUE(endedWell(run)) << run.output;
    const std::map<std::string, int> made = madeIn(both);
    for (const auto& [line, times] : made) EXPECT_EQ(times, 1) << line << " in:\n" << both;
    EXPECT_EQ(made.count("This is the first run"), 1u) << both;
    const ExampleRun after = runExample(family);
    ASSERT_TRUE(endedWell(after)) << after.output;
    const std::vector<std::string> graph = graphOf(after.output);
    for (const ExampleRun& run : runs) {
      const std::vector<std::string> versions = checkedOut(run.output);
      ASSERT_EQ(versions.size(), 1u) << run.output;
      EXPECT_NE(std::find(graph.begin(), graph.end(), versions[0]), graph.end())
          << versions[0] << " is not in:\n"
          << after.output;
    }
    EXPECT_NE(checkedOut(runs[0].output), checkedOut(runs[1].output)) << both;
  }
}

}  // namespace
