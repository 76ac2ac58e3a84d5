/*
 * Checks the loading of view definitions from a text file into named types. Each type has a list
 * of elements for one class, and an element names an attribute that may lead on to another view
 * type or to a nested list. loadFile() and find() are static and share one set of definitions, so
 * each test first loads the good file to start from a known state. A successful load replaces that
 * set; a failed one keeps it and describes the fault.
 */
#include "yantic/view_definitions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "ulvane/rscollection.h"

namespace {

// Covers what the format allows: a comment, a blank line, tabs, loose indentation, types used
// before they are defined (WorkArea, Component), a type that leads back to itself (Release) and
// one without attributes (Component). An 'end' closes the innermost open block, so the first one
// closes the QZCFile list and the second one Release.
const char kGoodViews[] = R"(# Views of a release.
view Release QZCRelease
  attr name
  attr osrelWorkAreas view WorkArea
  attr osrelFiles list QZCFile
    attr path
    attr osrelCompId view Component
  end
  attr osrelParent view Release
end

	view WorkArea	QZCWorkArea
attr name
end
view Component QZCComp
end
)";

// Test cases run as parallel processes, so every file name carries the process number.
std::string testFile(const std::string& name) {
  const char* dir = std::getenv("KY_TEST_TMP");
  std::string folder = dir != nullptr ? std::string(dir) + "/" : ::testing::TempDir();
  return folder + std::to_string(::getpid()) + "-" + name;
}

std::string writeFile(const std::string& name, const std::string& text) {
  const std::string path = testFile(name);
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before the caller loads it.
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

// The list's elements as the walk of a view reads them: through a cursor over the collection.
std::vector<const DLLViewElem*> elementsOf(const DLLViewList* list) {
  std::vector<const DLLViewElem*> elements;
  RSCollection_Cursor cursor(list->_get_adViewElem());
  for (cursor.setToFirst(); cursor.isValid(); cursor.setToNext()) {
    elements.push_back(static_cast<const DLLViewElem*>(cursor.element()));
  }
  // Compares the walk with the collection's own count, so a cursor that stops early or runs too
  // far fails in whichever test called this.
  EXPECT_EQ(elements.size(), list->_get_adViewElem().numberOfElements());
  return elements;
}

// ASSERT_TRUE needs a function that returns void, and it leaves only this one: after a failed load
// the calling test still goes on.
void loadGoodViews() {
  std::string error;
  ASSERT_TRUE(DLLViewType::loadFile(writeFile("good.views", kGoodViews).c_str(), &error)) << error;
}

TEST(ViewDefinitionsTest, GoodFileLoadsTypesListsAndElements) {
  loadGoodViews();

  const DLLViewType* release = DLLViewType::find("Release");
  ASSERT_NE(release, nullptr);
  EXPECT_STREQ(release->_get_adViewName(), "Release");
  const DLLViewList* list = release->_get_adViewList();
  EXPECT_STREQ(list->_get_adClassName(), "QZCRelease");

  const std::vector<const DLLViewElem*> elements = elementsOf(list);
  // path and osrelCompId belong to the nested list, so Release has four elements, not six.
  ASSERT_EQ(elements.size(), 4u);
  EXPECT_STREQ(elements[0]->_get_adAttribName(), "name");
  EXPECT_EQ(elements[0]->_get_adViewType(), nullptr);
  EXPECT_EQ(elements[0]->_get_adViewList(), nullptr);

  EXPECT_STREQ(elements[1]->_get_adAttribName(), "osrelWorkAreas");
  // Pointers are compared, not names: the reference must lead to the same object that find()
  // returns, although WorkArea is defined further down in the file.
  EXPECT_EQ(elements[1]->_get_adViewType(), DLLViewType::find("WorkArea"));
  EXPECT_EQ(elements[1]->_get_adViewList(), nullptr);

  const DLLViewList* files = elements[2]->_get_adViewList();
  ASSERT_NE(files, nullptr);
  EXPECT_EQ(elements[2]->_get_adViewType(), nullptr);
  EXPECT_STREQ(files->_get_adClassName(), "QZCFile");
  const std::vector<const DLLViewElem*> fileElements = elementsOf(files);
  ASSERT_EQ(fileElements.size(), 2u);
  EXPECT_STREQ(fileElements[0]->_get_adAttribName(), "path");
  EXPECT_EQ(fileElements[1]->_get_adViewType(), DLLViewType::find("Component"));

  // A type may refer to itself, so code that follows view types downwards can come round in a
  // circle.
  EXPECT_EQ(elements[3]->_get_adViewType(), release);

  const DLLViewType* workArea = DLLViewType::find("WorkArea");
  ASSERT_NE(workArea, nullptr);
  EXPECT_STREQ(workArea->_get_adViewList()->_get_adClassName(), "QZCWorkArea");
  EXPECT_EQ(workArea->_get_adViewList()->_get_adViewElem().numberOfElements(), 1u);
  // A type without attributes still has a list, just an empty one.
  EXPECT_TRUE(DLLViewType::find("Component")->_get_adViewList()->_get_adViewElem().isEmpty());
}

TEST(ViewDefinitionsTest, UnknownNamesFindNothing) {
  loadGoodViews();
  EXPECT_EQ(DLLViewType::find("NoSuchView"), nullptr);
  // Names are matched by case.
  EXPECT_EQ(DLLViewType::find("release"), nullptr);
  EXPECT_EQ(DLLViewType::find(nullptr), nullptr);
}

TEST(ViewDefinitionsTest, SuccessfulLoadReplacesEarlierDefinitions) {
  loadGoodViews();
  std::string error;
  // The lines end in \r\n and one starts with a space; neither may become part of a name, or the
  // attribute would not read as plain "login".
  ASSERT_TRUE(DLLViewType::loadFile(
      writeFile("other.views", "view User QZCUser\r\n attr login\r\nend\r\n").c_str(), &error))
      << error;
  EXPECT_EQ(DLLViewType::find("Release"), nullptr);
  const DLLViewType* user = DLLViewType::find("User");
  ASSERT_NE(user, nullptr);
  const auto* login =
      static_cast<const DLLViewElem*>(user->_get_adViewList()->_get_adViewElem().firstElement());
  ASSERT_NE(login, nullptr);
  EXPECT_STREQ(login->_get_adAttribName(), "login");
}

struct MalformedCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  const char* text;
  const char* error;  // after "<file>:"
};

