// The retrieve record stream of a view over a small family, compared record by record with
// golden files written from the stream's rules; the update-keys stream; password members that
// a walker sees but no view definition can bring into a stream; and the conversions of values
// to text.
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "moltrey/dscdf.h"
#include "moltrey/ky_exception.h"
#include "operations_test.h"
#include "qzbtstamp.h"
#include "view_walk.h"
#include "yantic/view_definitions.h"

namespace {

using namespace operations_test;

// The Release and WorkArea views name each other, so a walk over them meets the release again from
// its work areas. The File view holds a single relationship row, and the User view asks for
// pswBlock and crc by name, so their absence from a stream cannot come from the definitions.
const char kViews[] =
    "view Release QZCRelease\n"
    "  attr name\n"
    "  attr osrelWorkAreas view WorkArea\n"
    "end\n"
    "view WorkArea QZCWorkArea\n"
    "  attr name\n"
    "  attr versionSequence\n"
    "  attr noSuchMember\n"
    "  attr osrelReleaseId view Release\n"
    "end\n"
    "view File QZCFile\n"
    "  attr osrelReleaseId view Release\n"
    "end\n"
    "view User QZCUser\n"
    "  attr login\n"
    "  attr pswBlock\n"
    "  attr crc\n"
    "  attr osrelReleases list QZCRelease\n"
    "    attr name\n"
    "  end\n"
    "end\n";

// The directory is taken from the path the compiler was given for this source, so the golden files
// are read from the source tree at run time.
std::string goldenPath(const char* name) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/golden/" + name;
}

// Replaces placeholders such as ${A} by the value stored under A, because object identifiers
// differ from run to run and cannot stand in a golden file. A placeholder whose name is not in the
// map stays as it is.
std::string substituted(std::string text, const std::map<std::string, std::string>& names) {
  for (const auto& [name, value] : names) {
    const std::string placeholder = "${" + name + "}";
    // The search resumes behind the inserted value, so a value that contains its own placeholder
    // cannot make the loop endless.
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

// A file that cannot be opened fails the expectation but does not stop the test; the result is
// then empty. Blank lines and lines starting with # are dropped before substitution, so an
// inserted value cannot turn a record into a comment.
std::vector<std::string> goldenRecords(const char* name,
                                       const std::map<std::string, std::string>& names) {
  std::ifstream in(goldenPath(name));
  EXPECT_TRUE(in.good()) << goldenPath(name);
  std::vector<std::string> records;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') records.push_back(substituted(line, names));
  }
  return records;
}

// The marker for plain text is written as a word, which keeps its numeric value out of the golden
// files.
std::string lengthText(uint32_t length) {
  return length == DSCDF::kText ? "text" : std::to_string(length);
}

// Writes a record as five fields separated by tabs: type, flag, name, value and length. A missing
// name or value becomes "-", so it stays distinct from an empty one. Records before index from are
// skipped.
std::vector<std::string> recordsOf(const DSCDF& stream, size_t from = 0) {
  std::vector<std::string> records;
  for (size_t i = from; i < stream.records().size(); ++i) {
    const DSCDFRecord& record = stream.records()[i];
    std::ostringstream line;
    // The conversion to int makes type and flag print as numbers even where a character type holds
    // them.
    line << int{record.type} << '\t' << int{record.flag} << '\t' << record.name.value_or("-")
         << '\t' << record.value.value_or("-") << '\t' << lengthText(record.length);
    records.push_back(line.str());
  }
  return records;
}

std::string idOf(ADObject* object) {
  return ADObject::OIDasString(object->_get_OID());
}

// Lets literals be passed to functions that take char*. It suits only callees that do not write
// through the pointer, since writing to a literal is undefined.
char* text(const char* value) {
  return const_cast<char*>(value);
}

// Gives each test the views above and a release R with the work areas A and B, neither of which
// has a branch point.
class ViewStreamTest : public OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    const std::string path = family_ + ".views";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before loadFile reads it.
    std::ofstream(path) << kViews;
    std::string error;
    ASSERT_TRUE(DLLViewType::loadFile(path.c_str(), &error)) << error;
    release_ = newRelease("R");
    a_ = newWorkArea(release_, "A", nullptr);
    b_ = newWorkArea(release_, "B", nullptr);
    // Filled last, because the identifiers exist only once the objects have been made.
    names_ = {{"R", idOf(release_)},
              {"A", idOf(a_)},
              {"B", idOf(b_)},
              {"VERSION", ADObject::getVersionContext()}};
  }

  QZCRelease* release_ = nullptr;
  QZCWorkArea* a_ = nullptr;
  QZCWorkArea* b_ = nullptr;
  std::map<std::string, std::string> names_;
};

