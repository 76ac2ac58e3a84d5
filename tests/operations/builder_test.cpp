// Builders and parsers: the operator texts of the good-return-code test and the failures they
// report, the numbering, the good return code and text indicator, a copied builder's own
// script, bulk contents stored, replaced and read back exactly (also in a new process), and
// the lookups by description.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "gorvik/bulk.h"
#include "operations_test.h"
#include "qzberror.h"
#include "qzbfile.h"
#include "support/files.h"

namespace operations_test {
namespace {

// The environment variable that carries the family's path to the child process and marks the run
// as that child's.
constexpr char kReopenVariable[] = "BUILDER_REOPEN_FAMILY";

// Bytes of every value, NUL, CR and LF among them; the same seed gives the same bytes in every
// process.
std::string binaryBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat quickly: the lowest
    // one merely alternates. The unsigned arithmetic wraps at 2^32, which is what keeps the
    // sequence the same from run to run.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string scriptText(int lines) {
  std::string text;
  for (int line = 0; line < lines; ++line) {
    // Each turn adds one line ending in CR LF and one ending in a bare LF after a tab, so a
    // translation of line ends or white space would change the text.
    text += "cc -c part" + std::to_string(line) + ".c\r\n\techo done\n";
  }
  return text;
}

using ky_test::readFile;
using ky_test::writeFile;

template <class T, class... Args>
T* construct(Args... args) {
  // Placed in the segment that the class picks for objects of this size. The arguments are passed
  // by value, which suits the pointers given here.
  os_segment* segment = T::segmentOf(static_cast<int>(sizeof(T)))->getSegment();
  return new (segment, T::get_os_typespec()) T(args...);
}

std::string handlerText() {
  const char* text = pErrorHandler->getMsgBuffer();
  return text != nullptr ? text : "";
}

// The operator tests need no database: the handler is emptied for each.
class ComparisonOperatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    createErrorHandler();
    ASSERT_NE(pErrorHandler, nullptr);
    pErrorHandler->clear();
  }
};

struct OperatorCase {
  const char* text;
  ComparisonOperator value;
};

const OperatorCase kOperators[] = {{"==", kEqual}, {">", kGreater},      {">=", kGreaterOrEqual},
                                   {"<", kLess},   {"<=", kLessOrEqual}, {"!=", kNotEqual}};

TEST_F(ComparisonOperatorTest, EveryOperatorReadsAndWritesItsOwnText) {
  for (const OperatorCase& each : kOperators) {
    SCOPED_TRACE(each.text);
    EXPECT_EQ(QZCBuilder::answerEvaluatorFromString(each.text), each.value);
    // Filled with "x" so that a missing terminator shows: two characters written without a NUL
    // would read as "==xxxxx".
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(QZCBuilder::answerStringFromEvaluator(each.value, buffer), buffer);
    EXPECT_STREQ(buffer, each.text);
  }
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);
  EXPECT_EQ(handlerText(), "");
}

TEST_F(ComparisonOperatorTest, AValueOutsideTheSixIsWrittenAsLessOrEqual) {
  // The first value past the six, one further on, a negative one and both ends of int: the
  // fallback must not depend on which side of the range the value lies.
  for (int value : {6, 7, -1, INT_MIN, INT_MAX}) {
    char buffer[8] = "";
    QZCBuilder::answerStringFromEvaluator(static_cast<ComparisonOperator>(value), buffer);
    EXPECT_STREQ(buffer, "<=") << value;
  }
  // Without a buffer there is nowhere to write, and the null pointer itself comes back.
  EXPECT_EQ(QZCBuilder::answerStringFromEvaluator(kGreater, nullptr), nullptr);
}

