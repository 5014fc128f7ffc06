// A frame as one sixel image, with the frame's own 256 colours as the image's colour
// registers: the indices go in as they are (no quantisation, no dithering), so the terminal
// shows exactly the frame's colours, each rounded as sixel colours are, to whole percents of
// full intensity.
//
// Use: one SixelEncoder for the run (it keeps its buffers from one frame to the next, and
// takes any size); Encode per frame appends the image (DCS q ... ST: the raster attributes,
// about 3.5 kB of palette, then the pixel bands) to a string. The terminal draws it with its
// top left corner at the cursor. Each band of six rows is read once and then written in
// passes; how, and why it ends with every pixel in its own colour, is in terminal_sixel.cpp.
// The image is byte for byte the one libsixel's encoder (1.10) makes of the same indices and
// palette with its smallest output and 7-bit controls, only faster, but for an image of
// fewer than six rows: libsixel puts an empty band above it.
//
// Failures: Encode returns false, with nothing appended, for an image of no pixels and when
// memory runs out.
#ifndef ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_SIXEL_H
#define ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_SIXEL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Ends a sixel image cut short (a write interrupted, the rest dropped): the string
// terminator. Whatever was cut (the image's data, the cursor move before it, the terminator
// itself), the terminal is back in its ground state after it.
inline constexpr std::string_view kSixelAbandon = "\x1b\\";

class SixelEncoder {
 public:
  // `indices`: width x height colour indices, row-major; `colours`: 256 of 0x00RRGGBB.
  bool Encode(const uint8_t* indices, int width, int height, const uint32_t* colours,
              std::string& out);

 private:
  struct Piece {
    int count;  // columns
    int bits;   // the sixel they have
  };
  struct Run {
    int colour;
    int start_x, end_x;    // its columns, the end one past the last
    uint32_t first, last;  // its pieces in pieces_[colour]
    int next;              // the next run not yet in a pass, while passes are made
  };
  struct Open {               // a colour's run while the band is read
    int run = -1;             // in runs_; -1: none
    int bits = 0, count = 0;  // the piece being read
    int tail = 0;             // columns at its end where the colour is missing
    uint32_t seen = 0;        // the step at which the colour was last in a column
  };

  void ReadBand(const uint8_t* rows, int band_rows);
  void EndRun(int colour);
  void WriteBand(int band_rows);
  char* Room(std::size_t bytes);  // where `bytes` more can be written, after used_
  void Put(char byte);

  int width_ = 0;
  std::vector<Run> runs_;
  std::array<std::vector<Piece>, 256> pieces_;
  std::vector<uint8_t> used_colours_;  // whose pieces_ the band filled
  std::array<Open, 256> open_{};
  std::array<uint8_t, 256> open_colours_{};
  int open_count_ = 0;
  uint32_t step_ = 0;       // columns alike are read in one step
  int x_ = 0;               // the step's first column
  int step_columns_ = 0;    // and how many it takes
  int selected_ = -1;       // the register the image has selected so far; -1: none
  std::vector<char> text_;  // the image as it is made
  std::size_t used_ = 0;
};

// Sixel colours are given in whole percents of full intensity, each 8-bit level rounded
// to the nearest: round(level x 100 / 255).
constexpr int SixelPercent(uint8_t level) {
  return (level * 100 + 127) / 255;
}

#endif  // ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_SIXEL_H
