// The records of builders and parsers: every writer stays inside its record and its fields,
// request records come back field by field, the builder's own rules for numbers, empty texts,
// the bulk type text and the view's display texts, and malformed requests read within their
// fields.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tavrix_test.h"
#include "transfer.h"
#include "transfer_test.h"
#include "ulvane/trace.h"

namespace {

using namespace tavrix_test;
using namespace transfer_test;

// As a request's sequenceId, this value tells the object to keep the number it drew for itself.
// TheNumberIsKeptOnlyForAllOnes builds with it and reads the drawn number back, whereas 0 and 4711
// are stored as they stand.
constexpr int32_t kKeepNumber = -1;  // 0xFFFFFFFF

bool sameId(const OIDstructure& a, const OIDstructure& b) {
  return ky_transfer::sameId(a, b);
}

// SetUp gives each test a release named R1, which fullBuilder and fullParser attach to what they
// make. A record's osrelReleaseId and a view's releaseName therefore have a known object behind
// them.
class BuilderRecordsTest : public FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    release_ = make<QZCRelease>();
    release_->_set_name("R1");
  }

  // A builder with every text set to text.
  QZCBuilder* fullBuilder(const char* text) {
    QZCBuilder* builder = make<QZCBuilder>();
    // The setters share one signature, so a list of member pointers can pass the same text through
    // each of them. A text setter that is not listed here takes no part in the overlong and
    // round-trip tests that rely on this builder.
    for (auto setter : {&QZCBuilder::_set_description, &QZCBuilder::_set_parameters,
                        &QZCBuilder::_set_rebuildTimeStamp, &QZCBuilder::_set_buildScript,
                        &QZCBuilder::_set_goodRCEvaluator, &QZCBuilder::_set_rcValue,
                        &QZCBuilder::_set_bulkTypeText, &QZCBuilder::_set_environment,
                        &QZCBuilder::_set_processorOptions}) {
      (builder->*setter)(text);
    }
    // Ordinary values, which the tests of limits replace. A bill of materials of 1 shows as "yes"
    // in the view. Bulk type 1 has the name "text", but the builder's own type text, set above,
    // takes its place.
    builder->_set_billOfMaterials(1);
    builder->_set_bulkType(1);
    builder->_set_timeout(300);
    // Linking from this side also enters the builder in the release's osrelBuilders, which the
    // tests count and search.
    builder->_set_osrelReleaseId(release_);
    return builder;
  }

  // Leaves the sequence number alone, so the parser keeps the one it has from its creation; the
  // round trip compares it with the number of the parser made from its record.
  QZCParser* fullParser(const char* text) {
    QZCParser* parser = make<QZCParser>();
    parser->_set_description(text);
    parser->_set_parserCommand(text);
    parser->_set_parserIncludes(text);
    parser->_set_osrelReleaseId(release_);
    return parser;
  }

  QZCRelease* release_ = nullptr;
};

// Every text is longer than the widest field, and the time-out has more digits than its view
// field holds.
TEST_F(BuilderRecordsTest, EveryWriterStaysInsideItsRecordAndItsFields) {
  const std::string text(4000, 'x');
  release_->_set_name(text.c_str());
  QZCBuilder* builder = fullBuilder(text.c_str());
  // INT32_MIN prints as -2147483648, eleven characters, while the view shows nine at most. The
  // writer has to leave the field empty instead of cutting the number, which the last check of
  // this test reads.
  builder->_set_timeout(INT32_MIN);
  QZCParser* parser = fullParser(text.c_str());
  // The helper supplies the record that the lambda's writer fills, so one check serves all four
  // pairs of record type and writer.
  expectWrittenWithin<Builder>([&](Builder* r) { builder->copyToStruct(r); });
  expectWrittenWithin<BuilderView>([&](BuilderView* r) { builder->copyToViewStruct(r); });
  expectWrittenWithin<Parser>([&](Parser* r) { parser->copyToStruct(r); });
  expectWrittenWithin<ParserView>([&](ParserView* r) { parser->copyToViewStruct(r); });

  auto view = zeroed<BuilderView>();
  builder->copyToViewStruct(&view);
  // The last byte of a field belongs to the terminator. The view's evaluator field shows 5 of the
  // 4000 characters, fewer than the 8 that the request record can carry, so a view cuts by its own
  // widths and not by those of the record.
  EXPECT_EQ(std::string(view.goodRCEvaluator), std::string(5, 'x'));
  EXPECT_EQ(std::string(view.processorOptions), std::string(259, 'x'));
  EXPECT_STREQ(view.timeout, "");
}

