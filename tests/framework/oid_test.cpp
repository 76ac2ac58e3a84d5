#include "oid.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace {

static_assert(offsetof(OIDtype, OID) == 0, "the record is the identifier's only member");

struct Fields {
  uint32_t oid1;
  uint32_t oid2;
  uint16_t oid1_family;
  uint16_t oid2_family;
};

void expectFields(const OIDtype& oid, const Fields& expected) {
  EXPECT_EQ(oid._get_oid1(), expected.oid1);
  EXPECT_EQ(oid._get_oid2(), expected.oid2);
  EXPECT_EQ(oid._get_oid1_family(), expected.oid1_family);
  EXPECT_EQ(oid._get_oid2_family(), expected.oid2_family);
}

// The last part is oid2, the one before it oid1 and the next oid2_family, while oid1_family comes
// from the start of the text: "9.5.6.1.2" gives 9 and skips the 5. Without a dot the result is
// null. Empty parts count as 0 and trailing letters are ignored. Numbers wrap to their field: -1
// becomes 4294967295, and the family 70000 becomes 70000 - 65536 = 4464.
TEST(OIDtypeTest, ParsesFromTheRight) {
  struct Case {
    const char* text;
    Fields expected;
  };
  const Case cases[] = {
      {"12", {0, 0, 0, 0}},
      {"", {0, 0, 0, 0}},
      {".", {0, 0, 0, 0}},
      {"1.2", {1, 2, 0, 0}},
      {"12.34", {12, 34, 0, 0}},
      {"3.12.34", {12, 34, 0, 3}},
      {"7.3.12.34", {12, 34, 7, 3}},
      {"5.6.1.2", {1, 2, 5, 6}},
      {"9.5.6.1.2", {1, 2, 9, 6}},
      {"a.b", {0, 0, 0, 0}},
      {"0.0.-1.0", {4294967295u, 0, 0, 0}},
      {"4294967295.-2", {4294967295u, 4294967294u, 0, 0}},
      {"70000.1.2.3", {2, 3, 4464, 1}},
      {" 1x. +2y", {1, 2, 0, 0}},
      {"1..2", {0, 2, 0, 1}},
      {"5.", {5, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    expectFields(OIDtype(c.text), c.expected);
  }
}

TEST(OIDtypeTest, NullTextGivesTheNullIdentifier) {
  OIDtype oid(static_cast<const char*>(nullptr));
  expectFields(oid, {0, 0, 0, 0});
}

TEST(OIDtypeTest, DottedFormWritesFamiliesFirstAndSignedNumbers) {
  struct Case {
    Fields fields;
    const char* text;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{1234, 5, 7, 0}, "7.0.1234.5"},
      {{4294967295u, 0, 0, 0}, "0.0.-1.0"},
      {{0x80000000u, 0x80000000u, 65535, 65535}, "65535.65535.-2147483648.-2147483648"},
  };
  for (const Case& c : cases) {
    const OIDtype oid(c.fields.oid1, c.fields.oid2, c.fields.oid1_family, c.fields.oid2_family);
    EXPECT_STREQ(oid.asString(), c.text);
    EXPECT_STREQ(static_cast<char*>(oid), c.text);
    EXPECT_STREQ(ky_oid::OIDasString(c.fields.oid1, c.fields.oid2, c.fields.oid1_family,
                                     c.fields.oid2_family),
                 c.text);
    // Parsing the text must give the identifier back, so the negative numbers have to wrap to the
    // unsigned values they were written from.
    EXPECT_TRUE(OIDtype(c.text) == oid) << c.text;
  }
}

TEST(OIDtypeTest, LongestTextFitsItsBuffers) {
  const OIDtype longest(0x80000000u, 0x80000000u, 65535, 65535);
  // Two families of 5 digits, two numbers of 11 characters with their sign and 3 dots make 35. The
  // terminating zero brings the buffers to 36.
  EXPECT_EQ(strlen(longest.asString()), 35u);
  EXPECT_EQ(strlen(ky_oid::OIDasString(0x80000000u, 0x80000000u, 65535, 65535)), 35u);
  EXPECT_EQ(sizeof(OIDtype::oidString), 36u);
  EXPECT_EQ(sizeof(ky_oid::tempOIDString), 36u);
}

TEST(OIDtypeTest, TextsShareOneBufferPerForm) {
  const OIDtype first(1, 2, 0, 0);
  const OIDtype second(3, 4, 0, 0);
  char* firstText = first.asString();
  char* secondText = second.asString();
  EXPECT_EQ(firstText, secondText);
  EXPECT_EQ(firstText, OIDtype::oidString);
  // The first pointer now reads the second identifier's text, because the second call overwrote
  // the buffer.
  EXPECT_STREQ(firstText, "0.0.3.4");

  OIDtype third(5, 6, 0, 0);
  // Given an identifier, the helper writes to the identifier's own buffer. Given plain numbers it
  // uses a separate one, with both families 0 when they are left out.
  EXPECT_EQ(ky_oid::OIDasString(&third), OIDtype::oidString);
  EXPECT_EQ(ky_oid::OIDasString(12, 3), ky_oid::tempOIDString);
  EXPECT_STREQ(ky_oid::OIDasString(12, 3), "0.0.12.3");
}

TEST(OIDtypeTest, KindsIgnoreTheFamilies) {
  EXPECT_FALSE(OIDtype(0, 0, 0, 0).isValid());
  EXPECT_TRUE(OIDtype(0, 0, 0, 0).isManagedObject());

  // In these cases oid2 decides the kind: 0 is managed, 3 is plumbing. A null identifier therefore
  // counts as managed without being valid, and a family number does not make it valid.
  const OIDtype familyOnly(0, 0, 0, 9);
  EXPECT_FALSE(familyOnly.isValid());
  EXPECT_TRUE(familyOnly.isManagedObject());
  EXPECT_FALSE(familyOnly.isPlumbingObject());

  const OIDtype managed(7, 0, 1, 0);
  EXPECT_EQ(managed.isValid(), 1);
  EXPECT_EQ(managed.isManagedObject(), 1);
  EXPECT_EQ(managed.isPlumbingObject(), 0);

  const OIDtype dependent(7, 3, 1, 0);
  EXPECT_EQ(dependent.isValid(), 1);
  EXPECT_EQ(dependent.isManagedObject(), 0);
  EXPECT_EQ(dependent.isPlumbingObject(), 1);
}

TEST(OIDtypeTest, ComparisonSeesEveryField) {
  OIDtype a(1, 2, 3, 4);
  OIDtype same(1, 2, 3, 4);
  OIDtype otherFamily(1, 2, 3, 5);
  EXPECT_EQ(a == same, 1);
  // The pointer form compares the fields behind the pointer, not the addresses: these are two
  // distinct objects.
  EXPECT_EQ(a == &same, 1);
  EXPECT_EQ(a != same, 0);
  EXPECT_EQ(a == otherFamily, 0);
  EXPECT_EQ(a != otherFamily, 1);
  const OIDtype* constOther = &otherFamily;
  EXPECT_EQ(a != constOther, 1);
}

TEST(OIDtypeTest, CopiesAllFourFields) {
  // Four different values, so that two swapped fields would show.
  const OIDstructure record{11, 22, 33, 44};
  const Fields expected{11, 22, 33, 44};
  expectFields(OIDtype(&record), expected);
  expectFields(OIDtype(record), expected);
  OIDtype source(record);
  expectFields(OIDtype(&source), expected);
  expectFields(OIDtype(source), expected);

  OIDtype target(0, 0, 0, 0);
  target = &source;
  expectFields(target, expected);

  OIDstructure out{0, 0, 0, 0};
  target.copyToStruct(&out);
  EXPECT_EQ(memcmp(&out, &record, sizeof(record)), 0);
  EXPECT_EQ(target._get_OID(), &target.OID);

  target.clear();
  expectFields(target, {0, 0, 0, 0});
  target._set_oid1(5);
  target._set_oid2(6);
  target._set_oid1_family(7);
  target._set_oid2_family(8);
  expectFields(target, {5, 6, 7, 8});
}

TEST(OIDtypeTest, StringAsOIDMakesANewIdentifier) {
  // The caller owns the new identifier, so the smart pointer deletes it.
  std::unique_ptr<OIDtype> oid(ky_oid::stringAsOID("5.6.1.2"));
  ASSERT_NE(oid, nullptr);
  expectFields(*oid, {1, 2, 5, 6});
}

TEST(OIDtypeTest, ScratchIdentifierStartsNull) {
  expectFields(ky_oid::tempOIDType, {0, 0, 0, 0});
}

}  // namespace
