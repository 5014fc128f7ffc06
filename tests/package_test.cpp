// The Debian packages that scripts/package made of this build (the package_build tests run
// first), ziduriz and ziduriz-video, taken apart as a system that installs them holds them:
// every file in its place and no other, the same files from `cmake --install`, dependencies
// on the packages of the libraries their programs and modules link (and of ziduriz-video on
// ziduriz of its version), the validators and lintian content, the licence in Debian's
// machine-readable copyright form, the same bytes when the build is packed again, with every
// time that of the changelog, the programs running on the bundled picture with ziduriz alone
// and recording videos with both, and manual pages and bash completion that name exactly the
// options of the programs' --help.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::HasSubstr;

// ExpectedFiles and the icon test both read this list, so a size added here needs a picture
// installed in its folder: 48 stands for 48x48.
const std::vector<int> kIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};

// A program found on PATH, as a user's shell runs it.
ProgramRun Tool(const std::string& name, std::vector<std::string> arguments,
                const std::string& cwd = "", const std::vector<std::string>& environment = {}) {
  // env takes the name as its first argument and searches PATH for it. A tool that is not
  // installed shows as env's exit status 127.
  arguments.insert(arguments.begin(), name);
  return RunProgram("/usr/bin/env", arguments, cwd, environment);
}

std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \n");
  const auto end = text.find_last_not_of(" \n");
  // Text of nothing but spaces and newlines has to be caught here, since substr from npos would
  // throw. For " amd64\n", begin is 1 and end is 5, which gives the five characters "amd64".
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Empty lines between others are kept, as HelpOptions needs them to tell paragraphs apart, while a
// newline at the very end adds no line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string ReadText(const std::string& path) {
  // Binary mode keeps the bytes as they are, which the comparison of icons and compressed files
  // needs. A file that cannot be opened reads as empty text.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The files (and links) below `root`, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& root) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_directory follows links, so without the first test a link to a folder would be left out.
    // Folders themselves are not listed, so an empty one goes unnoticed.
    if (entry.is_symlink() || !entry.is_directory()) {
      // The path is shortened as text, without resolving links; otherwise the completion link
      // ziduriz-picture would be listed as its target, ziduriz.
      files.insert(entry.path().lexically_relative(root).string());
    }
  }
  return files;
}

// The packages, and the folder of the program's modules in them.
const std::vector<std::string> kPackages = {"ziduriz", "ziduriz-video"};
const std::string kModules = "usr/" ZIDURIZ_MODULE_DIR "/";

std::set<std::string> ExpectedFiles(const std::string& package) {
  if (package == "ziduriz-video") {
    return {kModules + "ziduriz-video.so", "usr/share/doc/ziduriz-video/copyright",
            "usr/share/doc/ziduriz-video/changelog.gz"};
  }
  std::set<std::string> files = {
      "usr/bin/ziduriz",
      "usr/bin/ziduriz-picture",
      kModules + "ziduriz-window.so",
      "usr/share/ziduriz/ziduriz.dat",
      "usr/share/ziduriz/ziduriz.pal",
      "usr/share/man/man1/ziduriz.1.gz",
      "usr/share/man/man1/ziduriz-picture.1.gz",
      "usr/share/bash-completion/completions/ziduriz",
      "usr/share/bash-completion/completions/ziduriz-picture",
      "usr/share/applications/ziduriz.desktop",
      "usr/share/metainfo/org.example.ziduriz.metainfo.xml",
      "usr/share/xscreensaver/config/ziduriz.xml",
      "usr/share/doc/ziduriz/copyright",
      "usr/share/doc/ziduriz/changelog.gz",
  };
  for (const int size : kIconSizes) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    files.insert("usr/share/icons/hicolor/" + folder + "/apps/ziduriz.png");
  }
  // The web page's files, for ziduriz-picture page: scripts/package builds the web page
  // before it packs, so that the package always has them.
  std::stringstream names(ZIDURIZ_WEB_FILES);
  for (std::string name; std::getline(names, name, ',');) {
    files.insert("usr/share/ziduriz/web/" + name);
  }
  return files;
}

std::set<std::string> AllExpectedFiles() {
  std::set<std::string> files;
  for (const std::string& package : kPackages) files.merge(ExpectedFiles(package));
  return files;
}

std::string PackagePath(const std::string& package = "ziduriz") {
  const std::string architecture = Trimmed(Tool("dpkg", {"--print-architecture"}).out);
  return ZIDURIZ_PACKAGE_FOLDER "/" + package + "_" ZIDURIZ_VERSION "_" + architecture + ".deb";
}

