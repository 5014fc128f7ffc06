// ziduriz-picture as a user runs it: the built program, its files, its one-line failures.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <thread>

#include <filesystem>
#include <functional>
#include <map>

#include "picture/picture.h"
#include "tests/support/handshake.h"
#include "tests/support/picture_images.h"
#include "tests/support/run_program.h"

namespace {

// The program runs in `folder`, so tests pass short relative names and can compare messages that
// quote those names without knowing the scratch path.
ProgramRun Tool(const std::vector<std::string>& arguments, const std::string& folder) {
  return RunProgram(ZIDURIZ_PICTURE_PROGRAM, arguments, folder);
}

// Two snapshots are equal when the same names hold the same bytes, so comparing one from before a
// run with one from after shows a file added, removed or changed. Each entry is read, and reading
// a named pipe that has no writer would wait. Tests with such a pipe list the names instead, or
// remove the pipe first.
std::map<std::string, std::vector<unsigned char>> Contents(const std::string& folder) {
  std::map<std::string, std::vector<unsigned char>> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = ReadBytes(entry.path().string());
  }
  return files;
}

// A 640 x 480 image in `folder`, made by ImageMagick from `source` (a generator).
void MakeSource(const std::string& folder, const std::string& source, const std::string& name) {
  // Built-in images such as rose: have a size of their own and do not follow -size. The resize
  // with "!" brings them to 640 x 480 as well, without regard to their shape.
  Convert({"-seed", "3", "-size", "640x480", source, "-resize", "640x480!", folder + "/" + name});
}

// A picture is 320 x 200 = 64000 index bytes and a palette is 256 x 3 = 768 levels of six bits.
// The ASSERT lines leave this helper but not the test that called it, so a caller goes on after a
// failure here.
void ExpectValidPicture(const std::string& base) {
  const std::vector<unsigned char> pixels = ReadBytes(base + ".dat");
  const std::vector<unsigned char> palette = ReadBytes(base + ".pal");
  EXPECT_EQ(pixels.size(), 64000u);
  ASSERT_EQ(palette.size(), 768u);
  for (const unsigned char level : palette) ASSERT_LE(level, 63);
}

}  // namespace

TEST(PictureTool, GivenHelp_WhenAsked_ThenBothCommandsAndTheStatusesAreExplained) {
  // The help has to be the same whether it is asked of the program or of one command, so both ways
  // go through the same checks.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help"}, {"import", "--help"}}) {
    const ProgramRun run = Tool(arguments, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("ziduriz-picture import [OPTIONS] IMAGE BASENAME"), std::string::npos);
    EXPECT_NE(run.out.find("ziduriz-picture export [OPTIONS] BASENAME OUT.png"), std::string::npos);
    EXPECT_NE(run.out.find("Exit status"), std::string::npos);
    for (const char* option :
         {"--area AREA", "--fit MODE", "--dither LEVEL", "--background COLOUR", "--gradient",
          "--requantise", "--preview OUT.png", "--force", "--aspect", "--opaque"}) {
      // The two spaces before and the one after make this match an entry in the list of options,
      // with its placeholder, rather than a mention of the option within a sentence.
      EXPECT_NE(run.out.find(std::string("  ") + option + " "), std::string::npos) << option;
    }
    EXPECT_EQ(run.err, "");
  }
}

TEST(PictureTool, GivenVersion_WhenAsked_ThenALineNamesTheProgramAndItsVersionAndOneItsLicence) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--version"}, {"-V"}, {"export", "-V"}}) {
    const ProgramRun run = Tool(arguments, "");
    EXPECT_EQ(run.status, 0) << run.err;
    // MatchesRegex has to match the whole output, so text before the program's name fails. The
    // version must be three numbers joined by dots.
    EXPECT_THAT(run.out, ::testing::MatchesRegex("ziduriz-picture [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                                 "licence: GPL-3\\.0-or-later .*\n"));
    EXPECT_EQ(run.err, "");
  }
}

TEST(PictureTool, GivenEachBadInput_WhenRun_ThenOneLineSaysWhatAndNothingIsWrittenOrChanged) {
  using Setup = std::function<void(const std::string&)>;
  const Setup image = [](const std::string& folder) {
    MakeSource(folder, "plasma:fractal", "good.png");
  };
  // Builds a setup step that writes each named file at the given size, filled with the byte 1.
  // That value is also a valid palette level, so a file of 768 such bytes is a usable palette and
  // a case fails for the reason it names. good.png is made too unless `with_image` is false.
  auto with = [&](std::vector<std::pair<std::string, std::size_t>> files,
                  bool with_image = true) -> Setup {
    // The capture is by value because `files` and `with_image` are parameters of `with`. They are
    // gone by the time the returned function runs, and references to them would dangle.
    return [=](const std::string& folder) {
      if (with_image) image(folder);
      for (const auto& [name, size] : files)
        WriteBytes(folder + "/" + name, std::vector<unsigned char>(size, 1));
    };
  };
  const Setup cut_png = [&](const std::string& folder) {
    image(folder);
    std::vector<unsigned char> bytes = ReadBytes(folder + "/good.png");
    // The first half still holds the PNG signature and header, so the file is recognised as an
    // image and the failure has to come from decoding it.
    bytes.resize(bytes.size() / 2);
    WriteBytes(folder + "/cut.png", bytes);
  };
  const Setup cut_jpeg = [](const std::string& folder) {
    Convert({"logo:", folder + "/full.jpg"});
    std::vector<unsigned char> bytes = ReadBytes(folder + "/full.jpg");
    // Two thirds keeps the headers and a good part of the image data, so decoding starts well and
    // then meets the end of the file.
    bytes.resize(bytes.size() * 2 / 3);
    WriteBytes(folder + "/cut.jpg", bytes);
  };
  const Setup huge = [](const std::string& folder) {
    // At four bytes a pixel, 30000 x 30000 would take 3.6 GB. The expected message quotes both
    // dimensions, so they have to be read before the image is refused.
    WriteBytes(folder + "/huge.png", PngHeaderOnly(30000, 30000));
  };
  struct Case {
    const char* name;
    Setup setup;
    std::vector<std::string> arguments;
    // In these cases 64 stands for a wrong command line, 65 for input whose contents will not do,
    // 66 for input that cannot be opened and 73 for output that cannot be made.
    int status;
    // This part of the message is looked for anywhere in the error line, so the words around it
    // may change without breaking the case.
    const char* says;
  };
  // Some cases also fix the order of the checks. `export --gradient pic out.png` runs in a folder
  // without pic.dat, yet it must end with 64 and not 66, so the options are judged before a file
  // is opened. A new case should have one thing wrong unless it is meant to test such an order.
  const Case cases[] = {
      {"no such image",
       with({}, false),
       {"import", "missing.png", "out"},
       66,
       "cannot open 'missing.png': No such file"},
      {"an export of no image kind",
       with({{"p.dat", 64000}, {"p.pal", 768}}, false),
       {"export", "p", "p.jpg"},
       64,
       "'p.jpg' is named neither .png nor .gif"},
      {"a preview of no image kind",
       with({}),
       {"import", "good.png", "out", "--preview", "out.bmp"},
       64,
       "'out.bmp' is named neither .png nor .gif"},
      {"not an image",
       with({{"notes.txt", 50}}, false),
       {"import", "notes.txt", "out"},
       65,
       "'notes.txt' is not a PNG, JPEG or GIF image"},
      {"empty file",
       with({{"empty.png", 0}}, false),
       {"import", "empty.png", "out"},
       65,
       "is not a PNG, JPEG or GIF"},
      {"cut-short PNG",
       cut_png,
       {"import", "cut.png", "out"},
       65,
       "'cut.png' is corrupt or cut short"},
      {"cut-short JPEG",
       cut_jpeg,
       {"import", "cut.jpg", "out"},
       65,
       "'cut.jpg' is corrupt or cut short"},
      {"too large",
       huge,
       {"import", "huge.png", "out"},
       65,
       "'huge.png' is too large to hold: 30000 x 30000"},
      {"picture exists",
       with({{"out.dat", 64000}}),
       {"import", "good.png", "out"},
       73,
       "'out.dat' already exists"},
      {"palette exists",
       with({{"out.pal", 768}}),
       {"import", "good.png", "out"},
       73,
       "'out.pal' already exists"},
      {"preview exists",
       with({{"p.png", 5}}),
       {"import", "good.png", "out", "--preview", "p.png"},
       73,
       "'p.png' already exists"},
      {"no such output folder",
       image,
       {"import", "good.png", "nowhere/out"},
       73,
       "cannot create 'nowhere/out.dat'"},
      {"no picture to export",
       with({{"pic.pal", 768}}, false),
       {"export", "pic", "out.png"},
       66,
       "cannot open 'pic.dat'"},
      {"short picture",
       with({{"pic.dat", 63999}, {"pic.pal", 768}}, false),
       {"export", "pic", "out.png"},
       65,
       "'pic.dat' holds 63999 bytes; a picture file holds 64000"},
      {"long palette",
       with({{"pic.dat", 64000}, {"pic.pal", 769}}, false),
       {"export", "pic", "out.png"},
       65,
       "'pic.pal' holds 769 bytes; a palette file holds 768"},
      {"export exists",
       with({{"pic.dat", 64000}, {"pic.pal", 768}, {"out.png", 5}}, false),
       {"export", "pic", "out.png"},
       73,
       "'out.png' already exists"},
      {"no command", with({}, false), {}, 64, "no command given"},
      {"unknown command", with({}, false), {"convert", "a", "b"}, 64, "unknown command 'convert'"},
      {"one operand", image, {"import", "good.png"}, 64, "'import' takes IMAGE and BASENAME"},
      {"unknown fit",
       image,
       {"import", "--fit", "square", "good.png", "out"},
       64,
       "'--fit' takes cover, contain"},
      {"dither out of range",
       image,
       {"import", "--dither=1.5", "good.png", "out"},
       64,
       "'--dither' takes a level"},
      {"bad colour",
       image,
       {"import", "--background", "#12345", "good.png", "out"},
       64,
       "'--background' takes"},
      {"option of the other command",
       image,
       {"export", "--gradient", "pic", "out.png"},
       64,
       "'export' has no option '--gradient'"},
      {"missing value",
       image,
       {"import", "good.png", "out", "--preview"},
       64,
       "'--preview' needs a value"},
      {"unknown area",
       image,
       {"import", "--area", "window", "good.png", "out"},
       64,
       "'--area' takes texture or screen, not 'window'"},
      {"an export option on import",
       image,
       {"import", "--opaque", "good.png", "out"},
       64,
       "'import' has no option '--opaque'"},
      {"an import option on export",
       with({{"pic.dat", 64000}, {"pic.pal", 768}}, false),
       {"export", "--requantise", "pic", "out.png"},
       64,
       "'export' has no option '--requantise'"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case has a fresh folder, so what one case leaves behind cannot make another pass or
    // fail.
    const ScratchFolder scratch;
    const std::string& folder = scratch.path();
    test.setup(folder);
    // The snapshot is taken after the setup and before the run, so it holds the case's own files.
    // Equality at the end then means that existing outputs kept their bytes and no temporary file
    // stayed.
    const auto before = Contents(folder);
    const ProgramRun run = Tool(test.arguments, folder);
    EXPECT_EQ(run.status, test.status);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("ziduriz-picture: ")) << run.err;
    EXPECT_NE(run.err.find(test.says), std::string::npos) << run.err;
    // One newline in the whole of the error output means one line. A second message, from a
    // library for instance, would raise the count.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(Contents(folder), before);
  }
}