// Each malformed text fails the handler, appends message 2069 naming it, and reads as "==".
TEST_F(ComparisonOperatorTest, AnUnknownTextFailsTheHandlerAndReadsAsEqual) {
  // The text must match an operator exactly: blanks around it, swapped characters, a character too
  // many and the empty text are all refused.
  const char* const kMalformed[] = {
      "", "=", "=>", "<>", "== ", " ==", ">==", "=<", "!", "eq", "\t<"};
  for (const char* text : kMalformed) {
    SCOPED_TRACE(std::string("'") + text + "'");
    // Emptied for each text, since the state and message of the previous failure would otherwise
    // satisfy or spoil the checks below.
    pErrorHandler->clear();
    EXPECT_EQ(QZCBuilder::answerEvaluatorFromString(text), kEqual);
    EXPECT_EQ(pErrorHandler->getErrorState(), 8);
    EXPECT_EQ(handlerText(),
              std::string("The comparison ") + text + " is not one of ==, >=, >, <, <= and !=.");
  }
  pErrorHandler->clear();
  // A null text fails in the same way, and the message shows "*NULL*" in its place.
  EXPECT_EQ(QZCBuilder::answerEvaluatorFromString(nullptr), kEqual);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  EXPECT_NE(handlerText().find("*NULL*"), std::string::npos) << handlerText();
}

// A process that made no build request yet has no handler: the failure makes one.
TEST_F(ComparisonOperatorTest, AnUnknownTextWithoutAHandlerMakesOne) {
  delete pErrorHandler;
  // The global must be null as well as deleted, because the code under test tells from the pointer
  // whether a handler exists.
  pErrorHandler = nullptr;
  EXPECT_EQ(QZCBuilder::answerEvaluatorFromString("=>"), kEqual);
  ASSERT_NE(pErrorHandler, nullptr);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  EXPECT_NE(handlerText().find("=>"), std::string::npos);
}

class BuilderTest : public OperationsTest {
 protected:
  void SetUp() override {
    // The base comes first because it sets up family_, from which the folder's name is made.
    // BuilderReopenChild builds the same name from the same path.
    OperationsTest::SetUp();
    createErrorHandler();
    pErrorHandler->clear();
    folder_ = family_ + ".files";
    ::mkdir(folder_.c_str(), 0700);
  }

  std::string path(const char* name) const { return folder_ + "/" + name; }

  // A builder of the release whose script is the file holding bytes, stored as type.
  QZCBuilder* builderWith(const char* description, QZCRelease* release, const std::string& bytes,
                          long type) {
    // The description doubles as the name of the source file, so it has to be a valid file name,
    // and a second builder with the same description overwrites that file. The script is
    // unaffected, having been loaded already.
    QZCBuilder* builder = make<QZCBuilder>();
    builder->_set_description(description);
    builder->_set_osrelReleaseId(release);
    const std::string file = path(description);
    writeFile(file, bytes);
    // EXPECT and not ASSERT, since a fatal assertion can stand only in a function that returns
    // void. A failed load is reported and the builder is still returned.
    EXPECT_EQ(builder->putBulkContents(const_cast<char*>(file.c_str()), type), QZV_OK);
    return builder;
  }

  // The builder's script as getBulkContents writes it.
  std::string scriptOf(QZCBuilder* builder) {
    const std::string out = path("out");
    // The previous output is removed first, so a call that writes nothing cannot pass off an
    // earlier script as its own.
    std::remove(out.c_str());
    const int rc = builder->getBulkContents(out.c_str());
    // A failure comes back as text such as "<rc 8>", which shows the code when it is compared with
    // the expected script.
    return rc == QZV_OK ? readFile(out) : "<rc " + std::to_string(rc) + ">";
  }

  std::string folder_;
};

// Builders and parsers share one sequence. If the first draws n, the second gets n + 1 and the
// parser n + 2. The copy uses up n + 3 although it ends with n, so the next parser gets n + 4.
TEST_F(BuilderTest, BuildersAndParsersDrawSuccessiveNumbers) {
  QZCBuilder* first = make<QZCBuilder>();
  QZCBuilder* second = make<QZCBuilder>();
  QZCParser* parser = make<QZCParser>();
  EXPECT_GT(first->_get_sequenceId(), 0);
  EXPECT_EQ(second->_get_sequenceId(), first->_get_sequenceId() + 1);
  EXPECT_EQ(parser->_get_sequenceId(), first->_get_sequenceId() + 2);
  // A copy draws a number too, then takes its source's.
  QZCBuilder* copy = construct<QZCBuilder>(first);
  EXPECT_EQ(copy->_get_sequenceId(), first->_get_sequenceId());
  EXPECT_EQ(make<QZCParser>()->_get_sequenceId(), first->_get_sequenceId() + 4);
  EXPECT_TRUE(commits());
}

