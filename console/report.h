// The texts of the console report: one function per kind of line, each
// returning the line in UTF-8 without its line end. Numbers use the decimal
// separator handed in.
#ifndef PELORIN_CONSOLE_REPORT_H_
#define PELORIN_CONSOLE_REPORT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pelorin/openalpr_result.h"

namespace pelorin::console {

inline constexpr std::string_view kNothingFoundLine = "Номеров не найдено.";
inline constexpr std::string_view kPromptLine = "Нажмите клавишу \"Enter\".";

// Numbers in the report carry three decimals.
std::string FormatReportNumber(double value, std::string_view decimal_separator);

std::string TotalTimeLine(double milliseconds, std::string_view decimal_separator);
// `index` counts from 0.
std::string PlateLine(size_t index, size_t candidate_count, float processing_time_ms,
                      std::string_view decimal_separator);
std::string CandidateLine(std::string_view plate, float confidence, std::string_view decimal_separator);

// The lines that follow the total time: the nothing-found line for a result
// without plates, else every plate's line followed by its candidates' lines.
std::vector<std::string> PlateReportLines(const TOpenALPRResult& result, std::string_view decimal_separator);

}  // namespace pelorin::console

#endif  // PELORIN_CONSOLE_REPORT_H_
