/*
 * Checks that a DSCDF stream keeps what is built into it as a list of records in build order.
 * Build() appends one record, while BuildFunctionCall() appends one for the call and one for each
 * parameter that follows. The tests fill a stream and then look at records(), with expectRecord()
 * comparing a whole record at once.
 */
#include "moltrey/dscdf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// A null name or value means that the record must hold none, which is not the same as holding an
// empty string. For text the length is the kText marker as passed in, not a count of characters.
void expectRecord(const DSCDFRecord& record, char type, char flag, const char* name,
                  const char* value, uint32_t length) {
  EXPECT_EQ(record.type, type);
  EXPECT_EQ(record.flag, flag);
  if (name == nullptr) {
    EXPECT_FALSE(record.name.has_value());
  } else {
    EXPECT_EQ(record.name, std::string(name));
  }
  if (value == nullptr) {
    EXPECT_FALSE(record.value.has_value());
  } else {
    EXPECT_EQ(record.value, std::string(value));
  }
  EXPECT_EQ(record.length, length);
}

TEST(DSCDFTest, RecordsReadBackInBuildOrder) {
  DSCDF stream;
  stream.BuildFunctionCall("retrieve", 0);
  stream.Build(11, 0, "Version", "rel1|wa1|", DSCDF::kText);
  stream.Build(16, 0, nullptr, nullptr, DSCDF::kText);
  stream.Build(2, 2, nullptr, nullptr, DSCDF::kText);
  stream.Build(5, 0, "key", "1.0.1.0", DSCDF::kText);
  // The empty value is present in the record, unlike the null values above, which are stored as
  // absent.
  stream.Build(6, 2, "description", "", DSCDF::kText);

  const auto& records = stream.records();
  ASSERT_EQ(records.size(), 6u);
  expectRecord(records[0], DSCDF::kFunctionCall, 0, "retrieve", nullptr, DSCDF::kText);
  expectRecord(records[1], 11, 0, "Version", "rel1|wa1|", DSCDF::kText);
  expectRecord(records[2], 16, 0, nullptr, nullptr, DSCDF::kText);
  expectRecord(records[3], 2, 2, nullptr, nullptr, DSCDF::kText);
  expectRecord(records[4], 5, 0, "key", "1.0.1.0", DSCDF::kText);
  expectRecord(records[5], 6, 2, "description", "", DSCDF::kText);
}

TEST(DSCDFTest, BlockValuesKeepTheirBytes) {
  // The null byte inside the block would cut the value to "a" if it were copied as text; the
  // explicit length of 4 keeps all its bytes.
  const char block[] = {'a', '\0', 'b', '\xff'};
  DSCDF stream;
  stream.Build(6, 1, "pswBlock", block, sizeof block);
  // A null block of length 0 is recorded without a value, not with an empty one.
  stream.Build(6, 1, "empty", nullptr, 0);

  const auto& records = stream.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].value, std::string(block, sizeof block));
  EXPECT_EQ(records[0].length, 4u);
  EXPECT_FALSE(records[1].value.has_value());
  EXPECT_EQ(records[1].length, 0u);
}

TEST(DSCDFTest, NamesAndValuesAreCopied) {
  char name[16] = "first";
  char value[16] = "one";
  DSCDF stream;
  stream.Build(6, 0, name, value, DSCDF::kText);
  // Both buffers are reused before the first record is checked, so a record that kept only the
  // pointers would now read "second" and "two".
  std::snprintf(name, sizeof name, "second");
  std::snprintf(value, sizeof value, "two");
  stream.Build(6, 0, name, value, DSCDF::kText);

  expectRecord(stream.records()[0], 6, 0, "first", "one", DSCDF::kText);
  expectRecord(stream.records()[1], 6, 0, "second", "two", DSCDF::kText);
}

TEST(DSCDFTest, FunctionCallParametersFollowTheCall) {
  DSCDF stream;
  // A null ends the parameter list. The first call gives three records, and the second gives one,
  // because its list ends before "ignored": four in all.
  stream.BuildFunctionCall("update", "a", "b", 0);
  stream.BuildFunctionCall("stop", nullptr, "ignored", 0);

  const auto& records = stream.records();
  ASSERT_EQ(records.size(), 4u);
  expectRecord(records[0], DSCDF::kFunctionCall, 0, "update", nullptr, DSCDF::kText);
  // A parameter has the type of its call but flag 1, no name, and its text as the value.
  expectRecord(records[1], DSCDF::kFunctionCall, 1, nullptr, "a", DSCDF::kText);
  expectRecord(records[2], DSCDF::kFunctionCall, 1, nullptr, "b", DSCDF::kText);
  expectRecord(records[3], DSCDF::kFunctionCall, 0, "stop", nullptr, DSCDF::kText);
}

}  // namespace
