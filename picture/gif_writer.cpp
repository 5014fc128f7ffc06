/*
 * Feeds a colour table and index rows to giflib, whose encoded bytes come back through WriteToSink
 * and go on to the caller's sink. giflib carries the Writing as UserData, so a sink's failure text
 * waits there for WriteIndexedGif to return. A failed step skips the later ones, but the cleanup
 * still runs.
 */
#include "picture/gif_writer.h"

#include <gif_lib.h>

#include <vector>

namespace {

struct Writing {
  const GifSink* sink;
  std::string reason;  // the sink's, once it failed
};

int WriteToSink(GifFileType* gif, const GifByteType* bytes, int size) {
  auto* writing = static_cast<Writing*>(gif->UserData);
  // Closing after a failure can still write, and a sink that has failed must not be called again.
  if (!writing->reason.empty()) return 0;
  writing->reason = (*writing->sink)(bytes, static_cast<std::size_t>(size));
  return writing->reason.empty() ? size : 0;
}

std::string GiflibReason(int error) {
  if (error == E_GIF_ERR_NOT_ENOUGH_MEM) return kGifOutOfMemory;
  const char* text = GifErrorString(error);
  return text != nullptr ? text : "GIF error " + std::to_string(error);
}

}  // namespace

std::string WriteIndexedGif(const GifSink& sink, int width, int height, const uint8_t* indices,
                            const uint32_t* colours, int transparent_index) {
  Writing writing{&sink, {}};
  int error = 0;
  GifFileType* gif = EGifOpen(&writing, WriteToSink, &error);
  if (gif == nullptr) return GiflibReason(error);
  EGifSetGifVersion(gif, true);
  GifColorType entries[256];
  for (int i = 0; i < 256; ++i) {
    // The casts keep the low byte: 0x00FF8000 gives 255, 128, 0.
    entries[i] = {static_cast<GifByteType>(colours[i] >> 16),
                  static_cast<GifByteType>(colours[i] >> 8), static_cast<GifByteType>(colours[i])};
  }
  ColorMapObject* map = GifMakeMapObject(256, entries);
  bool written = map != nullptr && EGifPutScreenDesc(gif, width, height, 8, 0, map) != GIF_ERROR;
  if (written && transparent_index >= 0 && transparent_index < 256) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.DelayTime = 0;
    control.TransparentColor = transparent_index;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    // A control block applies to the image after it, so it goes before the descriptor.
    written =
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) != GIF_ERROR;
  }
  written = written && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
  std::vector<GifByteType> row(static_cast<std::size_t>(width));
  for (int y = 0; written && y < height; ++y) {
    const uint8_t* source = indices + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    // EGifPutLine takes a mutable row and may mask it in place, hence the copy.
    row.assign(source, source + width);
    written = EGifPutLine(gif, row.data(), width) != GIF_ERROR;
  }
  std::string reason;
  // giflib only sees a short write, so the sink's words win; gif->Error must be read before the
  // close frees gif.
  if (!written) reason = writing.reason.empty() ? GiflibReason(gif->Error) : writing.reason;
  if (map != nullptr) GifFreeMapObject(map);
  // GifMakeMapObject has no gif in which to record its failure.
  if (map == nullptr) reason = kGifOutOfMemory;
  if (EGifCloseFile(gif, &error) == GIF_ERROR && reason.empty()) {
    reason = writing.reason.empty() ? GiflibReason(error) : writing.reason;
  }
  return reason;
}
