/*
 * Turns images into picture files and back, and packs a picture into a web page, as a command line
 * asks. RunPictureTool has the arguments parsed into an Options, answers help and version itself,
 * and otherwise hands the Options to the routine of the command. The three routines keep one
 * order: an output is claimed, then written, and the set is committed last, so an early return
 * leaves it uncommitted. Failures travel back as a status with a line of text, while a decoder or
 * writer that ran out of memory is turned into std::bad_alloc; both end as one line on the error
 * stream and the status returned.
 */
#include "picture/tool.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <new>
#include <optional>

#include "picture/exact_import.h"
#include "picture/gif_writer.h"
#include "picture/image_decode.h"
#include "picture/page_file.h"
#include "picture/picture_files.h"
#include "picture/quantise.h"
#include "picture/screen_fit.h"
#include "picture/views.h"
#include "toolbox/errors.h"
#include "toolbox/failure.h"
#include "toolbox/output.h"
#include "toolbox/png/png_writer.h"

namespace {

// Starts the lines on the error stream and the version line. The help text below spells the name
// out itself, so a new name has to be put in both.
constexpr const char* kProgram = "ziduriz-picture";
// An image of the most pixels taken is far smaller than this.
constexpr std::size_t kMaxImageFileBytes = std::size_t{1} << 30;

// Printed as it stands, so nothing ties it to the code: the defaults it gives are the initialisers
// in Options, and the options it lists are those in the table of ParseArguments.
constexpr const char* kHelp =
    R"(Usage: ziduriz-picture import [OPTIONS] IMAGE BASENAME
       ziduriz-picture export [OPTIONS] BASENAME OUT.png|OUT.gif
       ziduriz-picture page [--force] BASENAME OUT.html
       ziduriz-picture --help | --version

import reads a PNG, JPEG or GIF image (a file, a pipe, or - for standard input) and writes
BASENAME.dat and BASENAME.pal, for `ziduriz BASENAME`. The demonstration shows only its
texture, 256 x 199 texels cut from column 74 onward of the picture, square on the screen;
the image is fitted to that, or with --area screen to the whole 320 x 200 picture. At most
255 colours, in an order that lets the colour cycling flow; pixels with alpha below half
become see-through (colour 0). A palette PNG or a GIF (its first image) of 320 x 200 (the
whole picture) or 256 x 199 (the texture alone) is taken exactly instead: its indices and
palette as they are, see-through entries made colour 0 and an opaque colour 0 moved to a
free entry.
  --area AREA          texture: fit the image to the texture, all that is seen (the
                       default); screen: to the whole picture as a monitor shows it
                       (4:3, so a 640 x 480 image maps onto it exactly)
  --fit MODE           cover: fill the area, cropping the longer side (the default);
                       contain: show all of the image, with see-through bands;
                       stretch: fill the area, ignoring the image's shape
  --dither LEVEL       dithering, from 0 (none) to 1 (full, the default)
  --background COLOUR  palette entry 0, the screen during the fade-in and behind the
                       texture: #RRGGBB, #RGB or black, white, grey, red, green, blue,
                       yellow, cyan, magenta (default: black, or an exact image's own)
  --gradient           the image's lightness on a smooth cyclic gradient instead of its
                       own colours (--dither does not apply; the image is fitted)
  --requantise         fit the image and choose its colours anew even when it would be
                       taken exactly
  --preview OUT.png    also write what will be seen: with --area texture the texture,
                       256 x 199; with --area screen the picture as shown, 640 x 480,
                       with the part that becomes the texture marked (the rest dimmed);
                       OUT.gif keeps it in the picture's own 256 colours
  --force              replace existing output files
--area, --fit and --dither apply to images that are fitted, not to those taken exactly.

export writes a picture and palette as an indexed PNG of 320 x 200 (or, named .gif, an
indexed GIF), in the colours the screen shows, colour 0 transparent: imported again, it
gives back the same files.
  --aspect             a 640 x 480 copy instead, as a monitor shows it (4:3)
  --opaque             colour 0 opaque like the others
  --force              replace an existing OUT.png

page writes one file that holds the web page, its program and the picture: opened in a
browser, also from a file with no network, it plays the demonstration of that picture, and
its "Save" and "Copy link" pass it on. It needs the web page's files installed beside the
program (share/ziduriz/web), which a build without the web page lacks (status 69).
  --force              replace an existing OUT.html

IMAGE may be - for standard input, and OUT.png (of --preview too) - for standard output; an
image written is a PNG or a GIF as its name ends, and any other name is refused. BASENAME
may be named by one of its files: rose.dat and rose.pal stand for rose.
Outputs appear only when all of them are complete; existing files are kept unless --force.
Exit status: 0 done; 64 wrong command line; 65 not a PNG, JPEG or GIF image, a corrupt,
cut-short or too large one, a palette image of 256 colours in use whose opaque colour 0
cannot move, or a picture or palette of the wrong size; 66 an input cannot be opened;
70 the colour quantiser or the program failed; 71 out of memory; 73 an output exists or
cannot be created; 69 no web page is installed (page); 74 reading or writing failed.
)";

// What the command line asked for. ParseArguments fills it, and the commands then read it without
// changing it.
struct Options {
  std::string command;
  // Exactly two once parsing succeeds without help or version, which is why the commands index 0
  // and 1 without a check.
  std::vector<std::string> operands;
  Area area = Area::kTexture;
  FitMode fit = FitMode::kCover;
  float dither = 1.0f;
  std::optional<Levels> background;  // black for a fitted image, else the image's own
  bool gradient = false;
  bool requantise = false;
  // Empty means that no preview is wanted; SetOption refuses an empty name, so the two cannot be
  // confused.
  std::string preview;
  bool force = false;
  bool aspect = false;
  bool opaque = false;
  bool help = false;
  bool version = false;
};

// A wrong command line, status 64. The message gets a pointer to the help appended, so callers
// pass it without a full stop.
Failure Usage(const std::string& message) {
  return {EX_USAGE, message + " (see " + std::string(kProgram) + " --help)"};
}

// `ending` must be in lower case, since only the characters of `text` are lowered: OUT.PNG matches
// ".png", but nothing could match ".PNG".
bool EndsWithInAnyCase(const std::string& text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  for (std::size_t i = 0; i < ending.size(); ++i) {
    const char c = text[text.size() - ending.size() + i];
    // The cast matters for bytes above 127, as in UTF-8 names: std::tolower is undefined for a
    // negative value other than EOF, which a plain char may give.
    if (std::tolower(static_cast<unsigned char>(c)) != ending[i]) return false;
  }
  return true;
}

// What an image output's name asks for: a PNG for a name ending in .png and for - (standard
// output), an indexed GIF for .gif; nothing for any other name.
enum class ImageKind { kPng, kGif };
// ParseArguments refuses image outputs for which this gives nothing, so the later callers can take
// whatever is not one kind for the other.
std::optional<ImageKind> KindOfOutput(const std::string& path) {
  if (path == "-" || EndsWithInAnyCase(path, ".png")) return ImageKind::kPng;
  if (EndsWithInAnyCase(path, ".gif")) return ImageKind::kGif;
  return std::nullopt;
}

// A picture named by one of its files (rose.dat, rose.pal) stands for its base name, rose.
std::string BaseNameOf(const std::string& named) {
  // The length test leaves a file named just ".dat" alone, which would otherwise become an empty
  // base name. One ending is cut and its case counts: rose.dat.pal gives rose.dat, and rose.DAT
  // stays as it is.
  if (named.size() > 4 && (named.ends_with(".dat") || named.ends_with(".pal"))) {
    return named.substr(0, named.size() - 4);
  }
  return named;
}

// An empty result stands for an unknown word; SetOption turns it into the message that lists the
// accepted ones.
std::optional<FitMode> ParseFit(const std::string& text) {
  if (text == "cover") return FitMode::kCover;
  if (text == "contain") return FitMode::kContain;
  if (text == "stretch") return FitMode::kStretch;
  return std::nullopt;
}

std::optional<Area> ParseArea(const std::string& text) {
  if (text == "texture") return Area::kTexture;
  if (text == "screen") return Area::kScreen;
  return std::nullopt;
}

// Uses from_chars rather than a stream or strtod, so the decimal point is a point in every locale
// and leading spaces or a plus sign are refused.
std::optional<float> ParseDither(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The whole text must be used up, so "0.5x" fails. The range is tested as a negated "inside"
  // because from_chars also reads "nan", for which both comparisons are false: the negation
  // refuses it, where value < 0 || value > 1 would let it through.
  if (text.empty() || error != std::errc() || stop != end || !(value >= 0 && value <= 1))
    return std::nullopt;
  return static_cast<float>(value);
}

// Tries the names first and then hexadecimal digits, with or without the #. Names are matched in
// lower case only, digits in either case.
std::optional<Levels> ParseColour(const std::string& text) {
  struct Named {
    const char* name;
    uint32_t rgb;
  };
  static constexpr Named kNames[] = {
      {"black", 0x000000}, {"white", 0xFFFFFF},  {"grey", 0x808080}, {"gray", 0x808080},
      {"red", 0xFF0000},   {"green", 0x00FF00},  {"blue", 0x0000FF}, {"yellow", 0xFFFF00},
      {"cyan", 0x00FFFF},  {"magenta", 0xFF00FF}};
  // Stays empty until a name or the digits give a colour. The later steps test it, so that a name
  // of three letters such as "red" is not read as digits.
  std::optional<uint32_t> rgb;
  for (const Named& named : kNames) {
    if (text == named.name) rgb = named.rgb;
  }
  std::string hex = text.starts_with('#') ? text.substr(1) : text;
  // Doubles each digit of the short form: "F80" becomes "FF8800".
  if (!rgb && hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  uint32_t value = 0;
  if (!rgb && hex.size() == 6) {
    // The size is already six here, but the parse may still stop early: "0x1234" reads as 0 and
    // stops at the x, since from_chars takes no prefix. Comparing `stop` with the end refuses it.
    const auto [stop, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    if (error == std::errc() && stop == hex.data() + hex.size()) rgb = value;
  }
  if (!rgb) return std::nullopt;
  // The casts keep the low byte after each shift: for 0xFF8800 they give 0xFF, 0x88 and 0x00, red
  // first, and each is then brought to a level of the palette.
  return Levels{SixBitLevel(static_cast<uint8_t>(*rgb >> 16)),
                SixBitLevel(static_cast<uint8_t>(*rgb >> 8)),
                SixBitLevel(static_cast<uint8_t>(*rgb))};
}

// Sets the option `name` of the command, with `value` when it takes one.
Failure SetOption(const std::string& name, const std::string& value, Options* options) {
  // A name without a branch here would be accepted and do nothing, so an option added to the table
  // in ParseArguments needs one too. When an option is given twice, the later value replaces the
  // earlier one.
  if (name == "--area") {
    const auto area = ParseArea(value);
    if (!area) return Usage("'--area' takes texture or screen, not " + Quoted(value));
    options->area = *area;
  } else if (name == "--fit") {
    const auto fit = ParseFit(value);
    if (!fit) return Usage("'--fit' takes cover, contain or stretch, not " + Quoted(value));
    options->fit = *fit;
  } else if (name == "--dither") {
    const auto dither = ParseDither(value);
    if (!dither) return Usage("'--dither' takes a level from 0 to 1, not " + Quoted(value));
    options->dither = *dither;
  } else if (name == "--background") {
    const auto colour = ParseColour(value);
    if (!colour)
      return Usage("'--background' takes #RRGGBB, #RGB or a colour name, not " + Quoted(value));
    options->background = *colour;
  } else if (name == "--preview") {
    // Reached by "--preview=" or an empty argument. Stored, the empty name would read as no
    // preview at all.
    if (value.empty()) return Usage("'--preview' needs a file name");
    options->preview = value;
  } else if (name == "--gradient") {
    options->gradient = true;
  } else if (name == "--requantise") {
    options->requantise = true;
  } else if (name == "--aspect") {
    options->aspect = true;
  } else if (name == "--opaque") {
    options->opaque = true;
  } else if (name == "--force") {
    options->force = true;
  }
  return {};
}

// Reads the command first, then options and operands in any order, and checks last what depends on
// several of them together. On failure `options` may be partly filled, and the caller must not act
// on it.
Failure ParseArguments(const std::vector<std::string>& arguments, Options* options) {
  struct Known {
    const char* name;
    const char* command;  // the command it belongs to, or null for both
    bool takes_value;
  };
  // An option is looked up together with its command, so "export --fit" is refused as unknown to
  // export. The null entry makes --force valid for import, export and page alike.
  static constexpr Known kOptions[] = {
      {"--area", "import", true},        {"--fit", "import", true},
      {"--dither", "import", true},      {"--background", "import", true},
      {"--preview", "import", true},     {"--gradient", "import", false},
      {"--requantise", "import", false}, {"--aspect", "export", false},
      {"--opaque", "export", false},     {"--force", nullptr, false},
  };
  if (arguments.empty()) return Usage("no command given");
  options->command = arguments[0];
  // These count as commands only in first place, and whatever follows them is not looked at.
  if (options->command == "--help" || options->command == "-h" || options->command == "help") {
    options->help = true;
    return {};
  }
  if (options->command == "--version" || options->command == "-V") {
    options->version = true;
    return {};
  }
  if (options->command != "import" && options->command != "export" && options->command != "page") {
    return Usage("unknown command " + Quoted(options->command) +
                 "; the commands are import, export and page");
  }
  // Set by "--", after which arguments are operands even if they start with a dash, so that a file
  // named "-rose.png" can be given.
  bool only_operands = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is shorter than two characters and so is an operand, standing for standard input
    // or output. The empty argument goes the same way, and the size test keeps argument[0] from
    // being read in it.
    if (only_operands || argument.size() < 2 || argument[0] != '-') {
      options->operands.push_back(argument);
      continue;
    }
    if (argument == "--") {
      only_operands = true;
      continue;
    }
    // Only noted here, and the loop goes on: a wrong option later in the line still gives a usage
    // error instead of the help.
    if (argument == "--help" || argument == "-h") {
      options->help = true;
      continue;
    }
    if (argument == "--version" || argument == "-V") {
      options->version = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    // Without an equals sign `equals` is npos and substr takes the whole argument. "--fit=cover"
    // gives the name "--fit", and only the first equals sign splits, so a file name may contain
    // more.
    const std::string name = argument.substr(0, equals);
    const Known* known = nullptr;
    for (const Known& option : kOptions) {
      if (name == option.name && (option.command == nullptr || options->command == option.command))
        known = &option;
    }
    if (known == nullptr) return Usage(Quoted(options->command) + " has no option " + Quoted(name));
    std::string value;
    if (equals != std::string::npos) {
      if (!known->takes_value) return Usage("option " + Quoted(name) + " takes no value");
      value = argument.substr(equals + 1);
    } else if (known->takes_value) {
      if (i + 1 >= arguments.size()) return Usage("option " + Quoted(name) + " needs a value");
      // The next argument is taken whatever it looks like, so "--preview -" means standard output
      // and "--preview --force" names a file "--force". Advancing i keeps the loop from reading it
      // again.
      value = arguments[++i];
    }
    if (Failure failure = SetOption(name, value, options); failure.failed()) return failure;
  }
  // Help and version need no operands, so "import --help" passes.
  if (!options->help && !options->version && options->operands.size() != 2) {
    return Usage(Quoted(options->command) + " takes " +
                 (options->command == "import"   ? "IMAGE and BASENAME"
                  : options->command == "export" ? "BASENAME and OUT.png"
                                                 : "BASENAME and OUT.html"));
  }
  // Must come before the operands are indexed below, since with help or version there may be none.
  if (options->help || options->version) return {};
  // Checks the names of the images to be written before anything is opened: the output of export
  // and the preview of import, with null where there is none. The output of page is not an image
  // and may have any name.
  for (const std::string* image : {options->command == "export" ? &options->operands[1] : nullptr,
                                   options->preview.empty() ? nullptr : &options->preview}) {
    if (image != nullptr && !KindOfOutput(*image)) {
      return Usage(Quoted(*image) + " is named neither .png nor .gif, the images written " +
                   "(- writes a PNG to standard output)");
    }
  }
  // The picture is the second operand of import but the first of export and page. It is cut to its
  // base name in place, so that the commands can append .dat and .pal: "import a.png rose.dat"
  // writes rose.dat and rose.pal.
  std::string& picture = options->operands[options->command == "import" ? 1 : 0];
  picture = BaseNameOf(picture);
  return {};
}

// `image` is set only on success. `name`, the input as messages call it, is set once reading went
// well, even if the decoder then refused the content.
Failure DecodeFile(const std::string& path, DecodedImage* image, std::string* name) {
  ImageInput input;
  if (Failure failure = input.Open(path, kMaxImageFileBytes); failure.failed()) return failure;
  DecodedImage decoded = DecodeImage(input, kMaxImagePixels);
  // A read that failed, or an input too long to take, is why a decoder saw it end early.
  if (input.failure().failed()) return input.failure();
  *name = input.name();
  switch (decoded.failure) {
    case DecodeFailure::kNone:
      *image = std::move(decoded);
      return {};
    case DecodeFailure::kNotAnImage:
      return {EX_DATAERR, *name + " is not a PNG, JPEG or GIF image"};
    case DecodeFailure::kCorrupt:
      return {EX_DATAERR, *name + " is corrupt or cut short: " + decoded.reason};
    case DecodeFailure::kTooLarge:
      return {EX_DATAERR, *name + " is too large to hold: " + decoded.reason + ", more than " +
                              std::to_string(kMaxImagePixels) + " pixels"};
    case DecodeFailure::kOutOfMemory:
      // Thrown rather than returned, so that it meets the same handler in RunPictureTool as a
      // failed allocation anywhere in a command.
      throw std::bad_alloc();
  }
  // Reached only by a value outside the cases above; it keeps such a value from passing as
  // success.
  return {EX_SOFTWARE, *name + ": unknown decoding failure"};
}

// Runs `write` on the descriptor of an output and turns its answer into a Failure. An empty string
// means success, anything else is the reason. `path` must have been claimed from `outputs`
// beforehand, as both commands do.
Failure WritePng(OutputSet& outputs, const std::string& path,
                 const std::function<std::string(int fd)>& write) {
  const std::string reason = write(outputs.Descriptor(path));
  if (reason.empty()) return {};
  if (reason == kPngOutOfMemory) throw std::bad_alloc();
  return {EX_IOERR, "cannot write " + Quoted(path) + ": " + reason};
}

// An indexed image into the output `path`, as its name asks: PNG or GIF.
Failure WriteIndexedImage(OutputSet& outputs, const std::string& path, int width, int height,
                          const uint8_t* indices, const uint32_t* colours, int transparent_index) {
  // Anything else is a GIF: ParseArguments has already refused names that ask for neither.
  if (KindOfOutput(path) == ImageKind::kPng) {
    return WritePng(outputs, path, [&](int fd) {
      return WriteIndexedPng(fd, width, height, indices, colours, transparent_index);
    });
  }
  // The GIF writer takes only a string from its sink, so the Failure is kept here as well;
  // otherwise its own status would be lost.
  Failure failed;
  const std::string reason = WriteIndexedGif(
      [&](const uint8_t* bytes, std::size_t size) -> std::string {
        failed = outputs.Write(path, bytes, size);
        return failed.failed() ? failed.line : std::string();
      },
      width, height, indices, colours, transparent_index);
  // Looked at before `reason`, which would wrap the same fault in a second message with status 74.
  if (failed.failed()) return failed;
  if (reason.empty()) return {};
  if (reason == kGifOutOfMemory) throw std::bad_alloc();
  return {EX_IOERR, "cannot write " + Quoted(path) + ": " + reason};
}

// The picture of an image that is fitted to the area and given colours of its own.
Failure FittedPicture(const Options& options, const RgbaImage& image, Picture* picture) {
  // Scaling comes before the choice of colours, so the colours are chosen from the pixels that
  // will be stored.
  const RgbaImage fitted = FitToArea(image, options.fit, options.area);
  IndexedImage indexed;
  if (options.gradient) {
    // The gradient brings its own colours, so neither the quantiser nor the dither level is used
    // on this way.
    indexed = MapLightness(fitted);
  } else if (std::string line = QuantiseColours(fitted, options.dither, &indexed); !line.empty()) {
    return {EX_SOFTWARE, line};
  }
  *picture = MakePicture(indexed, !options.gradient, options.background.value_or(Levels{0, 0, 0}),
                         options.area);
  return {};
}

// `note`: a line for standard error once the import is done, or nothing.
Failure Import(const Options& options, std::string* note) {
  const std::string& image_path = options.operands[0];
  const std::string& basename = options.operands[1];
  // Standard input may be a file redirected in, which must not be replaced either.
  OutputSet outputs(options.force, {image_path == "-" ? "/dev/stdin" : image_path});
  // The order is relied on below: index 0 receives the pixels and index 1 the palette.
  std::vector<std::string> paths = {basename + ".dat", basename + ".pal"};
  if (!options.preview.empty()) paths.push_back(options.preview);
  // Claimed before the image is read, so that an output that is refused ends the import before the
  // work of decoding and fitting.
  for (const std::string& path : paths) {
    if (Failure failure = outputs.Claim(path); failure.failed()) return failure;
  }

  DecodedImage decoded;
  std::string name;
  if (Failure failure = DecodeFile(image_path, &decoded, &name); failure.failed()) return failure;
  Picture picture;
  // True when there is no palette to take over or the options ask for new colours. The test after
  // it relies on this: palette_image is only dereferenced when `fitted` is false.
  const bool fitted = !decoded.palette_image || options.requantise || options.gradient;
  if (!fitted && TakenExactly(*decoded.palette_image)) {
    // The size and shape options play no part here. A missing background is passed on as missing,
    // so that the image can keep its own, where FittedPicture puts black.
    if (std::string reason = ExactPicture(*decoded.palette_image, options.background, &picture);
        !reason.empty()) {
      return {EX_DATAERR, name + " cannot be taken exactly: " + reason};
    }
  } else {
    // A palette image of another size, fitted without having been asked for: the user is told.
    // With --requantise or --gradient it was asked for, and no note is made.
    if (!fitted) {
      *note = name + " is a palette image of " + std::to_string(decoded.image.width) + " x " +
              std::to_string(decoded.image.height) +
              ", not 320 x 200 or 256 x 199, so it is fitted and its colours chosen anew";
    }
    // Fitting works from decoded.image alone, so the palette copy is released before the larger
    // buffers are made.
    decoded.palette_image.reset();
    if (Failure failure = FittedPicture(options, decoded.image, &picture); failure.failed())
      return failure;
  }

  const std::vector<uint8_t> pixels = PictureBytes(picture);
  if (Failure failure = outputs.Write(paths[0], pixels.data(), pixels.size()); failure.failed())
    return failure;
  const std::vector<uint8_t> levels = PaletteBytes(picture);
  if (Failure failure = outputs.Write(paths[1], levels.data(), levels.size()); failure.failed())
    return failure;
  // Made from the finished picture, not from the input image, so it shows the colours after
  // reduction. The area option picks the view even for an image taken exactly.
  if (!options.preview.empty()) {
    const bool texture = options.area == Area::kTexture;
    // Width and height must go with the function that makes the pixels below, as the writers
    // receive a bare pointer and trust these sizes.
    const int width = texture ? kTextureWidth : kAspectWidth;
    const int height = texture ? kTextureHeight : kAspectHeight;
    Failure failure;
    if (KindOfOutput(options.preview) == ImageKind::kGif) {
      // In the picture's own colours: a GIF holds 256.
      const std::vector<uint8_t> preview =
          texture ? TexturePreviewIndices(picture) : PreviewIndices(picture);
      const std::array<uint32_t, 256> colours = ScreenPalette(picture);
      failure = WriteIndexedImage(outputs, options.preview, width, height, preview.data(),
                                  colours.data(), -1);
    } else {
      const std::vector<uint32_t> preview =
          texture ? TexturePreviewPixels(picture) : PreviewPixels(picture);
      // The pixels outlive the call, so the lambda may capture them by reference.
      failure = WritePng(outputs, options.preview,
                         [&](int fd) { return WriteRgbPng(fd, width, height, preview.data()); });
    }
    if (failure.failed()) return failure;
  }
  return outputs.Commit();
}

// Reads the picture completely before claiming the output, so a missing or damaged picture is
// reported first.
Failure Export(const Options& options) {
  const std::string& basename = options.operands[0];
  const std::string& png_path = options.operands[1];
  Picture picture;
  if (Failure failure = ReadPicture(basename, &picture); failure.failed()) return failure;
  // The picture's own files are named as inputs, as in Import, so that the output does not replace
  // them.
  OutputSet outputs(options.force, {basename + ".dat", basename + ".pal"});
  if (Failure failure = outputs.Claim(png_path); failure.failed()) return failure;
  const std::array<uint32_t, 256> colours = ScreenPalette(picture);
  // Both forms hold one palette index per pixel, so the same palette serves the 640 x 480 copy:
  // its pixels are indices too, not blended colours.
  const std::vector<uint8_t> indices = options.aspect ? AspectIndices(picture) : picture.pixels;
  const int width = options.aspect ? kAspectWidth : kScreenWidth;
  const int height = options.aspect ? kAspectHeight : kScreenHeight;
  // Colour 0 transparent, as the demonstration shows it, so that an editor does too and the
  // picture comes back whole from an import.
  const int transparent_index = options.opaque ? -1 : 0;
  if (Failure failure = WriteIndexedImage(outputs, png_path, width, height, indices.data(),
                                          colours.data(), transparent_index);
      failure.failed()) {
    return failure;
  }
  return outputs.Commit();
}

// The one file of the web page with the picture in it, named after the picture's file name.
Failure Page(const Options& options) {
  // Already without .dat or .pal, since ParseArguments cut the ending.
  const std::string& basename = options.operands[0];
  const std::string& page_path = options.operands[1];
  const std::string template_path = PageTemplatePath();
  Picture picture;
  if (Failure failure = ReadPicture(basename, &picture); failure.failed()) return failure;
  std::string page_template;
  if (Failure failure = ReadPageTemplate(template_path, &page_template); failure.failed())
    return failure;
  // The template is an input like the two picture files. The list matters more here than in
  // Export, because the output's name is not checked: "page rose rose.pal" gets this far.
  OutputSet outputs(options.force, {basename + ".dat", basename + ".pal", template_path});
  if (Failure failure = outputs.Claim(page_path); failure.failed()) return failure;
  // Leaves the directories out of the name in the page: "art/rose" gives "rose", and a name
  // without a slash is used whole.
  const std::size_t slash = basename.find_last_of('/');
  const std::string name = slash == std::string::npos ? basename : basename.substr(slash + 1);
  const std::string page = FillPageTemplate(page_template, name, PictureText(picture));
  if (Failure failure = outputs.Write(page_path, page.data(), page.size()); failure.failed())
    return failure;
  return outputs.Commit();
}

}  // namespace

// The status returned is meant as the exit status of the program. Help and version go to `out`,
// errors and notes to `err`, which keeps them apart from an image written to standard output.
int RunPictureTool(const std::vector<std::string>& arguments, std::ostream& out,
                   std::ostream& err) {
  Options options;
  Failure failure = ParseArguments(arguments, &options);
  // Help is looked at before version, so it wins when both are given.
  if (!failure.failed() && options.help) {
    out << kHelp;
    return EX_OK;
  }
  if (!failure.failed() && options.version) {
    out << kProgram << " " << ZIDURIZ_VERSION << "\n" << ZIDURIZ_LICENCE_NOTICE << "\n";
    return EX_OK;
  }
  std::string note;
  if (!failure.failed()) {
    // bad_alloc is itself a std::exception, so its handler has to come first, or running out of
    // memory would be reported as an internal error.
    try {
      // The last arm needs no test: ParseArguments lets through no command but these three.
      failure = options.command == "import"   ? Import(options, &note)
                : options.command == "export" ? Export(options)
                                              : Page(options);
    } catch (const std::bad_alloc&) {
      // What was claimed is gone again with the unwinding.
      failure = {EX_OSERR, "out of memory"};
    } catch (const std::exception& error) {
      // A fault of this program; still one line, and nothing left behind.
      failure = {EX_SOFTWARE, std::string("internal error: ") + error.what()};
    }
  }
  if (failure.failed()) err << kProgram << ": " << failure.line << '\n';
  // Held back until the command has succeeded, so a failed import prints its error alone, even if
  // the note was already written.
  if (!failure.failed() && !note.empty()) err << kProgram << ": note: " << note << '\n';
  return failure.status;
}
