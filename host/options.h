// The host's own command-line options, which come before the demonstration's base name.
//
// ParseOptions reads argv; the first argument that is not an option (or everything after
// "--") and all that follow it are left for the demonstration. A malformed command line
// gives a ParsedOptions whose `error` is one line for the user; the caller prints it and
// ends with kExitUsage. Nothing here prints or exits.
#ifndef ZIDURIZ_HOST_OPTIONS_H
#define ZIDURIZ_HOST_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Exit statuses of the host's own (sysexits.h numbers, which the runtime's errors never use).
inline constexpr int kExitUsage = 64;
inline constexpr int kExitUnavailable = 69;
inline constexpr int kExitSoftware = 70;
inline constexpr int kExitCantCreate = 73;
inline constexpr int kExitIoError = 74;
inline constexpr int kExitBreak = 255;

// How the window shows the 320 x 200 screen: stretched to 4:3 as a VGA monitor showed it
// (each pixel 1.2 times as tall as wide), or with square pixels.
enum class Aspect { kFourThree, kSquare };
inline constexpr uint32_t kMaxScale = 16;

struct HostOptions {
  std::string display;            // empty: chosen by what is reachable
  uint64_t frames = 0;            // 0: run until a real key
  std::string record;             // GIF file to write, empty for none
  std::optional<uint32_t> speed;  // passes per second; nullopt with speed_max or unset
  bool speed_max = false;
  uint32_t scale = 0;  // window size in multiples of the aspect's base; 0: largest that fits
  bool fullscreen = false;
  Aspect aspect = Aspect::kFourThree;
  bool help = false;
  bool version = false;
  std::vector<std::string> arguments;  // what the demonstration sees as its command line
};

struct ParsedOptions {
  HostOptions options;
  std::string error;  // empty when the command line is well-formed
};

ParsedOptions ParseOptions(const std::vector<std::string>& argv);

// The text of --help, and of --version (with any lines the program added).
std::string HelpText();
std::string VersionText();
void AddVersionLine(const std::string& line);

#endif  // ZIDURIZ_HOST_OPTIONS_H
