/*
 * Builds the Russian report lines as UTF-8 strings and writes nothing itself. PlateReportLines
 * walks the result and calls PlateLine and CandidateLine, and their numbers, like the total time,
 * go through FormatReportNumber and so share one format.
 */
#include "console/report.h"

#include "console/number_format.h"

namespace pelorin::console {

std::string FormatReportNumber(double value, std::string_view decimal_separator) {
  // With a comma as separator, 12.3456 becomes "12,346" and 5 becomes "5,000".
  return FormatFixed(value, 3, decimal_separator);
}

std::string TotalTimeLine(double milliseconds, std::string_view decimal_separator) {
  return "Всего потребовалось времени на распознавание: " + FormatReportNumber(milliseconds, decimal_separator) +
         " милисекунд.";
}

std::string PlateLine(size_t index, size_t candidate_count, float processing_time_ms,
                      std::string_view decimal_separator) {
  // The float widens to double exactly.
  return "Определен номер № " + std::to_string(index) + ": " + std::to_string(candidate_count) +
         " результат(ов) -- Время на распознавание = " +
         FormatReportNumber(static_cast<double>(processing_time_ms), decimal_separator) + " милисекунд.";
}

// The tab after the plate and the space at the end are part of the line.
std::string CandidateLine(std::string_view plate, float confidence, std::string_view decimal_separator) {
  std::string line = "    - ";
  line += plate;
  line += "\t Вероятность в процентах: ";
  line += FormatReportNumber(static_cast<double>(confidence), decimal_separator);
  line += ' ';
  return line;
}

// A plate with two candidates gives three lines: its own, then one for each candidate in the
// result's order.
std::vector<std::string> PlateReportLines(const TOpenALPRResult& result, std::string_view decimal_separator) {
  std::vector<std::string> lines;
  const TOpenALPRPlateList& plates = result.Plates();
  if (plates.empty()) {
    lines.emplace_back(kNothingFoundLine);
    return lines;
  }
  for (size_t i = 0; i < plates.size(); ++i) {
    const auto& candidates = plates[i].Candidates();
    // The index is passed as it is, so the first plate is shown as number 0.
    lines.push_back(PlateLine(i, candidates.size(), plates[i].ProcessingTimeMs, decimal_separator));
    for (const TOpenALPRPlateCandidate& candidate : candidates) {
      lines.push_back(CandidateLine(candidate.Plate(), candidate.Confidence(), decimal_separator));
    }
  }
  return lines;
}

}  // namespace pelorin::console