// Leading digits count and the rest is ignored, so "8 or 9" gives 8, and text without a leading
// number gives 0. Numbers beyond 32 bits stop at the nearest limit instead of wrapping:
// 99999999999 becomes 2147483647.
TEST_F(BuilderTest, TheGoodReturnCodeIsItsTextAsA32BitNumber) {
  const struct {
    const char* text;
    long rc;
  } kCases[] = {{nullptr, 0},
                {"", 0},
                {"12", 12},
                {"-4", -4},
                {"007", 7},
                {"8 or 9", 8},
                {"abc", 0},
                {"2147483647", INT32_MAX},
                {"99999999999", INT32_MAX},
                {"-99999999999", INT32_MIN}};
  QZCBuilder* builder = make<QZCBuilder>();
  for (const auto& each : kCases) {
    builder->_set_rcValue(each.text);
    EXPECT_EQ(builder->getGoodRC(), each.rc) << (each.text ? each.text : "null");
  }
}

TEST_F(BuilderTest, TheComparisonIsTheEvaluatorsOperator) {
  QZCBuilder* builder = make<QZCBuilder>();
  // An unset evaluator is treated like an unknown operator: the answer is "==" and the handler
  // fails. It is cleared before the next step, so the final state of 0 belongs to ">=" alone.
  EXPECT_EQ(builder->getGoodRCComparison(), kEqual);
  EXPECT_EQ(pErrorHandler->getErrorState(), 8) << "a builder without evaluator has none";
  pErrorHandler->clear();
  builder->_set_goodRCEvaluator(">=");
  EXPECT_EQ(builder->getGoodRCComparison(), kGreaterOrEqual);
  EXPECT_EQ(pErrorHandler->getErrorState(), 0);
}

TEST_F(BuilderTest, TheTextIndicatorFollowsTheBulkType) {
  // Pairs of bulk type and expected flag. 0 gives 2 and 2 gives 0, while 1 and the types outside 0
  // to 2 give 1.
  const int32_t kTypes[][2] = {{0, 2}, {1, 1}, {2, 0}, {7, 1}, {-1, 1}};
  QZCBuilder* builder = make<QZCBuilder>();
  for (const auto& each : kTypes) {
    builder->_set_bulkType(each[0]);
    EXPECT_EQ(builder->getTextFileIndicatorFlag(), each[1]) << each[0];
  }
}

// Checks both directions: first the source gets a new script and the copy must keep the old one,
// then the copy loses its script and the source must keep the new one.
TEST_F(BuilderTest, ACopyKeepsItsOwnScriptWhenEitherIsReplaced) {
  QZCRelease* release = newRelease("R");
  const std::string original = scriptText(3000);
  QZCBuilder* source = builderWith("compile", release, original, 1);
  source->_set_bulkType(2);
  // An empty text on the source arrives in the copy as null, which is checked below.
  source->_set_processorOptions("");
  source->_set_parameters("-O2");
  QZCBuilder* copy = construct<QZCBuilder>(source);
  ASSERT_NE(copy->_get_pBulkContents(), nullptr);
  // Different pointers mean that the copy has a bulk object of its own. Sharing one would let a
  // replacement, or the deletion of either builder, reach the other.
  EXPECT_NE(copy->_get_pBulkContents(), source->_get_pBulkContents());
  EXPECT_EQ(copy->_get_osrelReleaseId(), release);
  EXPECT_STREQ(copy->_get_description(), "compile");
  EXPECT_STREQ(copy->_get_parameters(), "-O2");
  EXPECT_EQ(copy->_get_processorOptions(), nullptr);
  EXPECT_STREQ(copy->_get_bulkTypeText(), "binary");
  EXPECT_TRUE(commits());

  os_transaction::begin();
  // Three full chunks and 11 bytes, so the replacement crosses chunk boundaries and ends in a
  // partly filled chunk.
  const std::string replaced = binaryBytes(3 * QzvBulk::kChunkSize + 11, 5);
  writeFile(path("new"), replaced);
  ASSERT_EQ(source->putBulkContents(const_cast<char*>(path("new").c_str()), 2), QZV_OK);
  // Compared inside EXPECT_TRUE so that a mismatch does not print both scripts, one of them
  // binary, into the test's output.
  EXPECT_TRUE(scriptOf(copy) == original);
  EXPECT_TRUE(scriptOf(source) == replaced);
  // Type 0 removes the script even though a readable file is named. Asking for the contents
  // afterwards returns 0 and creates no file, which readFile reports as "<missing>".
  ASSERT_EQ(copy->putBulkContents(const_cast<char*>(path("new").c_str()), 0), QZV_OK);
  EXPECT_EQ(copy->_get_pBulkContents(), nullptr);
  EXPECT_EQ(copy->getBulkContents(path("none").c_str()), 0);
  EXPECT_EQ(readFile(path("none")), "<missing>");
  EXPECT_TRUE(scriptOf(source) == replaced);
  EXPECT_TRUE(commits());
}