// The files of `packages` as `dpkg -x` lays them out, in one root as a system that installs
// them holds them; made once for each list in the test program.
const std::string& Extracted(const std::vector<std::string>& packages = {"ziduriz"}) {
  static std::map<std::vector<std::string>, std::string> roots;
  if (!roots.contains(packages)) {
    const std::string folder = MakeTempFolder();
    for (const std::string& package : packages) {
      const ProgramRun run = Tool("dpkg", {"-x", PackagePath(package), folder});
      EXPECT_EQ(run.status, 0) << package << ": " << run.err;
    }
    roots[packages] = folder;
  }
  return roots[packages];
}

// Takes a path as ExpectedFiles writes it, with no slash in front; the first use unpacks the
// package.
std::string InPackage(const std::string& path) {
  return Extracted() + "/" + path;
}

std::string Gunzipped(const std::string& path) {
  // With -c the text goes to standard output and the compressed file stays in place, so the shared
  // tree is not changed.
  const ProgramRun run = Tool("gzip", {"-dc", path});
  EXPECT_EQ(run.status, 0) << path << ": " << run.err;
  return run.out;
}

// Options are grouped by what they belong to: "" for those of the program as a whole, or the
// name of the command (`ziduriz-picture import`) that takes them.
using OptionGroups = std::map<std::string, std::vector<std::string>>;

// The options --help names: the usage lines' words that begin with a dash, and the words
// that open the option lines (indented by two spaces; "-h, --help" names two), grouped by
// the first word of the paragraph they stand in ("import", "export"; "Usage:" and
// "Options" are the program's own).
OptionGroups HelpOptions(const std::string& help) {
  // A dash has to follow exactly two spaces, so description lines indented further are passed
  // over. In "  -h, --help  Show this", the first group is "-h, --help"; a value name after an
  // option is left out.
  static const std::regex option_line(R"(^  (-[-A-Za-z0-9]+(, -[-A-Za-z0-9]+)*)( .*)?$)");
  static const std::regex option_word(R"(-[-A-Za-z0-9]+)");
  OptionGroups groups;
  std::string group;
  bool paragraph_start = true;
  bool usage = false;
  for (const std::string& line : Lines(help)) {
    if (line.empty()) {
      paragraph_start = true;
      continue;
    }
    if (paragraph_start) {
      // A paragraph's first line sets the group for the lines up to the next empty one. A line
      // without a space is taken whole, since find then gives npos.
      group = line.substr(0, line.find(' '));
      usage = group == "Usage:";
      if (usage || group == "Options") group = "";
      paragraph_start = false;
    }
    std::string words;
    std::smatch match;
    if (usage) {
      // The flag holds for the whole paragraph, so usage lines that run on are read as well. Here
      // the whole line is taken, and the match of single words below drops what is no option.
      words = line;
    } else if (std::regex_match(line, match, option_line)) {
      words = match[1];
    }
    // With its comma, "-h," would not match as an option word; as a space, the comma separates
    // "-h" from "--help".
    std::istringstream stream(std::regex_replace(words, std::regex(","), " "));
    for (std::string word; stream >> word;) {
      // The group comes into being only with its first option. A paragraph without options thus
      // leaves no empty entry, which would make the comparison with ManualOptions fail.
      if (std::regex_match(word, option_word)) groups[group].push_back(word);
    }
  }
  return groups;
}

// The options the OPTIONS section of a manual page names: the option words (\-\-name) of
// the tag line of each .TP entry, grouped by the .SS subsection they stand in ("" before
// any).
OptionGroups ManualOptions(const std::string& roff) {
  // In roff a dash is written as \-, so \-\-record\-format is one option and a font change such as
  // \fR ends it. A plain hyphen is not taken as part of an option.
  static const std::regex option_word(R"((\\-){1,2}[A-Za-z0-9]([A-Za-z0-9]|\\-)*)");
  OptionGroups groups;
  std::string group;
  bool in_options = false;
  bool tag_next = false;
  for (const std::string& line : Lines(roff)) {
    if (line.starts_with(".SH")) {
      // Any other section heading switches the reading off, so options named in examples or
      // descriptions elsewhere do not count.
      in_options = line == ".SH OPTIONS";
      group.clear();
    } else if (in_options && line.starts_with(".SS ")) {
      // Cuts off ".SS ", so ".SS import" gives "import". The heading has to equal the first word
      // of the matching --help paragraph, or the two maps differ.
      group = line.substr(4);
    } else if (in_options && line == ".TP") {
      tag_next = true;
    } else if (tag_next) {
      // Only the one line after .TP is the tag. Clearing the flag before the scan keeps options
      // mentioned in the description below it out of the list.
      tag_next = false;
      for (std::sregex_iterator it(line.begin(), line.end(), option_word), end; it != end; ++it) {
        groups[group].push_back(std::regex_replace(it->str(), std::regex(R"(\\-)"), "-"));
      }
    }
  }
  return groups;
}

