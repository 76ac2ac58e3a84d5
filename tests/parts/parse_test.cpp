// Dependency parsing with real parser programs (tests/parts/parsers): the names a parser finds
// become depends-on links resolved along its include paths, cycles of includes end, and a
// parser that fails, writes garbage, hangs, floods or crashes fails clearly and changes nothing.
//
// The program's temporary folder holds blanks, quotes and shell characters, so every file name
// handed to a parser does too.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "draxin/server_state.h"
#include "ebrox/client_channel.h"
#include "kyparse.h"
#include "palvox_records.h"
#include "parts_test.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "qzbldobj.h"
#include "support/files.h"

namespace parts_test {
namespace {

using ky_test::readFile;
using ky_test::writeFile;

// An odd temporary folder for the whole program, set before anything makes a temporary name.
// It goes at exit, after the folder of temporary names made in it (made later, so gone
// earlier).
class OddTemporaryFolder : public ::testing::Environment {
 public:
  // Runs before the first test, so temporary names made later by the tests or the libraries fall
  // in this folder. KY_TEST_TMP chooses where it is made, with /tmp as the fallback.
  void SetUp() override {
    const char* root = std::getenv("KY_TEST_TMP");
    // With no KY_TEST_TMP and process number 4711 the folder is called: /tmp/tmp dir; $(touch
    // pwned) 'q' & "4711. A shell that expanded the name would leave a file called pwned, which
    // the first test looks for. The process number keeps runs at the same time apart.
    folder_ = std::string(root != nullptr ? root : "/tmp") + "/tmp dir; $(touch pwned) 'q' & \"" +
              std::to_string(::getpid());
    ::mkdir(folder_.c_str(), 0700);
    ::setenv("TMPDIR", folder_.c_str(), 1);
    // Exit handlers run in the reverse of their registration, which is why this is registered
    // early. rmdir removes an empty folder only, and folder_ was constructed before this call, so
    // it still exists when the handler reads it.
    std::atexit([] { ::rmdir(folder_.c_str()); });
  }
  // The folder goes with what the libraries still keep there until the program ends; a failed
  // run keeps it to be looked at.
  void TearDown() override {
    if (::testing::UnitTest::GetInstance()->Passed()) std::filesystem::remove_all(folder_);
  }
  // Static, because the exit handler is a plain function without an object, and the tests need the
  // path as well.
  static std::string folder_;
};
std::string OddTemporaryFolder::folder_;
// The constant exists for its initializer, which registers the environment before main runs.
// Googletest owns the object from then on and deletes it, so nothing here may.
const auto* const kOddFolder = ::testing::AddGlobalTestEnvironment(new OddTemporaryFolder);

// The scripts are found beside this source file as the compiler named it:
// tests/parts/parse_test.cpp gives tests/parts/parsers/fail.sh for fail.sh. The source tree must
// therefore be present when the tests run.
std::string parserScript(const char* name) {
  const std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/parsers/" + name;
}

// Paths that the part includes, with the flag of each link.
using Links = std::set<std::pair<std::string, int>>;

// Everything below folder, as names relative to it.
std::set<std::string> filesBelow(const std::string& folder) {
  std::set<std::string> names;
  // Opening a plain file as a folder fails, which ends the recursion: the inner call returns an
  // empty set and the file is listed by its own name. A folder x holding y gives x and x/y.
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      // Without this the recursion would enter the same folder again and climb to its parent
      // without end.
      if (name == "." || name == "..") continue;
      names.insert(name);
      for (const std::string& inner : filesBelow(folder + "/" + name)) {
        names.insert(name + "/" + inner);
      }
    }
    ::closedir(dir);
  }
  return names;
}

