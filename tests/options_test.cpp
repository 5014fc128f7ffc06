#include "host/options.h"

#include <gtest/gtest.h>

namespace {

ParsedOptions Parse(const std::vector<std::string>& words) {
  std::vector<std::string> argv{"ziduriz"};
  argv.insert(argv.end(), words.begin(), words.end());
  return ParseOptions(argv);
}

}  // namespace

TEST(ParseOptions, GivenTheWindowOptions_WhenWellFormed_ThenTheyAreTakenAndTheBaseNameFollows) {
  const ParsedOptions parsed =
      Parse({"--scale", "3", "--fullscreen", "--aspect=square", "--display", "window", "pic"});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.scale, 3u);
  EXPECT_TRUE(parsed.options.fullscreen);
  EXPECT_EQ(parsed.options.aspect, Aspect::kSquare);
  EXPECT_EQ(parsed.options.arguments, std::vector<std::string>{"pic"});

  const ParsedOptions defaults = Parse({});
  EXPECT_EQ(defaults.options.scale, 0u);
  EXPECT_FALSE(defaults.options.fullscreen);
  EXPECT_EQ(defaults.options.aspect, Aspect::kFourThree);
  EXPECT_EQ(Parse({"--aspect", "square", "--aspect", "4:3"}).options.aspect, Aspect::kFourThree);
  EXPECT_EQ(Parse({"--scale=16"}).options.scale, 16u);
}

TEST(ParseOptions, GivenMalformedWindowOptions_WhenParsed_ThenOneLineNamesTheOption) {
  const std::vector<std::vector<std::string>> cases = {
      {"--scale", "0"},     {"--scale", "17"}, {"--scale", "2x"}, {"--scale="},         {"--scale"},
      {"--aspect", "16:9"}, {"--aspect", ""},  {"--aspect"},      {"--fullscreen=yes"},
  };
  for (const auto& words : cases) {
    const ParsedOptions parsed = Parse(words);
    const std::string name = words[0].substr(0, words[0].find('='));
    EXPECT_NE(parsed.error.find(name), std::string::npos) << words[0] << ": " << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
  }
}
