/*
 * Splices a percent-encoded password into a proxy URL, and caches the one stored secret behind a
 * mutex. The first `get` reads the store, and `save` and `erase` set the cache themselves, so a
 * later `get` is answered from memory even when there is no password.
 */
#include "app/proxy_password.hpp"

#include "lib/text.hpp"

namespace zembra {

std::string proxy_url_with_password(std::string_view url, std::string_view password) {
  std::size_t scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::string(url);
  std::string_view user = authority.substr(0, at);
  if (user.find(':') != std::string_view::npos) return std::string(url);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char ch : password) {
    // These are RFC 3986's unreserved characters. Every other byte becomes "%" and two hex digits,
    // so "@" (0x40) is "%40" and cannot end the user part early.
    if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
        ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      encoded.push_back(static_cast<char>(ch));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[ch >> 4]);
      encoded.push_back(kHex[ch & 15]);
    }
  }
  std::string out(url.substr(0, start + at));
  out += ":" + encoded;
  out += url.substr(start + at);
  return out;
}

namespace {
const SecretKind kProxyPassword{"com.kestrov.zembra.proxy", "password", "password", {}};
}

std::optional<std::string> ProxyPassword::get() {
  std::scoped_lock l(mutex_);
  if (!loaded_) {
    value_ = load_secret(store_, kProxyPassword);
    loaded_ = true;
  }
  return value_;
}

Result<KeptIn> ProxyPassword::save(std::string_view password) {
  std::scoped_lock l(mutex_);
  std::string_view trimmed = trim_ascii_space(password);
  if (Status s = save_secret(store_, kProxyPassword, password); !s) {
    if (trimmed.empty()) return std::unexpected(s.error());
    value_ = std::string(trimmed);
    loaded_ = true;
    session_only_ = true;
    return KeptIn::session;
  }
  // Read back so that the cache holds what the store returns; the trimmed input stands in when
  // nothing comes back.
  value_ = load_secret(store_, kProxyPassword);
  if (!value_ && !trimmed.empty()) value_ = std::string(trimmed);
  loaded_ = true;
  session_only_ = false;
  return KeptIn::keyring;
}

Status ProxyPassword::erase() {
  std::scoped_lock l(mutex_);
  Status s = delete_secret(store_, kProxyPassword);
  // Copied before the flag is reset, because the result below depends on it.
  bool only_here = session_only_;
  value_.reset();
  loaded_ = true;
  session_only_ = false;
  // A password that was only ever in memory is gone now, whatever the store says.
  if (!s && !only_here) return s;
  return {};
}

bool ProxyPassword::session_only() {
  std::scoped_lock l(mutex_);
  return session_only_ && value_.has_value();
}

}  // namespace zembra