class ParseTest : public PartsTest {
 protected:
  // The order matters: the handler must exist before it is cleared, and the component and user
  // must exist before the tests create parts that name them. Entering w2a_ makes it the object
  // version in which those parts get their versions.
  void SetUp() override {
    PartsTest::SetUp();
    createErrorHandler();
    ASSERT_NE(pErrorHandler, nullptr);
    pErrorHandler->clear();
    ebroxClearClientChannel();
    component_ = make<QZCComp>();
    component_->_set_name("comp");
    QZCUser* user = make<QZCUser>();
    user->_set_login("tester");
    effectiveUser = *user->_get_id();
    enter(w2a_);
    // Handed to parse as its last argument throughout these tests. It is allocated here and freed
    // in TearDown.
    empty_ = &os_set::create(os_database::get_transient_database());
  }
  void TearDown() override {
    delete empty_;
    // A test that stops at a failed ASSERT may not reach its own unsetenv, and a limit left behind
    // would change the parser runs of later tests.
    for (const char* name : {"KY_PARSER_TIMEOUT", "KY_PARSER_OUTPUT_LIMIT"}) ::unsetenv(name);
    pErrorHandler->clear();
    PartsTest::TearDown();
  }

  // A text part at path (part type "KYPart", which parsing looks for) with the contents.
  KYPart* source(const char* path, const std::string& contents = "") {
    // The part is built in two steps, memory from the segment for KYPart and then the constructor
    // on that memory, so that it lies in the database like a part of the server. The casts are
    // there because the constructor takes non-const text.
    os_segment* segment = KYPart::segmentOf(static_cast<int>(sizeof(KYPart)))->getSegment();
    void* memory = segment->allocate(sizeof(KYPart), KYPart::get_os_typespec());
    auto* part = new (memory) KYPart(const_cast<char*>(path), const_cast<char*>("KYPart"),
                                     const_cast<char*>("comp"), const_cast<char*>("text"), nullptr);
    setContents(part, contents);
    part->setTextFileIndicator(1);
    return part;
  }
  void setContents(KYPart* part, const std::string& contents) {
    // putBulkContents reads from a file, so the text takes a detour through one fixed name that is
    // written afresh for each call. The ASSERT leaves this helper only; the calling test goes on
    // after a failure.
    const std::string file = OddTemporaryFolder::folder_ + "/contents";
    writeFile(file, contents);
    ASSERT_EQ(part->putBulkContents(const_cast<char*>(file.c_str()), 1), 0);
    ::unlink(file.c_str());
  }
  // The description "scan" is the name that the expected messages quote. The command is stored as
  // given, so a caller must quote a word that holds blanks or shell characters. Null includes stay
  // null.
  QZCParser* parser(const std::string& command, const char* includes = nullptr) {
    QZCParser* made = make<QZCParser>();
    made->_set_description("scan");
    made->_set_parserCommand(command.c_str());
    made->_set_parserIncludes(includes);
    return made;
  }
  QZCParser* scanner(const char* includes = nullptr) {
    return parser("sh " + ky_parse::quoteWord(parserScript("scan_includes.sh").c_str()), includes);
  }
  Links linksOf(KYPart* part) {
    Links links;
    // The set is made for the caller, who must free it; the links in it belong to the database and
    // stay.
    std::unique_ptr<os_set> set(&part->getIncludesRelationships(nullptr));
    for (void* element : set->elements()) {
      auto* link = static_cast<ADLinkKYPartDependsOnKYPart*>(element);
      auto* target = static_cast<KYPart*>(link->_get_adTarget(nullptr));
      // The flag tells the two origins apart: 1 for a link that parsing made and may drop again, 0
      // for one that a user added. Since Links is a set, two links with the same path and flag
      // would show as one.
      links.insert({target->getNuPathName(), link->_get_manualIncludeFlag()});
    }
    return links;
  }
  int parserRuns() {
    int runs = 0;
    for (const std::string& text : ebroxClientChannel()) {
      // Searching backwards from position 0 can match only at the start, so this counts the
      // messages that begin with the text. The count covers what was sent since the client channel
      // was last cleared.
      runs += text.rfind("Running the parser", 0) == 0 ? 1 : 0;
    }
    return runs;
  }
  // What the parser runs left in the temporary folders: nothing but the folders themselves.
  std::set<std::string> leftovers() {
    std::set<std::string> left;
    for (const std::string& name : filesBelow(OddTemporaryFolder::folder_)) {
      // A name with a slash lies inside one of the folders, so it is a file that a run forgot.
      // Entries directly in the odd folder are passed over.
      if (name.find('/') != std::string::npos) left.insert(name);
    }
    return left;
  }

