// How fast the emulated machine runs, as --speed sets it: at the display's own pace (a
// window: one pass a display refresh; a terminal: 30 a second; the web page: one a browser
// frame), at N passes a second, or as fast as it goes (max). A recording times each pass by
// the same number, with max and the display's own pace counted as 50 a second.
//
// Use: Speed::Parse reads the option's value, in the command line alone; each display asks
// what the speed means for it (OwnPace, IsMax, PassesPerSecondOr), a recording asks
// RecordedPassesPerSecond. Nothing here fails; Parse gives nullopt for a malformed value.
#ifndef ZIDURIZ_HOST_SPEED_H
#define ZIDURIZ_HOST_SPEED_H

#include <cstdint>
#include <optional>
#include <string_view>

class Speed {
 public:
  static constexpr uint32_t kMaxPassesPerSecond = 100000;
  // Recordings made at the display's own pace or at max: a GIF's delays under 2 cs play
  // slowly in most viewers.
  static constexpr uint32_t kRecordedPassesPerSecond = 50;

  constexpr Speed() = default;  // the display's own pace
  static constexpr Speed Max() { return Speed(Kind::kMax, 0); }
  static constexpr Speed PerSecond(uint32_t passes) { return Speed(Kind::kRate, passes); }
  // "max", or a whole number of passes a second from 1 to kMaxPassesPerSecond.
  static std::optional<Speed> Parse(std::string_view text);

  constexpr bool OwnPace() const { return kind_ == Kind::kOwn; }
  constexpr bool IsMax() const { return kind_ == Kind::kMax; }
  // The passes a second the machine is held to: `own` at the display's own pace, 0 (not
  // held at all) for max.
  constexpr uint32_t PassesPerSecondOr(uint32_t own) const {
    return kind_ == Kind::kOwn ? own : passes_per_second_;
  }
  constexpr uint32_t RecordedPassesPerSecond() const {
    return kind_ == Kind::kRate ? passes_per_second_ : kRecordedPassesPerSecond;
  }
  constexpr bool operator==(const Speed&) const = default;

 private:
  enum class Kind : uint8_t { kOwn, kRate, kMax };
  constexpr Speed(Kind kind, uint32_t passes) : kind_(kind), passes_per_second_(passes) {}

  Kind kind_ = Kind::kOwn;
  uint32_t passes_per_second_ = 0;
};

#endif  // ZIDURIZ_HOST_SPEED_H
