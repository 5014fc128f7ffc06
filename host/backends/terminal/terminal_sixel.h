// A frame as one sixel image, through libsixel, with the frame's own 256 colours as the
// image's colour registers: the indices go in as they are (no quantisation, no dithering),
// so the terminal shows exactly the frame's colours, each rounded as sixel colours are, to
// whole percents of full intensity.
//
// Use: one SixelEncoder for the run; Encode per frame appends the image (DCS q ... ST, about
// 3.5 kB of palette and then the pixel bands) to a string. The terminal draws it with its
// top left corner at the cursor.
//
// Failures: a build without libsixel has no sixel output (SixelAvailable() is false), and
// the constructor then throws BackendError (kExitUnavailable); it throws BackendError
// (kExitOutOfMemory) when libsixel cannot make its objects. Encode returns false, with nothing
// appended, for an image of fewer than 6 rows (which libsixel 1.10 would place 6 rows too low) and
// when libsixel reports an error.
#ifndef ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_SIXEL_H
#define ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_SIXEL_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// Ends a sixel image cut short (a write interrupted, the rest dropped): the string
// terminator. Whatever was cut (the image's data, the cursor move before it, the terminator
// itself), the terminal is back in its ground state after it.
inline constexpr std::string_view kSixelAbandon = "\x1b\\";

inline constexpr int kSixelMinimumHeight = 6;

bool SixelAvailable();

class SixelEncoder {
 public:
  SixelEncoder();
  ~SixelEncoder();
  SixelEncoder(const SixelEncoder&) = delete;
  SixelEncoder& operator=(const SixelEncoder&) = delete;

  // `indices`: width x height colour indices, row-major; `colours`: 256 of 0x00RRGGBB.
  bool Encode(const uint8_t* indices, int width, int height, const uint32_t* colours,
              std::string& out);

 private:
  struct Library;
  std::unique_ptr<Library> library_;
};

// Sixel colours are given in whole percents of full intensity: libsixel sends an 8-bit
// level as round(level x 100 / 255).
constexpr int SixelPercent(uint8_t level) {
  return (level * 100 + 127) / 255;
}

#endif  // ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_SIXEL_H
