#include "console/report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pelorin::console;

namespace {

TOpenALPRPlate MakePlate(float processing_time_ms, std::vector<std::pair<std::string, float>> candidates) {
  TOpenALPRPlate plate;
  plate.ProcessingTimeMs = processing_time_ms;
  for (auto& [text, confidence] : candidates) plate.AddCandidate(text, confidence, false);
  if (!plate.Candidates().empty()) plate.Plate = plate.Candidates().front().Plate();
  return plate;
}

TEST(ReportLines, SingleLinesCarryTheirExactText) {
  struct Row {
    const char* name;
    std::string line;
    std::string expected;
  };
  const Row rows[] = {
      {"TotalTimeZero", TotalTimeLine(0.0, "."), "Всего потребовалось времени на распознавание: 0.000 милисекунд."},
      {"TotalTimeComma", TotalTimeLine(152.7341, ","),
       "Всего потребовалось времени на распознавание: 152,734 милисекунд."},
      {"FirstPlateIsNumberZero", PlateLine(0, 2, 12.5f, "."),
       "Определен номер № 0: 2 результат(ов) -- Время на распознавание = 12.500 милисекунд."},
      {"PlateWithoutCandidates", PlateLine(1, 0, 0.0625f, ","),
       "Определен номер № 1: 0 результат(ов) -- Время на распознавание = 0,063 милисекунд."},
      {"CandidateHasIndentTabAndTrailingSpace", CandidateLine("ABC123", 87.5f, "."),
       "    - ABC123\t Вероятность в процентах: 87.500 "},
      {"CandidateTextUnchanged", CandidateLine("Ж 7\t", 2.0005f, ","),
       "    - Ж 7\t\t Вероятность в процентах: 2,000 "},
      {"NothingFound", std::string(kNothingFoundLine), "Номеров не найдено."},
      {"PromptWithStraightQuotes", std::string(kPromptLine), "Нажмите клавишу \"Enter\"."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.line, row.expected);
  }
}

TEST(PlateReportLines, NoPlatesGivesTheNothingFoundLineAlone) {
  const TOpenALPRResult result;
  EXPECT_EQ(PlateReportLines(result, "."), std::vector<std::string>{"Номеров не найдено."});
}

TEST(PlateReportLines, EachPlateFollowedByItsCandidatesInOrder) {
  TOpenALPRResult result;
  TOpenALPRPlateList plates;
  plates.push_back(MakePlate(4.25f, {{"7ABC123", 91.5f}, {"7ABC12", 80.0625f}}));
  plates.push_back(MakePlate(1.0f, {}));
  plates.push_back(MakePlate(0.0f, {{"XYZ", 50.0f}}));
  result.SetPlates(std::move(plates));

  const std::vector<std::string> expected = {
      "Определен номер № 0: 2 результат(ов) -- Время на распознавание = 4,250 милисекунд.",
      "    - 7ABC123\t Вероятность в процентах: 91,500 ",
      "    - 7ABC12\t Вероятность в процентах: 80,063 ",
      "Определен номер № 1: 0 результат(ов) -- Время на распознавание = 1,000 милисекунд.",
      "Определен номер № 2: 1 результат(ов) -- Время на распознавание = 0,000 милисекунд.",
      "    - XYZ\t Вероятность в процентах: 50,000 ",
  };
  EXPECT_EQ(PlateReportLines(result, ","), expected);
}

}  // namespace
