// What a picture looks like: its palette as screen colours, the 4:3 copy a monitor shows
// (640 x 480, each picture pixel two wide and two or three tall), and two previews: of the
// screen, which is that copy in colour with the part that becomes the texture marked
// (everything else dimmed, and a dashed line along the edge between them), and of the
// texture alone, 256 x 199 texels as the demonstration cuts them, square as it shows them.
// Nothing here can fail.
#ifndef ZIDURIZ_PICTURE_VIEWS_H
#define ZIDURIZ_PICTURE_VIEWS_H

#include <array>
#include <cstdint>
#include <vector>

#include "picture/picture.h"

inline constexpr int kAspectWidth = 640;
inline constexpr int kAspectHeight = 480;

// 0x00RRGGBB of each entry, as round(v x 255 / 63) of its low six bits.
std::array<uint32_t, 256> ScreenPalette(const Picture& picture);

// 640 x 480 colour indices, row-major.
std::vector<uint8_t> AspectIndices(const Picture& picture);

// 640 x 480 colours 0x00RRGGBB, row-major.
std::vector<uint32_t> PreviewPixels(const Picture& picture);

// kTextureWidth x kTextureHeight colours 0x00RRGGBB, row-major.
std::vector<uint32_t> TexturePreviewPixels(const Picture& picture);

// The two previews as indices into the picture's own palette, for a preview kept in its
// colours (an indexed GIF): the texture's texels as they are; the dimmed rest of the screen
// and the dashed edge as the entries nearest to the colours the previews above give them.
std::vector<uint8_t> PreviewIndices(const Picture& picture);
std::vector<uint8_t> TexturePreviewIndices(const Picture& picture);

#endif  // ZIDURIZ_PICTURE_VIEWS_H
