// The demonstration itself: start-up, the frame loop, shut-down, and the picture,
// palette and texture it shows.
//
// RunProgram is the whole run: it ends the program (ExitProgram, or an error stop when a
// file cannot be read) and never returns. The other procedures are its steps, open to
// tests; they work on the static state below, which lives for the whole run.
#ifndef ZIDURIZ_DRIVER_DRIVER_H
#define ZIDURIZ_DRIVER_DRIVER_H

#include <cstdint>
#include <optional>
#include <string>

#include "host/vga.h"
#include "palette/palette.h"

namespace demo {

inline constexpr uint16_t kPictureBytes = kScreenPixels;  // one byte a pixel
inline constexpr uint16_t kPaletteBytes = 768;
inline constexpr uint16_t kTextureParagraphs = 4096;  // 65,536 bytes

extern std::string BaseName;
extern uint16_t TextureBlock;  // the segment of the texture's memory block; 0: refused
extern ::Palette Palette;
extern uint16_t CentreU;
extern uint16_t CentreV;
extern uint16_t Zoom;
extern uint16_t ZoomStep;
extern uint16_t Angle;
extern uint16_t AngleStep;
extern bool Quit;

[[noreturn]] void RunProgram();

// The base name a run reads its picture by: its first argument exactly as given, or without
// one the default picture ("ziduriz": in the current folder if it is there, else the copy
// bundled with the program). Depends on the file system alone, so that the program's start-up
// can tell before the machine starts which files the run will read.
std::string BaseNameFor(const std::optional<std::string>& first_argument);

void ChooseBaseName();   // BaseName for this run's command line
void AllocateTexture();  // prints two lines and ends the program when refused
void FreeTexture();
uint8_t* Texture();  // the 65,536 bytes of the TextureBlock

void LoadPicture();   // the picture file into the framebuffer, or an error stop
void LoadPalette();   // the palette file into Palette, or an error stop
void BuildTexture();  // the texture out of the framebuffer; the framebuffer ends all 0

void StartUp();
void ResetAnimation();
void RunPass();                // one pass of the frame loop
[[noreturn]] void ShutDown();  // fade-out, text mode, closing lines, exit status 0

}  // namespace demo

#endif  // ZIDURIZ_DRIVER_DRIVER_H
