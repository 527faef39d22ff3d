#include "shell/font_stack.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace zembra::shell {
namespace {

/// The family name of one installed font (the system's fontconfig, as the shell sees it).
std::string some_installed_family() {
  FcPattern* any = FcPatternCreate();
  FcObjectSet* family = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, any, family);
  std::string name;
  FcChar8* value = nullptr;
  if (fonts && fonts->nfont > 0 && FcPatternGetString(fonts->fonts[0], FC_FAMILY, 0, &value) == FcResultMatch)
    name = reinterpret_cast<const char*>(value);
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(family);
  FcPatternDestroy(any);
  return name;
}

TEST(FontStack, TheListsAreTheStylesheets) {
  std::ifstream in(std::string(ZEMBRA_SOURCE_DIR) + "/ui/styles/tokens.css");
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  std::string css = text.str();
  ASSERT_TRUE(std::regex_search(css, m, std::regex(R"(--font:\s*([^;]+);)")));
  EXPECT_EQ(m[1].str(), kInterfaceFonts);
  ASSERT_TRUE(std::regex_search(css, m, std::regex(R"(--mono:\s*([^;]+);)")));
  EXPECT_EQ(m[1].str(), kCodeFonts);
}

TEST(FontStack, KeepsInstalledFamiliesKeywordsAndTheLastEntry) {
  ASSERT_TRUE(FcInit());
  const std::string font = some_installed_family();
  ASSERT_FALSE(font.empty()) << "no font is installed";
  std::string upper = font;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string quoted = "\"" + font + "\"";
  struct Case {
    std::string stack, expected;
  } cases[] = {
      // Missing families go; an installed one stays, quoted or not, in any case.
      {"\"Zembra Missing One\", " + quoted + ", Zembra-Missing-Two, sans-serif", quoted + ", sans-serif"},
      {"'" + upper + "', monospace", "'" + upper + "', monospace"},
      {font + ", serif", font + ", serif"},
      // CSS keywords are the engine's to resolve.
      {"-apple-system, BlinkMacSystemFont, system-ui, ui-monospace, Monospace",
       "-apple-system, system-ui, ui-monospace, Monospace"},
      // The last entry stays whatever it is, so a list never ends up empty.
      {"\"Zembra Missing One\", \"Zembra Missing Two\"", "\"Zembra Missing Two\""},
      // A comma inside quotes belongs to the name.
      {"\"Zembra, Missing\", " + quoted + ", sans-serif", quoted + ", sans-serif"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(available_font_stack(c.stack), c.expected) << c.stack;
}

TEST(FontStack, KeepsAFamilyTheConfigurationAliasesToAnInstalledFont) {
  ASSERT_TRUE(FcInit());
  const std::string font = some_installed_family();
  ASSERT_FALSE(font.empty());
  // The system's configuration plus one alias, as a distribution's metric aliases add them.
  const std::string conf = R"(<?xml version="1.0"?><!DOCTYPE fontconfig SYSTEM "fonts.dtd"><fontconfig>)"
                           R"(<include ignore_missing="yes">/etc/fonts/fonts.conf</include>)"
                           R"(<alias binding="same"><family>Zembra Aliased Face</family><accept><family>)" +
                           font + R"(</family></accept></alias></fontconfig>)";
  FcConfig* previous = FcConfigReference(nullptr);
  FcConfig* config = FcConfigCreate();
  ASSERT_TRUE(FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue));
  ASSERT_TRUE(FcConfigBuildFonts(config));
  ASSERT_TRUE(FcConfigSetCurrent(config));
  FcConfigDestroy(config);
  std::string with_alias = available_font_stack("\"Zembra Aliased Face\", \"Zembra Missing One\", sans-serif");
  FcConfigSetCurrent(previous);
  FcConfigDestroy(previous);
  EXPECT_EQ(with_alias, "\"Zembra Aliased Face\", sans-serif");
}

TEST(FontStack, TheStyleSheetSetsBothListsOnTheRoot) {
  std::string style = font_stack_style();
  EXPECT_TRUE(style.starts_with("html:root { --font: ")) << style;
  EXPECT_NE(style.find("sans-serif; --mono: "), std::string::npos) << style;
  EXPECT_TRUE(style.ends_with("monospace; }")) << style;
}

}  // namespace
}  // namespace zembra::shell