// A builder's script is its own, so it goes with the builder, chunks and all: once the
// builder and its copy are deleted, their segment holds what it held before them.
TEST_F(BuilderTest, ADeletedBuilderTakesItsScriptWithIt) {
  QZCRelease* release = newRelease("R");
  os_segment* segment = QZCBuilder::segmentOf(static_cast<int>(sizeof(QZCBuilder)))->getSegment();
  // The release is committed before the count is taken, so the baseline already includes it and
  // the final comparison concerns the two builders alone.
  EXPECT_TRUE(commits());
  const uint32_t before = segment->get_n_allocations();

  os_transaction::begin();
  QZCBuilder* builder = builderWith("compile", release, scriptText(3000), 1);
  // The count is of use only if the script lies in the segment being counted, so that is
  // established first.
  ASSERT_EQ(os_segment::of(builder->_get_pBulkContents()), segment);
  QZCBuilder* copy = construct<QZCBuilder>(builder);
  EXPECT_TRUE(commits());
  os_transaction::begin();
  delete builder;
  // The source is gone by now, yet the copy's script can still be read: deleting the one did not
  // free the other's chunks.
  EXPECT_FALSE(scriptOf(copy).empty());
  delete copy;
  EXPECT_TRUE(commits());
  // An equal count shows that both builders, both bulk objects and their chunks were released. A
  // single chunk left behind would raise it.
  EXPECT_EQ(segment->get_n_allocations(), before);
}

// A load that fails keeps the script; the files read and written are never links, and a file
// written is the owner's alone.
TEST_F(BuilderTest, AFailedLoadOrWriteChangesNothing) {
  const std::string script = scriptText(10);
  QZCBuilder* builder = builderWith("link", nullptr, script, 1);
  // The bulk object's address is kept, because a failed load must leave the very same object in
  // place and not merely equal bytes.
  QzvBulk* contents = builder->_get_pBulkContents();
  // The link leads to a regular file that exists and can be read (builderWith wrote it), so the
  // refusal below is due to the link and not to its target.
  ASSERT_EQ(::symlink(path("link").c_str(), path("alias").c_str()), 0);
  EXPECT_EQ(builder->putBulkContents(const_cast<char*>(path("missing").c_str()), 1),
            QZV_OPEN_FAILED);
  EXPECT_EQ(builder->putBulkContents(const_cast<char*>(path("alias").c_str()), 2), QZV_OPEN_FAILED);
  // A folder is refused with the same code as a missing file.
  EXPECT_EQ(builder->putBulkContents(const_cast<char*>(folder_.c_str()), 1), QZV_OPEN_FAILED);
  EXPECT_EQ(builder->_get_pBulkContents(), contents);
  EXPECT_TRUE(scriptOf(builder) == script);

  writeFile(path("target"), "kept");
  ASSERT_EQ(::symlink(path("target").c_str(), path("trap").c_str()), 0);
  // On the way out too a link is not followed: the call fails and the file behind it keeps its
  // content.
  EXPECT_EQ(builder->getBulkContents(path("trap").c_str()), QZV_OPEN_FAILED);
  EXPECT_EQ(readFile(path("target")), "kept");
  ASSERT_EQ(builder->getBulkContents(path("fresh").c_str()), QZV_OK);
  struct stat status {};
  ASSERT_EQ(::stat(path("fresh").c_str(), &status), 0);
  // Exactly read and write for the owner. The check covers the file newly created by the call
  // above.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // Any type but text and binary takes the script away.
  for (long type : {0L, 3L, -1L}) {
    QZCBuilder* other = builderWith("other", nullptr, script, 1);
    EXPECT_EQ(other->putBulkContents(const_cast<char*>(path("other").c_str()), type), 0);
    EXPECT_EQ(other->_get_pBulkContents(), nullptr) << type;
    EXPECT_EQ(other->getBulkContents(path("none").c_str()), 0);
  }
  EXPECT_TRUE(commits());
}

