/*
 * Turns UTF-8 text into the bytes of one target encoding by way of iconv. A TextEncoder decides at
 * construction whether the target is UTF-8 itself; if so Encode only sanitizes, otherwise one
 * converter is opened and kept until destruction. Encode sanitizes before it converts, so the loop
 * meets only well-formed sequences and can take a refusal by iconv as a character the target
 * lacks. The converter carries shift state from call to call, so Encode resets it first and
 * flushes it at the end.
 */
#include "console/text_encoding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <utility>

namespace pelorin::console {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

std::string Upper(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned char because toupper is undefined for a negative value other than
  // EOF, which a byte above 0x7F would be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

bool IsUtf8Name(std::string_view codeset) {
  const std::string name = Upper(codeset);
  return name == "UTF-8" || name == "UTF8";
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string ConsoleCodeset(std::string_view locale_codeset) {
  const std::string name = Upper(locale_codeset);
  if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII") return "UTF-8";
  return std::string(locale_codeset);
}

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      // One U+FFFD for each rejected byte, not for each broken sequence: a truncated E2 82 gives
      // two, since 82 cannot start a sequence either.
      out += kReplacementCharacter;
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

TextEncoder::TextEncoder(std::string codeset) : codeset_(std::move(codeset)), passthrough_(IsUtf8Name(codeset_)) {
  if (passthrough_) return;
  converter_ = iconv_open(codeset_.c_str(), "UTF-8");
  if (converter_ == kNoConverter) {
    converter_ = nullptr;
    throw std::system_error(errno, std::generic_category(), "No conversion from UTF-8 to " + codeset_);
  }
  // Encode runs here while replacement_ is still empty, so a target without '?' falls back to the
  // plain byte. In UTF-16LE the result is 3F 00; a lone 3F would misalign all units after it.
  replacement_ = Encode("?");
}

TextEncoder::~TextEncoder() {
  if (converter_ != nullptr) iconv_close(converter_);
}

TextEncoder::TextEncoder(TextEncoder&& other) noexcept
    : codeset_(std::move(other.codeset_)),
      passthrough_(other.passthrough_),
      converter_(std::exchange(other.converter_, nullptr)),
      replacement_(std::move(other.replacement_)) {}

std::string TextEncoder::Encode(std::string_view utf8) {
  const std::string input = SanitizeUtf8(utf8);
  if (passthrough_) return input;

  iconv(converter_, nullptr, nullptr, nullptr, nullptr);  // initial shift state
  std::string out;
  char buffer[256];
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  while (in_left > 0) {
    char* target = buffer;
    size_t target_left = sizeof buffer;
    const size_t done = iconv(converter_, &in, &in_left, &target, &target_left);
    // Saved at once, because the append below may allocate and change errno.
    const int error = errno;
    out.append(buffer, static_cast<size_t>(target - buffer));
    // E2BIG only means that the 256-byte buffer is full. What it held is already in `out`, and
    // iconv has moved `in` forward, so the next round carries on from there.
    if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
    if (error != EILSEQ && error != EINVAL) {
      throw std::system_error(error, std::generic_category(), "Conversion to " + codeset_);
    }
    // The input is well-formed UTF-8 by now, so this is a character the
    // target lacks: one replacement for the whole character.
    const size_t skip = std::min(in_left, std::max<size_t>(1, Utf8SequenceLength(std::string_view(in, in_left))));
    in += skip;
    in_left -= skip;
    out += replacement_.empty() ? std::string("?") : replacement_;
  }
  // Stateful encodings end in their initial shift state.
  char* target = buffer;
  size_t target_left = sizeof buffer;
  if (iconv(converter_, nullptr, nullptr, &target, &target_left) == static_cast<size_t>(-1)) {
    throw std::system_error(errno, std::generic_category(), "Conversion to " + codeset_);
  }
  out.append(buffer, static_cast<size_t>(target - buffer));
  return out;
}

}  // namespace pelorin::console