  QZCComp* component_ = nullptr;
  os_set* empty_ = nullptr;
};

TEST_F(ParseTest, ARealParserLinksWhatTheSourceIncludesAlongTheIncludePaths) {
  // 302 characters with the ending, longer than the 255 bytes common file systems allow for one
  // name, so it must travel as text inside files and never as a file's name.
  const std::string longName = std::string(300, 'l') + ".h";
  KYPart* main = source("src/main prog; $(touch pwned).c",
                        "#include \"a b.h\"\n"
                        "#include \"it's & $x.h\"\n"
                        "  #  include \"sub\\back.h\"\n"
                        "#include \"missing.h\"\n"
                        "#include \"" +
                            longName + "\"\n");
  KYPart* ab = source("src/a b.h", "#include \"main prog; $(touch pwned).c\"\n");
  KYPart* odd = source("inc dir/it's & $x.h");
  KYPart* back = source("inc dir/sub/back.h");
  KYPart* longPart = source(("inc dir/" + longName).c_str());
  // The dot stands for the folder of the including part. For a part in src, "a b.h" is found as
  // src/a b.h, while the other headers are found through the second entry.
  QZCParser* scan = scanner(".;inc dir");
  // The headers get the parser too, because parsing goes on into the parts it finds.
  for (KYPart* part : {main, ab, odd, back, longPart}) part->setParserID(scan);

  EXPECT_EQ(ky_parse::parse(main, 0, 0, *empty_), 0) << pErrorHandler->getMsgBuffer();
  EXPECT_EQ(pErrorHandler->getErrorState(), 0) << pErrorHandler->getMsgBuffer();
  // missing.h names no part, so it gives no link and no error. The backslash in sub\back.h has
  // become a slash.
  EXPECT_EQ(linksOf(main), (Links{{"src/a b.h", 1},
                                  {"inc dir/it's & $x.h", 1},
                                  {"inc dir/sub/back.h", 1},
                                  {"inc dir/" + longName, 1}}));
  // The header that includes the source back is parsed once, and the cycle ends there.
  EXPECT_EQ(linksOf(ab), (Links{{"src/main prog; $(touch pwned).c", 1}}));
  // Five parts, one run each: the source is not run again when src/a b.h leads back to it.
  EXPECT_EQ(parserRuns(), 5);
  for (KYPart* part : {main, ab, odd, back, longPart}) {
    EXPECT_EQ(part->_get_reparseFlag(), 0) << part->getNuPathName();
    EXPECT_EQ(part->_get_parserRC(), 0);
  }
  ASSERT_EQ(main->areThereParserMsgs(), 1);
  const std::string kept = OddTemporaryFolder::folder_ + "/messages";
  main->getParserMsgs(kept.c_str());
  // The script counts the include lines it saw, so the missing header is among the five although
  // only four links were made.
  EXPECT_EQ(readFile(kept), "scanned 5 includes\n");
  ::unlink(kept.c_str());
  EXPECT_EQ(odd->areThereParserMsgs(), 1);
  EXPECT_EQ(leftovers(), std::set<std::string>{});
  // Together with the check for leftovers this shows that no shell expanded a name: the touch
  // command would have left pwned in the folder where the shell ran.
  EXPECT_EQ(filesBelow(".").count("pwned"), 0u);
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();
  EXPECT_TRUE(commits());
}