TEST(PictureTool,
     GivenImagesOfEachKind_WhenImported_ThenThePictureIsValidAndTheDemonstrationShowsIt) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  MakeSource(folder, "plasma:fractal", "plasma.png");
  Convert({"rose:", "-quality", "90", folder + "/rose.jpg"});
  // The disc has its centre at (200, 150) and passes through (200, 20), so its radius is 130. The
  // canvas around it is transparent, which gives the import pixels that must become index 0.
  Convert({"-size", "400x300", "xc:none", "-fill", "orange", "-draw", "circle 200,150 200,20",
           folder + "/disc.png"});
  const std::vector<std::vector<std::string>> imports = {
      {"import", "plasma.png", "plain"},
      {"import", "rose.jpg", "rose", "--fit", "contain", "--dither", "0.5"},
      {"import", "--gradient", "plasma.png", "gradient", "--preview", "gradient.png"},
      {"import", "plasma.png", "screen", "--area", "screen", "--preview", "screen.png"},
      {"import", "disc.png", "disc", "--fit=stretch", "--background", "#FF8000"},
  };
  for (const auto& arguments : imports) {
    // The base name follows the image. It is argument 2 in most rows and argument 3 when one
    // option comes first, as in `import --gradient plasma.png gradient`. This works for a single
    // leading option without a value; a row with more in front would need another rule.
    const std::string base = arguments[arguments[1].starts_with("--") ? 3 : 2];
    SCOPED_TRACE(base);
    const ProgramRun run = Tool(arguments, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    // ImageMagick writes a PNG of two colours with a palette, of a size not taken exactly.
    EXPECT_EQ(run.out + run.err,
              base != "disc" ? ""
                             : "ziduriz-picture: note: 'disc.png' is a palette image of 400 x 300, "
                               "not 320 x 200 or 256 x 199, so it is fitted and its colours "
                               "chosen anew\n");
    ExpectValidPicture(folder + "/" + base);
    // The demonstration itself loads the picture and runs five frames without a display, so the
    // files are proved against their real reader and not just by their sizes.
    const ProgramRun shown =
        RunProgram(ZIDURIZ_PROGRAM, {"--display", "none", "--frames", "5", base}, folder);
    EXPECT_EQ(shown.status, 0) << shown.err;
  }
  // Palette entry 0 takes the background colour, reduced to six bits. For #FF8000 the red 255
  // gives 63, the green 128 gives 128 * 63 / 255 = 31.6, rounded to 32, and the blue stays 0.
  const std::vector<unsigned char> disc_palette = ReadBytes(folder + "/disc.pal");
  EXPECT_EQ(std::vector<unsigned char>(disc_palette.begin(), disc_palette.begin() + 3),
            (std::vector<unsigned char>{63, 32, 0}));
  const std::vector<unsigned char> disc = ReadBytes(folder + "/disc.dat");
  EXPECT_EQ(disc[0], 0);                // a corner, outside the disc
  EXPECT_NE(disc[100 * 320 + 160], 0);  // its middle
  // What is seen: the texture alone by default, the whole picture for the screen.
  const RgbaImage texture_preview = LoadImage(folder + "/gradient.png");
  EXPECT_EQ(texture_preview.width, 256);
  EXPECT_EQ(texture_preview.height, 199);
  // The screen preview has the 320 x 200 picture at twice its width and 2.4 times its height, the
  // 4:3 shape of the screen.
  const RgbaImage screen_preview = LoadImage(folder + "/screen.png");
  EXPECT_EQ(screen_preview.width, 640);
  EXPECT_EQ(screen_preview.height, 480);
}

TEST(PictureTool, GivenExistingOutputs_WhenImportedWithForce_ThenAllAreReplaced) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  MakeSource(folder, "plasma:fractal", "plasma.png");
  // The old files are three bytes long, so one that was not replaced fails the size check of a
  // valid picture or cannot be loaded as an image.
  WriteBytes(folder + "/out.dat", {1, 2, 3});
  WriteBytes(folder + "/out.pal", {1, 2, 3});
  WriteBytes(folder + "/out.png", {1, 2, 3});
  const ProgramRun run =
      Tool({"import", "--force", "plasma.png", "out", "--preview", "out.png"}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectValidPicture(folder + "/out");
  EXPECT_EQ(LoadImage(folder + "/out.png").width, 256);
  // The four files are the source image, the picture, its palette and the preview.
  EXPECT_EQ(Contents(folder).size(), 4u);  // no temporary file is left
}

