// The request and reply records against their published layouts: the size of every record and
// the offset, width and kind of every field, in order. The table below is written from the
// layout tables of the records, not from the record table the build generates, so that a
// wrong row there fails here.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "transfer_records.h"

namespace {

// One published record as the tests read it. The name serves both as the lookup key for
// findTransferRecord and as the suffix of the generated test name, so it must be unique in the
// table and use only letters, digits or underscores.
struct Layout {
  const char* name;
  // Stated separately, not worked out from the last field, because a record can end in padding.
  // History's last field ends at 40 + 26 = 66, yet the record takes 68 bytes.
  uint32_t size;
  // offset:width:kind, kinds i identifier, n number, v version number, t text, s SID,
  // c configurable-field block, p password block, b blank.
  const char* fields;
};

// Offsets are written out in full, not summed from the widths, because padding can sit between
// fields and is not listed. In Defect the text at 54 ends at 54 + 32 = 86, and the identifier
// after it starts at 88. A blank is different: it is a field in its own right, such as 12:12:b in
// CoreqView, and counts towards the field total. Where a row spans several string literals, each
// literal but the last must end in a space, since parse splits the joined text on whitespace.
const Layout kLayouts[] = {
    // Process-tracking classes.
    {"Approval", 92, "0:12:i 12:12:i 24:16:t 40:26:t 66:26:t"},
    {"ApprovalView", 520,
     "0:12:i 12:12:i 24:16:t 40:26:t 66:26:t 92:32:t 124:32:t 156:32:t 188:32:t 220:32:t "
     "252:128:t 380:10:t 390:32:t 422:64:t 486:32:t"},
    {"Approver", 24, "0:12:i 12:12:i"},
    {"ApproverView", 184, "0:12:i 12:12:i 24:32:t 56:32:t 88:64:t 152:32:t"},
    {"Coreq", 16, "0:12:i 12:4:n"},
    {"CoreqView", 208,
     "0:12:i 12:12:b 24:4:n 28:12:i 40:12:i 52:32:t 84:16:t 100:32:t 132:32:t 164:10:t "
     "174:32:t"},
    {"Defect", 4048,
     "0:12:i 12:10:t 22:32:t 54:32:t 88:12:i 100:32:t 132:16:t 148:32:t 180:128:t 308:32:t "
     "340:32:t 372:32:t 404:26:t 430:26:t 456:26:t 482:26:t 508:26:t 536:12:i 548:12:i 560:4:n "
     "564:32:t 596:12:i 608:3440:c"},
    {"DefectView", 4388,
     "0:12:i 12:10:t 22:32:t 54:32:t 88:12:i 100:32:t 132:16:t 148:32:t 180:128:t 308:32:t "
     "340:32:t 372:32:t 404:26:t 430:26:t 456:26:t 482:26:t 508:26:t 536:12:i 548:12:i 560:4:n "
     "564:32:t 596:32:t 628:64:t 692:32:t 724:64:t 788:32:t 820:32:t 852:64:t 916:32:t "
     "948:3440:c"},
    {"DefectDownView", 4452,
     "0:12:i 12:10:t 22:32:t 54:32:t 88:12:i 100:32:t 132:16:t 148:32:t 180:128:t 308:32:t "
     "340:32:t 372:32:t 404:26:t 430:26:t 456:26:t 482:26:t 508:26:t 536:12:i 548:12:i 560:4:n "
     "564:32:t 596:32:t 628:64:b 692:64:t 756:32:t 788:64:t 852:32:t 884:32:t 916:64:t "
     "980:32:t 1012:3440:c"},
    {"Environment", 56, "0:32:t 32:12:i 44:12:i"},
    {"EnvView", 216, "0:32:t 32:12:i 44:12:i 56:32:t 88:32:t 120:64:t 184:32:t"},
    {"Fix", 104, "0:12:i 12:12:i 24:12:i 36:16:t 52:26:t 78:26:t"},
    {"FixView", 596,
     "0:12:i 12:12:i 24:12:i 36:16:t 52:26:t 78:26:t 104:32:t 136:32:t 168:32:t 200:32:t "
     "232:128:t 360:32:t 392:10:t 402:64:t 466:32:t 498:64:t 562:32:t"},
    {"History", 68, "0:12:i 12:12:i 24:16:t 40:26:t"},
    {"HistoryView", 292,
     "0:12:i 12:12:i 24:16:t 40:26:t 66:32:t 98:32:t 130:32:t 162:32:t 194:64:t 258:32:t"},
    {"Note", 32068, "0:12:i 12:12:i 24:16:t 40:26:t 66:32000:t"},
    {"NoteView", 32292,
     "0:12:i 12:12:i 24:16:t 40:32000:t 32040:26:t 32066:32:t 32098:32:t 32130:32:t "
     "32162:32:t 32194:64:t 32258:32:t"},
    {"Prereq", 24, "0:12:i 12:12:i"},
    {"PrereqView", 320,
     "0:12:i 12:12:i 24:12:i 36:12:i 48:12:i 60:32:t 92:16:t 108:32:t 140:32:t 172:10:t "
     "182:32:t 214:32:t 246:32:t 278:10:t 288:32:t"},
    {"Size", 236, "0:12:i 12:12:i 24:12:i 36:26:t 62:26:t 88:8:t 96:128:t 224:12:i"},
    {"SizeView", 684,
     "0:12:i 12:12:i 24:12:i 36:26:t 62:26:t 88:8:t 96:128:t 224:12:i 236:32:t 268:32:t "
     "300:128:t 428:32:t 460:64:t 524:32:t 556:64:t 620:32:t 652:32:t"},
    {"Test", 124, "0:12:i 12:32:t 44:12:i 56:16:t 72:26:t 98:26:t"},
    {"TestView", 552,
     "0:12:i 12:32:t 44:12:i 56:16:t 72:26:t 98:26:t 124:32:t 156:32:t 188:32:t 220:32:t "
     "252:128:t 380:10:t 390:32:t 422:64:t 486:32:t 518:32:t"},
    {"Verify", 108, "0:12:i 12:12:i 24:16:t 40:16:t 56:26:t 82:26:t"},
    {"VerifyView", 536,
     "0:12:i 12:12:i 24:16:t 40:16:t 56:26:t 82:26:t 108:32:t 140:32:t 172:32:t 204:128:t "
     "332:32:t 364:64:t 428:32:t 460:64:t 524:10:t"},
    // Configuration and people classes.
    {"Access", 72, "0:12:i 12:12:i 24:32:t 56:16:t"},
    {"AccessView", 264, "0:12:i 12:12:i 24:32:t 56:16:t 72:64:t 136:32:t 168:64:t 232:32:t"},
    {"AccessDownView", 328,
     "0:12:i 12:12:i 24:32:t 56:16:t 72:64:b 136:64:t 200:32:t 232:64:t 296:32:t"},
    {"Authority", 48, "0:32:t 32:16:t"},
    {"Interest", 48, "0:32:t 32:16:t"},
    {"CfgComProc", 48, "0:32:t 32:16:t"},
    {"CfgRelProc", 48, "0:32:t 32:16:t"},
    {"Comp", 344,
     "0:12:i 12:64:t 76:12:i 88:128:t 216:26:t 242:26:t 268:26:t 294:32:t 326:4:t 330:4:t "
     "334:4:t 338:4:t"},
    {"CompView", 472,
     "0:12:i 12:64:t 76:12:i 88:128:t 216:26:t 242:26:t 268:26:t 294:32:t 326:4:t 330:4:t "
     "334:4:t 338:4:t 342:32:t 374:64:t 438:32:t"},
    {"CompMember", 32, "0:12:i 12:12:i 24:4:n 28:4:n"},
    {"Config", 188, "0:16:t 16:32:t 48:4:t 52:4:n 56:4:n 60:128:t"},
    {"Host", 192, "0:12:i 12:128:t 140:32:t 172:16:t 188:4:n"},
    {"HostView", 316, "0:12:i 12:128:t 140:32:t 172:32:t 204:64:t 268:32:t 300:16:t"},
    {"Notify", 56, "0:12:i 12:12:i 24:32:t"},
    {"NotifyView", 408, "0:12:i 12:12:i 24:32:t 56:64:t 120:160:t 280:32:t 312:64:t 376:32:t"},
    {"NotifyDownView", 472,
     "0:12:b 12:12:i 24:32:t 56:64:b 120:64:t 184:160:t 344:32:t 376:64:t 440:32:t"},
    {"NotifyUpView", 472,
     "0:12:b 12:12:i 24:32:t 56:64:b 120:64:t 184:160:t 344:32:t 376:64:t 440:32:t"},
    {"Sequence", 20, "0:16:t 16:4:n"},
    {"User", 4044,
     "0:12:i 12:32:t 44:64:t 108:4:t 112:32:t 144:160:t 304:16:t 320:26:t 346:26:t 372:26:t "
     "398:16:t 414:16:t 430:64:t 494:64:t 560:4:n 564:34:p 600:4:n 604:3440:c"},
    // Releases, work areas, object versions, tracks and levels.
    {"Release", 484,
     "0:12:i 12:32:t 44:12:i 56:4:t 60:128:t 188:12:i 200:26:t 226:26:t 252:26:t 280:4:n "
     "284:32:t 316:4:t 320:4:t 324:4:t 328:4:t 332:4:t 336:16:t 352:4:t 356:64:t 420:64:t"},
    {"ReleaseView", 4068,
     "0:12:i 12:32:t 44:12:i 56:4:t 60:128:t 188:12:i 200:26:t 226:26:t 252:26:t 280:4:n "
     "284:32:t 316:4:t 320:4:t 324:4:t 328:4:t 332:4:t 336:64:t 400:32:t 432:64:t 496:32:t "
     "528:16:t 544:4:t 548:64:t 612:16:t 628:3440:c"},
    {"WorkArea", 188, "0:12:i 12:12:i 24:12:i 36:12:i 48:12:i 60:32:t 92:16:t 108:32:t 140:48:s"},
    {"WorkAreaView", 236,
     "0:12:i 12:12:i 24:12:i 36:12:i 48:12:i 60:32:t 92:16:t 108:32:t 140:16:t 156:32:t "
     "188:48:s"},
    {"OVersionView", 32224,
     "0:48:s 48:4:t 52:26:t 78:26:t 104:32:t 136:32:t 168:48:s 216:4:t 220:4:t 224:32000:t"},
    {"Track", 224,
     "0:12:i 12:12:i 24:12:i 36:12:i 48:12:i 60:32:t 92:16:t 108:32:t 140:32:t 172:26:t "
     "198:26:t"},
    {"TrackView", 4108,
     "0:12:i 12:12:i 24:12:i 36:12:i 48:12:i 60:32:t 92:16:t 108:32:t 140:32:t 172:26:t "
     "198:26:t 224:32:t 256:32:t 288:32:t 320:128:t 448:10:t 458:32:t 490:32:t 522:64:t "
     "586:32:t 618:48:s 668:3440:c"},
    {"Level", 212,
     "0:12:i 12:32:t 44:12:i 56:12:i 68:12:i 80:26:t 106:26:t 132:26:t 158:16:t 174:32:t "
     "208:4:n"},
    {"LevelView", 368,
     "0:12:i 12:32:t 44:12:i 56:12:i 68:12:i 80:26:t 106:26:t 132:26:t 158:16:t 174:32:t "
     "206:32:t 238:32:t 270:64:t 334:32:t"},
    {"LevelMember", 72, "0:12:i 12:12:i 24:48:s"},
    {"LevelMemberView", 580,
     "0:12:i 12:12:i 24:32:t 56:32:t 88:32:t 120:32:t 152:64:t 216:32:t 248:32:t 280:32:t "
     "312:32:t 344:128:t 472:10:t 482:48:s 530:48:s"},
    // Files, changes, paths, collisions, builders and parsers.
    {"File", 37328,
     "0:12:i 12:12:i 24:12:i 36:12:i 48:12:i 60:4:v 64:26:t 90:26:t 116:26:t 142:128:t "
     "270:128:t 400:12:i 412:8:t 420:12:i 432:12:i 444:12:i 456:12:i 468:4:v 472:4:n 476:4:n "
     "480:12:i 492:12:i 504:26:t 530:26:t 556:26:t 582:8:t 590:196:t 786:1025:t 1811:32000:t "
     "33811:48:s 33859:16:t 33875:12:t 33887:3440:c"},
    {"FilesOut", 88, "0:12:i 12:12:i 24:4:v 28:12:i 40:12:i 52:4:t 56:26:t 82:4:t"},
    {"FilesOutView", 524,
     "0:12:i 12:12:i 24:4:v 28:12:i 40:12:i 52:4:t 56:26:t 82:48:s 130:4:t 134:196:t 330:32:t "
     "362:32:t 394:64:t 458:32:t 490:32:t"},
    {"Change", 76, "0:12:i 12:12:i 24:12:i 36:4:v 40:12:i 52:12:t 64:12:i"},
    {"ChangeView", 780,
     "0:12:i 12:12:i 24:12:i 36:4:v 40:12:i 52:12:t 64:32:t 96:32:t 128:32:t 160:32:t "
     "192:128:t 320:10:t 330:32:t 362:196:t 558:48:s 608:12:i 620:32:t 652:128:t"},
    {"BchangeView", 844,
     "0:12:i 12:12:i 24:12:i 36:4:v 40:12:i 52:12:t 64:32:t 96:32:t 128:32:t 160:32:t "
     "192:128:t 320:10:t 330:32:t 362:196:t 558:48:s 608:12:i 620:32:t 652:64:t 716:128:t"},
    {"ChangeExtractView", 312, ""},
    {"Path", 208, "0:12:i 12:196:t"},
    {"Collision", 224,
     "0:12:i 12:12:i 24:12:i 36:12:i 48:4:n 52:4:n 56:4:n 60:16:t 76:26:t 102:26:t 128:48:s "
     "176:48:s"},
    {"CollisionView", 644,
     "0:12:i 12:12:i 24:12:i 36:12:i 48:4:n 52:4:n 56:4:n 60:16:t 76:26:t 102:26:t 128:48:s "
     "176:48:s 224:32:t 256:32:t 288:196:t 484:32:t 516:128:t"},
    {"Builder", 1800,
     "0:12:i 12:4:n 16:12:i 28:32:t 60:128:t 188:1025:t 1213:26:t 1239:260:t 1500:4:n 1504:8:t "
     "1512:4:n 1516:8:t 1524:12:t 1536:4:n 1540:260:t"},
    {"BuilderView", 1828,
     "0:12:i 12:12:b 24:128:t 152:32:t 184:1025:t 1209:26:t 1235:260:t 1495:4:t 1499:6:t "
     "1505:8:t 1513:10:t 1523:32:t 1555:10:t 1565:260:t"},
    {"Parser", 936, "0:12:i 12:4:n 16:128:t 144:12:i 156:260:t 416:520:t"},
    {"ParserView", 964, "0:12:i 12:128:t 140:12:b 152:32:t 184:260:t 444:520:t"},
    // Part versions.
    {"Version", 33500,
     "0:4:v 4:4:v 8:4:n 12:12:i 24:12:i 36:12:i 48:12:i 60:12:i 72:12:i 84:12:i 96:12:b "
     "108:32000:t 32108:26:t 32134:48:s 32182:10:t 32192:4:n 32196:12:t 32208:26:t 32234:26:t "
     "32260:16:t 32276:1025:t 33301:199:t"},
    {"VersionFileView", 4776,
     "0:4:v 4:12:i 16:12:i 28:4:n 32:12:i 44:12:i 56:24:b 80:26:t 106:26:t 132:26:t 158:26:t "
     "184:26:t 210:128:t 338:196:t 534:196:t 730:32:t 762:8:t 770:32:t 802:5:t 807:64:t "
     "871:48:s 919:48:s 967:32:t 999:12:t 1011:324:t 1335:3440:c"},
    {"FileContextView", 6300,
     "0:4:v 4:12:i 16:12:i 28:4:n 32:12:i 44:12:i 56:24:b 80:26:t 106:26:t 132:26:t 158:26:t "
     "184:26:t 210:128:t 338:196:t 534:196:t 730:32:t 762:8:t 770:32:t 802:5:t 807:64:t "
     "871:48:s 919:48:s 967:32:t 999:12:t 1011:128:t 1139:128:t 1267:196:t 1463:4:t 1467:16:t "
     "1483:16:t 1499:1025:t 2524:128:t 2652:196:t 2848:12:t 2860:3440:c"},
};

// The expected side of one comparison, held in the same terms as a TransferFieldDescriptor except
// that the kind stays a table letter. There is no name, because the table gives none.
struct Field {
  uint32_t offset;
  uint32_t width;
  char kind;
};

// Turns the field text of one row into a vector in the order written, which the layout test then
// matches to the record's fields by index. For example "0:12:i 12:4:n" yields {0, 12, 'i'} and
// {12, 4, 'n'}. Text with no words yields an empty vector, so the record is then expected to have
// no fields.
std::vector<Field> parse(const char* text) {
  std::vector<Field> fields;
  std::istringstream in(text);
  std::string word;
  // Extraction skips whitespace and stops at the end of the text. If the space between two joined
  // literals were lost, "220:32:t" and "252:128:t" would arrive as one word, the second field
  // would be dropped, and the field count check would fail.
  while (in >> word) {
    // Zeroed first so that an item cut short keeps kind 0. kindLetter never returns that value, so
    // such a typing slip in the table shows up as a kind mismatch and not as a random value.
    Field field{};
    char colon1 = 0;
    char colon2 = 0;
    std::istringstream item(word);
    // The two char variables only take up the separators, so that the next extraction starts on a
    // digit or on the kind letter. For "40:26:t" this reads 40, a colon, 26, a colon and then 't'.
    item >> field.offset >> colon1 >> field.width >> colon2 >> field.kind;
    fields.push_back(field);
  }
  return fields;
}

// Maps the record table's enum to the letters used in kLayouts, so both sides compare as plain
// characters. A new field kind needs a case here as well as a letter in the comment on Layout.
char kindLetter(TransferFieldKind kind) {
  switch (kind) {
    case TransferFieldKind::kIdentifier:
      return 'i';
    case TransferFieldKind::kNumber:
      return 'n';
    case TransferFieldKind::kVersionNumber:
      return 'v';
    case TransferFieldKind::kText:
      return 't';
    case TransferFieldKind::kSid:
      return 's';
    case TransferFieldKind::kConfFieldBlock:
      return 'c';
    case TransferFieldKind::kPasswordBlock:
      return 'p';
    case TransferFieldKind::kBlank:
      return 'b';
  }
  // Reached only for a value outside the cases above. No row uses '?', so such a field fails the
  // kind comparison.
  return '?';
}

// Needs no state of its own. The fixture exists to carry one Layout row per test instance; copying
// a row copies only pointers to string literals, which live as long as the program.
class RecordLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(RecordLayoutTest, SizeAndEveryFieldAsPublished) {
  const Layout& layout = GetParam();
  const TransferRecordDescriptor* record = findTransferRecord(layout.name);
  // Fatal, because the lines below dereference the record.
  ASSERT_NE(record, nullptr) << layout.name;
  // Not fatal, so a wrong size still lets the field comparison run and show which field moved.
  EXPECT_EQ(record->size, layout.size);
  const std::vector<Field> expected = parse(layout.fields);
  // Must be fatal and come before the loop: the loop runs to the record's fieldCount but also
  // indexes expected, which would be read past its end if the record had more fields than the row.
  ASSERT_EQ(record->fieldCount, expected.size());
  std::set<std::string> names;
  for (uint32_t i = 0; i < record->fieldCount; ++i) {
    const TransferFieldDescriptor& field = record->fields[i];
    // Adds record and field name to any failure in this pass of the loop, since the bare numbers
    // would not tell which field is wrong. The trace ends with the loop body.
    SCOPED_TRACE(std::string(layout.name) + "." + field.name);
    EXPECT_EQ(field.offset, expected[i].offset);
    EXPECT_EQ(field.width, expected[i].width);
    EXPECT_EQ(kindLetter(field.kind), expected[i].kind);
    // The published rows hold no field names, so the one thing checked about them is that no two
    // fields of a record share one. insert returns false in second when the name is already in the
    // set.
    EXPECT_TRUE(names.insert(field.name).second) << "named twice";
  }
}

// Makes a separate test of each row, so one wrong record does not hide the others.
INSTANTIATE_TEST_SUITE_P(AllRecords, RecordLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           // Replaces the default numeric suffix, giving names such as
                           // AllRecords/RecordLayoutTest.SizeAndEveryFieldAsPublished/Defect,
                           // which can be picked out with a test filter.
                           return std::string(info.param.name);
                         });

// Covers the direction the layout test cannot. That test finds a record for each row, but would
// not notice an extra record without a row; here each record must have a row and the two totals
// must agree.
TEST(RecordTable, HoldsExactlyThePublishedRecords) {
  // Adding or removing a record means changing this number, kLayouts and the record table
  // together.
  ASSERT_EQ(kTransferRecordCount, 72u);
  ASSERT_EQ(std::size(kLayouts), kTransferRecordCount);
  std::set<std::string> published;
  for (const Layout& layout : kLayouts) published.insert(layout.name);
  for (size_t i = 0; i < kTransferRecordCount; ++i) {
    // The set holds each name once, so count is 1 for a published name and 0 for an unknown one. A
    // record name repeated in the table would pass here, but with equal totals it would push out
    // another name, which the layout test would then fail to find.
    EXPECT_EQ(published.count(kTransferRecords[i].name), 1u) << kTransferRecords[i].name;
  }
  // An unknown name and a null name must both give nullptr, the result the layout test relies on
  // to detect an absent record.
  EXPECT_EQ(findTransferRecord("Nothing"), nullptr);
  EXPECT_EQ(findTransferRecord(nullptr), nullptr);
}

}  // namespace