TEST_F(ParseTest, ASecondParseKeepsAUsersLinkAndDropsAParsedOneThatIsGone) {
  KYPart* main = source("main.c", "#include \"a.h\"\n#include \"b.h\"\n");
  KYPart* a = source("a.h");
  KYPart* b = source("b.h");
  KYPart* mine = source("mine.h");
  QZCParser* scan = scanner();
  for (KYPart* part : {main, a, b, mine}) part->setParserID(scan);
  ASSERT_EQ(ky_parse::parse(main, 0, 0, *empty_), 0) << pErrorHandler->getMsgBuffer();
  // Flag 0 makes this a user's link, the kind that the next parse must not touch although the
  // source does not include mine.h.
  main->addDependency(mine, 0);
  ASSERT_EQ(linksOf(main), (Links{{"a.h", 1}, {"b.h", 1}, {"mine.h", 0}}));

  // Nothing pending: nothing runs.
  EXPECT_EQ(ky_parse::parse(main, 0, 0, *empty_), 0);
  // The three runs are those of main.c, a.h and b.h from the first parse. mine.h was linked
  // afterwards and has not been parsed.
  EXPECT_EQ(parserRuns(), 3);
  setContents(main, "#include \"b.h\"\n");
  // In mode 0 an unmarked part is passed over, as the call above showed, so the changed source is
  // marked before it is parsed again.
  main->setReparseFlag(1);
  EXPECT_EQ(ky_parse::parse(main, 0, 0, *empty_), 0) << pErrorHandler->getMsgBuffer();
  // a.h had flag 1 and is no longer included, so its link goes; mine.h had flag 0 and stays.
  EXPECT_EQ(linksOf(main), (Links{{"b.h", 1}, {"mine.h", 0}}));
  // b.h was found before: it is not parsed again.
  EXPECT_EQ(parserRuns(), 4);
  EXPECT_EQ(a->_get_reparseFlag(), 0);
  EXPECT_EQ(b->_get_reparseFlag(), 0);
  EXPECT_TRUE(commits());
}

// The first two members are passed to parse as they stand, and the last two are what the parts
// must look like afterwards.
struct CycleCase {
  int scopeMode;
  unsigned short force;
  bool linksMade;
  uint16_t reparseFlag;
};

// The three headers form two cycles, a to b to a and a to b to c to a. Three runs in a case mean
// that each header was parsed once. Mode 3 runs the parsers too, but makes no links and leaves the
// parts marked.
TEST_F(ParseTest, IncludeCyclesEndInEveryMode) {
  const CycleCase cases[] = {{0, 0, true, 0}, {0, 1, true, 0}, {3, 0, false, 1}, {3, 1, false, 1}};
  for (const CycleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.scopeMode << " force " << c.force);
    ebroxClearClientChannel();
    // Each case gets a folder of its own, such as m3f1 for mode 3 with force 1, so that the
    // includes cannot find headers left by the case before.
    const std::string prefix = "m" + std::to_string(c.scopeMode) + "f" + std::to_string(c.force);
    const std::string a = prefix + "/a.h", b = prefix + "/b.h", d = prefix + "/c.h";
    KYPart* parts[] = {source(a.c_str(), "#include \"b.h\"\n"),
                       source(b.c_str(), "#include \"c.h\"\n#include \"a.h\"\n"),
                       source(d.c_str(), "#include \"a.h\"\n")};
    QZCParser* scan = scanner(".");
    for (KYPart* part : parts) part->setParserID(scan);
    EXPECT_EQ(ky_parse::parse(parts[0], c.scopeMode, c.force, *empty_), 0)
        << pErrorHandler->getMsgBuffer();
    EXPECT_EQ(parserRuns(), 3);
    const Links none;
    EXPECT_EQ(linksOf(parts[0]), c.linksMade ? (Links{{b, 1}}) : none);
    EXPECT_EQ(linksOf(parts[1]), c.linksMade ? (Links{{a, 1}, {d, 1}}) : none);
    EXPECT_EQ(linksOf(parts[2]), c.linksMade ? (Links{{a, 1}}) : none);
    for (KYPart* part : parts) EXPECT_EQ(part->_get_reparseFlag(), c.reparseFlag);
  }
  EXPECT_EQ(pErrorHandler->getErrorState(), 0) << pErrorHandler->getMsgBuffer();
  EXPECT_TRUE(commits());
}

