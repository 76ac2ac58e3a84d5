// In-process execution of build events, the build command the client is told, and the
// builder messages kept with an event.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "build_graph_fixture.h"
#include "decide_fixture.h"
#include "draxin/server_state.h"
#include "ebrox/client_channel.h"
#include "gorvik/bulk.h"
#include "qzbconst.h"
#include "qzbldobj.h"

namespace parts_test {
namespace {

// Takes over a new[] array and frees it once its text is copied into the returned string. A null
// pointer becomes "(null)", so a comparison fails with readable text instead of building a string
// from null.
std::string text(char* owned) {
  std::unique_ptr<char[]> held(owned);
  return held != nullptr ? held.get() : "(null)";
}

// A file that cannot be opened gives an empty string, so comparing the result with a non-empty
// text also checks that the file is there.
std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The client channel and processIsDistBuild outlive a single test, so both are reset before and
// after each one. The channel is cleared before anything is executed, which lets the tests count
// messages exactly.
class ExecuteTest : public DecideTest {
 public:
  void SetUp() override {
    DecideTest::SetUp();
    ebroxClearClientChannel();
    processIsDistBuild = 0;
    QZCBuilder* builder = compile_->answerAssociatedTranslateDefinition();
    builder->_set_description("cc");
    builder->_set_buildScript("cc.sh");
    // One name has a space and the other a shell substitution, so the command test can see that
    // each of them is quoted as one word.
    a_->_get_osrelNuPathId()->_set_name("a b.c");
    b_->_get_osrelNuPathId()->_set_name("$(rm -rf).c");
  }
  void TearDown() override {
    processIsDistBuild = 0;
    ebroxClearClientChannel();
    DecideTest::TearDown();
  }
  static const std::vector<std::string>& sent() { return ebroxClientChannel(); }
};

TEST_F(ExecuteTest, TheClientIsToldTheBuilderAndTheCommandWithEachNameOneWord) {
  EXPECT_EQ(compile_->execute(), 0);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0], "Building with the builder cc.");
  const std::string& command = sent()[1];
  // rfind with start position 0 can match at the very beginning and nowhere else, so this checks
  // how the command starts; any other text gives npos.
  EXPECT_EQ(command.rfind("Build command: cc.sh; inputs: ", 0), 0u) << command;
  EXPECT_NE(command.find("'a b.c' "), std::string::npos) << command;
  EXPECT_NE(command.find("'$(rm -rf).c' "), std::string::npos) << command;
  // A plain name such as main.o stays unquoted. Each name is followed by a blank, hence the space
  // before the semicolon.
  EXPECT_NE(command.find("; outputs: main.o ; dependents: "), std::string::npos) << command;
  EXPECT_NE(command.find("defs.h "), std::string::npos) << command;
  EXPECT_NE(command.find("gen.h "), std::string::npos) << command;
}

// Absent lists and texts are empty arguments, never null ones.
TEST_F(ExecuteTest, AnEventWithoutInputsSendsEmptyArguments) {
  QZBuildEvent* event = newEvent("x");
  KYPart* out = named("out");
  ASSERT_NE(out->addGeneratesInfo(event), nullptr);
  EXPECT_EQ(event->execute(), 0);
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_EQ(sent()[0], "Building with the builder .");
  EXPECT_EQ(sent()[1], "Build command: ; inputs: ; outputs: out ; dependents: ");
}

TEST_F(ExecuteTest, InputsWithoutOutputsOrScriptSendNoCommand) {
  // The event keeps its inputs and its output main.o. With a null script just the first of the two
  // messages goes out, while the event without inputs above still sends its command with an empty
  // script.
  compile_->answerAssociatedTranslateDefinition()->_set_buildScript(nullptr);
  EXPECT_EQ(compile_->execute(), 0);
  EXPECT_EQ(sent().size(), 1u) << "only the builder";
}

TEST_F(ExecuteTest, NothingIsSentAfterAFailureOrInADistributedBuild) {
  processIsDistBuild = 1;
  EXPECT_EQ(compile_->execute(), 0);
  EXPECT_TRUE(sent().empty());
  // The flag has to be back at 0 before the handler fails: it silences the event by itself, and
  // the second half would then prove nothing about the failure.
  processIsDistBuild = 0;
  pErrorHandler->fail();
  EXPECT_EQ(compile_->execute(), 0);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ExecuteTest, AnEventWithoutABuilderFailsCleanly) {
  // The missing builder gives 8 both as the result and as the handler's state. The message lists
  // the outputs in the format of formatKeywordString, so it ends with a blank.
  link_->_set_osrelBuilderId(nullptr);
  EXPECT_EQ(link_->execute(), 8);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(pErrorHandler->getErrorState(), 8);
  EXPECT_STREQ(pErrorHandler->getMsgBuffer(),
               "The build event of these outputs has no builder: app ");
}