// Holds no state of its own; what the tests share is the tree that Extracted unpacks.
class PackageTest : public ::testing::Test {};

TEST_F(PackageTest, GivenThePackages_WhenTakenApart_ThenEachHoldsItsFilesAndNoOther) {
  for (const std::string& package : kPackages) {
    EXPECT_EQ(FilesBelow(Extracted({package})), ExpectedFiles(package)) << package;
  }
  EXPECT_TRUE(fs::is_symlink(InPackage("usr/share/bash-completion/completions/ziduriz-picture")));
  EXPECT_EQ(fs::read_symlink(InPackage("usr/share/bash-completion/completions/ziduriz-picture")),
            "ziduriz");
}

TEST_F(PackageTest, GivenTheBuild_WhenCmakeInstallsIt_ThenItPutsTheSameFilesInTheSamePlaces) {
  const std::string prefix = MakeTempFolder();
  // A record of its own, so that the build folder's (a user's install) stays as it is.
  const ProgramRun run =
      Tool("cmake", {"--install", ZIDURIZ_BINARY_DIR, "--prefix", prefix + "/usr"}, "",
           {"ZIDURIZ_INSTALL_RECORD=" + MakeTempFolder() + "/record.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(FilesBelow(prefix), AllExpectedFiles());
  for (const std::string& file : AllExpectedFiles()) {
    // The package's programs and modules are stripped.
    if (file.starts_with("usr/bin/") || file.starts_with(kModules)) continue;
    EXPECT_EQ(ReadText(prefix + "/" + file), ReadText(Extracted(kPackages) + "/" + file)) << file;
  }
}

// The shared libraries that the ELF file `path` names (its NEEDED entries).
std::set<std::string> NeededLibraries(const std::string& path) {
  const ProgramRun dynamic = Tool("readelf", {"-d", path});
  EXPECT_EQ(dynamic.status, 0) << path << ": " << dynamic.err;
  const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[(.*)\])");
  std::set<std::string> libraries;
  for (const std::string& line : Lines(dynamic.out)) {
    std::smatch match;
    if (std::regex_search(line, match, needed)) libraries.insert(match[1]);
  }
  return libraries;
}

// The package's control field `field` ("" when it has none).
std::string ControlField(const std::string& package, const std::string& field) {
  const ProgramRun control = Tool("dpkg-deb", {"-f", PackagePath(package), field});
  EXPECT_EQ(control.status, 0) << package << ": " << control.err;
  return Trimmed(control.out);
}

TEST_F(PackageTest, GivenThePackages_WhenTheirControlIsRead_ThenEachDependsOnWhatItsFilesLink) {
  const std::string architecture = Trimmed(Tool("dpkg", {"--print-architecture"}).out);
  const std::string multiarch = Trimmed(Tool("dpkg-architecture", {"-qDEB_HOST_MULTIARCH"}).out);
  std::map<std::string, std::set<std::string>> linked;  // by package
  for (const std::string& package : kPackages) {
    EXPECT_EQ(ControlField(package, "Package"), package);
    EXPECT_EQ(ControlField(package, "Version"), ZIDURIZ_VERSION) << package;
    EXPECT_EQ(ControlField(package, "Architecture"), architecture) << package;
    const std::string depends = ", " + ControlField(package, "Depends") + ",";

    std::set<std::string>& libraries = linked[package];
    for (const std::string& file : ExpectedFiles(package)) {
      if (file.starts_with("usr/bin/") || file.starts_with(kModules)) {
        libraries.merge(NeededLibraries(Extracted({package}) + "/" + file));
      }
    }
    // The library the loader finds is the one of this architecture (not, say, of lib32).
    std::vector<std::string> patterns = {"-S"};
    for (const std::string& library : libraries) {
      patterns.push_back("*/" + multiarch + "/" + library);
    }
    const ProgramRun owners = Tool("dpkg", patterns);  // lines of "package:arch: path"
    ASSERT_EQ(owners.status, 0) << owners.err;
    std::map<std::string, std::string> owner_of;
    for (const std::string& line : Lines(owners.out)) {
      owner_of[line.substr(line.rfind('/') + 1)] = line.substr(0, line.find_first_of(":,"));
    }
    for (const std::string& library : libraries) {
      ASSERT_TRUE(owner_of.contains(library)) << library << " belongs to no package";
      // With a least version, or without one (dpkg-shlibdeps gives libX11's none).
      EXPECT_THAT(depends, AnyOf(HasSubstr(", " + owner_of[library] + " "),
                                 HasSubstr(", " + owner_of[library] + ",")))
          << package << ": " << library << " is in " << owner_of[library];
    }
  }
  EXPECT_TRUE(linked["ziduriz"].contains("libSDL2-2.0.so.0"));  // the window's module
  EXPECT_TRUE(linked["ziduriz"].contains("libimagequant.so.0"));
  EXPECT_TRUE(std::any_of(
      linked["ziduriz-video"].begin(), linked["ziduriz-video"].end(),
      [](const std::string& library) { return library.starts_with("libavcodec.so."); }));
  // The program itself loads neither the window's libraries nor video's at its start.
  for (const std::string& library : NeededLibraries(InPackage("usr/bin/ziduriz"))) {
    EXPECT_FALSE(library.starts_with("libSDL2") || library.starts_with("libav") ||
                 library.starts_with("libX11"))
        << library;
  }
  EXPECT_THAT(", " + ControlField("ziduriz-video", "Depends") + ",",
              HasSubstr(", ziduriz (= " ZIDURIZ_VERSION "),"));
  EXPECT_THAT(", " + ControlField("ziduriz", "Suggests") + ",", HasSubstr(", ziduriz-video,"));
}

// Informational tags are allowed: this build is not hardened as the package preset's is.
TEST_F(PackageTest, GivenThePackages_WhenLintianChecksThemPedantically_ThenItFindsNothingAmiss) {
  for (const std::string& package : kPackages) {
    const ProgramRun run = Tool(
        "lintian", {"--pedantic", "--fail-on", "error,warning,pedantic", PackagePath(package)});
    EXPECT_EQ(run.status, 0) << package << ": " << run.out << run.err;
    for (const std::string tag : {"E: ", "W: ", "P: "}) {
      EXPECT_THAT(run.out, ::testing::Not(HasSubstr(tag))) << package << ": " << run.out;
    }
  }
}

// The paragraphs of a Debian control-style file: each a map of field name to value (the
// lines that continue a field joined to it by newlines, each without its leading space).
std::vector<std::map<std::string, std::string>> Paragraphs(const std::string& text) {
  std::vector<std::map<std::string, std::string>> paragraphs(1);
  std::string field;
  for (const std::string& line : Lines(text)) {
    if (Trimmed(line).empty()) {
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
    } else if (line[0] == ' ' && !field.empty()) {
      paragraphs.back()[field] += "\n" + line.substr(1);
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
      field = line.substr(0, colon);
      paragraphs.back()[field] = Trimmed(line.substr(colon + 1));
    } else {
      paragraphs.back()["(not a field)"] += line;
    }
  }
  if (paragraphs.back().empty()) paragraphs.pop_back();
  return paragraphs;
}

// Machine-readable copyright format 1.0: a header paragraph, then Files paragraphs, each with
// a copyright and the short name of a licence whose text a paragraph of its own gives.
TEST_F(PackageTest, GivenTheCopyright_WhenReadAsDebiansFormat_ThenEveryFileIsUnderTheGpl3OrLater) {
  const auto paragraphs = Paragraphs(ReadText(InPackage("usr/share/doc/ziduriz/copyright")));
  ASSERT_GE(paragraphs.size(), 3u);
  auto header = paragraphs[0];
  EXPECT_EQ(header["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
  EXPECT_EQ(header["Upstream-Name"], "ziduriz");
  std::set<std::string> used;
  std::map<std::string, std::string> texts;
  for (std::size_t i = 1; i < paragraphs.size(); ++i) {
    auto paragraph = paragraphs[i];
    EXPECT_FALSE(paragraph.contains("(not a field)")) << "paragraph " << i;
    const std::string licence = paragraph["License"];
    const std::string name = licence.substr(0, licence.find('\n'));
    if (paragraph.contains("Files")) {
      EXPECT_NE(paragraph["Copyright"], "") << paragraph["Files"];
      EXPECT_EQ(name, "GPL-3+") << paragraph["Files"];
      used.insert(name);
    } else {
      EXPECT_NE(licence.find('\n'), std::string::npos) << name << " has no text";
      texts[name] = licence;
    }
  }
  EXPECT_EQ(used, std::set<std::string>{"GPL-3+"});
  ASSERT_TRUE(texts.contains("GPL-3+"));
  EXPECT_THAT(
      texts["GPL-3+"],
      HasSubstr("either version 3 of the License, or\n(at your option) any later version."));
  EXPECT_THAT(texts["GPL-3+"], HasSubstr("\"/usr/share/common-licenses/GPL-3\""));
  EXPECT_TRUE(fs::is_regular_file("/usr/share/common-licenses/GPL-3"));

  const std::string metainfo =
      ReadText(InPackage("usr/share/metainfo/org.example.ziduriz.metainfo.xml"));
  EXPECT_THAT(metainfo, HasSubstr("<project_license>GPL-3.0-or-later</project_license>"));
}

// The packages this build makes, by file name, in `folder`.
std::map<std::string, std::string> PackagesIn(const std::string& folder) {
  std::map<std::string, std::string> packages;
  const std::regex name(R"([a-z0-9.+-]+_)" ZIDURIZ_VERSION R"(_[a-z0-9]+\.deb)");
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string file = entry.path().filename().string();
    if (entry.is_regular_file() && std::regex_match(file, name)) {
      packages[file] = ReadText(entry.path().string());
    }
  }
  return packages;
}

TEST_F(PackageTest, GivenTheBuildPackedTwice_WhenThePackagesAreCompared_ThenTheirBytesAreTheSame) {
  const auto first = PackagesIn(ZIDURIZ_PACKAGE_FOLDER);
  const auto second = PackagesIn(ZIDURIZ_PACKAGE_FOLDER "/again");
  ASSERT_TRUE(first.contains(fs::path(PackagePath()).filename().string()));
  ASSERT_EQ(first.size(), second.size());
  for (const auto& [file, bytes] : first) {
    ASSERT_TRUE(second.contains(file)) << file;
    EXPECT_TRUE(bytes == second.at(file)) << file << " differs when packed again";
  }
}

// The modification times of the members of a tar archive, by name.
std::map<std::string, long> TarTimes(const std::string& tar) {
  std::map<std::string, long> times;
  for (std::size_t at = 0; at + 512 <= tar.size();) {
    const std::string header = tar.substr(at, 512);
    if (header == std::string(512, '\0')) break;
    const std::string name = header.substr(0, header.find('\0'));
    times[name] = std::stol(header.substr(136, 12), nullptr, 8);
    const long size = std::stol(header.substr(124, 12), nullptr, 8);
    at += 512 + static_cast<std::size_t>((size + 511) / 512 * 512);
  }
  return times;
}

TEST_F(PackageTest,
       GivenThePackages_WhenTheirTimesAreRead_ThenEachIsThatOfTheNewestChangelogEntry) {
  const std::string changelog = MakeTempFolder() + "/changelog";
  std::ofstream(changelog) << Gunzipped(InPackage("usr/share/doc/ziduriz/changelog.gz"));
  const ProgramRun timestamp = Tool("dpkg-parsechangelog", {"-l", changelog, "-S", "Timestamp"});
  ASSERT_EQ(timestamp.status, 0) << timestamp.err;
  const long expected = std::stol(timestamp.out);

  for (const auto& [file, deb] : PackagesIn(ZIDURIZ_PACKAGE_FOLDER)) {
    // The outer ar archive: an 8-byte signature, then members of a 60-byte header (name in
    // 16 bytes, the time in the next 12, the size at 48 in 10) and their bytes, padded to
    // even.
    ASSERT_EQ(deb.substr(0, 8), "!<arch>\n") << file;
    int members = 0;
    for (std::size_t at = 8; at + 60 <= deb.size(); ++members) {
      const std::string member = Trimmed(deb.substr(at, 16));
      EXPECT_EQ(std::stol(deb.substr(at + 16, 12)), expected) << file << ": " << member;
      at += 60 + static_cast<std::size_t>((std::stol(deb.substr(at + 48, 10)) + 1) / 2 * 2);
    }
    EXPECT_EQ(members, 3) << file;
    for (const std::string part : {"--ctrl-tarfile", "--fsys-tarfile"}) {
      const ProgramRun tar = Tool("dpkg-deb", {part, ZIDURIZ_PACKAGE_FOLDER "/" + file});
      ASSERT_EQ(tar.status, 0) << file << ": " << tar.err;
      const auto times = TarTimes(tar.out);
      EXPECT_FALSE(times.empty()) << file << " " << part;
      for (const auto& [name, time] : times) {
        EXPECT_EQ(time, expected) << file << " " << part << ": " << name;
      }
    }
  }
}

TEST_F(PackageTest, GivenTheDesktopEntry_WhenValidated_ThenItPassesAndStartsTheWindow) {
  const std::string entry = InPackage("usr/share/applications/ziduriz.desktop");
  const ProgramRun run = Tool("desktop-file-validate", {entry});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  // The validator can print warnings and still exit with 0, so its output has to be empty as well.
  EXPECT_EQ(Trimmed(run.out + run.err), "");
  const std::string text = ReadText(entry);
  // The newline in front ties the key to the start of a line, so a TryExec key would not pass for
  // Exec.
  EXPECT_THAT(text, HasSubstr("\nExec=ziduriz --display window\n"));
  EXPECT_THAT(text, HasSubstr("\nIcon=ziduriz\n"));
}

TEST_F(PackageTest, GivenTheAppStreamMetadata_WhenValidated_ThenItPassesForThisRelease) {
  const std::string metainfo = InPackage("usr/share/metainfo/org.example.ziduriz.metainfo.xml");
  // Without network checks, the result does not hang on whether the linked addresses can be
  // reached.
  const ProgramRun run = Tool("appstreamcli", {"validate", "--no-net", metainfo});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::string text = ReadText(metainfo);
  EXPECT_THAT(text, HasSubstr("<launchable type=\"desktop-id\">ziduriz.desktop</launchable>"));
  std::smatch newest;
  // The search stops at the first release element, so the list has to begin with the newest, and
  // version has to be the element's first attribute.
  ASSERT_TRUE(std::regex_search(text, newest, std::regex(R"(<release version="([^"]*)\")")));
  EXPECT_EQ(newest[1], ZIDURIZ_VERSION);
}

TEST_F(PackageTest, GivenTheChangelog_WhenParsed_ThenItsNewestEntryIsThisVersion) {
  const std::string changelog = MakeTempFolder() + "/changelog";
  // The unnamed stream is destroyed at the end of this statement, which writes out and closes the
  // file before the next tool reads it.
  std::ofstream(changelog) << Gunzipped(InPackage("usr/share/doc/ziduriz/changelog.gz"));
  const ProgramRun run = Tool("dpkg-parsechangelog", {"-l", changelog, "-S", "Version"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Trimmed(run.out), ZIDURIZ_VERSION);
}

TEST_F(PackageTest, GivenTheScreensaverSettings_WhenRead_ThenTheyAreWellFormedXml) {
  const ProgramRun run =
      Tool("xmllint", {"--noout", InPackage("usr/share/xscreensaver/config/ziduriz.xml")});
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST_F(PackageTest, GivenTheIcons_WhenRead_ThenEachHasTheSizeOfItsFolderAndSeeThroughParts) {
  for (const int size : kIconSizes) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const std::string icon = InPackage("usr/share/icons/hicolor/" + folder + "/apps/ziduriz.png");
    // One call prints two parts. The first gives format and size; then the alpha channel is made a
    // grey image, whose least and greatest values follow. 0 and 1 mean that some pixel is fully
    // clear and some pixel fully opaque, so size 48 must print "PNG 48x48 0 1".
    const ProgramRun run =
        Tool("convert", {icon, "-format", "%m %wx%h ", "-write", "info:", "-alpha", "extract",
                         "-format", "%[fx:minima] %[fx:maxima]", "info:"});
    ASSERT_EQ(run.status, 0) << icon << ": " << run.err;
    EXPECT_EQ(run.out, "PNG " + folder + " 0 1") << icon;
  }
}

TEST_F(PackageTest, GivenTheManualPages_WhenGroffChecksThem_ThenItWarnsOfNothing) {
  for (const std::string page : {"ziduriz.1.gz", "ziduriz-picture.1.gz"}) {
    const std::string roff = MakeTempFolder() + "/page.1";
    std::ofstream(roff) << Gunzipped(InPackage("usr/share/man/man1/" + page));
    const ProgramRun run = Tool("groff", {"-man", "-ww", "-z", roff});
    EXPECT_EQ(run.status, 0) << page;
    // groff exits with 0 after mere warnings, so its error output has to be empty too; -ww turns
    // on every warning and -z drops the formatted page.
    EXPECT_EQ(run.err, "") << page;
  }
}

TEST_F(PackageTest, GivenTheManualPages_WhenTheirOptionsAreListed_ThenTheyAreThoseOfHelp) {
  for (const std::string program : {"ziduriz", "ziduriz-picture"}) {
    const ProgramRun help = RunProgram(InPackage("usr/bin/" + program), {"--help"});
    ASSERT_EQ(help.status, 0) << program << ": " << help.err;
    const OptionGroups manual =
        ManualOptions(Gunzipped(InPackage("usr/share/man/man1/" + program + ".1.gz")));
    // Each group is compared as a list, so the manual has to name the options in the order of
    // --help and as often as it does.
    EXPECT_EQ(manual, HelpOptions(help.out)) << program;
    // Two empty maps would be equal, so this makes sure that options were read at all.
    EXPECT_TRUE(manual.contains("")) << program << ": no options found";
  }
}

TEST_F(PackageTest, GivenTheProgramsOfThePackage_WhenRunAnywhere_ThenTheyFindTheBundledPicture) {
  const std::string folder = MakeTempFolder();
  const ProgramRun run =
      RunProgram(InPackage("usr/bin/ziduriz"), {"--display", "none", "--frames", "3"}, folder);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("I hope you enjoyed this program."));
  const ProgramRun exported =
      RunProgram(InPackage("usr/bin/ziduriz-picture"),
                 {"export", InPackage("usr/share/ziduriz/ziduriz"), "ziduriz.png"}, folder);
  EXPECT_EQ(exported.status, 0) << exported.err;
  const ProgramRun size = Tool("identify", {"-format", "%wx%h", folder + "/ziduriz.png"});
  EXPECT_EQ(size.out, "320x200") << size.err;
  // The one-file page, from the web page's files in the package.
  const ProgramRun page =
      RunProgram(InPackage("usr/bin/ziduriz-picture"),
                 {"page", InPackage("usr/share/ziduriz/ziduriz"), "ziduriz.html"}, folder);
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_THAT(ReadText(folder + "/ziduriz.html"), HasSubstr("<html")) << page.err;
}

// A video asked of ziduriz without ziduriz-video is one line that names the package, 69 and
// nothing written; with both, it is made.
TEST_F(PackageTest, GivenTheVideoPackage_WhenAVideoIsRecorded_ThenOnlyItMakesOne) {
  struct Case {
    std::vector<std::string> packages;
    int status;
    std::string err;
    const char* version;  // what --version says of video recordings
  };
  const Case cases[] = {
      {{"ziduriz"},
       69,
       "ziduriz: video recordings are not installed: install the package ziduriz-video\n",
       "video recordings are not installed"},
      {kPackages, 0, "", "video recordings: FFmpeg"},
  };
  for (const Case& c : cases) {
    const std::string program = Extracted(c.packages) + "/usr/bin/ziduriz";
    const std::string folder = MakeTempFolder();
    const ProgramRun run =
        RunProgram(program, {"--display", "none", "--frames", "3", "--record", "x.mp4"}, folder);
    EXPECT_EQ(run.status, c.status) << c.packages.size() << ": " << run.err;
    EXPECT_EQ(run.err, c.err) << c.packages.size();
    EXPECT_EQ(fs::exists(folder + "/x.mp4"), c.status == 0) << c.packages.size();
    EXPECT_THAT(RunProgram(program, {"--version"}).out, HasSubstr(c.version));
  }
}

// Completing `line` in bash with bash-completion and the package's completion script, in
// `folder` (also the home folder): the words COMPREPLY offers, one a line. The line is split
// into words as readline splits it, with "=" and ":" words of their own, and handed to the
// function that `complete` names for the program.
std::string Complete(const std::string& folder, const std::string& line) {
  // Exit status 70 means that a script could not be loaded, 71 that no completion is registered.
  // "ziduriz --display=te" becomes the words ziduriz, --display, = and te, with the last one
  // current; a space at the end adds an empty current word. complete -p prints "complete -F name
  // program", so its third word is the function, provided that -F comes first.
  static const std::string kDriver = R"(
source /usr/share/bash-completion/bash_completion || exit 70
source "$1" || exit 70
line=$2 words=() word=""
for ((i = 0; i < ${#line}; i++)); do
  c=${line:i:1}
  if [[ $c == " " ]]; then
    [[ -n $word ]] && words+=("$word")
    word=""
  elif [[ $c == [=:] ]]; then
    [[ -n $word ]] && words+=("$word")
    words+=("$c") word=""
  else
    word+=$c
  fi
done
[[ -n $word || $line == *" " ]] && words+=("$word")
COMP_LINE=$line COMP_POINT=${#line} COMP_WORDS=("${words[@]}") COMP_CWORD=$((${#words[@]} - 1))
completion=($(complete -p "${words[0]}")) || exit 71
"${completion[2]}" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}" | sort
)";
  // The "bash" after the driver fills $0, so the completion script is $1 and the line $2. LC_ALL=C
  // makes sort go by bytes, which fixes the order the tests expect.
  const ProgramRun run = RunProgram(
      "/bin/bash",
      {"-c", kDriver, "bash", InPackage("usr/share/bash-completion/completions/ziduriz"), line},
      folder, {"HOME=" + folder, "LC_ALL=C"});
  EXPECT_EQ(run.status, 0) << line << ": " << run.err;
  // With nothing offered, printf still prints one empty line, which trimming turns into "".
  return Trimmed(run.out);
}

// A folder with two pictures and a folder holding one, beside files of other kinds.
std::string CompletionFolder() {
  const std::string folder = MakeTempFolder();
  for (const std::string file :
       {"holiday.dat", "holiday.pal", "my pic.dat", "my pic.pal", "notes.txt", "clip.gif",
        "photo.jpg", "shot.png", "pics/sea.dat", "pics/sea.pal", "empty/.keep"}) {
    // For a file at the top this is the folder itself, and asking for one that exists is no error.
    fs::create_directories(fs::path(folder + "/" + file).parent_path());
    WriteBytes(folder + "/" + file, {});
  }
  return folder;
}

TEST_F(PackageTest, GivenABashCommandLine_WhenCompleted_ThenOptionsValuesAndBaseNamesAreOffered) {
  const std::string folder = CompletionFolder();
  // What is offered where a picture is expected: a base name once for its .dat and .pal, and
  // folders, even one without pictures, since a path may go on through them. notes.txt and the
  // image files are left out.
  const std::string pictures = "empty\nholiday\nmy pic\npics";
  struct Case {
    const char* line;
    std::string offered;
  };
  // Offered words stand in byte order with a newline between them, and "" means none. After "="
  // only the value is offered, since "=" is a word of its own: "--terminal-colours=2" gives "256".
  const Case cases[] = {
      {"ziduriz --fr", "--frames"},
      {"ziduriz --display ", "none\nterminal\nwindow"},
      {"ziduriz --display=te", "terminal"},
      {"ziduriz --aspect ", "4:3\nsquare"},
      {"ziduriz --aspect 4:", "3"},  // the colon ends a word: only what follows it is added
      {"ziduriz --speed ", "max"},
      {"ziduriz --terminal-graphics ", "auto\nblocks\nkitty\nsixel"},
      {"ziduriz --terminal-colours=2", "256"},
      {"ziduriz --terminal-graphics sixel ", pictures},
      {"ziduriz --frames ", ""},
      {"ziduriz --record ", "clip.gif\nempty\npics"},
      {"ziduriz --record-format ", "gif\nmkv\nmp4\nwebm"},
      {"ziduriz --record-quality ", "high\nlow\nmedium"},
      {"ziduriz --record-size 16", "1600x1200"},
      {"ziduriz --record-format mp4 ", pictures},
      {"ziduriz ", pictures},
      {"ziduriz pics/", "pics/sea"},
      {"ziduriz my", "my pic"},
      {"ziduriz ~/ho", "~/holiday"},
      {"ziduriz --display none ", pictures},
      {"ziduriz holiday ", ""},  // one picture is shown; later words are ignored
      {"ziduriz -- -", ""},
      {"ziduriz-picture ", "export\nimport"},
      {"ziduriz-picture import --fit ", "contain\ncover\nstretch"},
      {"ziduriz-picture import --fit=c", "contain\ncover"},
      {"ziduriz-picture import --background b", "black\nblue"},
      {"ziduriz-picture import --dither ", ""},
      {"ziduriz-picture import ", "clip.gif\nempty\nphoto.jpg\npics\nshot.png"},
      {"ziduriz-picture import --area ", "screen\ntexture"},
      {"ziduriz-picture import photo.jpg ", pictures},
      {"ziduriz-picture import --dither 0.5 photo.jpg ", pictures},
      {"ziduriz-picture import --preview ", "empty\npics\nshot.png"},
      {"ziduriz-picture import photo.jpg holiday ", ""},
      {"ziduriz-picture export ", pictures},
      {"ziduriz-picture export holiday ", "empty\npics\nshot.png"},
      {"ziduriz-picture convert ", ""},
  };
  // Each case starts a bash of its own, so no completion state carries over from one line to the
  // next.
  for (const Case& c : cases) EXPECT_EQ(Complete(folder, c.line), c.offered) << c.line;
}

TEST_F(PackageTest, GivenABashCommandLine_WhenAnOptionIsCompleted_ThenTheOptionsOfHelpAreOffered) {
  const std::string folder = MakeTempFolder();
  struct Case {
    const char* program;
    const char* line;
    const char* group;
  };
  const Case cases[] = {
      {"ziduriz", "ziduriz -", ""},
      {"ziduriz", "ziduriz holiday -", ""},
      {"ziduriz-picture", "ziduriz-picture -", ""},
      {"ziduriz-picture", "ziduriz-picture import -", "import"},
      {"ziduriz-picture", "ziduriz-picture export holiday -", "export"},
  };
  for (const Case& c : cases) {
    const ProgramRun help = RunProgram(InPackage(std::string("usr/bin/") + c.program), {"--help"});
    // The vector is copied out before the temporary map goes away. A group that --help does not
    // have would give an empty list, and so expect nothing to be offered.
    std::vector<std::string> options = HelpOptions(help.out)[c.group];
    // Byte order, as in the driver's sort: "--help" comes before "-h", because a dash is less than
    // a letter.
    std::sort(options.begin(), options.end());
    std::string expected;
    // Newlines go only between the options, since Complete trims the last one from its answer.
    for (const std::string& option : options) expected += (expected.empty() ? "" : "\n") + option;
    EXPECT_EQ(Complete(folder, c.line), expected) << c.line;
  }
}

}  // namespace