// A part's own parse takes the mode of its work area's build scope: an in-process build parses
// every part it meets, a queued one only the parts marked for a parse.
TEST_F(ParseTest, APartParsesInTheModeOfItsWorkAreasScope) {
  // The parts in the loop are unmarked, so a run can come only from the mode: modes 0 and 2 pass
  // them over, mode 3 parses them.
  const struct {
    unsigned short mode;
    int runs;
  } cases[] = {{0, 0}, {2, 0}, {3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ebroxClearClientChannel();
    QZBuildScope* scope = make<QZBuildScope>();
    scope->_set_osrelWorkAreaId(w2_);
    scope->setUnconditionalMode(c.mode);
    KYPart* part = source(("mode" + std::to_string(c.mode) + ".c").c_str());
    part->setParserID(scanner("."));
    // A new part starts out marked for a parse; with that mark left on, modes 0 and 2 would run
    // the parser as well.
    part->setReparseFlag(0);
    EXPECT_EQ(part->parse(0, *empty_), 0) << pErrorHandler->getMsgBuffer();
    EXPECT_EQ(parserRuns(), c.runs);
    // The scope must go before the next round, which makes another for the same work area, and
    // before the last part below, which needs a work area without one.
    delete scope;
  }
  EXPECT_EQ(assertReportCount(), 0) << lastAssertReport();

  ebroxClearClientChannel();
  KYPart* part = source("unplanned.c");
  part->setParserID(scanner("."));
  EXPECT_EQ(part->parse(0, *empty_), 0) << pErrorHandler->getMsgBuffer();
  EXPECT_EQ(parserRuns(), 1) << "marked for a parse, it is parsed as for a queued build";
  // Without a scope the call reports that it is absent but does not fail. The report is expected
  // here, so it is cleared afterwards.
  EXPECT_TRUE(lastReportIs("buildScope"));
  clearAssertReports();
}

struct BadParserCase {
  const char* command;  // a script of parsers/, or a program to look for
  const char* setting;
  const char* value;
  long result;
  const char* message;
};

TEST_F(ParseTest, ABadParserFailsClearlyAndChangesNoLink) {
  // An exit code of the parser is passed through, as the 3 of fail.sh shows. The same script gives
  // kNotStarted under a malformed limit, which proves that it was never run.
  const BadParserCase cases[] = {
      {"fail.sh", nullptr, nullptr, 3, "The parser scan failed for main.c with return code 3."},
      {"garbage.sh", nullptr, nullptr, 8,
       "The parser of main.c wrote a dependency file that is not a list of names (line 2)."},
      {"hang.sh", "KY_PARSER_TIMEOUT", "150", ky_parse::kTimedOut,
       "The parser scan for main.c ran longer than 150 milliseconds and was stopped."},
      {"flood.sh", "KY_PARSER_OUTPUT_LIMIT", "65536", ky_parse::kOutputTooLarge,
       "The parser scan for main.c wrote more than 65536 bytes and was stopped."},
      {"spill.sh", "KY_PARSER_OUTPUT_LIMIT", "65536", ky_parse::kOutputTooLarge,
       "The parser scan for main.c wrote more than 65536 bytes and was stopped."},
      {"spread.sh", "KY_PARSER_OUTPUT_LIMIT", "65536", ky_parse::kOutputTooLarge,
       "The parser scan for main.c wrote more than 65536 bytes and was stopped."},
      {"crash.sh", nullptr, nullptr, ky_parse::kKilledBySignal,
       "The parser scan for main.c was ended by signal 11."},
      {nullptr, nullptr, nullptr, ky_parse::kNotStarted,
       "The command could not be started: No such file or directory (system error)."},
      {"fail.sh", "KY_PARSER_TIMEOUT", "abc", ky_parse::kNotStarted,
       "The setting KY_PARSER_TIMEOUT must be a positive whole number, not \"abc\"; the parser "
       "was not started."},
      {"fail.sh", "KY_PARSER_OUTPUT_LIMIT", "12abc", ky_parse::kNotStarted,
       "The setting KY_PARSER_OUTPUT_LIMIT must be a positive whole number, not \"12abc\"; the "
       "parser was not started."},
      {"fail.sh", "KY_PARSER_TIMEOUT", "-150", ky_parse::kNotStarted,
       "The setting KY_PARSER_TIMEOUT must be a positive whole number, not \"-150\"; the parser "
       "was not started."},
  };
  // The source includes new.h while the existing link, flagged as parsed, points to old.h. A
  // failed parse that still took effect would show at once, by old.h going or new.h coming.
  KYPart* main = source("main.c", "#include \"new.h\"\n");
  KYPart* old = source("old.h");
  source("new.h");
  main->addDependency(old, 1);
  for (const BadParserCase& c : cases) {
    SCOPED_TRACE(c.message);
    // An error left from the case before would make parse return 8 without running anything, as
    // the end of this test shows.
    pErrorHandler->clear();
    ebroxClearClientChannel();
    if (c.setting != nullptr) ::setenv(c.setting, c.value, 1);
    main->setParserID(parser(c.command != nullptr ? "sh " + parserScript(c.command)
                                                  : std::string("no-such-parser-program")));
    EXPECT_EQ(ky_parse::parse(main, 0, 0, *empty_), c.result);
    if (c.setting != nullptr) ::unsetenv(c.setting);
    EXPECT_EQ(pErrorHandler->getErrorState(), 8);
    // The parser's failure goes to the client, what stopped it to the handler as well.
    std::string told = pErrorHandler->getMsgBuffer();
    for (const std::string& text : ebroxClientChannel()) told += text;
    EXPECT_NE(told.find(c.message), std::string::npos) << told;
    EXPECT_EQ(linksOf(main), (Links{{"old.h", 1}}));
    // The mark stays after a failure, so a later request parses the part again. This is also why
    // the loop need not mark it anew.
    EXPECT_EQ(main->_get_reparseFlag(), 1);
    // The 8 of garbage.sh is the verdict on its output, not its exit code; the parser itself ended
    // with 0, and that is what the part keeps.
    EXPECT_EQ(main->_get_parserRC(), c.result == 8 ? 0 : c.result);
    EXPECT_EQ(leftovers(), std::set<std::string>{});
  }
  // With the request failed already, no parser runs at all.
  ebroxClearClientChannel();
  main->setParserID(scanner());
  // The handler still holds the error of the last case on purpose. The scanner itself works and
  // would have linked new.h.
  EXPECT_EQ(ky_parse::parse(main, 0, 0, *empty_), 8);
  EXPECT_EQ(parserRuns(), 0);
  EXPECT_EQ(linksOf(main), (Links{{"old.h", 1}}));
  EXPECT_TRUE(commits());
}

// The parser runs in a folder of its own: a program named relative to the server's working
// folder, by its word or along a relative entry of PATH, is still the server's program.
TEST_F(ParseTest, AProgramNamedRelativelyIsFoundFromTheServersWorkingFolder) {
  const std::string here = OddTemporaryFolder::folder_ + "/server";
  const std::string tools = here + "/tools";
  ASSERT_EQ(::mkdir(here.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(tools.c_str(), 0700), 0);
  const std::string program = tools + "/scan";
  // The small program hands its arguments on through "$@" in quotes, which keeps a file name with
  // blanks in one piece.
  writeFile(program, "#!/bin/sh\nexec sh " +
                         ky_parse::quoteWord(parserScript("scan_includes.sh").c_str()) +
                         " \"$@\"\n");
  ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
  char* serverFolder = ::getcwd(nullptr, 0);
  ASSERT_NE(serverFolder, nullptr);
  // Copied before PATH is changed, since setenv may invalidate the pointer that getenv returned.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ASSERT_EQ(::chdir(here.c_str()), 0);
  KYPart* main = source("main.c", "#include \"a.h\"\n");
  source("a.h");
  // A word with a slash is looked up from the working folder, and one without a slash along PATH,
  // whose first entry is relative here. Both must lead to the same program.
  const struct {
    const char* command;
    std::string path;
  } cases[] = {{"tools/scan", path}, {"scan", "tools:" + path}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ::setenv("PATH", c.path.c_str(), 1);
    main->setParserID(parser(c.command));
    // The first case clears the mark when it succeeds, so the second would run nothing without
    // this.
    main->setReparseFlag(1);
    EXPECT_EQ(ky_parse::parse(main, 0, 0, *empty_), 0) << pErrorHandler->getMsgBuffer();
    EXPECT_EQ(linksOf(main), (Links{{"a.h", 1}}));
    pErrorHandler->clear();
  }
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(::chdir(serverFolder), 0);
  std::free(serverFolder);
  ::unlink(program.c_str());
  ::rmdir(tools.c_str());
  ::rmdir(here.c_str());
}

// A process that the parser leaves behind, even in a session of its own, ends with the run.
TEST_F(ParseTest, NothingThatTheParserStartedOutlivesItsRun) {
  const std::string where = OddTemporaryFolder::folder_ + "/left behind";
  KYPart* main = source("main.c");
  main->setParserID(parser("sh " + ky_parse::quoteWord(parserScript("daemon.sh").c_str()) + " " +
                           ky_parse::quoteWord(where.c_str())));
  EXPECT_EQ(ky_parse::parse(main, 0, 0, *empty_), 0) << pErrorHandler->getMsgBuffer();
  // An empty or unreadable file gives 0, and the ASSERT must stop the test there: kill with
  // process number 0 would address the test's own process group.
  const pid_t left = static_cast<pid_t>(std::atol(readFile(where).c_str()));
  ASSERT_GT(left, 0);
  // Signal 0 delivers nothing and just asks whether the process exists. One that has ended but was
  // not yet waited for would still count as alive.
  const bool alive = ::kill(left, 0) == 0;
  EXPECT_FALSE(alive) << "process " << left << " still runs";
  if (alive) ::kill(left, SIGKILL);
  ::unlink(where.c_str());
  EXPECT_EQ(leftovers(), std::set<std::string>{});
}

TEST_F(ParseTest, TheCommandLineKeepsEveryFileNameOneWord) {
  QZCParser* plain = parser("p -x");
  char* text = part_->formatParserCommand(plain, "S", "D", "M");
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "p -x S D > M");
  delete[] text;
  // The names hold blanks, a quote, substitutions, a pipe, a backslash and the redirection sign
  // itself. Each is formatted and then split again, so quoting and splitting are checked against
  // each other.
  const char* names[] = {"a b", "it's", "$(touch x); `y` | z & \"w\"", "\\n", ">", ""};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    text = part_->formatParserCommand(plain, name, "/d d", name);
    ky_parse::CommandLine line;
    ASSERT_TRUE(ky_parse::splitCommandLine(text, &line)) << text;
    EXPECT_EQ(line.words, (std::vector<std::string>{"p", "-x", name, "/d d"}));
    // The file for messages is the target of the redirection, so it must not appear among the
    // words.
    EXPECT_EQ(line.output, name);
    delete[] text;
  }
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);
  EXPECT_EQ(part_->formatParserCommand(parser(""), "S", "D", "M"), nullptr);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  EXPECT_STREQ(pErrorHandler->getMsgBuffer(), "The parser scan has no command.");
}

