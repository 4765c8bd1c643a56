// The document reader under the answer reader.
#include <string>

#include <gtest/gtest.h>

#include "engine/json_reader.h"

namespace pelorin {
namespace {

// Parses literal JSON texts and checks both the tree that comes back and the verdict on texts that
// must be refused. A test first makes sure that the parse gave a value, then walks from Root() by
// position with At and by member name with Find. The two tree tests pin order, raw number text and
// nesting, while the parameterised suite compares only accepted against refused.
TEST(JsonReader, KeepsMemberOrderDuplicatesAndNumberText) {
  const auto document = JsonDocument::Parse(R"({"b":1.50E+2,"a":[true,false,null,"s"],"b":-0})");
  ASSERT_TRUE(document.has_value());
  const JsonValue root = document->Root();
  ASSERT_EQ(root.Kind(), JsonKind::kObject);
  ASSERT_EQ(root.Size(), 3u);
  EXPECT_EQ(root.At(0).Text(), "1.50E+2");
  EXPECT_EQ(root.At(2).Text(), "-0");
  // Two members are named b, and Find gives the first: 1.50E+2 at index 0, not -0 at index 2.
  EXPECT_EQ(root.Find("b")->Text(), "1.50E+2");
  EXPECT_FALSE(root.Find("B").has_value());
  EXPECT_FALSE(root.Find("").has_value());
  const JsonValue array = *root.Find("a");
  ASSERT_EQ(array.Kind(), JsonKind::kArray);
  ASSERT_EQ(array.Size(), 4u);
  EXPECT_EQ(array.At(0).Kind(), JsonKind::kTrue);
  EXPECT_EQ(array.At(1).Kind(), JsonKind::kFalse);
  EXPECT_EQ(array.At(2).Kind(), JsonKind::kNull);
  EXPECT_EQ(array.At(3).Kind(), JsonKind::kString);
  EXPECT_EQ(array.At(3).Text(), "s");
  // Arrays have no members.
  EXPECT_FALSE(array.Find("0").has_value());
}

TEST(JsonReader, NestedContainersCloseWhereTheyShould) {
  const auto document = JsonDocument::Parse(R"({"o":{"i":[1,[2,3],{}]},"after":"x"})");
  ASSERT_TRUE(document.has_value());
  const JsonValue root = document->Root();
  ASSERT_EQ(root.Size(), 2u);
  EXPECT_EQ(root.Find("after")->Text(), "x");
  const JsonValue inner = *root.Find("o")->Find("i");
  // The children are 1, [2,3] and {}, so the 2 and 3 of the nested array must not count at this
  // level.
  ASSERT_EQ(inner.Size(), 3u);
  EXPECT_EQ(inner.At(1).Size(), 2u);
  EXPECT_EQ(inner.At(1).At(1).Text(), "3");
  EXPECT_EQ(inner.At(2).Kind(), JsonKind::kObject);
  EXPECT_EQ(inner.At(2).Size(), 0u);
}

struct Text {
  const char* name;
  std::string text;
  bool valid;
};

class JsonReaderValidity : public testing::TestWithParam<Text> {};

TEST_P(JsonReaderValidity, AcceptsExactlyOneDocument) {
  EXPECT_EQ(JsonDocument::Parse(GetParam().text).has_value(), GetParam().valid);
}

// The Zero row passes its length, 4, so that the zero byte after [1] stays in the text; without it
// the string would end there and be a valid document.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonReaderValidity,
    testing::Values(Text{"Empty", "", false}, Text{"Blanks", " \n", false}, Text{"Scalar", " 1 ", true},
                    Text{"String", R"("a")", true}, Text{"EmptyKey", R"({"":1})", true},
                    Text{"Unclosed", "[1,2", false}, Text{"ExtraClose", "[1]]", false},
                    Text{"Comment", "[1]//", false}, Text{"BareWord", "[nul]", false},
                    Text{"ControlInString", "[\"a\tb\"]", false}, Text{"Overlong", "[\"\xC0\xAF\"]", false},
                    Text{"Utf8", "[\"\xE2\x82\xAC\"]", true}, Text{"Zero", std::string("[1]\0", 4), false}),
    [](const testing::TestParamInfo<Text>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace pelorin
