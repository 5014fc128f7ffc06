// The emulated VGA adapter's fixed facts, shared by the demonstration's seam (host.h), the
// backends (backend.h), the renderer and the picture tool: the two video modes and the
// shape of the mode-13h screen. Constants only; nothing here can fail.
#ifndef ZIDURIZ_HOST_VGA_H
#define ZIDURIZ_HOST_VGA_H

#include <cstdint>

inline constexpr uint8_t kGraphicsMode = 0x13;  // 320 x 200, 256 colours
inline constexpr uint8_t kTextMode = 0x03;      // 80 x 25 colour text

// Mode 13h: 320 x 200 colour indices, row-major, one byte a pixel.
inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr int kScreenPixels = kScreenWidth * kScreenHeight;

#endif  // ZIDURIZ_HOST_VGA_H