TEST_F(ViewStreamTest, TheRetrieveStreamOfAViewIsWrittenRecordByRecord) {
  // With no stream passed in, BuildCDF returns a new one that the caller must delete.
  std::unique_ptr<DSCDF> stream(release_->BuildCDF(text("Release"), nullptr, 0));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(recordsOf(*stream), goldenRecords("release_view_mode0.cdf", names_));
}

TEST_F(ViewStreamTest, ModeOneAppendsToTheGivenStreamWithItsOwnFlags) {
  DSCDF stream;
  // This record stands at index 0, so the comparison below starts at 1 and sees just what BuildCDF
  // appended.
  stream.Build(1, 0, "earlier", nullptr, DSCDF::kText);
  EXPECT_EQ(release_->BuildCDF(text("Release"), &stream, 1), &stream);
  EXPECT_EQ(recordsOf(stream, 1), goldenRecords("release_view_mode1.cdf", names_));
}

TEST_F(ViewStreamTest, TheUpdateKeysStreamIdentifiesTheObjects) {
  std::unique_ptr<DSCDF> stream(a_->BuildCDFUpdateKeys(nullptr, text("R:1"), text("tmp7"), 0));
  ASSERT_NE(stream, nullptr);
  // The second call appends to the stream of the first and returns the same pointer, so ownership
  // stays with the unique_ptr.
  EXPECT_EQ(b_->BuildCDFUpdateKeys(stream.get(), text("ignored"), text(""), 1), stream.get());
  EXPECT_EQ(recordsOf(*stream), goldenRecords("update_keys.cdf", names_));
}

TEST_F(ViewStreamTest, AViewWithoutViewTypeGivesBackTheStreamAsItWas) {
  EXPECT_EQ(release_->BuildCDF(text("NoSuchView"), nullptr, 0), nullptr);
  DSCDF stream;
  EXPECT_EQ(release_->BuildCDF(text("NoSuchView"), &stream, 0), &stream);
  EXPECT_TRUE(stream.records().empty());
  ViewList* list = nullptr;
  // The refusal comes back as an exception object that is returned, not thrown, and the caller
  // deletes it. The list pointer keeps its null.
  std::unique_ptr<KYException> refused(release_->CalcViewList(text("NoSuchView"), &list));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->getMsgNum(), 2338);
  EXPECT_EQ(list, nullptr);
}

// Each object once per view list: the work areas lead back to the release, which is dropped.
TEST_F(ViewStreamTest, TheWalkVisitsEachObjectOncePerListAndQueuesCollectionsLastToFirst) {
  std::vector<ADObject*> visited;
  // The lambda captures nothing so that it can serve as a plain function pointer; the vector
  // reaches it through userData.
  auto record = [](ADObject* object, ViewWalkerInfo* info) {
    static_cast<std::vector<ADObject*>*>(info->userData)->push_back(object);
    return 1;
  };
  EXPECT_EQ(release_->ViewWalker(text("Release"), record, nullptr, &visited), nullptr);
  EXPECT_EQ(visited, (std::vector<ADObject*>{release_, b_, a_}));
}