// A trace line "<file>:<line>: <writer>(0x<hex digits><end>".
bool tracedAs(const std::string& line, const std::string& writer, const std::string& end) {
  // The colon and the blank in front tie the match to the place after the line number. A longer
  // name that merely ends with the writer's name does not match.
  const std::string start = ": " + writer + "(0x";
  const size_t at = line.find(start);
  // The size check has to come before the subtraction below: for a line shorter than end, tail
  // would wrap round to a huge value and compare would throw.
  if (at == std::string::npos || line.size() < end.size()) return false;
  const size_t digits = at + start.size();
  const size_t tail = line.size() - end.size();
  // Asks for end at the very end of the line and for at least eight digits before it. For "f:1:
  // W(0x0000abcd) exit" and the end ") exit", digits is 9 and tail is 23 - 6 = 17, which is just
  // enough.
  if (line.compare(tail, end.size(), end) != 0 || tail < digits + 8) return false;
  // The first character that is not a lower-case hex digit must be the first of end, so an
  // upper-case digit or a further argument after the pointer makes the line fail.
  return line.find_first_not_of("0123456789abcdef", digits) == tail;
}

TEST_F(BuilderRecordsTest, WritersTraceTheirEntryAndExit) {
  QZCBuilder* builder = fullBuilder("t");
  QZCParser* parser = fullParser("t");
  const std::string path = family_ + ".trace";
  // traceInit takes the switches from the environment, so they are set before it is called. After
  // the four writers have run they are removed and taken in once more, or the tests that follow in
  // this process would go on tracing into this file.
  setenv("ULVANE_TRACE", "1", 1);
  setenv("ULVANE_TRACE_FILE", path.c_str(), 1);
  traceInit();
  auto record = zeroed<Builder>();
  builder->copyToStruct(&record);
  auto view = zeroed<BuilderView>();
  builder->copyToViewStruct(&view);
  auto parserRecord = zeroed<Parser>();
  parser->copyToStruct(&parserRecord);
  auto parserView = zeroed<ParserView>();
  parser->copyToViewStruct(&parserView);
  unsetenv("ULVANE_TRACE");
  unsetenv("ULVANE_TRACE_FILE");
  traceInit();

  const char* writers[] = {"QZCBuilder::copyToStruct", "QZCBuilder::copyToViewStruct",
                           "QZCParser::copyToStruct", "QZCParser::copyToViewStruct"};
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // Other functions may trace into the same file; their lines would shift the pairs.
    if (line.find("::copyTo") != std::string::npos) lines.push_back(line);
  }
  // Removed before the assertions, because ASSERT_EQ leaves the test at once when the count is
  // wrong and the file would stay behind.
  std::remove(path.c_str());
  ASSERT_EQ(lines.size(), 2 * std::size(writers));
  for (size_t i = 0; i < std::size(writers); ++i) {
    EXPECT_TRUE(tracedAs(lines[2 * i], writers[i], ")")) << lines[2 * i];
    EXPECT_TRUE(tracedAs(lines[2 * i + 1], writers[i], ") exit")) << lines[2 * i + 1];
  }
}