TEST(PictureTool,
     GivenAPictureExported_WhenReadBack_ThenItShowsThePictureInScreenColoursAtEitherAspect) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  std::vector<unsigned char> pixels(64000);
  std::vector<unsigned char> palette(768);
  // Each pixel holds x + y, cut to eight bits by the cast. At (319, 199) that is 518, which wraps
  // to 6, so neighbouring pixels differ along both axes and a shifted read shows up.
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<unsigned char>(i / 320 + i % 320);
  // The remainder keeps each level within 0 to 63, so the export has no high bits to mask in this
  // test.
  for (std::size_t i = 0; i < palette.size(); ++i)
    palette[i] = static_cast<unsigned char>(i * 7 % 64);
  WriteBytes(folder + "/pic.dat", pixels);
  WriteBytes(folder + "/pic.pal", palette);
  ASSERT_EQ(Tool({"export", "pic", "flat.png"}, folder).status, 0);
  ASSERT_EQ(Tool({"export", "--aspect", "pic", "tall.png"}, folder).status, 0);
  const RgbaImage flat = LoadImage(folder + "/flat.png");
  const RgbaImage tall = LoadImage(folder + "/tall.png");
  ASSERT_EQ(flat.width, 320);
  ASSERT_EQ(flat.height, 200);
  ASSERT_EQ(tall.width, 640);
  ASSERT_EQ(tall.height, 480);
  // The points include two opposite corners. Pixel (0, 0) has index 0, which is exported as
  // transparent, so its check shows that the colour is kept beneath the transparency: levels 0, 7
  // and 14.
  for (const auto& [x, y] : {std::pair{0, 0}, {319, 199}, {74, 13}, {200, 150}}) {
    const std::size_t entry =
        pixels[static_cast<std::size_t>(y) * 320 + static_cast<std::size_t>(x)];
    const uint32_t expected = uint32_t{EightBitLevel(palette[3 * entry])} << 16 |
                              uint32_t{EightBitLevel(palette[3 * entry + 1])} << 8 |
                              EightBitLevel(palette[3 * entry + 2]);
    EXPECT_EQ(PixelRgb(flat, x, y), expected) << x << ", " << y;
    EXPECT_EQ(PixelRgb(tall, 2 * x, y * 480 / 200 + 1), expected) << x << ", " << y;
  }
}

// What the import is for: on ordinary images, at least as close to the original as
// ImageMagick's own 255-colour quantisation of the same 320 x 200 image.
TEST(
    PictureTool,
    GivenOrdinaryImages_WhenImportedAndExported_ThenTheyAreAtLeastAsCloseAsImageMagicksQuantisation) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  for (const char* source : {"plasma:fractal", "logo:", "rose:", "granite:"}) {
    SCOPED_TRACE(source);
    // The reference already has the size of the screen picture, so neither side has to scale it
    // and the comparison measures the loss of colours alone.
    Convert({"-seed", "3", "-size", "640x480", source, "-resize", "320x200!", "-alpha", "off",
             folder + "/ref.png"});
    // ImageMagick gets 255 colours and not 256, because an imported picture has 255 for its
    // visible pixels once index 0 is set aside.
    Convert({folder + "/ref.png", "-colors", "255", folder + "/theirs.png"});
    // The screen area is needed because the export writes all 320 x 200 pixels, while the default
    // area would fill just the texture's part. --force lets each source reuse the same file names.
    ASSERT_EQ(Tool({"import", "--force", "--area", "screen", "--fit", "stretch", "ref.png", "ours"},
                   folder)
                  .status,
              0);
    ASSERT_EQ(Tool({"export", "--force", "ours", "ours.png"}, folder).status, 0);
    const RgbaImage original = LoadImage(folder + "/ref.png");
    const double ours = PsnrDecibels(original, LoadImage(folder + "/ours.png"));
    const double theirs = PsnrDecibels(original, LoadImage(folder + "/theirs.png"));
    RecordProperty(std::string("psnr ") + source,
                   std::to_string(ours) + " dB, ImageMagick " + std::to_string(theirs) + " dB");
    // The first bound is relative and the second absolute. Together they fail a result that is
    // poor even where ImageMagick's is poor too.
    EXPECT_GE(ours, theirs);
    EXPECT_GT(ours, 30);
  }
}

// An import stopped by Ctrl+C or a termination signal takes its temporary outputs with it.
// The image is a named pipe nobody writes to, so the import waits, outputs claimed, until
// the signal comes.
TEST(PictureTool, GivenAnImportWaitingForItsImage_WhenInterrupted_ThenNoTemporaryFileIsLeft) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    const ScratchFolder scratch;
    const std::string& folder = scratch.path();
    // Opening a named pipe for reading waits until someone opens it for writing. That holds the
    // import at a known point, with no delays to tune.
    ASSERT_EQ(::mkfifo((folder + "/image.png").c_str(), 0600), 0);
    RunningProgram running =
        StartProgram(ZIDURIZ_PICTURE_PROGRAM, {"import", "image.png", "out"}, folder);
    // The outputs claimed, and the pipe's open waiting for a writer that never comes.
    const bool claimed = WaitUntil([&] {
      // Both conditions are needed. A signal sent before the outputs are claimed would leave
      // nothing to clean up, and the test would pass without having tried the cleanup.
      return WritingAnOutputIn(running.pid(), folder, 0) &&
             BlockedOpening(running.pid(), folder + "/image.png");
    });
    ASSERT_TRUE(claimed) << "the outputs were never claimed";
    ::kill(running.pid(), signal_number);
    const ProgramRun run = running.Wait();
    // A run ended by a signal is reported as 128 plus its number: 130 for SIGINT and 143 for
    // SIGTERM.
    EXPECT_EQ(run.status, 128 + signal_number);
    std::vector<std::string> left;
    // Just the names are collected here. Reading the contents would open the pipe and wait for a
    // writer.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"image.png"});
  }
}

TEST(PictureTool,
     GivenImagesOfExtremeShapes_WhenImportedWithEachFitAndArea_ThenEachGivesAPictureAndNoLitter) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  // These shapes shrink to less than one pixel on a side. With contain, 5000 x 3 scaled to a width
  // of 320 is about a fifth of a row high, so the fitting has to round up to something that can be
  // seen.
  const std::vector<std::string> sizes = {"1x260", "260x1", "1000x2", "5000x3", "1x1"};
  for (const std::string& size : sizes)
    Convert({"-size", size, "xc:red", folder + "/" + size + ".png"});
  for (const std::string& size : sizes) {
    for (const char* area : {"texture", "screen"}) {
      for (const char* fit : {"cover", "contain", "stretch"}) {
        SCOPED_TRACE(size + " " + area + " " + fit);
        // The messages are not compared here: an image of one colour can be stored with a palette,
        // and such an image of another size earns a note. The status and the files are what count.
        const ProgramRun run =
            Tool({"import", "--force", "--area", area, "--fit", fit, size + ".png", "out"}, folder);
        ASSERT_EQ(run.status, 0) << run.err;
        ExpectValidPicture(folder + "/out");
        const std::vector<unsigned char> pixels = ReadBytes(folder + "/out.dat");
        // Index 0 is see-through, so 64000 zeros would be a picture with nothing in it. Such a
        // picture has valid sizes and levels and would pass the check above.
        EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0), 64000)
            << "nothing of the image shows";
      }
    }
  }
  // Five images, out.dat and out.pal make seven files. The thirty imports share one output name,
  // so anything beyond these would be a leftover.
  EXPECT_EQ(Contents(folder).size(), sizes.size() + 2);  // the images and one picture
}

namespace {

// Bash is needed for the <( ) form, which a plain sh may not have. The program's path goes in
// through the PICTURE variable, so the commands can quote it as "$PICTURE" even if it holds
// spaces.
ProgramRun Shell(const std::string& command, const std::string& folder) {
  return RunProgram("/bin/bash", {"-c", command}, folder,
                    {"PICTURE=" + std::string(ZIDURIZ_PICTURE_PROGRAM)});
}

}  // namespace

// A text bomb: many small compressed text chunks, each inflating to megabytes. They are passed
// over unread, so the import costs what the file's own bytes do.
TEST(PictureTool,
     GivenAPngOfManyCompressedTextChunks_WhenImported_ThenTheyAreNeitherInflatedNorKept) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  Convert({"rose:", folder + "/rose.png"});
  // 250 chunks of 7.5 MB each: 1.9 GB of text from a 2 MB file.
  const std::vector<uint8_t> bomb = WithPngChunks(ReadBytes(folder + "/rose.png"), "zTXt",
                                                  CompressedText("Comment", 7500000), 250);
  WriteBytes(folder + "/bomb.png", bomb);
  const ProgramRun run = Tool({"import", "bomb.png", "out"}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  ExpectValidPicture(folder + "/out");
  // The largest of the processes this test has waited for, ImageMagick's included.
  rusage children{};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
  // Linux gives ru_maxrss in kilobytes, so the bound is 512 MB, far below the 1.9 GB that keeping
  // all the inflated text would take.
  EXPECT_LT(children.ru_maxrss, 512 * 1024) << "kilobytes at the peak";
}