// A user whose password state is set; the User view names its password rows.
QZCUser* userWithPassword(QZCRelease* release) {
  QZCUser* user = make<QZCUser>();
  user->_set_login("alice");
  char secret[] = "s3cr3t-password-bytes";
  // sizeof counts the terminating null too, so the block is 22 bytes long for 21 visible
  // characters.
  ADObject_sequence block{static_cast<int32_t>(sizeof secret), secret};
  user->_set_pswBlock(&block);
  user->_set_crc(424242);
  // Ties the user to the release, which gives the osrelReleases row of the User view an object to
  // lead to.
  release->_set_osrelUserId(user);
  return user;
}

// The cast holds only for collections whose elements are ADObject_memberData rows. The names keep
// the order of the collection.
std::vector<std::string> namesOf(const RSCollection& rows) {
  std::vector<std::string> names;
  RSCollection_Cursor cursor(rows);
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    names.push_back(static_cast<ADObject_memberData*>(cursor.element())->memberName);
  }
  return names;
}

// Rows left out of views are still rows of the object: a walker of its own sees them.
TEST_F(ViewStreamTest, AWalkersAttributeCallbackSeesEveryViewedRowTheObjectHas) {
  QZCUser* user = userWithPassword(release_);
  std::vector<std::string> seen;
  auto attribute = [](ADObject*, ADObject_memberData* row, ViewWalkerInfo* info) {
    static_cast<std::vector<std::string>*>(info->userData)->push_back(row->memberName);
    return 1;
  };
  EXPECT_EQ(user->ViewWalker(text("User"), nullptr, attribute, &seen), nullptr);
  // The last name belongs to the release, reached through the osrelReleases list; the four before
  // it are the user's own rows.
  EXPECT_EQ(seen, (std::vector<std::string>{"login", "pswBlock", "crc", "osrelReleases", "name"}));
}

// A row kept out of views still leads the walk on: the objects it holds are in the view, the
// row itself is not.
TEST_F(ViewStreamTest, ARowKeptOutOfViewsStillLeadsToTheObjectsItHolds) {
  QZCFile* file = make<QZCFile>();
  file->_set_osrelReleaseId(release_);
  std::vector<ADObject*> visited;
  auto record = [](ADObject* object, ViewWalkerInfo* info) {
    static_cast<std::vector<ADObject*>*>(info->userData)->push_back(object);
    return 1;
  };
  EXPECT_EQ(file->ViewWalker(text("File"), record, nullptr, &visited), nullptr);
  EXPECT_EQ(visited, (std::vector<ADObject*>{file, release_, b_, a_}));

  ViewList* collected = nullptr;
  EXPECT_EQ(file->CalcViewList(text("File"), &collected), nullptr);
  std::unique_ptr<ViewList> list(collected);
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list->FindObject(release_), nullptr);
  ViewObject* viewed = list->FindObject(file);
  ASSERT_NE(viewed, nullptr);
  // The release was collected through the file's single row, yet the file's entry shows neither an
  // attribute nor a relationship.
  EXPECT_TRUE(viewed->attributes().isEmpty());
  EXPECT_EQ(viewed->hasRelationships(), 0);
}

