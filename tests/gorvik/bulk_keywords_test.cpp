// Keyword expansion of text contents written as files and blocks: the table of the syntax,
// binary contents left alone, keywords across chunk boundaries and any number of pairs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bulk_fixture.h"

namespace gorvik_test {
namespace {

constexpr size_t kChunk = QzvBulk::kChunkSize;

// Pairs as the server builds them: key and value texts (a null value stays null), ended by a
// null key.
class Keywords {
 public:
  // The pointers are taken in a second pass, once texts_ has stopped growing: growth moves the
  // strings, and short ones keep their characters inside themselves. Pair i has its key at 2 * i
  // and its value at 2 * i + 1, so a null value still stores an empty text to keep the places, and
  // nulls_ remembers it.
  Keywords(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    for (const auto& pair : pairs) {
      texts_.emplace_back(pair.first);
      texts_.emplace_back(pair.second ? pair.second : "");
      nulls_.push_back(pair.second == nullptr);
    }
    for (size_t i = 0; i < nulls_.size(); ++i) {
      pairs_.push_back({&texts_[2 * i][0], nulls_[i] ? nullptr : &texts_[2 * i + 1][0]});
    }
    pairs_.push_back({nullptr, nullptr});
  }
  // A copy's pairs_ would still point into the texts of the original.
  Keywords(const Keywords&) = delete;
  const QZV_KWV* get() const { return pairs_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<bool> nulls_;
  std::vector<QZV_KWV> pairs_;
};

class BulkKeywordTest : public BulkTest {
 protected:
  // Created with a null base, the contents are text, and fromMemory leaves that kind alone.
  // bulkHolding uses create() without a base and so gives binary contents.
  QzvBulk* textHolding(const std::string& bytes) {
    QzvBulk* bulk = QzvBulk::create(nullptr);
    EXPECT_EQ(bulk->fromMemory(static_cast<int32_t>(bytes.size()), bytes.data()), QZV_OK);
    return bulk;
  }