// Out of memory at any moment of an import or an export, in the decoders, the quantiser, the
// PNG writer or our own buffers: one line, status 71, and the folder as it was. Limits of the
// address space are tried in steps from the least the program starts with up to what the work
// needs. (Each decoder's every allocation is made to fail in picture_decode_test.)
TEST(PictureTool,
     GivenEveryLimitOfMemoryUpToEnough_WhenImportingOrExporting_ThenItIsDoneOrOneLineAnd71) {
  // AddressSanitizer reserves a vast range of addresses at the start, so a limit on the address
  // space would stop the program before the code under test runs.
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under a memory limit";
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  // Few colours, so that each run the quantiser begins (and memory ends) is short.
  Convert({"-seed", "5", "-size", "320x200", "plasma:fractal", "-colors", "32",
           folder + "/plasma.png"});
  Convert({"-seed", "5", "-size", "1200x900", "plasma:fractal", "-quality", "90",
           folder + "/plasma.jpg"});
  // This picture is what the two export cases read. It is made without a limit, so those cases
  // measure the memory of the export alone.
  ASSERT_EQ(Tool({"import", "plasma.png", "pic"}, folder).status, 0);
  // The limit is set in a shell, which `exec` then replaces with the program. The status seen is
  // therefore the program's own. `arguments` is pasted in unquoted so that the shell splits it
  // into words, which means it must not hold characters special to the shell.
  auto limited = [&](int kilobytes, const std::string& arguments) {
    return RunProgram("/bin/sh",
                      {"-c", "ulimit -v " + std::to_string(kilobytes) + "; exec " +
                                 ShellQuote(ZIDURIZ_PICTURE_PROGRAM) + " " + arguments},
                      folder);
  };
  // Below this the program cannot even be loaded: no code of ours runs yet.
  int start = 4096;
  // The search goes up from 4 MB in steps of 64 KB until the program can print its version. The
  // bound of 1 << 20 KB, which is 1 GB, keeps a program that cannot start from looping for good.
  while (limited(start, "--version").status != 0) {
    start += 64;
    ASSERT_LT(start, 1 << 20) << "the program never starts";
  }
  struct Case {
    const char* arguments;
    // A smaller step stops the work at more places but takes more runs. Exports go up by 16 KB at
    // a time, while the large JPEG goes up by 512 KB.
    int step_kilobytes;
  };
  const Case cases[] = {
      {"import plasma.png out --preview out.png", 128},
      {"import plasma.jpg out", 512},
      {"export pic out.png", 16},
      {"export --aspect pic out.png", 16},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.arguments);
    // The snapshot is taken anew for each case, after the outputs of the one before have been
    // removed.
    const auto before = Contents(folder);
    int ran_out = 0;
    // The loop has no condition of its own. It ends at the first run that succeeds, or at an
    // assertion when a run fails in another way or the limit reaches 1 GB.
    for (int limit = start;; limit += test.step_kilobytes) {
      ASSERT_LT(limit, 1 << 20) << "never enough memory";
      const ProgramRun run = limited(limit, test.arguments);
      if (run.status == 0) break;
      ASSERT_EQ(run.status, 71) << "at " << limit << " KB: " << run.err;
      // The whole error output is compared, so extra words from a library or half a message fail
      // as well.
      ASSERT_EQ(run.err, "ziduriz-picture: out of memory\n") << "at " << limit << " KB";
      ASSERT_EQ(Contents(folder), before) << "at " << limit << " KB";
      ++ran_out;
    }
    // At least one run must have failed for lack of memory. If the first limit were already
    // enough, the case would pass without having tested a failure.
    EXPECT_GT(ran_out, 0);
    // The outputs have to go because the next import runs without --force and would be refused
    // with 73. Removing a name that does not exist is no error, so cases that write fewer files
    // can share this list.
    for (const char* output : {"out.dat", "out.pal", "out.png"})
      std::filesystem::remove(folder + "/" + output);
  }
}

// The quantiser's threads need stacks; when they cannot all be had, it works on one thread
// instead of the OpenMP runtime ending the program with its own message.
TEST(PictureTool, GivenThreadsThatCannotStart_WhenImported_ThenTheQuantiserWorksOnOneThread) {
  if (kSanitized) GTEST_SKIP() << "AddressSanitizer cannot run under a memory limit";
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  Convert({"-seed", "5", "-size", "320x200", "plasma:fractal", folder + "/plasma.png"});
  // This run has no limits, and its files are what the limited run must reproduce.
  // OMP_NUM_THREADS=8 in the second run asks for more than one thread even on a machine with a
  // single processor, where the shortage might not arise otherwise.
  ASSERT_EQ(Tool({"import", "plasma.png", "free"}, folder).status, 0);
  // Each thread asks for a stack of the stack limit, 400 MB; the address space holds one.
  const ProgramRun run =
      RunProgram(ZIDURIZ_PICTURE_PROGRAM, {"import", "plasma.png", "held"}, folder,
                 {"OMP_NUM_THREADS=8"}, "ulimit -s 400000; ulimit -v 600000");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  // The picture must not depend on how many threads worked on it, so both runs have to agree to
  // the byte.
  EXPECT_EQ(ReadBytes(folder + "/held.dat"), ReadBytes(folder + "/free.dat"));
  EXPECT_EQ(ReadBytes(folder + "/held.pal"), ReadBytes(folder + "/free.pal"));
}

TEST(PictureTool, GivenAnImageFromAPipeInEachWay_WhenImported_ThenThePictureIsThatOfTheFile) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  Convert({"rose:", "-quality", "90", folder + "/rose.jpg"});
  ASSERT_EQ(Tool({"import", "rose.jpg", "file"}, folder).status, 0);
  // The ways differ in what the program gets: standard input as a pipe by two names, standard
  // input as a plain file, a named pipe and the /dev/fd path of bash. In the fourth, the status is
  // saved in `s` before `rm`, which would otherwise replace a failed import's status with its own.
  const char* const commands[] = {
      "cat rose.jpg | \"$PICTURE\" import - out",
      "cat rose.jpg | \"$PICTURE\" import /dev/stdin out",
      "\"$PICTURE\" import - out < rose.jpg",
      "mkfifo pipe && { cat rose.jpg > pipe & } && \"$PICTURE\" import pipe out; s=$?; rm pipe; "
      "exit $s",
      "\"$PICTURE\" import <(cat rose.jpg) out",
  };
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    const ProgramRun run = Shell(command, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_EQ(ReadBytes(folder + "/out.dat"), ReadBytes(folder + "/file.dat"));
    EXPECT_EQ(ReadBytes(folder + "/out.pal"), ReadBytes(folder + "/file.pal"));
    // The commands do not use --force, so the outputs must go before the next one runs.
    std::filesystem::remove(folder + "/out.dat");
    std::filesystem::remove(folder + "/out.pal");
  }
  // Something else on standard input is named as such.
  const ProgramRun text = Shell("echo hello | \"$PICTURE\" import - out", folder);
  // The message says "standard input", since the "-" given on the command line would mean little
  // in quotes.
  EXPECT_EQ(text.status, 65);
  EXPECT_EQ(text.err, "ziduriz-picture: standard input is not a PNG, JPEG or GIF image\n");
}

// Only the signature is read of an input that is no image: a pipe whose writer stays open
// would otherwise keep the import waiting for the rest.
TEST(PictureTool, GivenAPipeOfTextThatNeverEnds_WhenImported_ThenItIsRefusedAfterItsFirstBytes) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  const std::string fifo = folder + "/notes";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Linux opens a pipe for reading and writing at once without waiting for a partner. While this
  // end is open, a reader that has used up the text waits for more instead of meeting the end of
  // the file.
  const int writer = ::open(fifo.c_str(), O_RDWR);  // held open for the whole test
  ASSERT_GE(writer, 0);
  const std::string text = "these are my notes, not an image\n";
  // The text is 33 bytes, well within what a pipe holds, so the write returns before anyone reads.
  // It is also longer than the signature of a PNG, a JPEG or a GIF, so the program can decide from
  // what is there.
  ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  RunningProgram running =
      StartProgram(ZIDURIZ_PICTURE_PROGRAM, {"import", "notes", "out"}, folder);
  // An import that waits for the rest of the pipe would not end, so the wait stops after 20
  // seconds and then gives no value.
  const std::optional<ProgramRun> run = running.WaitFor(20000);
  ::close(writer);
  ASSERT_TRUE(run.has_value()) << "the import waited for the end of the pipe";
  EXPECT_EQ(run->status, 65);
  EXPECT_EQ(run->err, "ziduriz-picture: 'notes' is not a PNG, JPEG or GIF image\n");
  // The entries are counted and not read, as the one left is a pipe.
  const auto entries = std::filesystem::directory_iterator(folder);
  EXPECT_EQ(std::distance(std::filesystem::begin(entries), std::filesystem::end(entries)), 1)
      << "only the pipe";
}