TEST_F(ParseTest, DependencyFileLinesBecomeNamesWithForwardSlashes) {
  const std::string longName = std::string(300, 'n') + ".h";
  const std::string file = OddTemporaryFolder::folder_ + "/deps";
  // Blanks around a name are cut off, the empty line gives no name, and the backslash becomes a
  // slash. Case counts: inc/x.h and INC/X.H remain two names.
  writeFile(file, "  inc\\x.h  \n\nINC/X.H\n" + longName + "\n");
  std::set<std::string> names;
  os_set& found = part_->extractDependencies(file.c_str());
  for (void* name : found.elements()) names.insert(static_cast<char*>(name));
  EXPECT_EQ(names, (std::set<std::string>{"inc/x.h", "INC/X.H", longName}));
  os_set& differing = part_->dependencyDifference(found, found);
  EXPECT_TRUE(differing.empty());
  delete &differing;
  // The caller owns both the set and the names in it, so the names are freed first, while the set
  // can still list them.
  for (void* name : found.elements()) delete[] static_cast<char*>(name);
  delete &found;
  ::unlink(file.c_str());
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);

  // The file was removed just above. A failed read gives an empty set, not null, and it must be
  // freed all the same.
  os_set& none = part_->extractDependencies(file.c_str());
  EXPECT_TRUE(none.empty());
  delete &none;
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  EXPECT_EQ(std::string(pErrorHandler->getMsgBuffer()),
            "The file " + file + " could not be opened for reading.");
}