// Object, reply, new object from the reply, its reply: equal field by field (the request comes
// back holding the new object's identifier), and reading a reply back changes nothing.
TEST_F(BuilderRecordsTest, RecordsComeBackFieldByField) {
  QZCBuilder* builder = fullBuilder("b");
  // Values that differ from those of fullBuilder and are easy to damage: two negative numbers, and
  // a bill of materials that uses both bytes of the 16 bits the builder keeps.
  builder->_set_billOfMaterials(0x1234);
  builder->_set_bulkType(-7);
  builder->_set_timeout(-5);
  auto request = zeroed<Builder>();
  builder->copyToStruct(&request);
  EXPECT_TRUE(sameId(request.osrelReleaseId, *release_->_get_id()));
  EXPECT_EQ(request.billOfMaterials, 0x1234);
  QZCBuilder* made = build<QZCBuilder>(&request);
  EXPECT_TRUE(sameId(request.id, *made->_get_id()));
  // The request carries the first builder's number, which is not all ones, so the new builder
  // takes it over. Two builders with the same number are accepted.
  EXPECT_EQ(made->_get_sequenceId(), builder->_get_sequenceId());
  EXPECT_EQ(made->_get_pBulkContents(), nullptr);
  auto reply = zeroed<Builder>();
  made->copyToStruct(&reply);
  expectSameFields(request, reply);

  // The reply names the release that the builder already has. The count, taken before and after,
  // shows that reading it back does not enter the builder a second time.
  const size_t builders = release_->_get_osrelBuilders().cardinality();
  made->copyFromStruct(&reply);
  auto again = zeroed<Builder>();
  made->copyToStruct(&again);
  expectSameFields(reply, again);
  EXPECT_EQ(release_->_get_osrelBuilders().cardinality(), builders);

  QZCParser* parser = fullParser("p");
  auto parserRequest = zeroed<Parser>();
  parser->copyToStruct(&parserRequest);
  QZCParser* madeParser = build<QZCParser>(&parserRequest);
  EXPECT_TRUE(sameId(parserRequest.id, *madeParser->_get_id()));
  EXPECT_EQ(madeParser->_get_sequenceId(), parser->_get_sequenceId());
  EXPECT_EQ(madeParser->_get_osrelReleaseId(), release_);
  auto parserReply = zeroed<Parser>();
  madeParser->copyToStruct(&parserReply);
  expectSameFields(parserRequest, parserReply);
  EXPECT_TRUE(commits());
}

TEST_F(BuilderRecordsTest, AnEmptyBuilderGivesZerosButForItsIdentifierAndNumber) {
  QZCBuilder* builder = make<QZCBuilder>();
  // Type 9 has no name, so the type text stays empty. With type 0 the record would hold "none" and
  // differ from the zeroed one expected.
  builder->_set_bulkType(9);
  auto record = zeroed<Builder>();
  // The 0xEE bytes play the part of leftovers in the caller's memory. A writer that skipped a
  // field, the rest of a text or the padding would leave some of them, and the comparison of the
  // whole record would find them.
  std::memset(static_cast<void*>(&record), 0xEE, sizeof record);
  builder->copyToStruct(&record);
  auto expected = zeroed<Builder>();
  expected.id = *builder->_get_id();
  expected.sequenceId = builder->_get_sequenceId();
  expected.bulkType = 9;
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof expected), 0);
}

