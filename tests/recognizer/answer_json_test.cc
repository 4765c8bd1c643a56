/*
 * Checks the JSON text that WriteAnswerJson makes of an Answer. Most tests fill an Answer by hand,
 * with the plates built by a shared helper, then parse the text with rapidjson and read the
 * members back by name. The tests of rounding and of the locale search the raw text instead,
 * because a parsed number no longer shows how it was written. The tests share no state, but the
 * locale test changes a setting of the whole process and puts it back.
 */
#include "recognizer/answer_json.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

namespace pelorin::recognizer {
namespace {

// The corners are the same for each plate and run clockwise from the top left, with y pointing
// down, so index 2 is the bottom right corner (30, 12).
PlateReading Plate(std::vector<Candidate> candidates, std::string region = "") {
  PlateReading plate;
  plate.corners = {cv::Point(1, 2), cv::Point(30, 2), cv::Point(30, 12), cv::Point(1, 12)};
  plate.candidates = std::move(candidates);
  plate.region = std::move(region);
  return plate;
}

// A failed parse is recorded with EXPECT rather than ASSERT, because gtest's ASSERT macros return
// without a value and so need a void function. The whole text goes into the failure message.
rapidjson::Document Parse(const std::string& json) {
  rapidjson::Document document;
  document.Parse(json.c_str());
  EXPECT_FALSE(document.HasParseError()) << json;
  return document;
}

TEST(AnswerJsonTest, HoldsEveryMemberTheReaderNeeds) {
  Answer answer;
  answer.epoch_time_ms = 1765771200123;
  answer.img_width = 640;
  answer.img_height = 480;
  answer.processing_time_ms = 12.5;
  answer.region_of_interest = cv::Rect(10, 20, 300, 200);
  answer.requested_topn = 10;
  // 91.25 and 80.5 have an exact binary form, so they go from float to text to double unchanged
  // and can be compared with plain equality below.
  PlateReading plate = Plate({{"ABC123", 91.25f, true}, {"A8C123", 80.5f, false}}, "md");
  plate.region_confidence = 75;
  plate.processing_time_ms = 3.5;
  answer.plates.push_back(plate);
  rapidjson::Document document = Parse(WriteAnswerJson(answer));

  EXPECT_EQ(document["version"].GetInt(), 2);
  EXPECT_STREQ(document["data_type"].GetString(), "alpr_results");
  // The time in milliseconds is far beyond 32 bits, so it has to be read with GetInt64.
  EXPECT_EQ(document["epoch_time"].GetInt64(), 1765771200123);
  EXPECT_EQ(document["img_width"].GetInt(), 640);
  EXPECT_EQ(document["img_height"].GetInt(), 480);
  EXPECT_EQ(document["processing_time_ms"].GetDouble(), 12.5);
  const auto& roi = document["regions_of_interest"][0];
  EXPECT_EQ(roi["x"].GetInt(), 10);
  EXPECT_EQ(roi["y"].GetInt(), 20);
  EXPECT_EQ(roi["width"].GetInt(), 300);
  EXPECT_EQ(roi["height"].GetInt(), 200);
  const auto& result = document["results"][0];
  EXPECT_STREQ(result["plate"].GetString(), "ABC123");
  EXPECT_EQ(result["confidence"].GetDouble(), 91.25);
  // The flag is written as the number 1 or 0, not as true or false, and GetInt relies on that.
  EXPECT_EQ(result["matches_template"].GetInt(), 1);
  EXPECT_EQ(result["plate_index"].GetInt(), 0);
  EXPECT_STREQ(result["region"].GetString(), "md");
  EXPECT_EQ(result["region_confidence"].GetDouble(), 75);
  EXPECT_EQ(result["processing_time_ms"].GetDouble(), 3.5);
  // The limit is held once in the Answer but is read here from the plate's own entry.
  EXPECT_EQ(result["requested_topn"].GetInt(), 10);
  ASSERT_EQ(result["coordinates"].Size(), 4u);
  EXPECT_EQ(result["coordinates"][2]["x"].GetInt(), 30);
  EXPECT_EQ(result["coordinates"][2]["y"].GetInt(), 12);
  ASSERT_EQ(result["candidates"].Size(), 2u);
  EXPECT_STREQ(result["candidates"][1]["plate"].GetString(), "A8C123");
  EXPECT_EQ(result["candidates"][1]["confidence"].GetDouble(), 80.5);
  EXPECT_EQ(result["candidates"][1]["matches_template"].GetInt(), 0);
}

TEST(AnswerJsonTest, PlatesBestFirstWithTheirIndexInThatOrder) {
  Answer answer;
  // The plates go in with confidences 50, 95 and 70 and must come out as 95, 70, 50. plate_index
  // counts the place in the output, so LOW, first in the vector, gets index 2.
  answer.plates = {Plate({{"LOW", 50, false}}), Plate({{"HIGH", 95, false}}), Plate({{"MID", 70, false}})};
  rapidjson::Document document = Parse(WriteAnswerJson(answer));
  const auto& results = document["results"];
  ASSERT_EQ(results.Size(), 3u);
  const char* expected[] = {"HIGH", "MID", "LOW"};
  for (rapidjson::SizeType i = 0; i < 3; ++i) {
    EXPECT_STREQ(results[i]["plate"].GetString(), expected[i]);
    EXPECT_EQ(results[i]["plate_index"].GetInt(), static_cast<int>(i));
  }
}

TEST(AnswerJsonTest, CandidatesCappedAtTopN) {
  Answer answer;
  answer.requested_topn = 2;
  // Of three candidates the two allowed by requested_topn are written.
  answer.plates = {Plate({{"A", 90, false}, {"B", 80, false}, {"C", 70, false}})};
  rapidjson::Document document = Parse(WriteAnswerJson(answer));
  EXPECT_EQ(document["results"][0]["candidates"].Size(), 2u);
  EXPECT_EQ(document["results"][0]["requested_topn"].GetInt(), 2);
}

TEST(AnswerJsonTest, PlateWithoutCandidatesIsLeftOut) {
  Answer answer;
  // The plate without candidates comes first, so the test also shows that leaving it out does not
  // end the list early.
  answer.plates = {Plate({}), Plate({{"A", 90, false}})};
  rapidjson::Document document = Parse(WriteAnswerJson(answer));
  ASSERT_EQ(document["results"].Size(), 1u);
  EXPECT_STREQ(document["results"][0]["plate"].GetString(), "A");
}

TEST(AnswerJsonTest, TextIsEscaped) {
  Answer answer;
  // An unescaped quote would end the JSON string early, and a raw newline or \x01 is not allowed
  // inside one, so Parse would report an error. The region is six bytes long, the last two being
  // one two-byte UTF-8 character.
  answer.plates = {Plate({{"A\"B\\C", 90, false}}, std::string("q\"\n\x01\xc3\xa9", 6))};
  rapidjson::Document document = Parse(WriteAnswerJson(answer));
  EXPECT_STREQ(document["results"][0]["plate"].GetString(), "A\"B\\C");
  EXPECT_EQ(std::string(document["results"][0]["region"].GetString()), std::string("q\"\n\x01\xc3\xa9", 6));
}

// given is the region put into the plate and written is the text expected back. name becomes part
// of the test's name, so it has to be unique and made of characters gtest accepts there.
struct Utf8Case {
  const char* name;
  std::string given;
  std::string written;
};

class AnswerTextTest : public testing::TestWithParam<Utf8Case> {};

TEST_P(AnswerTextTest, StaysValidUtf8) {
  Answer answer;
  answer.plates = {Plate({{"A", 90, false}}, GetParam().given)};
  rapidjson::Document document = Parse(WriteAnswerJson(answer));
  // By default rapidjson does not check the encoding while parsing, so bad bytes passed through
  // would show up in this comparison and not as a parse error.
  EXPECT_EQ(std::string(document["results"][0]["region"].GetString()), GetParam().written);
}

// Each byte that is no part of a valid sequence becomes one U+FFFD, written ef bf bd: the overlong
// pair c0 af gives two, the surrogate ed a0 80 three, and f4 90 80 80 four. The literals are split
// before "b" because C++ would otherwise take the letter as a further hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, AnswerTextTest,
    testing::Values(Utf8Case{"Ascii", "nl", "nl"}, Utf8Case{"TwoByte", "\xc3\xa9", "\xc3\xa9"},
                    Utf8Case{"FourByte", "\xf0\x9f\x9a\x97", "\xf0\x9f\x9a\x97"},
                    Utf8Case{"LoneContinuation", "a\x80" "b", "a\xef\xbf\xbd" "b"},
                    Utf8Case{"CutShort", "a\xc3", "a\xef\xbf\xbd"},
                    Utf8Case{"Overlong", "\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
                    Utf8Case{"Surrogate", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
                    Utf8Case{"BeyondUnicode", "\xf4\x90\x80\x80",
                             "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return info.param.name; });

// JSON has no way to write infinity or NaN, so a number of that kind would make the whole answer
// unreadable to a parser.
TEST(AnswerJsonTest, NonFiniteNumbersBecomeZero) {
  Answer answer;
  answer.processing_time_ms = std::numeric_limits<double>::infinity();
  answer.plates = {Plate({{"A", std::numeric_limits<float>::quiet_NaN(), false}})};
  rapidjson::Document document = Parse(WriteAnswerJson(answer));
  EXPECT_EQ(document["processing_time_ms"].GetDouble(), 0);
  EXPECT_EQ(document["results"][0]["confidence"].GetDouble(), 0);
}

TEST(AnswerJsonTest, NumbersRoundedToThreeDecimals) {
  Answer answer;
  answer.processing_time_ms = 52.123456;
  // 91.3f is about 91.300003 as a double, so without rounding the extra digits would appear in the
  // text.
  answer.plates = {Plate({{"A", 91.3f, false}})};
  std::string json = WriteAnswerJson(answer);
  // The comma in the searched text proves that the number ends there: 52.123456 would not match,
  // nor would 91.300 in the next check.
  EXPECT_NE(json.find("\"processing_time_ms\":52.123,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"confidence\":91.3,"), std::string::npos) << json;
}

TEST(AnswerJsonTest, EmptyRegionOfInterestListsNone) {
  Answer answer;
  rapidjson::Document document = Parse(WriteAnswerJson(answer));
  // The member is still present as an empty array, so a reader can index it by name without first
  // testing whether it exists.
  EXPECT_TRUE(document["regions_of_interest"].IsArray());
  EXPECT_EQ(document["regions_of_interest"].Size(), 0u);
  EXPECT_EQ(document["results"].Size(), 0u);
}

TEST(AnswerJsonTest, DecimalPointWhateverTheLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // The name is copied because a later setlocale call may overwrite the string that the pointer
  // refers to.
  std::string saved = previous ? previous : "C";
  // German writes 12.5 as 12,5, which would break the JSON. If the call fails the locale is
  // unchanged, so the skip has nothing to put back.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  Answer answer;
  answer.processing_time_ms = 12.5;
  answer.plates = {Plate({{"A", 91.25f, false}})};
  std::string json = WriteAnswerJson(answer);
  // The locale belongs to the whole process, so it is restored as soon as the text has been made.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_NE(json.find("\"processing_time_ms\":12.5"), std::string::npos) << json;
  EXPECT_NE(json.find("\"confidence\":91.25"), std::string::npos) << json;
}

}  // namespace
}  // namespace pelorin::recognizer