struct PathCase {
  const char* includes;
  const char* name;
  const char* found;  // null: nothing
};

TEST_F(ParseTest, AnIncludeListIsTriedInOrderThenTheBareName) {
  KYPart* main = source("src/main.c");
  for (const char* path : {"src/x.h", "d1/x.h", "d1/y.h", "d2/y.h", "z.h", "/w.h"}) source(path);
  // With .;d1:d2/ the name y.h is tried in src, where there is none, then found in d1 before d2 is
  // reached. Both separators work in one list. z.h lies in neither d1 nor d2 and is found by its
  // bare name at the end.
  const PathCase cases[] = {
      {nullptr, "x.h", "src/x.h"}, {"", "z.h", "z.h"},        {"NULL", "x.h", "src/x.h"},
      {".;d1", "x.h", "src/x.h"},  {"d1;.", "x.h", "d1/x.h"}, {".;d1:d2/", "y.h", "d1/y.h"},
      {"d2/", "y.h", "d2/y.h"},    {"d1;d2", "z.h", "z.h"},   {";d1", "w.h", "/w.h"},
      {"d1", "q.h", nullptr},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.includes ? c.includes : "null") << " " << c.name);
    KYPart* found = main->answerFirstBuildObjectInPath(c.includes, c.name, "KYPart");
    // EXPECT_STREQ takes two null pointers as equal, so the case that finds nothing needs no
    // branch of its own.
    EXPECT_STREQ(found != nullptr ? found->getNuPathName() : nullptr, c.found);
  }
}

