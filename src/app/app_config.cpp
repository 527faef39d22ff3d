/*
 * Turns JSON text into the program's configuration, package details and version numbers, and joins
 * them with the web assets into one context. The context builder parses the same compiled-in text
 * separately for the configuration and for the package. Errors travel two ways: the version parser
 * returns nothing, while the JSON readers throw on malformed text, a missing required key or a
 * value of the wrong type.
 */
#include "app/app_config.hpp"

#include <charconv>
#include <stdexcept>

#include "lib/json.hpp"

namespace zembra {

extern const std::string_view kAppConfigJson;

namespace {


// Accepts decimal digits alone: 0 passes, while 01, 1x, -1 and a number above 64 bits fail. The
// end check is what catches 1x, since from_chars stops at the first non-digit and still reports
// success.
bool is_number_part(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// A URL with a scheme, "://" and a host; enough to catch a mistyped constant.
bool looks_like_url(std::string_view s) {
  std::size_t sep = s.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (char c : s.substr(0, sep))
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
      return false;
  std::string_view rest = s.substr(sep + 3);
  return !rest.empty() && rest[0] != '/';
}

Json parse_config(std::string_view text) { return Json::parse(text); }

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part is cut off first because it may hold a dash itself: 1.2.3+a-b has build a-b and
  // no pre, and 1.2.3-rc.1+5 gives build 5, then pre rc.1, leaving 1.2.3.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = text.substr(dash + 1);
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!is_number_part(text.substr(0, dot), *parts[i])) return std::nullopt;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return v;
}

std::string to_string(const SemVer& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                  std::to_string(v.patch);
  if (!v.pre.empty()) s += "-" + v.pre;
  if (!v.build.empty()) s += "+" + v.build;
  return s;
}

AppConfig app_config_from_json(std::string_view text) {
  Json j = parse_config(text);
  AppConfig c;
  c.product_name = j.at("productName").get<std::string>();
  c.version = j.at("version").get<std::string>();
  c.identifier = j.at("identifier").get<std::string>();
  for (const Json& w : j.at("app").at("windows")) {
    // Absent keys fall back to the defaults in WindowConfig, and the title to the product name,
    // which is why that is read before the windows.
    WindowConfig win;
    win.label = w.value("label", win.label);
    win.url = w.value("url", win.url);
    win.create = w.value("create", win.create);
    win.title = w.value("title", c.product_name);
    win.width = w.value("width", win.width);
    win.height = w.value("height", win.height);
    // An absent key leaves the minimum unset; a key present with null throws.
    if (w.contains("minWidth")) win.min_width = w.at("minWidth").get<double>();
    if (w.contains("minHeight")) win.min_height = w.at("minHeight").get<double>();
    win.drag_drop_enabled = w.value("dragDropEnabled", win.drag_drop_enabled);
    win.resizable = w.value("resizable", win.resizable);
    win.center = w.value("center", win.center);
    c.windows.push_back(std::move(win));
  }
  const Json& security = j.at("app").value("security", Json::object());
  if (security.contains("csp")) c.csp = security.at("csp").get<std::string>();
  c.dev_url = j.at("build").at("devUrl").get<std::string>();
  if (!looks_like_url(c.dev_url)) throw std::runtime_error("devUrl is not a URL: " + c.dev_url);
  c.frontend_dist = j.at("build").at("frontendDist").get<std::string>();
  c.bundle_icons = j.at("bundle").at("icon").get<std::vector<std::string>>();
  // Parsed again as ordered JSON so each plugin section keeps the order it was written in.
  auto ordered = nlohmann::ordered_json::parse(text);
  if (ordered.contains("plugins")) c.plugins = ordered.at("plugins");
  return c;
}

PackageInfo package_info_from_json(std::string_view text) {
  Json p = parse_config(text).at("package");
  std::string version = p.at("version").get<std::string>();
  std::optional<SemVer> v = parse_semver(version);
  if (!v) throw std::runtime_error("package version is not a semantic version: " + version);
  return PackageInfo{p.at("name").get<std::string>(),          *v,
                     p.at("authors").get<std::string>(),       p.at("description").get<std::string>(),
                     p.at("nativeName").get<std::string>(),    p.at("copyright").get<std::string>()};
}

ApplicationContext build_generated_context(WebAssetBundle assets) {
  ApplicationContext ctx;
  ctx.config = app_config_from_json(kAppConfigJson);
  ctx.package = package_info_from_json(kAppConfigJson);
  auto provider = std::make_unique<WebAssetBundle>(std::move(assets));
  // The icon is read from the embedded UI; a missing one only leaves windows without it.
  ctx.default_window_icon = provider->get("/icon.png");
  // The icon has to be fetched before the provider moves into the context, since the move leaves
  // this pointer null.
  ctx.assets = std::move(provider);
  ctx.permissions = load_permission_table();
  return ctx;
}

}  // namespace zembra