// GoogleTest finds this overload by argument type and uses it to show a failing case by name
// instead of as raw bytes.
void PrintTo(const MalformedCase& malformed, std::ostream* out) {
  *out << malformed.name;
}

const MalformedCase kMalformedCases[] = {
    {"UnknownStatement", "view A QZCRelease\nattr name\nattrib x\nend\n",
     "3: unknown statement 'attrib' (expected view, attr or end)"},
    {"ViewWithoutClass", "view A\nend\n", "1: 'view' takes a type name and a class name"},
    {"ViewWithExtraWord", "view A QZCRelease extra\nend\n",
     "1: 'view' takes a type name and a class name"},
    {"ViewInsideView", "view A QZCRelease\nview B QZCUser\nend\nend\n",
     "2: 'view' inside the view type 'A' opened on line 1 (missing 'end'?)"},
    {"AttrOutsideView", "attr name\n", "1: 'attr' outside a view type"},
    {"AttrWithoutName", "view A QZCRelease\nattr\nend\n",
     "2: 'attr' takes an attribute name, optionally followed by 'view <type name>' or "
     "'list <class name>'"},
    {"AttrWithUnknownFollower", "view A QZCRelease\nattr x type B\nend\n",
     "2: 'attr' takes an attribute name, optionally followed by 'view <type name>' or "
     "'list <class name>'"},
    {"AttrViewWithoutType", "view A QZCRelease\nattr x view\nend\n",
     "2: 'attr' takes an attribute name, optionally followed by 'view <type name>' or "
     "'list <class name>'"},
    {"EndWithoutOpenBlock", "view A QZCRelease\nend\nend\n",
     "3: 'end' without an open view type or list"},
    {"EndWithWord", "view A QZCRelease\nend now\n", "2: 'end' takes nothing after it"},
    {"DuplicateType", "view A QZCRelease\nend\n\nview A QZCUser\nend\n",
     "4: view type 'A' is already defined on line 1"},
    {"UndefinedType", "view A QZCRelease\n attr x view Missing\nend\n",
     "2: view type 'Missing' is not defined"},
    {"UnclosedType", "view A QZCRelease\n", "1: the view type 'A' has no 'end'"},
    {"UnclosedTypeAfterNestedList",
     "view A QZCRelease\nattr files list QZCFile\n  attr path\nend\n",
     "1: the view type 'A' has no 'end'"},
    {"UnclosedNestedList", "view A QZCRelease\nattr files list QZCFile\nattr b list QZCUser\n",
     "3: the list of attribute 'b' has no 'end'"},
};

class MalformedViewFileTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedViewFileTest, RefusedWithLineAndFaultAndNothingLoaded) {
  loadGoodViews();
  const std::string path = writeFile("bad.views", GetParam().text);
  std::string error;
  EXPECT_FALSE(DLLViewType::loadFile(path.c_str(), &error));
  EXPECT_EQ(error, path + ":" + GetParam().error);
  // Release from the good file must survive, and A must not appear even where its block was
  // complete before the fault, as in EndWithoutOpenBlock.
  EXPECT_NE(DLLViewType::find("Release"), nullptr);
  EXPECT_EQ(DLLViewType::find("A"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(ViewFile, MalformedViewFileTest, ::testing::ValuesIn(kMalformedCases),
                         [](const ::testing::TestParamInfo<MalformedCase>& info) {
                           // Without this function the cases would be named by their index only.
                           return std::string(info.param.name);
                         });

TEST(ViewDefinitionsTest, MissingFileIsRefused) {
  loadGoodViews();
  // testFile() only builds the path and creates nothing, so opening it fails.
  const std::string path = testFile("no-such.views");
  std::string error;
  EXPECT_FALSE(DLLViewType::loadFile(path.c_str(), &error));
  EXPECT_EQ(error, path + ": cannot open the view-definition file: No such file or directory");
  // A null path leaves no file name to put in front, so this message has no prefix.
  EXPECT_FALSE(DLLViewType::loadFile(nullptr, &error));
  EXPECT_EQ(error, "no view-definition file named");
  EXPECT_NE(DLLViewType::find("Release"), nullptr);
}

}  // namespace