namespace {

// Six bits of an eight-bit level, as an exact import makes them.
uint8_t ExactLevel(int value) {
  // The level is scaled and rounded to the nearest: 128 gives 31.6 and so 32, and 255 gives 63.
  // Dropping low bits instead would give the same ends but differ between them, for instance 4
  // gives 1 here and 1 there, while 6 gives 1 and 7 gives 2.
  return static_cast<uint8_t>(std::lround(value * 63.0 / 255));
}

std::vector<PaletteEntry> RampPalette(int entries, int see_through) {
  std::vector<PaletteEntry> palette;
  for (int i = 0; i < entries; ++i) {
    // Red climbs from 0 to 255 over the entries, and `std::max` avoids a division by zero for a
    // palette of one. Entry 7 of 16 is red 119, green 255 and blue 193. A `see_through` of -1
    // matches no entry and leaves them all opaque.
    palette.push_back({static_cast<uint8_t>(i * 255 / std::max(entries - 1, 1)),
                       static_cast<uint8_t>(i * 73 % 256), static_cast<uint8_t>(200 - i % 200),
                       static_cast<uint8_t>(i == see_through ? 0 : 255)});
  }
  return palette;
}

std::vector<uint8_t> ScreenPattern(int entries) {
  std::vector<uint8_t> indices(64000);
  // Each step to the right adds 3 and each new row 5 more. With 2, 4, 16 or 256 entries the 3
  // shares no factor with the count, so a row uses each entry. Pixel 321 with 16 entries is (963 +
  // 5) % 16 = 8.
  for (std::size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<uint8_t>((i * 3 + i / 320 * 5) % static_cast<std::size_t>(entries));
  return indices;
}

}  // namespace

// What a pixel-art editor makes: the picture exported, edited, imported again.
TEST(PictureTool, GivenAnExportedPicture_WhenImportedAgain_ThenItsFilesComeBackByteForByte) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  // A picture with index 0 in odd places (the corners, single pixels, whole rows and the
  // texture's edges) and levels above 63, which the adapter masks to their low six bits.
  std::vector<unsigned char> pixels(64000);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::size_t x = i % 320;
    const std::size_t y = i / 320;
    // Zeros in whole rows and columns, at both ends of the file and in scattered pixels show that
    // index 0 survives wherever it stands. The other pixels get 1 to 255, so a zero in the result
    // has one possible source.
    const bool zero = i == 0 || i == 63999 || y == 57 || x == 73 || x == 74 || (x * y) % 251 == 7;
    pixels[i] = zero ? 0 : static_cast<unsigned char>((x * 3 + y * 11) % 255 + 1);
  }
  std::vector<unsigned char> palette(768);
  // The levels run up to 96, so some of them have bits above the low six.
  for (std::size_t i = 0; i < palette.size(); ++i)
    palette[i] = static_cast<unsigned char>(i * 29 % 97);
  WriteBytes(folder + "/odd.dat", pixels);
  WriteBytes(folder + "/odd.pal", palette);
  std::vector<unsigned char> masked = palette;
  // These are the levels the files should come back with. A level of 87, for example, returns as
  // 87 & 63 = 23.
  for (unsigned char& level : masked) level &= 63;
  struct Case {
    std::string base;
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> palette;
  };
  // The bundled picture is expected back unchanged, which holds as long as its levels are within
  // 63. The second picture is compared with its masked palette.
  const Case cases[] = {
      {ZIDURIZ_SOURCE_DIR "/data/ziduriz", ReadBytes(ZIDURIZ_SOURCE_DIR "/data/ziduriz.dat"),
       ReadBytes(ZIDURIZ_SOURCE_DIR "/data/ziduriz.pal")},
      {"odd", pixels, masked},
  };
  for (const Case& test : cases) {
    // As a PNG and as a GIF; the picture named by its base name or by one of its files.
    for (const char* image : {"art.png", "art.gif", "ART.GIF"}) {
      for (const char* named : {"", ".dat", ".pal"}) {
        SCOPED_TRACE(test.base + named + " " + image);
        ASSERT_EQ(Tool({"export", "--force", test.base + named, image}, folder).status, 0);
        const ProgramRun run =
            Tool({"import", "--force", image, std::string("back") + named}, folder);
        ASSERT_EQ(run.status, 0) << run.err;
        // Silence matters here: a note would mean that the image was fitted and its colours chosen
        // anew instead of being taken exactly.
        EXPECT_EQ(run.out + run.err, "");
        EXPECT_EQ(ReadBytes(folder + "/back.dat"), test.pixels);
        EXPECT_EQ(ReadBytes(folder + "/back.pal"), test.palette);
        // A base name given with its extension must lose it first. Otherwise `back.dat` would lead
        // to files named back.dat.dat and back.dat.pal, and the comparison above could read those
        // of an earlier round.
        EXPECT_FALSE(std::filesystem::exists(folder + "/back.dat.dat"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/back.pal.dat"));
      }
    }
    // Transparency came to GIF with the 89a form, so a file that marks index 0 as see-through has
    // to carry that signature.
    const std::vector<unsigned char> head = ReadBytes(folder + "/art.gif");
    EXPECT_EQ(std::string(head.begin(), head.begin() + 6), "GIF89a");
  }
}

// A preview named .gif keeps what will be seen in the picture's own colours: the texture's
// exactly, as the PNG preview shows them.
TEST(PictureTool, GivenAPreviewNamedGif_WhenImported_ThenItIsTheTextureInThePicturesColours) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  MakeSource(folder, "plasma:fractal", "photo.png");
  ASSERT_EQ(Tool({"import", "photo.png", "p", "--preview", "p.png"}, folder).status, 0);
  // The same photo is imported again with just the preview's kind changed. The p.dat compared
  // below is the one written by this second run, beside p.gif.
  ASSERT_EQ(Tool({"import", "--force", "photo.png", "p", "--preview", "p.gif"}, folder).status, 0);
  ASSERT_EQ(Tool({"import", "--force", "p.gif", "back"}, folder).status, 0);
  for (const char* area : {"texture", "screen"}) {
    SCOPED_TRACE(area);
    const ProgramRun run =
        Tool({"import", "--force", "--area", area, "photo.png", "q", "--preview", "q.gif"}, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<unsigned char> gif = ReadBytes(folder + "/q.gif");
    ASSERT_GE(gif.size(), 10u);
    // A GIF stores its width in bytes 6 and 7 and its height in bytes 8 and 9, low byte first. A
    // width of 640 is 0x80 followed by 0x02.
    const int width = gif[6] | gif[7] << 8;
    const int height = gif[8] | gif[9] << 8;
    EXPECT_EQ(width, std::string(area) == "texture" ? 256 : 640);
    EXPECT_EQ(height, std::string(area) == "texture" ? 199 : 480);
  }
  // The texture preview is 256 x 199, taken exactly when imported: its indices and colours
  // are the picture's texels and palette.
  const std::vector<unsigned char> pixels = ReadBytes(folder + "/p.dat");
  const std::vector<unsigned char> back = ReadBytes(folder + "/back.dat");
  EXPECT_EQ(ReadBytes(folder + "/back.pal"), ReadBytes(folder + "/p.pal"));
  for (int y = 0; y < 199; ++y) {
    for (int x = 0; x < 256; ++x) {
      // The texture is cut from the picture in rows of 256 that start at byte 74 of each 320. A
      // texel past the right edge comes from the start of the next row: texel (250, 0) is byte
      // 324, which is column 4 of row 1. The last one, (255, 198), is byte 63689, still inside the
      // file.
      const std::size_t texel =
          static_cast<std::size_t>(y) * 320 + 74 + static_cast<std::size_t>(x);
      ASSERT_EQ(back[texel], pixels[texel]) << x << ", " << y;
    }
  }
}

TEST(PictureTool, GivenAPicture_WhenExported_ThenColourZeroIsTransparentUnlessOpaqueIsAsked) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  const std::string base = ZIDURIZ_SOURCE_DIR "/data/ziduriz";
  const std::vector<unsigned char> pixels = ReadBytes(base + ".dat");
  ASSERT_EQ(Tool({"export", base, "clear.png"}, folder).status, 0);
  ASSERT_EQ(Tool({"export", "--opaque", base, "opaque.png"}, folder).status, 0);
  ASSERT_EQ(Tool({"export", "--aspect", base, "tall.png"}, folder).status, 0);
  const RgbaImage clear = LoadImage(folder + "/clear.png");
  const RgbaImage opaque = LoadImage(folder + "/opaque.png");
  const RgbaImage tall = LoadImage(folder + "/tall.png");
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    ASSERT_EQ(clear.rgba[4 * i + 3], pixels[i] == 0 ? 0 : 255) << "pixel " << i;
    ASSERT_EQ(opaque.rgba[4 * i + 3], 255) << "pixel " << i;
    const std::size_t x = i % 320;
    const std::size_t y = i / 320;
    // The tall image is 640 pixels wide with four bytes each, and the final 3 picks the alpha.
    // Pixel (x, y) is looked up at column 2x, on a line that lies wholly inside its stretched row.
    ASSERT_EQ(tall.rgba[4 * ((y * 480 / 200 + 1) * 640 + 2 * x) + 3], pixels[i] == 0 ? 0 : 255);
  }
}

