// Taking a palette image (a palette PNG or a GIF) into a picture exactly, as a pixel-art
// editor drew it: its indices and its palette, with nothing quantised or dithered.
//
// An image of 320 x 200 is the whole picture; one of 256 x 199 is the texture alone, put
// where the texture is cut from (the rest of the picture is 0). Levels become six bits as
// round(v x 63 / 255). Index 0 is see-through in the demonstration, so:
// - every entry with alpha below half is see-through and its pixels become index 0; when
//   the first of them is not 0, it and 0 swap places in the pixels and in the palette;
// - with no see-through entry, pixels of index 0 move to the first entry no pixel uses, which
//   takes entry 0's colour; entry 0 keeps it as the background.
// ExactPicture fails (a reason without the file's name) when index 0 must move and all 256
// entries are in use, and for an image of another size (TakenExactly says which are taken).
#ifndef ZIDURIZ_PICTURE_EXACT_IMPORT_H
#define ZIDURIZ_PICTURE_EXACT_IMPORT_H

#include <optional>
#include <string>

#include "picture/image_decode.h"
#include "picture/picture.h"

// Whether `image` has one of the two sizes taken exactly.
bool TakenExactly(const PaletteImage& image);

// `background`, when given, is entry 0 instead of the image's own. Returns the reason on
// failure, empty on success.
std::string ExactPicture(const PaletteImage& image, const std::optional<Levels>& background,
                         Picture* picture);

#endif  // ZIDURIZ_PICTURE_EXACT_IMPORT_H
