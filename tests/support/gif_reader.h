// Reads an animated GIF back as what a viewer shows, for tests of the recorder: every
// frame composited onto the canvas, with its delay and the rectangle it covered.
#ifndef ZIDURIZ_TESTS_SUPPORT_GIF_READER_H
#define ZIDURIZ_TESTS_SUPPORT_GIF_READER_H

#include <cstdint>
#include <string>
#include <vector>

struct GifFrame {
  std::vector<uint32_t> canvas;  // 0x00RRGGBB, width x height, after this frame
  int delay_cs = 0;
  int left = 0, top = 0, width = 0, height = 0;
  bool local_table_256 = false;  // the frame carries its own 256-colour table
};

struct GifMovie {
  int width = 0, height = 0;
  bool loops = false;
  std::vector<GifFrame> frames;
  std::string error;  // empty when the file was read
};

GifMovie ReadGif(const std::string& path);

#endif  // ZIDURIZ_TESTS_SUPPORT_GIF_READER_H