TEST(PictureTool,
     GivenScreenSizedPalettePngsAndAGif_WhenImported_ThenTheirIndicesAndPaletteAreKept) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  struct Case {
    const char* name;
    int entries;
    int see_through;  // an entry with alpha 0, or -1
  };
  // The PNGs cover the four bit depths a palette image can have. The 2-bit one has no see-through
  // entry, so it takes the path where index 0 has to move.
  const Case cases[] = {
      {"1-bit.png", 2, 0},   {"2-bit.png", 4, -1},  {"4-bit.png", 16, 0},
      {"8-bit.png", 256, 0}, {"8-bit.gif", 256, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::vector<uint8_t> indices = ScreenPattern(test.entries);
    const std::vector<PaletteEntry> palette = RampPalette(test.entries, test.see_through);
    const std::string name = test.name;
    if (name.ends_with(".gif")) {
      WriteBytes(
          folder + "/" + name,
          MakeGif(
              {320, 200, palette, 0, 0, 0, {{0, 0, 320, 200, indices, true, test.see_through}}}));
    } else {
      // The bit depth is the first digit of the file's name, so a PNG added to the table has to be
      // named that way.
      const int bit_depth = name[0] == '8' ? 8 : name[0] - '0';
      WriteBytes(folder + "/" + name, MakePalettePng(320, 200, bit_depth, indices, palette));
    }
    const ProgramRun run = Tool({"import", "--force", name, "out"}, folder);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    std::vector<unsigned char> expected(indices.begin(), indices.end());
    // With four opaque entries, pixels of index 0 become index 4, the first one the palette does
    // not use. Left at 0, they would turn see-through in the demonstration.
    if (test.see_through < 0) {
      // No see-through entry: the opaque index 0 moves to the first free entry.
      for (unsigned char& index : expected)
        index = index == 0 ? static_cast<unsigned char>(test.entries) : index;
    }
    EXPECT_EQ(ReadBytes(folder + "/out.dat"), expected);
    const std::vector<unsigned char> levels = ReadBytes(folder + "/out.pal");
    // Entry 0 is checked too. Even where its pixels have moved away, its colour stays in place in
    // the palette.
    for (int i = 0; i < test.entries; ++i) {
      const PaletteEntry& entry = palette[static_cast<std::size_t>(i)];
      EXPECT_EQ(levels[3u * i], ExactLevel(entry.red)) << "entry " << i;
      EXPECT_EQ(levels[3u * i + 1], ExactLevel(entry.green)) << "entry " << i;
      EXPECT_EQ(levels[3u * i + 2], ExactLevel(entry.blue)) << "entry " << i;
    }
  }
}

TEST(PictureTool, GivenATransparentIndexThatIsNotZero_WhenImported_ThenItAndZeroSwapPlaces) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  const std::vector<uint8_t> indices = ScreenPattern(16);
  // The palette marks no entry as see-through. Index 7 is named as transparent by the GIF's frame
  // alone, so the import has to take it from there.
  const std::vector<PaletteEntry> palette = RampPalette(16, -1);
  WriteBytes(folder + "/sprite.gif",
             MakeGif({320, 200, palette, 0, 0, 0, {{0, 0, 320, 200, indices, false, 7}}}));
  ASSERT_EQ(Tool({"import", "sprite.gif", "sprite"}, folder).status, 0);
  const std::vector<unsigned char> pixels = ReadBytes(folder + "/sprite.dat");
  const std::vector<unsigned char> levels = ReadBytes(folder + "/sprite.pal");
  for (std::size_t i = 0; i < indices.size(); ++i) {
    // 7 becomes 0, 0 becomes 7 and the rest stay. The swap has to go both ways: moving 7 to 0
    // alone would make the opaque pixels of index 0 vanish as well.
    const int expected = indices[i] == 7 ? 0 : indices[i] == 0 ? 7 : indices[i];
    ASSERT_EQ(pixels[i], expected) << "pixel " << i;
  }
  // The two colours change places together with the indices, so each pixel keeps the colour it
  // had.
  EXPECT_EQ(levels[0], ExactLevel(palette[7].red));
  EXPECT_EQ(levels[3 * 7], ExactLevel(palette[0].red));
  EXPECT_EQ(levels[3 * 7 + 1], ExactLevel(palette[0].green));
}

TEST(PictureTool,
     GivenPaletteImagesThatCannotBeTakenExactly_WhenImported_ThenANoteOrAFailureSaysWhy) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  // All 256 entries in use, none see-through: index 0 cannot move.
  WriteBytes(folder + "/full.png",
             MakePalettePng(320, 200, 8, ScreenPattern(256), RampPalette(256, -1)));
  // Another size is fitted like any image, with a note.
  WriteBytes(folder + "/small.gif",
             MakeGif({64,
                      40,
                      RampPalette(16, 0),
                      0,
                      0,
                      0,
                      {{0, 0, 64, 40, std::vector<uint8_t>(2560, 3), false, 0}}}));
  const auto before = Contents(folder);
  const ProgramRun full = Tool({"import", "full.png", "out"}, folder);
  EXPECT_EQ(full.status, 65);
  EXPECT_EQ(full.err,
            "ziduriz-picture: 'full.png' cannot be taken exactly: all 256 colours are in use and "
            "colour 0 is opaque, but colour 0 is see-through in the demonstration (--requantise "
            "chooses 255 colours anew)\n");
  // The refusal comes without leaving a file, so the user can run the command again with
  // --requantise and need not force anything.
  EXPECT_EQ(Contents(folder), before);
  // Choosing the colours anew gives up the exact indices and so has no need of a free entry. The
  // same file then imports without a message.
  const ProgramRun requantised = Tool({"import", "--requantise", "full.png", "out"}, folder);
  ASSERT_EQ(requantised.status, 0) << requantised.err;
  EXPECT_EQ(requantised.out + requantised.err, "");

  const ProgramRun small = Tool({"import", "small.gif", "small"}, folder);
  ASSERT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(small.err,
            "ziduriz-picture: note: 'small.gif' is a palette image of 64 x 40, not 320 x 200 or "
            "256 x 199, so it is fitted and its colours chosen anew\n");
  ExpectValidPicture(folder + "/small");
  // With --requantise the user has already asked for new colours, so the note that they are chosen
  // anew is left out.
  const ProgramRun quiet =
      Tool({"import", "--force", "--requantise", "small.gif", "small"}, folder);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

// A signal at a step of the commit of three outputs (the picture, its palette and a preview,
// each replacing an old one), while libimagequant's threads idle beside the program's own:
// the run ends by the signal, with all three new in place, and nothing else is left.
TEST(PictureTool, GivenASignalAtEachStepOfTheCommit_WhenImporting_ThenThePictureIsWhole) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  MakeSource(folder, "plasma:fractal", "photo.png");
  const std::vector<std::string> import = {"import", "--force",   "photo.png",
                                           "p",      "--preview", "p.png"};
  ASSERT_EQ(Tool(import, folder).status, 0);
  // The files of an undisturbed run are the measure for the runs below. This relies on the import
  // giving the same bytes each time for the same image.
  const auto expected = Contents(folder);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // The steps lie at the start, in the middle and at the end of putting the outputs in place.
    // Even at step 1 the commit is carried through, so the user is not left with a new picture
    // beside an old palette.
    for (const int step : {1, 4, 9}) {  // the first backup, a link, the last rename
      SCOPED_TRACE(std::string(strsignal(signal_number)) + " at step " + std::to_string(step));
      // The old files are put back before each run, since --force must have something to replace
      // for the backups to be made.
      for (const char* name : {"p.dat", "p.pal", "p.png"}) {
        WriteBytes(folder + "/" + name, {9, 9});
      }
      // A library loaded ahead of the program acts on the step given in the environment, which
      // places the signal exactly where luck would seldom put it. AddressSanitizer stops a program
      // when another library is loaded before its own, so that check is turned off for builds that
      // use it.
      const ProgramRun run = RunProgram(ZIDURIZ_PICTURE_PROGRAM, import, folder,
                                        {"LD_PRELOAD=" ZIDURIZ_PLACING_SHIM,
                                         "ZIDURIZ_TEST_SIGNAL=" + std::to_string(signal_number),
                                         "ZIDURIZ_TEST_SIGNAL_AT_STEP=" + std::to_string(step),
                                         "ASAN_OPTIONS=verify_asan_link_order=0"});
      // The commit is finished first, but the status still reports the signal, so a calling script
      // knows that the run was interrupted.
      EXPECT_EQ(run.status, 128 + signal_number) << run.err;
      EXPECT_EQ(Contents(folder), expected) << "all three new, nothing else";
    }
  }
}