// The block handed out is the builder's script, freed by the next call from any builder.
TEST_F(BuilderTest, TheBulkDataIsTheScriptUntilTheNextCall) {
  QZCBuilder* none = make<QZCBuilder>();
  const ADObject_sequence* data = none->_get_bulkData();
  // With no script the sequence has length 0 and its data pointer points at the sequence itself,
  // so it is not null.
  EXPECT_EQ(data->length, 0);
  EXPECT_EQ(data->data, data);
  const std::string script = binaryBytes(70000, 3);
  QZCBuilder* builder = builderWith("data", nullptr, script, 2);
  // The second round asks again after the first block has been freed, and must deliver the full
  // script once more.
  for (int round = 0; round < 2; ++round) {
    data = builder->_get_bulkData();
    ASSERT_EQ(data->length, static_cast<int32_t>(script.size()));
    EXPECT_TRUE(std::string(static_cast<const char*>(data->data), script.size()) == script);
  }
  // Compares the addresses of the two sequences, not their bytes: access by attribute name must
  // lead to the same sequence as the direct getter.
  EXPECT_EQ(builder->get("bulkData"), builder->_get_bulkData());
  // An empty script is asked for in between, then the builder without any. The answer must be the
  // empty form again and carry nothing over from the 70000 bytes before.
  builderWith("empty", nullptr, "", 1)->_get_bulkData();
  data = none->_get_bulkData();
  EXPECT_EQ(data->length, 0);
  EXPECT_EQ(data->data, data);
}

struct StoredScript {
  const char* description;
  std::string bytes;
  long type;
};

// Both processes call this function, so the child can compare with the expected bytes without
// being handed them. The sizes cover a partly filled last chunk (5 chunks and 3 bytes), exactly
// one chunk, and no bytes at all.
std::vector<StoredScript> storedScripts() {
  return {{"text", scriptText(500), 1},
          {"binary", binaryBytes(5 * QzvBulk::kChunkSize + 3, 9), 2},
          {"chunk", binaryBytes(QzvBulk::kChunkSize, 10), 2},
          {"empty", "", 1}};
}

TEST_F(BuilderTest, ScriptsComeBackExactlyAfterAReopen) {
  QZCRelease* release = newRelease("R");
  for (const StoredScript& stored : storedScripts()) {
    builderWith(stored.description, release, stored.bytes, stored.type);
  }
  QZCParser* parser = make<QZCParser>();
  parser->_set_description("deps");
  parser->_set_osrelReleaseId(release);
  // A fatal check, as the child would find nothing to read if the commit had failed.
  ASSERT_TRUE(commits());
  // Closed before the child starts, so that it opens the files for itself and reads what was
  // stored.
  closeDatabases();

  EXPECT_TRUE(ky_test::childPasses("BuilderReopenChild.*", kReopenVariable, family_));
}

// Run only by ScriptsComeBackExactlyAfterAReopen, in a process of its own.
class BuilderReopenChild : public ky_test::ChildFamilyTest {
 protected:
  BuilderReopenChild() : ChildFamilyTest(kReopenVariable) {}
};

