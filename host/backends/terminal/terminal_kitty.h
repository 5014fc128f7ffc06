// A frame in the kitty graphics protocol: the picture at its size on the screen, sent whole
// each time as one image that replaces the one before in place.
//
// Each frame is the cursor moved to the picture's top left cell, then the image in
// "ESC _ G ... ESC \" commands of at most 4096 base64 characters each (m=1 on all but the
// last). The first carries a=T (send and show), the image and placement ids (the same
// every frame: an image sent under an id the terminal holds frees the old data and its
// placement, so memory does not grow and nothing flickers), f=24 (RGB, with s and v, the
// width and height) or f=100 (PNG), C=1 (the cursor stays, so a picture on the last row
// scrolls nothing), and q=2 (no replies, which would otherwise arrive as input). There is
// no c or r: the image is shown at its own pixel size, since a terminal's own scaling may
// blend neighbouring pixels into colours the frame does not have.
//
// Use: EncodeKittyFrame per frame; kKittyLeave before leaving, to end whatever was cut
// short and free the image. Failures: EncodeKittyFrame returns false, with nothing
// appended, when a PNG cannot be made (out of memory, or a build without libpng:
// KittyPngAvailable says which).
#ifndef ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_KITTY_H
#define ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_KITTY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Asks whether the terminal takes the protocol: a 1 x 1 RGB image that is checked and not
// kept. A terminal that does answers "ESC _ G i=31 ; OK ESC \".
inline constexpr std::string_view kKittyQuery = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
inline constexpr uint32_t kKittyQueryId = 31;

inline constexpr uint32_t kKittyImageId = 1;      // the picture's image, and its placement
inline constexpr std::size_t kKittyChunk = 4096;  // base64 characters a command at most

// Ends a frame cut short (a write interrupted, the rest dropped): the string terminator,
// for a command cut in the middle, then an empty last chunk, for a transfer left waiting
// for more. The terminal drops the unfinished image quietly; the next frame replaces it.
// A terminal with nothing cut short ignores both.
inline constexpr std::string_view kKittyAbandon = "\x1b\\\x1b_Gm=0,q=2;\x1b\\";
// kKittyAbandon, then the picture deleted with its data, quietly.
inline constexpr std::string_view kKittyLeave =
    "\x1b\\\x1b_Gm=0,q=2;\x1b\\\x1b_Ga=d,d=I,i=1,q=2\x1b\\";

enum class KittyPayload {
  kRgb,  // f=24, three bytes a pixel
  kPng,  // f=100: an indexed PNG with the frame's palette, about a tenth of the bytes
};

// Whether this build makes PNGs (it needs libpng).
bool KittyPngAvailable();

// `indices`: width x height colour indices, row-major; `colours`: 256 of 0x00RRGGBB. The
// picture's top left corner goes to cell (column, row), counted from 0.
bool EncodeKittyFrame(const uint8_t* indices, int width, int height, const uint32_t* colours,
                      int column, int row, KittyPayload payload, std::string& out);

// The protocol's commands (ESC _ G ... ESC \) in `commands` made fit for a multiplexer's
// pane, which would take them for its title: inside tmux each goes through to the terminal
// around it (tmux's passthrough, ESC P tmux; ... ESC \, with every ESC doubled: tmux shows
// it where it lets passthrough through, and drops it quietly elsewhere); inside another
// multiplexer (screen) they are left out. Whatever else `commands` holds is kept as it is.
std::string ForMultiplexer(std::string_view commands, bool tmux);

// Standard base64 with padding, as the protocol's payloads are.
void AppendBase64(const uint8_t* bytes, std::size_t size, std::string& out);

#endif  // ZIDURIZ_HOST_BACKENDS_TERMINAL_TERMINAL_KITTY_H