// Five texts are stored as the field holds them, empty included; the others read an empty
// field as no value.
TEST_F(BuilderRecordsTest, ABuilderRequestStoresItsTextsAsGiven) {
  auto request = zeroed<Builder>();
  request.bulkType = 2;
  // Needs more than 16 bits: the upper half, 7, is dropped and 1 is left, as read back below.
  request.billOfMaterials = 0x70001;
  QZCBuilder* builder = build<QZCBuilder>(&request);
  for (auto getter :
       {&QZCBuilder::_get_description, &QZCBuilder::_get_parameters, &QZCBuilder::_get_environment,
        &QZCBuilder::_get_rebuildTimeStamp, &QZCBuilder::_get_buildScript,
        &QZCBuilder::_get_goodRCEvaluator, &QZCBuilder::_get_rcValue}) {
    // Null and the empty text are different answers: null means no value, which is what
    // processorOptions gives below for the same empty field.
    ASSERT_NE((builder->*getter)(), nullptr);
    EXPECT_STREQ((builder->*getter)(), "");
  }
  EXPECT_EQ(builder->_get_processorOptions(), nullptr);
  // The name of type 2 has become the builder's own text. It is not derived at each call: it
  // outlasts the change to type 7 below, which has no name to offer.
  EXPECT_STREQ(builder->_get_bulkTypeText(), "binary");
  EXPECT_EQ(builder->_get_billOfMaterials(), 1);
  EXPECT_EQ(builder->_get_sequenceId(), 0) << "any number but 0xFFFFFFFF is taken";

  // An unknown bulk type with no text keeps the text; a given text is taken as it stands.
  request.bulkType = 7;
  builder->copyFromStruct(&request);
  EXPECT_STREQ(builder->_get_bulkTypeText(), "binary");
  fill(request.bulkTypeText, "tool");
  builder->copyFromStruct(&request);
  EXPECT_STREQ(builder->_get_bulkTypeText(), "tool");
  EXPECT_TRUE(commits());
}

TEST_F(BuilderRecordsTest, TheNumberIsKeptOnlyForAllOnes) {
  auto request = zeroed<Builder>();
  request.sequenceId = kKeepNumber;
  QZCBuilder* builder = build<QZCBuilder>(&request);
  const int32_t drawn = builder->_get_sequenceId();
  EXPECT_GT(drawn, 0);
  // The drawn number is written back into the request, so the caller learns it from the record,
  // just as with the identifier.
  EXPECT_EQ(request.sequenceId, drawn);
  request.sequenceId = 4711;
  builder->copyFromStruct(&request);
  EXPECT_EQ(builder->_get_sequenceId(), 4711);

  auto parserRequest = zeroed<Parser>();
  parserRequest.sequenceId = kKeepNumber;
  QZCParser* parser = build<QZCParser>(&parserRequest);
  // Builders and parsers draw from one sequence. If the builder drew 12, the parser gets 13,
  // although 4711 was stored in between: a number that is given does not move the sequence. Making
  // another object that draws a number between the two would break this check.
  EXPECT_EQ(parser->_get_sequenceId(), drawn + 1);
  EXPECT_EQ(parserRequest.sequenceId, parser->_get_sequenceId());
  EXPECT_EQ(parser->_get_description(), nullptr) << "an empty parser text is no value";
  // Zero is a number like any other here; it is stored and does not stand for a field left out.
  parserRequest.sequenceId = 0;
  parser->copyFromStruct(&parserRequest);
  EXPECT_EQ(parser->_get_sequenceId(), 0);
  EXPECT_TRUE(commits());
}

// The bulk type text: the builder's own, else the name of its type, in record and view.
TEST_F(BuilderRecordsTest, TheBulkTypeTextFollowsTheTypeWhenTheBuilderHasNone) {
  // Types 0 to 2 have names. 3 and -1 lie just outside on either side and must give an empty text,
  // not a read beyond the names.
  const struct {
    int32_t type;
    const char* text;
  } kCases[] = {{0, "none"}, {1, "text"}, {2, "binary"}, {3, ""}, {-1, ""}};
  QZCBuilder* builder = make<QZCBuilder>();
  // One builder goes through all the types. If a writer stored the name it derived, the second
  // round would still show "none" where "text" is expected.
  for (const auto& each : kCases) {
    builder->_set_bulkType(each.type);
    auto record = zeroed<Builder>();
    builder->copyToStruct(&record);
    EXPECT_STREQ(record.bulkTypeText, each.text) << each.type;
    auto view = zeroed<BuilderView>();
    builder->copyToViewStruct(&view);
    EXPECT_STREQ(view.bulkTypeText, each.text) << each.type;
  }
  // The type is still -1 from the last round, so this text can only be the builder's own.
  builder->_set_bulkTypeText("tool");
  auto record = zeroed<Builder>();
  builder->copyToStruct(&record);
  EXPECT_STREQ(record.bulkTypeText, "tool");
}