TEST_F(BuilderReopenChild, ReadsTheCommittedScripts) {
  // Pointers do not carry over between processes, so the child starts from the release's name and
  // finds each builder through its description.
  QZCRelease* release = QZCRelease::getByName("R");
  ASSERT_NE(release, nullptr);
  const std::string out = std::string(family_) + ".files/out";
  for (const StoredScript& stored : storedScripts()) {
    SCOPED_TRACE(stored.description);
    QZCBuilder* builder = QZCBuilder::getByDescriptionAndRelease(stored.description, release);
    ASSERT_NE(builder, nullptr);
    ASSERT_EQ(builder->getBulkContents(out.c_str()), QZV_OK);
    EXPECT_TRUE(readFile(out) == stored.bytes);
    const ADObject_sequence* data = builder->_get_bulkData();
    ASSERT_EQ(data->length, static_cast<int32_t>(stored.bytes.size()));
    // memcmp takes the length from the expected script, which the fatal check above has shown to
    // equal the sequence's own length. Embedded NULs are therefore compared too.
    EXPECT_EQ(std::memcmp(data->data, stored.bytes.data(), stored.bytes.size()), 0);
  }
  EXPECT_NE(QZCParser::getByDescriptionAndRelease("deps", release), nullptr);
}

TEST_F(BuilderTest, BuildersAndParsersAreFoundByDescriptionInTheirRelease) {
  QZCRelease* first = newRelease("R1");
  QZCRelease* second = newRelease("R2");
  QZCBuilder* inFirst = make<QZCBuilder>();
  QZCBuilder* inSecond = make<QZCBuilder>();
  QZCBuilder* homeless = make<QZCBuilder>();
  QZCParser* parser = make<QZCParser>();
  // All three builders, and the parser below, share the description "cc", so the release and the
  // class have to tell them apart.
  for (QZCBuilder* builder : {inFirst, inSecond, homeless}) builder->_set_description("cc");
  inFirst->_set_osrelReleaseId(first);
  inSecond->_set_osrelReleaseId(second);
  parser->_set_description("cc");
  parser->_set_osrelReleaseId(first);

  EXPECT_EQ(QZCBuilder::getByDescriptionAndRelease("cc", first), inFirst);
  EXPECT_EQ(QZCBuilder::getByDescriptionAndRelease("cc", second), inSecond);
  // Neither a beginning of the description nor one with a trailing blank matches: the whole text
  // counts.
  EXPECT_EQ(QZCBuilder::getByDescriptionAndRelease("c", first), nullptr);
  EXPECT_EQ(QZCBuilder::getByDescriptionAndRelease("cc ", first), nullptr);
  // homeless has the description and no release, yet a null release does not find it: null is not
  // a value to match.
  EXPECT_EQ(QZCBuilder::getByDescriptionAndRelease("cc", nullptr), nullptr);
  EXPECT_EQ(QZCBuilder::getByDescriptionAndRelease(nullptr, first), nullptr);
  EXPECT_EQ(QZCParser::getByDescriptionAndRelease("cc", first), parser);
  EXPECT_EQ(QZCParser::getByDescriptionAndRelease("cc", second), nullptr);
  EXPECT_EQ(QZCParser::getByDescriptionAndRelease("cc", nullptr), nullptr);
  EXPECT_EQ(QZCParser::getByDescriptionAndRelease(nullptr, first), nullptr);

  // A builder moved to another release is found there only.
  inSecond->_set_osrelReleaseId(first);
  // With inFirst renamed, "cc" in R1 can mean inSecond alone. Both changes must reach the lookup
  // within the same transaction, before anything is committed.
  inFirst->_set_description("link");
  EXPECT_EQ(QZCBuilder::getByDescriptionAndRelease("cc", first), inSecond);
  EXPECT_EQ(QZCBuilder::getByDescriptionAndRelease("cc", second), nullptr);
  EXPECT_EQ(QZCBuilder::getByDescriptionAndRelease("link", first), inFirst);
  EXPECT_TRUE(commits());
}

}  // namespace
}  // namespace operations_test
