// The screen's pictures at a video's size: along each side, every screen pixel is repeated
// by the whole multiple that fits, and the rest of the way is made up by area averaging
// (each video pixel the mean of the screen area it covers): a whole multiple stays sharp,
// and at any larger size only the one row or column of video pixels on each edge between
// screen pixels blends the two. A smaller size averages whole areas.
//
// Use: AreaScaler scaler({320, 200}, {1280, 960}); scaler.Scale(rgb, out); with 0x00RRGGBB
// pixels, rows from the top, `out` holding the output size. A scaler keeps its working
// rows, so one is used by one thread at a time. It cannot fail.
#ifndef ZIDURIZ_HOST_BACKENDS_VIDEO_SCALE_H
#define ZIDURIZ_HOST_BACKENDS_VIDEO_SCALE_H

#include <cstdint>
#include <vector>

#include "host/recording.h"

class AreaScaler {
 public:
  AreaScaler(RecordSize from, RecordSize to);
  void Scale(const uint32_t* in, uint32_t* out);

 private:
  // One pixel of the output side takes `weight` of input pixel `index`; the weights of each
  // output pixel add up to the input side's length.
  struct Tap {
    uint32_t index;
    uint32_t weight;
  };
  struct Taps {
    uint32_t first;  // into taps_
    uint32_t count;
  };
  static void Build(uint32_t in, uint32_t out, std::vector<Tap>& taps, std::vector<Taps>& of);
  bool SameTaps(const std::vector<Taps>& of, uint32_t a, uint32_t b) const;

  RecordSize from_, to_;
  std::vector<Tap> taps_;
  std::vector<Taps> columns_, rows_;
  std::vector<uint32_t> across_;  // each input row at the output's width, when repeated
  std::vector<uint32_t> sums_;    // otherwise as sums of weights, 3 a pixel
};

#endif  // ZIDURIZ_HOST_BACKENDS_VIDEO_SCALE_H
