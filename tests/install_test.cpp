// `cmake --install` of this build and its uninstall target (`cmake --build BUILD --target
// uninstall`), as a user runs them, into scratch prefixes: the prefix is as it was before
// the install, every file and folder of the user's still there and nothing of ours left,
// also after an install over an earlier one. Each test keeps its own install record, so
// that the build folder's own record (a user's install) stays as it is.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Everything below `root`, by path relative to it: "folder", "link to TARGET" or the file's
// bytes.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root).string();
    if (entry.is_symlink()) {
      tree[path] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[path] = "folder";
    } else {
      const std::vector<unsigned char> bytes = ReadBytes(entry.path().string());
      tree[path] = std::string(bytes.begin(), bytes.end());
    }
  }
  return tree;
}

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

class InstallTest : public ::testing::Test {
 protected:
  // `cmake --install` of the build with `prefix`, and DESTDIR when it is not empty.
  ProgramRun Install(const std::string& prefix, const std::string& destdir = "") {
    return RunProgram("/usr/bin/env",
                      {"cmake", "--install", ZIDURIZ_BINARY_DIR, "--prefix", prefix}, "",
                      {"DESTDIR=" + destdir, Record()});
  }

  ProgramRun Uninstall() {
    return RunProgram("/usr/bin/env",
                      {"cmake", "--build", ZIDURIZ_BINARY_DIR, "--target", "uninstall"}, "",
                      {"DESTDIR=", Record()});
  }

  std::string Record() const { return "ZIDURIZ_INSTALL_RECORD=" + records_ + "/record.txt"; }

  const std::string root_ = MakeTempFolder();
  const std::string records_ = MakeTempFolder();
};

TEST_F(InstallTest, GivenAnInstallTwiceOver_WhenUninstalled_ThenThePrefixIsAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::string> folders;  // of the user's, there before the install
    std::vector<std::string> files;
    std::string prefix;   // below the test's folder, or absolute with DESTDIR
    std::string destdir;  // below the test's folder, or none
  };
  const Case cases[] = {
      {"a prefix with empty folders and a file of the user's where the install puts its own",
       {"usr/share/applications", "usr/share/icons/hicolor/16x16/apps", "usr/bin"},
       {"usr/share/man/man1/other.1"},
       "usr",
       ""},
      {"a prefix that is not there yet, nor the folder above it", {}, {}, "new/usr", ""},
      {"a staging folder that DESTDIR names", {}, {}, "/usr", "stage"},
  };
  for (const Case& c : cases) {
    const std::string root = root_ + "/" + std::to_string(&c - cases);
    fs::create_directories(root);
    for (const std::string& folder : c.folders) fs::create_directories(root + "/" + folder);
    for (const std::string& file : c.files) WriteText(root + "/" + file, "the user's own\n");
    const auto before = Tree(root);

    const std::string prefix = c.destdir.empty() ? root + "/" + c.prefix : c.prefix;
    const std::string destdir = c.destdir.empty() ? "" : root + "/" + c.destdir;
    for (int time = 0; time < 2; ++time) {
      const ProgramRun install = Install(prefix, destdir);
      ASSERT_EQ(install.status, 0) << c.what << ": " << install.out << install.err;
    }
    const std::string installed = destdir + prefix;
    EXPECT_TRUE(fs::is_regular_file(installed + "/bin/ziduriz")) << c.what;
    EXPECT_TRUE(fs::is_regular_file(installed + "/share/ziduriz/ziduriz.dat")) << c.what;
    EXPECT_TRUE(fs::is_regular_file(installed + "/share/doc/ziduriz/copyright")) << c.what;

    const ProgramRun uninstall = Uninstall();
    EXPECT_EQ(uninstall.status, 0) << c.what << ": " << uninstall.out << uninstall.err;
    EXPECT_EQ(Tree(root), before) << c.what;
  }
}

TEST_F(InstallTest, GivenAFileOfTheUsersInAFolderTheInstallMade_WhenUninstalled_ThenBothStay) {
  ASSERT_EQ(Install(root_ + "/usr").status, 0);
  WriteText(root_ + "/usr/share/ziduriz/holiday.dat", "the user's picture\n");
  const ProgramRun uninstall = Uninstall();
  EXPECT_EQ(uninstall.status, 0) << uninstall.out << uninstall.err;
  const std::map<std::string, std::string> kept = {
      {"usr", "folder"},
      {"usr/share", "folder"},
      {"usr/share/ziduriz", "folder"},
      {"usr/share/ziduriz/holiday.dat", "the user's picture\n"},
  };
  EXPECT_EQ(Tree(root_), kept);
}

TEST_F(InstallTest, GivenNoInstallRecorded_WhenUninstalled_ThenItSaysSoAndFails) {
  ASSERT_EQ(Install(root_ + "/usr").status, 0);
  fs::remove(records_ + "/record.txt");  // as if the install had been made before records
  const auto before = Tree(root_);
  const ProgramRun again = Uninstall();
  EXPECT_NE(again.status, 0);
  EXPECT_THAT(again.out + again.err, HasSubstr("Nothing to uninstall"));
  EXPECT_EQ(Tree(root_), before);
}

}  // namespace