// In a folder where each user may replace only their own files (/tmp), a picture whose
// palette is another user's is refused before any work, and nothing is left behind.
TEST(PictureTool, GivenAnotherUsersPaletteInAStickyFolder_WhenForced_ThenTheImportIsRefusedAtOnce) {
  // Giving files to another user and starting a program as that user both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const ScratchFolder scratch;
  const std::string shared = scratch.path() + "/shared";
  std::filesystem::create_directory(shared);
  // The other user has to pass through the scratch folder to reach the shared one inside it, so it
  // needs search permission for all.
  ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
  // Mode 01777 lets anyone create files. Its leading 1 is the sticky bit, under which a file may
  // be renamed or removed by its owner, the folder's owner or root.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  MakeSource(shared, "plasma:fractal", "photo.png");
  ASSERT_EQ(::chmod((shared + "/photo.png").c_str(), 0644), 0);
  WriteBytes(shared + "/p.dat", {1});
  WriteBytes(shared + "/p.pal", {2});
  ASSERT_EQ(::chown((shared + "/p.dat").c_str(), 65534, 65534), 0);  // the user's own
  // Because anyone may write to this file, its own permissions would not stop the import. The
  // sticky folder does, since putting a new file in its place needs a rename over it.
  ASSERT_EQ(::chmod((shared + "/p.pal").c_str(), 0666), 0);          // root's, writable by all
  const auto before = Contents(shared);
  const ProgramRun run =
      RunProgram("/usr/bin/setpriv",
                 {"--reuid=nobody", "--regid=nogroup", "--clear-groups", ZIDURIZ_PICTURE_PROGRAM,
                  "import", "--force", "photo.png", "p"},
                 shared);
  EXPECT_EQ(run.status, 73) << run.err;
  EXPECT_EQ(run.err,
            "ziduriz-picture: 'p.pal' is another user's file in a folder where only its "
            "owner may replace it\n");
  // p.dat could have been replaced, as it belongs to the user. It must be unchanged all the same,
  // or the picture would no longer go with its palette.
  EXPECT_EQ(Contents(shared), before);
}

// A picture read from named pipes (as ziduriz reads one) exports as from files.
TEST(PictureTool, GivenAPictureInNamedPipes_WhenExported_ThenItIsReadWhole) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  MakeSource(folder, "plasma:fractal", "photo.png");
  ASSERT_EQ(Tool({"import", "photo.png", "p"}, folder).status, 0);
  // This export from plain files is what the export from pipes must equal. The bytes are read into
  // memory next, before the files make way for pipes of the same names.
  ASSERT_EQ(Tool({"export", "p", "from-files.png"}, folder).status, 0);
  const std::vector<unsigned char> pixels = ReadBytes(folder + "/p.dat");
  const std::vector<unsigned char> palette = ReadBytes(folder + "/p.pal");
  std::filesystem::remove(folder + "/p.dat");
  std::filesystem::remove(folder + "/p.pal");
  ASSERT_EQ(::mkfifo((folder + "/p.dat").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((folder + "/p.pal").c_str(), 0600), 0);
  // The default action for SIGPIPE would end the whole test program. Ignored, the failed write
  // becomes an error that the feeder can catch.
  std::signal(SIGPIPE, SIG_IGN);  // a program that stops reading fails the feeder's write
  // Opening a pipe for writing waits for a reader, so the feeding needs a thread of its own while
  // the test starts the export. The picture goes first and the palette second, which has to be the
  // order in which the export reads them.
  std::thread feeder([&] {
    try {
      WriteBytes(folder + "/p.dat", pixels);
      WriteBytes(folder + "/p.pal", palette);
    } catch (const std::runtime_error&) {
      // the program stopped reading: its status says why
    }
  });
  RunningProgram program =
      StartProgram(ZIDURIZ_PICTURE_PROGRAM, {"export", "p", "from-pipes.png"}, folder);
  const auto run = program.WaitFor(kHandshakeMs);
  // A program that gave up on a pipe leaves the feeder waiting for a reader: one comes.
  for (const char* name : {"/p.dat", "/p.pal"}) {
    // With O_NONBLOCK, opening for reading returns at once whether or not there is a writer. A
    // feeder stuck in its own open is released by it, finds no reader left and gives up, so the
    // join below can return.
    const int reader = ::open((folder + name).c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0) ::close(reader);
  }
  // The join has to come before the assertion. A failing ASSERT returns from the test, and
  // destroying a thread that has not been joined ends the program.
  feeder.join();
  ASSERT_TRUE(run) << "the export hangs";
  EXPECT_EQ(run->status, 0) << run->err;
  EXPECT_EQ(ReadBytes(folder + "/from-pipes.png"), ReadBytes(folder + "/from-files.png"));
}

// A replacing import whose last step fails, after another program made the palette's name
// while the import read its image: every file is back as it was, that one too.
TEST(PictureTool, GivenAFileMadeDuringTheRun_WhenTheForcedCommitFails_ThenItIsKept) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  MakeSource(folder, "plasma:fractal", "photo.png");
  const std::vector<unsigned char> image = ReadBytes(folder + "/photo.png");
  std::filesystem::remove(folder + "/photo.png");
  // The pipe takes the place of the photo, whose bytes are now in memory. The import stops at it
  // until the test has done its part.
  ASSERT_EQ(::mkfifo((folder + "/photo.png").c_str(), 0600), 0);
  // Two of the three outputs exist at the start and the palette does not. The import therefore
  // begins with no old palette to set aside.
  WriteBytes(folder + "/p.dat", {1});
  WriteBytes(folder + "/p.png", {2});
  RunningProgram program =
      StartProgram(ZIDURIZ_PICTURE_PROGRAM,
                   {"import", "--force", "photo.png", "p", "--preview", "p.png"}, folder,
                   {"LD_PRELOAD=" ZIDURIZ_PLACING_SHIM, "ZIDURIZ_TEST_FAIL_AT_STEP=9",
                    "ASAN_OPTIONS=verify_asan_link_order=0"});
  // The wait makes the order certain: the import has started and is held at the image before the
  // palette appears. Written earlier, that file would be an ordinary old output.
  ASSERT_TRUE(WaitUntil([&] { return BlockedOpening(program.pid(), folder + "/photo.png"); }))
      << BlockedCall(program.pid());
  WriteBytes(folder + "/p.pal", {3});  // another program's, made meanwhile
  // The image may be larger than a pipe holds, so the writer can wait for the import to read. A
  // separate thread keeps the test free to wait for the program with a time limit.
  std::thread feeder([&] { WriteBytes(folder + "/photo.png", image); });
  const auto run = program.WaitFor(kHandshakeMs);
  feeder.join();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status, 74) << run->err;
  // The pipe has to go before the folder is read, or reading it would wait for a writer.
  std::filesystem::remove(folder + "/photo.png");
  // Each file holds its own byte, so a mix-up between the backups would show. The 3 is the palette
  // that came during the run: undoing the commit has to restore it and not delete it as something
  // the import made.
  const std::map<std::string, std::vector<unsigned char>> before = {
      {"p.dat", {1}}, {"p.pal", {3}}, {"p.png", {2}}};
  EXPECT_EQ(Contents(folder), before);
}