// Parser messages that an older version names stay for it when a newer version drops them.
TEST_F(ParseTest, MessagesOfAnOlderVersionOutliveTheirDeletionInANewerOne) {
  KYPart* main = source("main.c", "#include \"a.h\"\n");
  source("a.h");
  main->setParserID(scanner());
  ASSERT_EQ(ky_parse::parse(main, 0, 0, *empty_), 0) << pErrorHandler->getMsgBuffer();
  ASSERT_EQ(main->areThereParserMsgs(), 1);
  QZCOVersion* later = w2a_->checkOutNewVersion(1, nullptr);
  ASSERT_NE(later, nullptr);
  enter(later);
  // The deletion happens in the newer object version. Back in w2a_ the part must still give the
  // messages, so they may not be destroyed while an older version names them.
  main->deleteParserMsgs();
  EXPECT_EQ(main->areThereParserMsgs(), 0);
  enter(w2a_);
  ASSERT_EQ(main->areThereParserMsgs(), 1);
  const std::string kept = OddTemporaryFolder::folder_ + "/older";
  main->getParserMsgs(kept.c_str());
  EXPECT_EQ(readFile(kept), "scanned 1 includes\n");
  ::unlink(kept.c_str());
  EXPECT_TRUE(commits());
}

}  // namespace
}  // namespace parts_test
