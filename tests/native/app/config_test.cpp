/*
 * Pins the program's built-in configuration to exact values, so changing a constant there needs a
 * matching change here. The first test reads the finished context from build_generated_context.
 * The other AppConfig tests hand JSON text to the parsers: the embedded text as it stands, or a
 * copy that is parsed, edited and dumped again to see how an absent or malformed entry is treated.
 * The SemVer test needs no configuration and checks the version grammar directly.
 */
#include "app/app_config.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace zembra {

// Declared outside the unnamed namespace below: inside it, the name would get internal linkage and
// would not refer to the program's constant.
extern const std::string_view kAppConfigJson;

namespace {

TEST(AppConfig, IdentityAndPackageInformation) {
  ApplicationContext ctx = build_generated_context(embedded_web_assets());
  EXPECT_EQ(ctx.config.product_name, "Zembra");
  // A new version number has to be entered here and in both package version checks below, the text
  // and the patch number.
  EXPECT_EQ(ctx.config.version, "0.1.16");
  EXPECT_EQ(ctx.config.identifier, "com.kestrov.zembra");
  EXPECT_EQ(ctx.package.name, "Zembra");
  EXPECT_EQ(to_string(ctx.package.version), "0.1.16");
  EXPECT_EQ(ctx.package.version.patch, 16u);
  EXPECT_EQ(ctx.package.description, "Zembra \u2014 an HTTP API client");
  EXPECT_EQ(ctx.package.native_name, "zembra");
  EXPECT_EQ(ctx.config.dev_url, "http://localhost:1460/");
  EXPECT_EQ(ctx.config.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
  ASSERT_TRUE(ctx.default_window_icon);
  // The PNG signature starts with byte 0x89, so its first letter is at index 1.
  EXPECT_EQ(ctx.default_window_icon->at(1), 'P');  // a PNG
  ASSERT_TRUE(ctx.assets);
  EXPECT_TRUE(ctx.assets->get("/index.html"));
}

TEST(AppConfig, ThePolicyTextIsExact) {
  AppConfig c = app_config_from_json(kAppConfigJson);
  ASSERT_TRUE(c.csp);
  EXPECT_EQ(*c.csp,
            "default-src 'self'; img-src 'self' data: blob:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; frame-src blob: data:; "
            "connect-src 'self'");
  EXPECT_EQ(c.csp->size(), 146u);
}

TEST(AppConfig, OneMainWindow) {
  AppConfig c = app_config_from_json(kAppConfigJson);
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.title, "Zembra");
  EXPECT_EQ(w.width, 1400);
  EXPECT_EQ(w.height, 880);
  EXPECT_EQ(w.min_width, 960);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.center);
}

TEST(AppConfig, UpdaterSectionHoldsAPublicKeyOnly) {
  AppConfig c = app_config_from_json(kAppConfigJson);
  ASSERT_TRUE(c.has_updater());
  const auto& u = c.plugins.at("updater");
  std::vector<std::string> keys;
  for (const auto& [k, v] : u.items()) keys.push_back(k);
  // The whole key list is compared, so an entry added to the section fails here until it is
  // listed.
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  ASSERT_EQ(u.at("endpoints").size(), 1u);
  std::string endpoint = u.at("endpoints")[0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/zembra/updates/latest.json"));
  EXPECT_EQ(u.at("windows").at("installMode"), "passive");

  std::string pubkey = u.at("pubkey");
  ASSERT_EQ(pubkey.size(), 152u);
  // Base64 turns 4 characters into at most 3 bytes, so 152 characters give at most 114 and the
  // buffer is large enough. The resize below cuts it to the decoded length.
  std::string file(pubkey.size(), '\0');
  size_t len = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(),
                              pubkey.data(), pubkey.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(len);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2);
  EXPECT_EQ(file.find("secret"), std::string::npos);
}

TEST(AppConfig, WithoutAnUpdaterSectionThereIsNoUpdater) {
  auto j = nlohmann::json::parse(kAppConfigJson);
  j["plugins"].erase("updater");
  EXPECT_FALSE(app_config_from_json(j.dump()).has_updater());
  j.erase("plugins");
  EXPECT_FALSE(app_config_from_json(j.dump()).has_updater());
  // The key's presence decides, not its value: null still counts as an updater section.
  j["plugins"] = {{"updater", nullptr}};
  EXPECT_TRUE(app_config_from_json(j.dump()).has_updater()) << "any value counts";
}

TEST(AppConfig, MalformedConstantsThrow) {
  auto j = nlohmann::json::parse(kAppConfigJson);
  j["build"]["devUrl"] = "localhost:1460";
  EXPECT_THROW(app_config_from_json(j.dump()), std::exception);
  // Parsed afresh so that the bad devUrl from above cannot be what makes the second call throw.
  j = nlohmann::json::parse(kAppConfigJson);
  j["package"]["version"] = "0.1";
  EXPECT_THROW(package_info_from_json(j.dump()), std::exception);
}

TEST(SemVer, Parsing) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  // The list's element type is deduced from the entry that names Case; bare braces alone would
  // give nothing to deduce it from. The refused texts include a leading zero (01.1.1) and a "-" or
  // "+" with nothing after it.
  for (auto [text, ok] : {Case{"0.1.16", true}, {"1.2.3-beta.1+build.5", true}, {"10.20.30", true},
                          {"0.1", false}, {"0.1.16.0", false}, {"01.1.1", false}, {"1.2.x", false},
                          {"1.2.3-", false}, {"1.2.3+", false}, {"", false}, {"-1.2.3", false}})
    EXPECT_EQ(parse_semver(text).has_value(), ok) << text;
  auto v = parse_semver("1.2.3-beta.1+build.5");
  // The parts are stored without their "-" and "+"; to_string puts these back.
  EXPECT_EQ(v->pre, "beta.1");
  EXPECT_EQ(v->build, "build.5");
  EXPECT_EQ(to_string(*v), "1.2.3-beta.1+build.5");
}

}  // namespace
}  // namespace zembra
