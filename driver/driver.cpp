/*
 * Runs the demonstration from start to exit: the picture is read into video memory, cut into a 256
 * x 256 texture, then drawn turned and zoomed once a pass while its colours cycle. The passes
 * share the namespace's variables, which callers may also read between passes. StartUp must come
 * before the first RunPass, since it allocates the texture and builds the rotation tables.
 */
#include "driver/driver.h"

#include <cstring>

#include "driver/texture_cut.h"
#include "host/host.h"
#include "rotozoom/rotozoom.h"

namespace demo {

std::string BaseName;
uint16_t TextureBlock = 0;
::Palette Palette{};
uint16_t CentreU = 0;
uint16_t CentreV = 0;
uint16_t Zoom = 0;
uint16_t ZoomStep = 0;
uint16_t Angle = 0;
uint16_t AngleStep = 0;
bool Quit = false;

std::string BaseNameFor(const std::optional<std::string>& first_argument) {
  return first_argument ? *first_argument : DefaultBaseName("ziduriz");
}

void ChooseBaseName() {
  BaseName = BaseNameFor(ArgumentCount() >= 1 ? std::optional(Argument(1)) : std::nullopt);
}

void AllocateTexture() {
  TextureBlock = AllocateMemory(kTextureParagraphs);
  if (TextureBlock == 0) {
    WriteLine("Could not allocate enough memory");
    IoCheck();
    WriteLine("Program ending...");
    IoCheck();
    ExitProgram(0);
  }
}

// Zeroing the block means Texture() no longer leads to the texture, so no pass may follow.
void FreeTexture() {
  FreeMemory(TextureBlock);
  TextureBlock = 0;
}

uint8_t* Texture() {
  return SegmentAddress(TextureBlock);
}

namespace {
void LoadFile(const char* extension, uint16_t record_size, void* destination) {
  RecordFile file;
  OpenRecordFile(file, BaseName + extension, record_size);
  IoCheck();
  ReadRecord(file, destination);
  IoCheck();
  CloseRecordFile(file);
  IoCheck();
}
}  // namespace

void LoadPicture() {
  LoadFile(".dat", kPictureBytes, VideoMemory());
}

void LoadPalette() {
  LoadFile(".pal", kPaletteBytes, Palette.data());
}

void BuildTexture() {
  uint8_t* texture = Texture();
  uint8_t* screen = VideoMemory();
  // Rows 1 to 200 cut from the picture (texture_cut.h); each takes 256 bytes as stored, so it
  // runs 10 bytes into the next picture row. Row 200 reads past the visible screen into
  // video memory that is never shown; it is cleared again below.
  for (int r = 1; r <= kTextureCutRows; ++r) {
    std::memcpy(texture + r * kTextureSide, screen + PictureByteOfTexel(r, 0), kTextureSide);
  }
  std::memset(screen, 0, kPictureBytes);
  // Rows 200 to 255 and, through the 16-bit wrap of the offset, row 0: copies of the
  // cleared screen, so colour 0, the see-through band.
  for (int r = 200; r <= 256; ++r)
    std::memcpy(texture + (r * 256) % 65536, screen + (r - 200) * 320, 256);
}

void ResetAnimation() {
  CentreU = 32768;
  CentreV = 0;
  Zoom = 200;
  // 65534 is -2 in 16 bits, so the zoom first falls from 200.
  ZoomStep = 65534;
  Angle = 0;
  AngleStep = 1;
  Quit = false;
}

void StartUp() {
  ChooseBaseName();
  AllocateTexture();
  SetVideoMode(kGraphicsMode);
  // Blacking the palette first keeps the picture unseen while it sits in video memory; LoadPalette
  // then fills Palette without showing it.
  Palette.fill(0);
  SetPalette(Palette);
  LoadPicture();
  LoadPalette();
  BuildTexture();
  ResetAnimation();
  BuildRotationTables();
  FadeIn(Palette);
}

void RunPass() {
  RenderFrame(CentreU, CentreV, Zoom, static_cast<uint8_t>(Angle), Texture(), VideoMemory());
  Angle = static_cast<uint16_t>(Angle + AngleStep);
  CentreV = static_cast<uint16_t>(CentreV + 1280);
  Zoom = static_cast<uint16_t>(Zoom + ZoomStep);
  // Zoom stays even and moves by 2, so it meets both limits exactly: at 2 the step 65534 negates
  // to 2, at 1000 it turns back. An odd start would miss them.
  if (Zoom == 1000 || Zoom == 2) ZoomStep = static_cast<uint16_t>(-ZoomStep);
  if (RandomBelow(150) == 1) AngleStep = static_cast<uint16_t>(RandomBelow(7) - 3);
  // Colour 0 stays out of the rotation.
  RotatePalette(Palette, 1, 255);
  SetPalette(Palette);
  if (KeyWaiting()) {
    TakeKey();
    Quit = true;
  }
}

void ShutDown() {
  FreeTexture();
  FadeOut(Palette);
  SetVideoMode(kTextMode);
  for (const char* line : {"", "I hope you enjoyed this program.  You can reach me at:",
                           ZIDURIZ_CONTACT_EMAIL, ZIDURIZ_CONTACT_WEB, ""}) {
    WriteLine(line);
    IoCheck();
  }
  ExitProgram(0);
}

void RunProgram() {
  StartUp();
  // A key already waiting still gets one full pass.
  do {
    RunPass();
  } while (!Quit);
  ShutDown();
}

}  // namespace demo