  // The contents written as a file with the keywords; checks that asMemory gives the same.
  std::string expanded(const QzvBulk& bulk, const QZV_KWV* keywords) {
    EXPECT_EQ(bulk.asFile(path("out").c_str(), keywords), QZV_OK);
    const std::string written = readFile(path("out"));
    int32_t length = -1;
    // A limit of 0 asks for the whole expanded text.
    char* block = bulk.asMemory(&length, keywords, 0);
    EXPECT_NE(block, nullptr);
    if (block != nullptr) {
      EXPECT_TRUE(std::string(block, static_cast<size_t>(length)) == written);
      delete[] block;
    }
    return written;
  }
};

TEST_F(BulkKeywordTest, ExpandsEachKeywordOfTheTable) {
  // The first of two pairs with the same key counts, and a null value leaves its keyword as it
  // stands. Keys that hold a dollar sign, lack the final semicolon or are empty match nothing.
  const Keywords server = {{"FN;", "src/a.c"},
                           {"Own;", "alice"},
                           {"ChkD;", "Wed Jun 30 21:49:08 1993\n"},
                           {"Ver;", nullptr},
                           {"FN;", "second/pair.c"},
                           {"Odd$;", "never"},
                           {"NoEnd", "never"},
                           {"", "never"}};
  struct Case {
    const char* stored;
    const char* written;
  };
  // A keyword runs from a dollar sign and a key to the next dollar sign on the same line. Its key
  // stays and what follows is replaced: $FN;old/name.c$ keeps $FN; and gets src/a.c for
  // old/name.c. A line end before the closing sign leaves the text alone, and a stray sign, as in
  // $5, does not use up the one that opens a later keyword.
  const Case cases[] = {
      {"/* $FN;$ */\n", "/* $FN;src/a.c$ */\n"},
      {"$FN;old/name.c$", "$FN;src/a.c$"},
      {"$Own;$ $ChkD;$\n", "$Own;alice$ $ChkD;Wed Jun 30 21:49:08 1993$\n"},
      {"$Ver;$ $Ver;1.2$", "$Ver;$ $Ver;1.2$"},
      {"$Who;x$ $NoEnd$ $Odd$;$", "$Who;x$ $NoEnd$ $Odd$;$"},
      {"cost $5 and $FN;$", "cost $5 and $FN;src/a.c$"},
      {"$FN;\n$ $FN;\r$", "$FN;\n$ $FN;\r$"},
      {"$FN;$\r\n$Own;$\n", "$FN;src/a.c$\r\n$Own;alice$\n"},
      {"$$FN;$$", "$$FN;src/a.c$$"},
      {"$fn;$ $FN $", "$fn;$ $FN $"},
      {"no keyword at all", "no keyword at all"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    QzvBulk* bulk = textHolding(c.stored);
    EXPECT_EQ(expanded(*bulk, server.get()), c.written);
    // Expansion changes what is written, not what is stored.
    EXPECT_EQ(contentsOf(*bulk), c.stored);
  }
}

TEST_F(BulkKeywordTest, ValuesLoseTheirDollarSignsAndLineEndsAndTheLongestKeyWins) {
  // Both keys fit $F;N;old$, and the shorter would give $F;short$. A dollar sign or line end kept
  // in the value would end the keyword early at the next expansion, so a$b\r\nc goes in as abc.
  const Keywords keywords = {{"F;", "short"}, {"F;N;", "a$b\r\nc"}};
  QzvBulk* bulk = textHolding("$F;N;old$ $F;x$");
  EXPECT_EQ(expanded(*bulk, keywords.get()), "$F;N;abc$ $F;short$");
}

TEST_F(BulkKeywordTest, ExpandedTextExpandsAgainWithNewValues) {
  const Keywords first = {{"Ver;", "1.1"}};
  const Keywords second = {{"Ver;", "1.2"}};
  QzvBulk* bulk = textHolding("v $Ver;$\n");
  // The first pass gives $Ver;1.1$, still a keyword, so the second can put 1.2 in place of 1.1.
  const std::string once = expanded(*bulk, first.get());
  QzvBulk* again = textHolding(once);
  EXPECT_EQ(expanded(*again, second.get()), "v $Ver;1.2$\n");
}

TEST_F(BulkKeywordTest, BinaryContentsAreNeverExpanded) {
  const Keywords keywords = {{"FN;", "src/a.c"}};
  // The bytes hold a complete keyword that text contents would expand, so just the kind protects
  // it.
  const std::string bytes = "\x01$FN;$\n" + binaryBytes(300, 21);
  writeFile(path("in"), bytes);
  for (int32_t kind : {QzvBulk::kBinary, QzvBulk::kVessmark, 3}) {
    SCOPED_TRACE(kind);
    QzvBulk* bulk = QzvBulk::create(nullptr);
    ASSERT_EQ(bulk->fromFile(path("in").c_str(), nullptr, kind), QZV_OK);
    EXPECT_EQ(expanded(*bulk, keywords.get()), bytes);
  }
  QzvBulk* fromMemory = bulkHolding(bytes);
  EXPECT_EQ(expanded(*fromMemory, keywords.get()), bytes);
}

TEST_F(BulkKeywordTest, KeywordsAcrossChunkBoundariesAndLongLines) {
  const Keywords keywords = {{"FN;", "src/a.c"}};
  // The first keyword starts three bytes before the end of the first chunk, so $FN lies in one
  // chunk and ;$ in the next. The second stands in a line without a break for three chunks on
  // either side.
  const std::string before(kChunk - 3, 'a');
  const std::string longLine(3 * kChunk, 'b');
  writeFile(path("in"), before + "$FN;$\n" + longLine + "$FN;x$" + longLine);
  QzvBulk* bulk = QzvBulk::create();
  ASSERT_EQ(bulk->fromFile(path("in").c_str(), nullptr, QzvBulk::kText), QZV_OK);
  EXPECT_TRUE(expanded(*bulk, keywords.get()) ==
              before + "$FN;src/a.c$\n" + longLine + "$FN;src/a.c$" + longLine);
}

TEST_F(BulkKeywordTest, TakesAnyNumberOfPairs) {
  // All texts are in place before the next loop takes pointers to them. The semicolon ending each
  // key keeps K5; from matching $K50;$.
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i) {
    texts.push_back("K" + std::to_string(i) + ";");
    texts.push_back("v" + std::to_string(i));
  }
  std::vector<QZV_KWV> pairs;
  for (size_t i = 0; i < texts.size(); i += 2) pairs.push_back({&texts[i][0], &texts[i + 1][0]});
  pairs.push_back({nullptr, nullptr});
  QzvBulk* bulk = textHolding("$K0;$ $K49;$ $K50;$ $K199;$");
  EXPECT_EQ(expanded(*bulk, pairs.data()), "$K0;v0$ $K49;v49$ $K50;v50$ $K199;v199$");
}

TEST_F(BulkKeywordTest, AsMemoryGivesAtMostTheLimitOfTheExpandedText) {
  const Keywords keywords = {{"FN;", "src/a.c"}};
  QzvBulk* bulk = textHolding("$FN;$ and more");
  // The limit counts expanded characters and may cut a keyword: four for $FN; and four for src/
  // make eight.
  int32_t length = -1;
  char* block = bulk->asMemory(&length, keywords.get(), 8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block, static_cast<size_t>(length)), "$FN;src/");
  delete[] block;
}

}  // namespace
}  // namespace gorvik_test
