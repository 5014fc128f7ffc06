// Colour-register levels to screen colours, done in one place for every backend.
//
// The adapter's levels have six bits; a screen shows eight: a level v appears as
// round(v x 255 / 63). ScreenColours keeps the 256 colours of the registers, rebuilt
// only when a register changed since the last call. Nothing here can fail.
#ifndef ZIDURIZ_HOST_COLOURS_H
#define ZIDURIZ_HOST_COLOURS_H

#include <array>
#include <cstdint>

// round(level x 255 / 63) for the low six bits of `level`; never a tie, so integer
// rounding gives the same value as the real-valued formula.
constexpr uint8_t EightBitLevel(uint8_t level) {
  return static_cast<uint8_t>(((level & 0x3F) * 255 + 31) / 63);
}

// 0x00RRGGBB for one register.
constexpr uint32_t ScreenColour(const uint8_t rgb[3]) {
  return uint32_t{EightBitLevel(rgb[0])} << 16 | uint32_t{EightBitLevel(rgb[1])} << 8 |
         uint32_t{EightBitLevel(rgb[2])};
}

class ScreenColours {
 public:
  // The colours of the registers `levels`, whose contents carry the stamp `version`.
  const uint32_t* Update(const uint8_t (&levels)[256][3], uint64_t version) {
    if (!valid_ || version != version_) {
      // Unrolled, so that the loop spans several 64-byte blocks of code wherever it lands:
      // rolled up it fits in one or two, and its speed then depends on where the compiler
      // and the linker put it (by a third or more on some CPUs).
#pragma GCC unroll 8
      for (int i = 0; i < 256; ++i) {
        colours_[i] = kChannel<16>[levels[i][0] & 0x3F] | kChannel<8>[levels[i][1] & 0x3F] |
                      kChannel<0>[levels[i][2] & 0x3F];
      }
      version_ = version;
      valid_ = true;
    }
    return colours_.data();
  }

 private:
  // The eight-bit levels of one channel, already in place in 0x00RRGGBB. The palette
  // cycles every pass, so the table is rebuilt once a pass: from these, not from three
  // divisions per register.
  template <int kShift>
  static constexpr std::array<uint32_t, 64> kChannel = [] {
    std::array<uint32_t, 64> channel{};
    for (int level = 0; level < 64; ++level) {
      channel[level] = uint32_t{EightBitLevel(static_cast<uint8_t>(level))} << kShift;
    }
    return channel;
  }();

  std::array<uint32_t, 256> colours_{};
  uint64_t version_ = 0;
  bool valid_ = false;
};

#endif  // ZIDURIZ_HOST_COLOURS_H