namespace {

// An installation of ziduriz-picture in `prefix`, with `page_template` as the web page's
// template (none when it is empty): the program finds the page relative to itself.
std::string InstallWithPage(const std::string& prefix, const std::string& page_template) {
  // The program is copied to bin and the template goes to share/ziduriz/web beside it. The two
  // places must keep this relation, because the page is found from where the program lies.
  std::filesystem::create_directories(prefix + "/bin");
  std::filesystem::copy_file(ZIDURIZ_PICTURE_PROGRAM, prefix + "/bin/ziduriz-picture");
  if (!page_template.empty()) {
    std::filesystem::create_directories(prefix + "/share/ziduriz/web");
    WriteBytes(prefix + "/share/ziduriz/web/page-template.html",
               std::vector<unsigned char>(page_template.begin(), page_template.end()));
  }
  return prefix + "/bin/ziduriz-picture";
}

// A picture's text as the page reads it: base64url, then raw deflate.
std::vector<unsigned char> PictureOfText(const std::string& text) {
  static const std::string letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::vector<unsigned char> packed;
  uint32_t held = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t value = letters.find(c);
    // A letter outside the alphabet throws, and so does the "=" used as padding in ordinary
    // base64.
    if (value == std::string::npos) throw std::runtime_error("not base64url: " + text);
    // Each letter adds six bits at the low end, and `bits` counts those not yet written out. Old
    // bits that are pushed off the top have been used already, so the overflow does no harm.
    held = held << 6 | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      // As soon as eight bits are waiting, the oldest eight form a byte. For "TW" the values 19
      // and 22 make 1238 in twelve bits, and 1238 >> 4 = 77 is the first byte, with four bits left
      // over. Fewer than eight bits left at the end are dropped.
      bits -= 8;
      packed.push_back(static_cast<unsigned char>(held >> bits));
    }
  }
  // A picture with its palette is 64768 bytes, so the buffer has room to spare. A result that is
  // somewhat too long shows its true size, and one that does not fit fails as incomplete.
  std::vector<unsigned char> bytes(70000);
  z_stream stream{};
  // The negative window size tells zlib to expect raw deflate data, without a header or a
  // checksum, in a window of 2^15 bytes.
  if (inflateInit2(&stream, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  stream.next_in = packed.data();
  stream.avail_in = static_cast<uInt>(packed.size());
  stream.next_out = bytes.data();
  stream.avail_out = static_cast<uInt>(bytes.size());
  const int result = inflate(&stream, Z_FINISH);
  bytes.resize(stream.total_out);
  inflateEnd(&stream);
  // The result is judged after inflateEnd, so zlib's memory is given back before the throw.
  // Anything but Z_STREAM_END means that the data stopped early or did not fit.
  if (result != Z_STREAM_END) throw std::runtime_error("does not inflate whole");
  return bytes;
}

}  // namespace

TEST(PictureTool, GivenAPicture_WhenItsPageIsMade_ThenTheTemplateHoldsItsNameAndItsBytes) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  // The name stands twice to show that each place is filled. The unknown marker and the bare
  // braces at the end must pass through as they are.
  const std::string program =
      InstallWithPage(folder + "/usr",
                      "<title>{{ZIDURIZ_NAME}}</title>\n<p>{{ZIDURIZ_NAME}}</p>"
                      "<script>{{ZIDURIZ_PICTURE}}</script>{{ZIDURIZ_OTHER}}{{\n");
  const std::vector<unsigned char> pixels = ReadBytes(ZIDURIZ_SOURCE_DIR "/data/ziduriz.dat");
  const std::vector<unsigned char> palette = ReadBytes(ZIDURIZ_SOURCE_DIR "/data/ziduriz.pal");
  std::filesystem::create_directories(folder + "/pics");
  // The name holds a space and the three characters that HTML needs escaped in text. It lies in a
  // subfolder to show that the folder is left out of the title.
  WriteBytes(folder + "/pics/Tom & <Jerry>.dat", pixels);
  WriteBytes(folder + "/pics/Tom & <Jerry>.pal", palette);

  const ProgramRun run = RunProgram(program, {"page", "pics/Tom & <Jerry>", "out.html"}, folder);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  const std::vector<unsigned char> written = ReadBytes(folder + "/out.html");
  const std::string page(written.begin(), written.end());
  const std::string head =
      "<title>Tom &amp; &lt;Jerry&gt;</title>\n<p>Tom &amp; &lt;Jerry&gt;</p><script>";
  const std::string tail = "</script>{{ZIDURIZ_OTHER}}{{\n";
  // Both ends have to match before the text between them is cut out by their lengths.
  ASSERT_TRUE(page.starts_with(head) && page.ends_with(tail)) << page.substr(0, 200);
  std::vector<unsigned char> expected = pixels;
  expected.insert(expected.end(), palette.begin(), palette.end());
  // What remains is the picture's text alone. Base64url writes four letters for three bytes, so
  // about 16.6 KB of compressed data becomes some 22 KB of text.
  const std::string text = page.substr(head.size(), page.size() - head.size() - tail.size());
  EXPECT_EQ(PictureOfText(text), expected);
  // The bundled picture compresses to about 16.6 KB: a link of 25 KB holds it.
  EXPECT_LT(text.size(), 25000u);
}

TEST(PictureTool,
     GivenEachWayItCannotBeMade_WhenAPageIsAsked_ThenOneLineSaysWhyAndNothingIsWritten) {
  const ScratchFolder scratch;
  const std::string& folder = scratch.path();
  // The installation has a folder of its own, so it does not appear in the snapshots of the folder
  // where the pages are made.
  const ScratchFolder prefix;
  // The template is nothing but the marker, so the whole page can be decoded as a picture at the
  // end of the test.
  const std::string installed = InstallWithPage(prefix.path(), "{{ZIDURIZ_PICTURE}}");
  WriteBytes(folder + "/pic.dat", ReadBytes(ZIDURIZ_SOURCE_DIR "/data/ziduriz.dat"));
  WriteBytes(folder + "/pic.pal", ReadBytes(ZIDURIZ_SOURCE_DIR "/data/ziduriz.pal"));
  WriteBytes(folder + "/short.dat", std::vector<unsigned char>(100, 1));
  WriteBytes(folder + "/short.pal", std::vector<unsigned char>(768, 1));
  WriteBytes(folder + "/taken.html", {'m', 'i', 'n', 'e'});
  struct Case {
    std::string what;
    std::string program;
    std::vector<std::string> arguments;
    int status;
    std::string line;
  };
  // The first case uses the program where it was built, which has no page beside it, and the
  // others use the installed copy. In the third the output is also the picture to be read, and
  // --force must not allow that: it permits replacing an old output, not an input.
  const Case cases[] = {
      {"a build without the web page",
       ZIDURIZ_PICTURE_PROGRAM,
       {"page", "pic", "new.html"},
       69,
       "ziduriz-picture: this installation has no web page to make one from ("},
      {"an existing output",
       installed,
       {"page", "pic", "taken.html"},
       73,
       "ziduriz-picture: 'taken.html' already exists (--force replaces it)"},
      {"an input as the output",
       installed,
       {"page", "--force", "pic", "pic.dat"},
       73,
       "ziduriz-picture: 'pic.dat'"},
      {"a picture of the wrong size",
       installed,
       {"page", "short", "new.html"},
       65,
       "ziduriz-picture: 'short.dat' holds 100 bytes; a picture file holds 64000"},
      {"no picture",
       installed,
       {"page", "none", "new.html"},
       66,
       "ziduriz-picture: cannot open 'none.dat': No such file or directory"},
      {"one operand",
       installed,
       {"page", "pic"},
       64,
       "ziduriz-picture: 'page' takes BASENAME and OUT.html (see ziduriz-picture --help)"},
      {"an option of import",
       installed,
       {"page", "--area", "screen", "pic", "new.html"},
       64,
       "ziduriz-picture: 'page' has no option '--area'"},
  };
  // One snapshot serves all the cases, since each has to leave the folder as it found it.
  const auto before = Contents(folder);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const ProgramRun run = RunProgram(test.program, test.arguments, folder);
    EXPECT_EQ(run.status, test.status);
    // The start of the line is compared, because some messages go on with a path that differs
    // between machines.
    EXPECT_THAT(run.err, testing::StartsWith(test.line));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(Contents(folder), before);
  }

  // --force replaces a page of the user's, and the page it writes is whole.
  const ProgramRun forced = RunProgram(installed, {"page", "--force", "pic", "taken.html"}, folder);
  ASSERT_EQ(forced.status, 0) << forced.err;
  const std::vector<unsigned char> written = ReadBytes(folder + "/taken.html");
  // 64000 bytes of picture and 768 of palette make 64768. The old file held four bytes, so this
  // also shows that it was replaced.
  EXPECT_EQ(PictureOfText(std::string(written.begin(), written.end())).size(), 64768u);
}