TEST_F(ViewStreamTest, PasswordMembersNeverEnterAView) {
  QZCUser* user = userWithPassword(release_);
  ViewList* collected = nullptr;
  EXPECT_EQ(user->CalcViewList(text("User"), &collected), nullptr);
  std::unique_ptr<ViewList> list(collected);
  ASSERT_NE(list, nullptr);
  ViewObject* viewed = list->FindObject(user);
  ASSERT_NE(viewed, nullptr);
  // The two password rows drop out and the others keep their order.
  EXPECT_EQ(namesOf(viewed->attributes()), (std::vector<std::string>{"login", "osrelReleases"}));

  std::unique_ptr<DSCDF> stream(user->BuildCDF(text("User"), nullptr, 0));
  ASSERT_NE(stream, nullptr);
  bool loginSent = false;
  for (const DSCDFRecord& record : stream->records()) {
    // Names and values are both searched, so a secret sent under another name would fail the test
    // as well.
    const std::string name = record.name.value_or("");
    const std::string value = record.value.value_or("");
    EXPECT_NE(name, "pswBlock");
    EXPECT_NE(name, "crc");
    EXPECT_EQ(value.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(value.find("424242"), std::string::npos);
    loginSent = loginSent || (name == "login" && value == "alice");
  }
  // Without this, a stream that held no user data at all would pass the checks in the loop.
  EXPECT_TRUE(loginSent);
  unsigned long length = 0;
  EXPECT_STREQ(user->GetAttributeAsStr(text("pswBlock"), &length), "");
  EXPECT_STREQ(user->GetAttributeAsStr(text("crc"), &length), "");
}

TEST_F(ViewStreamTest, ValuesAreConvertedByTheirTypeNames) {
  unsigned long length = 0;
  struct Case {
    intptr_t value;
    const char* typeName;
    const char* text;
  };
  // The integers are cut to the width of the named type. 0x1FFFF keeps its low 16 bits, 0xFFFF,
  // which is -1 as short and 65535 as unsigned short; 0x1FF keeps 0xFF as octet, which reads as -1
  // because the octet is taken as signed.
  const Case cases[] = {{-5, "long", "-5"},
                        {0x1FFFF, "short", "-1"},
                        {0xFFFFFFFF, "unsigned long", "4294967295"},
                        {0x1FFFF, "unsigned short", "65535"},
                        {0x1FF, "octet", "-1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeName);
    // Integers and characters travel in the pointer argument itself, whereas the double and the
    // time stamp below are passed by address.
    EXPECT_STREQ(
        ADObject::ValueToString(reinterpret_cast<void*>(c.value), text(c.typeName), &length),
        c.text);
    EXPECT_EQ(length, DSCDF::kText);
  }
  EXPECT_STREQ(ADObject::ValueToString(reinterpret_cast<void*>('x'), text("char"), &length), "x");
  // A single character reports its real length and not the text marker.
  EXPECT_EQ(length, 1u);
  double huge = 1e300;
  const std::string doubleText(ADObject::ValueToString(&huge, text("double"), &length));
  // Written out in full, 1e300 has 301 digits before the decimal point, but the text is held to
  // 255 characters and begins with a blank.
  EXPECT_EQ(doubleText.size(), 255u);
  EXPECT_EQ(doubleText[0], ' ');
  // A type the conversions do not list never resends the previous text.
  ADObject::ValueToString(reinterpret_cast<void*>(7), text("long"), &length);
  // The call before left "7" as the latest text, so an empty result shows that it was not handed
  // out again.
  EXPECT_STREQ(ADObject::ValueToString(release_, text("QZCRelease"), &length), "");
  QZBTimeStamp stamp("2026/12/19 12:30:05", static_cast<unsigned short>(0));
  EXPECT_STREQ(ADObject::ValueToString(&stamp, text("QZBTimeStamp"), &length),
               "2026/12/19 12:30:05");
  EXPECT_EQ(length, DSCDF::kText);
  EXPECT_STREQ(ADObject::ValueToString(nullptr, text("QZBTimeStamp"), &length), "");
  const std::string longText(1000, 't');
  // This compares pointers, not contents: a char * comes back as the very same string, so 1000
  // characters pass without being cut.
  EXPECT_EQ(ADObject::ValueToString(const_cast<char*>(longText.c_str()), text("char *"), &length),
            longText.c_str());
  char bytes[] = {'a', '\0', 'b'};
  ADObject_sequence block{3, bytes};
  // The sequence's own bytes are returned, and the length of 3 counts the null in the middle, so a
  // caller must go by the length. A null sequence gives a null pointer and length 0, unlike the
  // null time stamp, which gives empty text.
  EXPECT_EQ(SequenceValueToString(&block, text("octet"), &length), bytes);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(SequenceValueToString(nullptr, text("octet"), &length), nullptr);
  EXPECT_EQ(length, 0u);
}

}  // namespace
