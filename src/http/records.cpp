#include "http/records.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "lib/json_text.hpp"

namespace zembra::http {
namespace {

// What a decoder found, the way its error texts name it.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: {
      double d = v.get<double>();
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", d);
      std::string text = buf;
      // The shortest text that reads back as the same number.
      for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) {
          text = buf;
          break;
        }
      }
      if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

using Fail = std::unexpected<std::string>;

Result<std::string> as_string(const Json& v) {
  if (!v.is_string()) return Fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> as_bool(const Json& v) {
  if (!v.is_boolean()) return Fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::uint64_t> as_unsigned(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    if (v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return Fail("invalid value: " + describe(v) + ", expected " + std::string(name));
  }
  return Fail(invalid_type(v, name));
}

Result<std::optional<std::string>> as_optional_string(const Json* v) {
  if (!v || v->is_null()) return std::optional<std::string>();
  auto s = as_string(*v);
  if (!s) return Fail(s.error());
  return std::optional<std::string>(std::move(*s));
}

Result<HeaderList> as_pairs(const Json& v) {
  if (!v.is_array()) return Fail(invalid_type(v, "a sequence"));
  HeaderList out;
  for (const Json& pair : v) {
    if (!pair.is_array()) return Fail(invalid_type(pair, "a tuple of size 2"));
    if (pair.size() != 2)
      return Fail("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
    auto name = as_string(pair[0]);
    if (!name) return Fail(name.error());
    auto value = as_string(pair[1]);
    if (!value) return Fail(value.error());
    out.emplace_back(std::move(*name), std::move(*value));
  }
  return out;
}

// The fields of one record, found by name in an object or by position in an array.
class Fields {
 public:
  static Result<Fields> open(const Json& v, std::string_view record,
                             std::span<const std::string_view> names, std::size_t first = 0) {
    if (v.is_object()) return Fields(v, names, first, false);
    if (v.is_array()) {
      std::size_t have = v.size() - std::min(first, v.size());
      std::size_t need = names.size();
      if (have > need)
        return Fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
      return Fields(v, names, first, true);
    }
    return Fail(invalid_type(v, record));
  }

  // The field `name`, or nullptr when it is absent.
  const Json* find(std::string_view name) const {
    if (!positional_) {
      auto it = v_.find(name);
      return it == v_.end() ? nullptr : &*it;
    }
    for (std::size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) return first_ + i < v_.size() ? &v_[first_ + i] : nullptr;
    return nullptr;
  }

  // The required field `name`; fails naming it when absent (for an array: too short).
  Result<const Json*> require(std::string_view name, std::string_view record, std::size_t count) const {
    if (const Json* f = find(name)) return f;
    if (positional_)
      return Fail("invalid length " + std::to_string(v_.size() - std::min(first_, v_.size())) +
                  ", expected " + std::string(record) + " with " + std::to_string(count) +
                  (count == 1 ? " element" : " elements"));
    return Fail("missing field `" + std::string(name) + "`");
  }

 private:
  Fields(const Json& v, std::span<const std::string_view> names, std::size_t first, bool positional)
      : v_(v), names_(names), first_(first), positional_(positional) {}
  const Json& v_;
  std::span<const std::string_view> names_;
  std::size_t first_;
  bool positional_;
};

#define TRY(var, expr) \
  auto var = (expr);   \
  if (!var) return Fail(std::move(var).error())

constexpr std::array<std::string_view, 10> kOptionNames = {
    "timeoutMs", "followRedirects", "maxRedirects", "verifyTls", "proxy",
    "noProxy",   "useCookies",      "maxBodyBytes", "httpVersion", "userAgent"};

Result<SendOptions> decode_options(const Json& v) {
  constexpr std::string_view record = "struct SendOptions";
  TRY(f, Fields::open(v, record, kOptionNames));
  auto need = [&](std::string_view name) { return f->require(name, record, kOptionNames.size()); };
  SendOptions o;
  TRY(timeout, need("timeoutMs"));
  TRY(timeout_v, as_unsigned(**timeout, "u64"));
  TRY(follow, need("followRedirects"));
  TRY(follow_v, as_bool(**follow));
  TRY(max_redirects, need("maxRedirects"));
  TRY(max_redirects_v, as_unsigned(**max_redirects, "usize"));
  TRY(verify, need("verifyTls"));
  TRY(verify_v, as_bool(**verify));
  TRY(proxy, as_optional_string(f->find("proxy")));
  TRY(no_proxy, as_optional_string(f->find("noProxy")));
  TRY(cookies, need("useCookies"));
  TRY(cookies_v, as_bool(**cookies));
  TRY(max_body, need("maxBodyBytes"));
  TRY(max_body_v, as_unsigned(**max_body, "u64"));
  TRY(version, need("httpVersion"));
  TRY(version_v, as_string(**version));
  TRY(agent, as_optional_string(f->find("userAgent")));
  o.timeoutMs = *timeout_v;
  o.followRedirects = *follow_v;
  o.maxRedirects = *max_redirects_v;
  o.verifyTls = *verify_v;
  o.proxy = std::move(*proxy);
  o.noProxy = std::move(*no_proxy);
  o.useCookies = *cookies_v;
  o.maxBodyBytes = *max_body_v;
  o.httpVersion = std::move(*version_v);
  o.userAgent = std::move(*agent);
  return o;
}

constexpr std::array<std::string_view, 4> kPartNames = {"name", "value", "isFile", "contentType"};

Result<MultipartPart> decode_part(const Json& v) {
  constexpr std::string_view record = "struct MultipartPart";
  TRY(f, Fields::open(v, record, kPartNames));
  auto need = [&](std::string_view name) { return f->require(name, record, kPartNames.size()); };
  TRY(name, need("name"));
  TRY(name_v, as_string(**name));
  TRY(value, need("value"));
  TRY(value_v, as_string(**value));
  TRY(is_file, need("isFile"));
  TRY(is_file_v, as_bool(**is_file));
  TRY(type, as_optional_string(f->find("contentType")));
  return MultipartPart{std::move(*name_v), std::move(*value_v), *is_file_v, std::move(*type)};
}

Result<RequestBody> decode_body(const Json& v) {
  const Json* tag = nullptr;
  if (v.is_object()) {
    auto it = v.find("type");
    if (it == v.end()) return Fail(std::string("missing field `type`"));
    tag = &*it;
  } else if (v.is_array()) {
    if (v.empty()) return Fail(std::string("invalid length 0, expected internally tagged enum RequestBody"));
    tag = &v[0];
  } else {
    return Fail(invalid_type(v, "internally tagged enum RequestBody"));
  }
  if (!tag->is_string()) return Fail(invalid_type(*tag, "variant identifier"));
  std::string kind = tag->get<std::string>();

  struct Variant {
    std::string_view tag;
    RequestBody::Kind kind;
    std::string_view field;   // empty for "none"
    std::string_view record;  // the struct variant's name in errors
  };
  static constexpr Variant kVariants[] = {
      {"none", RequestBody::Kind::None, "", ""},
      {"text", RequestBody::Kind::Text, "content", "struct variant RequestBody::Text"},
      {"form", RequestBody::Kind::Form, "fields", "struct variant RequestBody::Form"},
      {"multipart", RequestBody::Kind::Multipart, "parts", "struct variant RequestBody::Multipart"},
      {"file", RequestBody::Kind::File, "path", "struct variant RequestBody::File"},
  };
  const Variant* variant = nullptr;
  for (const Variant& candidate : kVariants)
    if (candidate.tag == kind) variant = &candidate;
  if (!variant)
    return Fail("unknown variant `" + kind +
                "`, expected one of `none`, `text`, `form`, `multipart`, `file`");

  RequestBody body;
  body.kind = variant->kind;
  if (variant->field.empty()) return body;
  std::array<std::string_view, 1> names{variant->field};
  TRY(f, Fields::open(v, variant->record, names, v.is_array() ? 1 : 0));
  TRY(field, f->require(variant->field, variant->record, 1));
  const Json& value = **field;
  switch (body.kind) {
    case RequestBody::Kind::Text: {
      TRY(text, as_string(value));
      body.content = std::move(*text);
      break;
    }
    case RequestBody::Kind::Form: {
      TRY(fields, as_pairs(value));
      body.fields = std::move(*fields);
      break;
    }
    case RequestBody::Kind::Multipart: {
      if (!value.is_array()) return Fail(invalid_type(value, "a sequence"));
      for (const Json& p : value) {
        TRY(part, decode_part(p));
        body.parts.push_back(std::move(*part));
      }
      break;
    }
    case RequestBody::Kind::File: {
      TRY(path, as_string(value));
      body.path = std::move(*path);
      break;
    }
    case RequestBody::Kind::None:
      break;
  }
  return body;
}

constexpr std::array<std::string_view, 6> kRequestNames = {"id",      "method", "url",
                                                           "headers", "body",   "options"};

OrderedJson pairs_ordered(const HeaderList& pairs) {
  OrderedJson out = OrderedJson::array();
  for (const auto& [name, value] : pairs) out.push_back({name, value});
  return out;
}

}  // namespace

Result<SendRequest> decode_send_request(const Json& v) {
  constexpr std::string_view record = "struct SendRequest";
  TRY(f, Fields::open(v, record, kRequestNames));
  auto need = [&](std::string_view name) { return f->require(name, record, kRequestNames.size()); };
  SendRequest r;
  TRY(id, need("id"));
  TRY(id_v, as_string(**id));
  TRY(method, need("method"));
  TRY(method_v, as_string(**method));
  TRY(url, need("url"));
  TRY(url_v, as_string(**url));
  TRY(headers, need("headers"));
  TRY(headers_v, as_pairs(**headers));
  TRY(body, need("body"));
  TRY(body_v, decode_body(**body));
  TRY(options, need("options"));
  TRY(options_v, decode_options(**options));
  r.id = std::move(*id_v);
  r.method = std::move(*method_v);
  r.url = std::move(*url_v);
  r.headers = std::move(*headers_v);
  r.body = std::move(*body_v);
  r.options = std::move(*options_v);
  return r;
}

#undef TRY

Json pairs_json(const HeaderList& pairs) {
  Json out = Json::array();
  for (const auto& [name, value] : pairs) out.push_back({name, value});
  return out;
}

OrderedJson to_json(HttpResponse r) {
  OrderedJson redirects = OrderedJson::array();
  for (const RedirectHop& hop : r.redirects) {
    OrderedJson h = OrderedJson::object();
    h["status"] = hop.status;
    h["from"] = hop.from;
    h["to"] = hop.to;
    redirects.push_back(std::move(h));
  }
  auto text_or_null = [](std::optional<std::string>& s) {
    return s ? OrderedJson(std::move(*s)) : OrderedJson(nullptr);
  };
  OrderedJson out = OrderedJson::object();
  out["status"] = r.status;
  out["statusText"] = r.statusText;
  out["httpVersion"] = r.httpVersion;
  out["url"] = r.url;
  out["headers"] = pairs_ordered(r.headers);
  out["requestHeaders"] = pairs_ordered(r.requestHeaders);
  out["bodyText"] = text_or_null(r.bodyText);
  out["bodyBase64"] = text_or_null(r.bodyBase64);
  out["contentType"] = r.contentType;
  out["size"] = r.size;
  out["headersSize"] = r.headersSize;
  out["truncated"] = r.truncated;
  out["timeMs"] = r.timeMs;
  out["ttfbMs"] = r.ttfbMs;
  out["redirects"] = std::move(redirects);
  out["remoteAddr"] = text_or_null(r.remoteAddr);
  return out;
}

namespace {

// Bytes a byte adds when escaped in a JSON string: \" \\ \b \f \n \r \t add one, any other
// control character becomes \u00XX and adds five. Bytes from 0x7F up are written as they are.
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;
  for (int c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) t[c] = 1;
  return t;
}();

std::size_t escaped_size(std::string_view s) {
  std::size_t extra = 0;
  for (unsigned char c : s) extra += kEscapeExtra[c];
  return s.size() + extra;
}

// Escapes `p[0, n)` into `p[to, to + escaped)`, from the end backwards, so the text can grow
// over itself: what is written never overtakes what is still to be read.
void escape_backwards(char* p, std::size_t n, std::size_t to, std::size_t escaped) {
  static constexpr char kHex[] = "0123456789abcdef";
  char* out = p + to + escaped;
  std::size_t i = n;
  while (i > 0) {
    // The run of bytes written as they are, up to the previous one that needs escaping.
    std::size_t run_start = i;
    while (run_start > 0 && kEscapeExtra[static_cast<unsigned char>(p[run_start - 1])] == 0)
      --run_start;
    std::size_t run = i - run_start;
    out -= run;
    std::memmove(out, p + run_start, run);
    i = run_start;
    if (i == 0) break;
    auto c = static_cast<unsigned char>(p[--i]);
    char two = 0;
    switch (c) {
      case '"': two = '"'; break;
      case '\\': two = '\\'; break;
      case '\b': two = 'b'; break;
      case '\f': two = 'f'; break;
      case '\n': two = 'n'; break;
      case '\r': two = 'r'; break;
      case '\t': two = 't'; break;
      default: break;
    }
    if (two) {
      out -= 2;
      out[0] = '\\';
      out[1] = two;
    } else {
      out -= 6;
      std::memcpy(out, "\\u00", 4);
      out[4] = kHex[c >> 4];
      out[5] = kHex[c & 0xF];
    }
  }
}

}  // namespace

std::string reply_json_text(HttpResponse r) {
  const bool base64 = r.bodyBase64.has_value();
  if (!base64 && !r.bodyText) return json_text(to_json(std::move(r)));
  std::string body = base64 ? std::move(*r.bodyBase64) : std::move(*r.bodyText);
  // The reply around an empty body, split where the body goes.
  (base64 ? r.bodyBase64 : r.bodyText) = std::string();
  const std::string around = json_text(to_json(std::move(r)));
  // `,"` never occurs inside a JSON string (its quote would be escaped), so this is the key.
  const std::string_view key = base64 ? ",\"bodyBase64\":\"\"" : ",\"bodyText\":\"\"";
  const std::size_t at = around.find(key) + key.size() - 1;
  const std::string_view prefix = std::string_view(around).substr(0, at);
  const std::string_view suffix = std::string_view(around).substr(at);

  // Base64 needs no escaping; valid UTF-8 text only for quotes, backslashes and controls.
  const std::size_t n = body.size();
  const std::size_t escaped = base64 ? n : escaped_size(body);
  const std::size_t total = prefix.size() + escaped + suffix.size();
  if (total > body.capacity()) body.reserve(total);
  body.resize_and_overwrite(total, [&](char* p, std::size_t) {
    if (escaped == n)
      std::memmove(p + prefix.size(), p, n);
    else
      escape_backwards(p, n, prefix.size(), escaped);
    std::memcpy(p, prefix.data(), prefix.size());
    std::memcpy(p + prefix.size() + escaped, suffix.data(), suffix.size());
    return total;
  });
  return body;
}

OrderedJson to_json(const TraceEvent& t) {
  OrderedJson out = OrderedJson::object();
  out["id"] = t.id;
  out["tMs"] = t.tMs;
  out["kind"] = t.kind;
  out["message"] = t.message;
  // `Json` keeps object keys sorted, which is the order trace data is written in; the
  // conversion keeps that order.
  out["data"] = OrderedJson(t.data);
  return out;
}

}  // namespace zembra::http