TEST_F(BuilderRecordsTest, TheViewShowsTheBillOfMaterialsAndTimeOutAsTexts) {
  // The field holds three characters: the longer texts are cut.
  const char* const kBill[] = {"no", "yes", "non", "tex", "bin", "", ""};
  // Runs in step with kBill: value i is shown as text i. Values above 4, up to the largest that 16
  // bits hold, show as an empty text.
  const uint16_t kBillValues[] = {0, 1, 2, 3, 4, 5, 65535};
  QZCBuilder* builder = fullBuilder("v");
  for (size_t i = 0; i < std::size(kBillValues); ++i) {
    builder->_set_billOfMaterials(kBillValues[i]);
    auto view = zeroed<BuilderView>();
    builder->copyToViewStruct(&view);
    EXPECT_STREQ(view.billOfMaterials, kBill[i]) << kBillValues[i];
  }
  // Nine characters are the limit, the sign included: 999999999 and -99999999 just fit. With one
  // digit more the whole text is dropped, because a number that lost its last digit would read as
  // a different, valid one.
  const struct {
    int32_t timeout;
    const char* text;
  } kTimeouts[] = {{300, "300"},
                   {0, "0"},
                   {999999999, "999999999"},
                   {1000000000, ""},
                   {-99999999, "-99999999"},
                   {-100000000, ""},
                   {INT32_MAX, ""}};
  for (const auto& each : kTimeouts) {
    builder->_set_timeout(each.timeout);
    auto view = zeroed<BuilderView>();
    builder->copyToViewStruct(&view);
    EXPECT_STREQ(view.timeout, each.text) << each.timeout;
    // A neighbour in the same view is read in every round, to show that a time-out that does not
    // fit leaves the other texts alone.
    EXPECT_STREQ(view.processorOptions, "v");
  }
  auto view = zeroed<BuilderView>();
  builder->copyToViewStruct(&view);
  // The builder itself holds no release name; the view follows the pointer to the attached release
  // and shows the name set in SetUp.
  EXPECT_STREQ(view.releaseName, "R1");
  EXPECT_TRUE(sameId(view.id, *builder->_get_id()));
  auto parserView = zeroed<ParserView>();
  fullParser("p")->copyToViewStruct(&parserView);
  EXPECT_STREQ(parserView.releaseName, "R1");
  EXPECT_STREQ(parserView.parserIncludes, "p");
}

// The release follows rule B: a zero identifier keeps it, one that finds nothing clears it.
TEST_F(BuilderRecordsTest, TheReleaseIsTakenOnlyWhenGiven) {
  QZCRelease* other = make<QZCRelease>();
  QZCBuilder* builder = fullBuilder("b");
  QZCParser* parser = fullParser("p");
  auto request = zeroed<Builder>();
  auto parserRequest = zeroed<Parser>();
  builder->copyFromStruct(&request);
  parser->copyFromStruct(&parserRequest);
  EXPECT_EQ(builder->_get_osrelReleaseId(), release_);
  EXPECT_EQ(parser->_get_osrelReleaseId(), release_);
  request.osrelReleaseId = *other->_get_id();
  parserRequest.osrelReleaseId = *other->_get_id();
  builder->copyFromStruct(&request);
  parser->copyFromStruct(&parserRequest);
  EXPECT_EQ(builder->_get_osrelReleaseId(), other);
  EXPECT_EQ(parser->_get_osrelReleaseId(), other);
  // A move touches three places: the builder's pointer, the collection of the new release and the
  // collection of the old one. A link left in the old release would count the builder twice.
  EXPECT_TRUE(other->_get_osrelBuilders().contains(builder));
  EXPECT_FALSE(release_->_get_osrelBuilders().contains(builder));
  // The shifted identifier is not zero, so it counts as given, but it names no release here. The
  // lookup comes back empty and the pointer is cleared, in contrast to the zero identifier of the
  // first round.
  request.osrelReleaseId.oid1 += 1000;
  parserRequest.osrelReleaseId.oid1 += 1000;
  builder->copyFromStruct(&request);
  parser->copyFromStruct(&parserRequest);
  EXPECT_EQ(builder->_get_osrelReleaseId(), nullptr);
  EXPECT_EQ(parser->_get_osrelReleaseId(), nullptr);
  EXPECT_FALSE(other->_get_osrelParsers().contains(parser));
  EXPECT_TRUE(commits());
}