TEST_F(ExecuteTest, TextsOfTheExportedInterface) {
  // An empty set is formatted as null, not as an empty text. The sets that the event's methods
  // return by reference belong to the caller, so each goes into a unique_ptr.
  std::unique_ptr<os_set> none(&os_set::create(os_database::get_transient_database()));
  EXPECT_EQ(compile_->formatKeywordString(*none), nullptr);
  std::unique_ptr<os_set> outputs(&compile_->answerOutputBuildObjects());
  EXPECT_EQ(text(compile_->formatKeywordString(*outputs)), "main.o ");
  EXPECT_EQ(text(compile_->getFormattedBOMFile("x")), "'BOMFILE(x)'");
  EXPECT_EQ(text(QZBuildEvent::retrieveUniqueRootName()), "QZBuildEventsR");
  std::unique_ptr<os_set> inputs(&compile_->answerTranslatedBuildObjects());
  std::unique_ptr<os_set> names(&compile_->getStrSet(*inputs));
  std::unique_ptr<os_set> outputNames(&compile_->getStrSet(*outputs));
  // The result holds the names of the first set that the second lacks: neither of the two inputs
  // is called main.o, which leaves 2.
  std::unique_ptr<os_set> missing(&compile_->compareStrSets(*names, *outputNames));
  EXPECT_EQ(missing->cardinality(), 2u);
  std::unique_ptr<os_set> same(&compile_->compareStrSets(*outputNames, *outputNames));
  EXPECT_TRUE(same->empty());
  // Deleting an os_set does not free the arrays its elements point to, so the names are released
  // here, after the last comparison that reads them.
  for (auto* set : {names.get(), outputNames.get()}) {
    for (void* name : set->elements()) delete[] static_cast<char*>(name);
  }
  EXPECT_STREQ(SPACE, " ");
  EXPECT_STREQ(SLASH, "\\");
  EXPECT_STREQ(DEFAULT_INPUT_DIR, ".\\quillfen\\input");
  EXPECT_STREQ(BUILDERPARMSINDICATOR, "$(BUILDERPARMS)");
  EXPECT_STREQ(DOUBLE_QUOTE, "\"");
  EXPECT_STREQ(USESTRANSLATEDEFINITIONRELATIONSHIPROOT, "QZBUsesTranslateDefinitionRelationships");
}

TEST_F(ExecuteTest, BuilderMessagesComeOnlyFromTheServersOwnFiles) {
  const std::string good = ownFile("error: x\n");
  compile_->setBuilderMsgs(good.c_str());
  ASSERT_EQ(compile_->areThereBuilderMsgs(), 1);
  const std::string copy = ownFile("");
  // Just the name is wanted: the file is removed so that its contents afterwards can come from
  // getBuilderMsgs alone.
  std::remove(copy.c_str());
  compile_->getBuilderMsgs(copy.c_str());
  EXPECT_EQ(contents(copy), "error: x\n");
  std::remove(copy.c_str());

  const std::string empty = ownFile("");
  compile_->setBuilderMsgs(empty.c_str());
  EXPECT_EQ(compile_->areThereBuilderMsgs(), 0) << "an empty file leaves none";
  std::remove(empty.c_str());

  const std::string link = ownFile("");
  std::remove(link.c_str());
  ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
  const std::string foreign = family_ + ".msgs";
  std::ofstream(foreign) << "secret\n";
  // The event has no messages at this point, so a 0 after each call shows that nothing was taken.
  // The link points to a file that was accepted under its own name above, so it is the link that
  // is refused.
  for (const std::string& refused : {link, foreign, std::string("/etc/hostname")}) {
    SCOPED_TRACE(refused);
    compile_->setBuilderMsgs(refused.c_str());
    EXPECT_EQ(compile_->areThereBuilderMsgs(), 0);
  }
  std::remove(link.c_str());
  std::remove(foreign.c_str());
  std::remove(good.c_str());
}

// The messages a frozen predecessor shares stay with it when a later version lets them go.
TEST_F(ExecuteTest, SharedBuilderMessagesStayWithTheVersionThatStillNamesThem) {
  const std::string file = ownFile("warning\n");
  compile_->setBuilderMsgs(file.c_str());
  // The text now lives in the event's bulk; removing the file shows that the later read does not
  // go back to it.
  std::remove(file.c_str());
  QzvBulk* bulk = compile_->_get_pBuilderMsgs();
  ASSERT_NE(bulk, nullptr);
  QZCOVersion* next = w2a_->checkOutNewVersion(1, nullptr);
  enter(next);
  EXPECT_EQ(compile_->_get_pBuilderMsgs(), bulk) << "the predecessor's, seen";
  compile_->deleteBuilderMsgs();
  EXPECT_EQ(compile_->areThereBuilderMsgs(), 0);
  enter(w2a_);
  ASSERT_EQ(compile_->_get_pBuilderMsgs(), bulk);
  // The bulk is read to the end, not just compared by address: that shows its contents survived
  // the deletion made in the later version.
  int32_t length = 0;
  std::unique_ptr<char[]> kept(bulk->asMemory(&length, nullptr, 0));
  EXPECT_EQ(std::string(kept.get(), length), "warning\n");
}

}  // namespace
}  // namespace parts_test
