/*
 * Turns text into a Speed: the word max first, otherwise a decimal number.
 */
#include "host/speed.h"

#include <charconv>

std::optional<Speed> Speed::Parse(std::string_view text) {
  if (text == "max") return Max();
  uint32_t passes = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, passes);
  // Without the stop check "50x" would pass as 50; a rate of 0 would run unheld, like max.
  if (text.empty() || error != std::errc() || stop != end || passes < 1 ||
      passes > kMaxPassesPerSecond) {
    return std::nullopt;
  }
  return PerSecond(passes);
}
