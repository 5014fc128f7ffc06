#include "rotozoom/rotozoom.h"

namespace {
// (entry x zoom) div 256, truncating toward zero, cut to 16 bits.
int16_t Step(int16_t entry, uint16_t zoom) {
  const int32_t product = int32_t{entry} * int32_t{zoom};
  return static_cast<int16_t>(static_cast<uint16_t>(product / 256));
}
}  // namespace

FrameSteps StepsFor(uint16_t zoom, uint8_t angle) {
  return FrameSteps{Step(ColCos[angle], zoom), Step(ColSin[angle], zoom), Step(RowCos[angle], zoom),
                    Step(RowSin[angle], zoom)};
}

void RenderFrame(uint16_t centre_u, uint16_t centre_v, uint16_t zoom, uint8_t angle,
                 const uint8_t* texture, uint8_t* framebuffer) {
  const FrameSteps steps = StepsFor(zoom, angle);
  // Start one column step left of the first pixel: the step is added before each read.
  uint16_t row_start_u = static_cast<uint16_t>(centre_u - 160 * steps.col_du - 100 * steps.row_du);
  uint16_t row_start_v = static_cast<uint16_t>(centre_v - 160 * steps.col_dv - 100 * steps.row_dv);
  uint8_t* pixel = framebuffer;
  for (int y = 0; y < 200; ++y) {
    uint16_t u = row_start_u;
    uint16_t v = row_start_v;
    for (int x = 0; x < 320; ++x, ++pixel) {
      u = static_cast<uint16_t>(u + steps.col_du);
      v = static_cast<uint16_t>(v + steps.col_dv);
      const uint8_t texel = texture[(v & 0xFF00) | (u >> 8)];
      if (texel != 0) *pixel = texel;
    }
    row_start_u = static_cast<uint16_t>(row_start_u + steps.row_du);
    row_start_v = static_cast<uint16_t>(row_start_v + steps.row_dv);
  }
}