// Texts without a terminator are read to their widths and written back cut to width - 1; an
// identifier that names nothing makes a builder without release. Nothing in these records
// refuses: no field names an object that must exist or a class to make.
TEST_F(BuilderRecordsTest, MalformedRequestsAreReadWithinTheirFields) {
  auto request = zeroed<Builder>();
  // Leaves no terminator in any text and fills the numbers too. Each byte is 0x6D, so the bill of
  // materials, cut to 16 bits, reads 0x6D6D below.
  std::memset(static_cast<void*>(&request), 'm', sizeof request);
  // Set after the fill, which would overwrite them. The request's own identifier, all bits set,
  // does not matter: it is replaced by that of the new builder.
  request.id = OIDstructure{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF};
  request.osrelReleaseId = OIDstructure{0x7FFFFFF0, 3, 7, 9};
  QZCBuilder* builder = build<QZCBuilder>(&request);
  EXPECT_TRUE(sameId(request.id, *builder->_get_id()));
  EXPECT_EQ(builder->_get_osrelReleaseId(), nullptr);
  // The lengths are the full widths of the fields, one character more than a terminated text could
  // have. The bulk type is filled with 'm' bytes as well, but a given type text is taken whatever
  // the type is.
  EXPECT_EQ(std::string(builder->_get_description()), std::string(128, 'm'));
  EXPECT_EQ(std::string(builder->_get_parameters()), std::string(1025, 'm'));
  EXPECT_EQ(std::string(builder->_get_goodRCEvaluator()), std::string(8, 'm'));
  EXPECT_EQ(std::string(builder->_get_bulkTypeText()), std::string(8, 'm'));
  EXPECT_EQ(std::string(builder->_get_processorOptions()), std::string(260, 'm'));
  EXPECT_EQ(builder->_get_billOfMaterials(), 0x6D6D);
  // The texts are now exactly one character too long for their fields with a terminator, the
  // closest case for a writer that is off by one.
  expectWrittenWithin<Builder>([&](Builder* r) { builder->copyToStruct(r); });
  expectWrittenWithin<BuilderView>([&](BuilderView* r) { builder->copyToViewStruct(r); });

  auto parserRequest = zeroed<Parser>();
  // Here the identifiers keep the fill. The one for the release is then not zero and names
  // nothing, so the parser too is made without a release.
  std::memset(static_cast<void*>(&parserRequest), 'q', sizeof parserRequest);
  QZCParser* parser = build<QZCParser>(&parserRequest);
  EXPECT_EQ(parser->_get_osrelReleaseId(), nullptr);
  EXPECT_EQ(std::string(parser->_get_parserIncludes()), std::string(520, 'q'));
  expectWrittenWithin<Parser>([&](Parser* r) { parser->copyToStruct(r); });
  // Neither object may have ended up in the fixture's release, which no request of this test
  // names.
  EXPECT_TRUE(release_->_get_osrelBuilders().empty());
  EXPECT_TRUE(commits());
}

}  // namespace
