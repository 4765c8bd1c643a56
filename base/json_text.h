// Writing text into JSON: the one string escaper of the engine's answers and
// of the programs' JSON lines.
#ifndef PELORIN_BASE_JSON_TEXT_H_
#define PELORIN_BASE_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace pelorin {

// Appends `text` as a JSON string literal, quotes included. '"' and '\\' are
// escaped, newline, carriage return and tab as \n \r \t, the other control
// characters as \u00XX; everything else is written as it is. Whatever the
// bytes, the literal is valid UTF-8: a byte that starts no well-formed UTF-8
// sequence (overlong forms, surrogates and code points beyond U+10FFFF
// included) is written as U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

// The same, as a string of its own.
std::string JsonString(std::string_view text);

}  // namespace pelorin

#endif  // PELORIN_BASE_JSON_TEXT_H_
