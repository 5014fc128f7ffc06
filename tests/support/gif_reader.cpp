/*
 * Decodes a whole GIF with giflib, then replays its images in order onto one canvas and stores a
 * copy of the canvas after each. A file that cannot be opened or decoded gives a movie with only
 * its error text set.
 */
#include "tests/support/gif_reader.h"

#include <gif_lib.h>

#include <cstring>

GifMovie ReadGif(const std::string& path) {
  GifMovie movie;
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) {
    movie.error = GifErrorString(error);
    return movie;
  }
  if (DGifSlurp(gif) == GIF_ERROR) {
    // The code is read before the close, which frees `gif`.
    movie.error = GifErrorString(gif->Error);
    DGifCloseFile(gif, &error);
    return movie;
  }
  movie.width = gif->SWidth;
  movie.height = gif->SHeight;
  std::vector<uint32_t> canvas(static_cast<std::size_t>(movie.width * movie.height), 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    for (int e = 0; e < image.ExtensionBlockCount; ++e) {
      const ExtensionBlock& block = image.ExtensionBlocks[e];
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0) {
        movie.loops = true;
      }
    }
    GraphicsControlBlock control{};
    // A frame without a graphics control extension keeps a delay of 0.
    DGifSavedExtensionToGCB(gif, i, &control);
    const GifImageDesc& desc = image.ImageDesc;
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    GifFrame frame;
    frame.delay_cs = control.DelayTime;
    frame.left = desc.Left, frame.top = desc.Top, frame.width = desc.Width,
    frame.height = desc.Height;
    frame.local_table_256 = desc.ColorMap != nullptr && desc.ColorMap->ColorCount == 256;
    for (int y = 0; y < desc.Height; ++y) {
      for (int x = 0; x < desc.Width; ++x) {
        const GifByteType index = image.RasterBits[y * desc.Width + x];
        // An index beyond the colour table leaves the pixel as the earlier frames made it.
        if (map == nullptr || index >= map->ColorCount) continue;
        const GifColorType colour = map->Colors[index];
        canvas[static_cast<std::size_t>((desc.Top + y) * movie.width + desc.Left + x)] =
            uint32_t{colour.Red} << 16 | uint32_t{colour.Green} << 8 | colour.Blue;
      }
    }
    // Copied, not moved: the next frame is drawn over this canvas.
    frame.canvas = canvas;
    movie.frames.push_back(std::move(frame));
  }
  DGifCloseFile(gif, &error);
  return movie;
}
