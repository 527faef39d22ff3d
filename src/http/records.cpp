/*
 * Decodes the JSON argument of a send into typed records, and writes replies and trace events back
 * as JSON. Decoding descends from the request into its body, parts and options, and the first
 * failure travels up unchanged as the error text. On the way out, to_json fixes the order of the
 * keys, and reply_json_text builds on it: it serializes the reply around an empty body, then fits
 * the real body in between within one buffer. That last step depends on how to_json names and
 * places the body keys.
 */
#include "http/records.hpp"

#include <array>
#include <cstring>
#include <string_view>

#include "http/decode.hpp"
#include "lib/json_text.hpp"

namespace zembra::http {
namespace {

using Fail = std::unexpected<std::string>;

// Declares var as the whole Result in the enclosing scope and returns from the function on error.
// It expands to several statements, so it cannot be the body of an if without braces, and a switch
// case that uses it needs its own block.
#define TRY(var, expr) \
  auto var = (expr);   \
  if (!var) return Fail(std::move(var).error())

// The order must match the declaration of SendOptions, because a record may also arrive as an
// array of values. sameOriginRedirectsOnly is left out on purpose: a decoded request always keeps
// its default of false.
constexpr std::array<std::string_view, 10> kOptionNames = {
    "timeoutMs", "followRedirects", "maxRedirects", "verifyTls", "proxy",
    "noProxy",   "useCookies",      "maxBodyBytes", "httpVersion", "userAgent"};

Result<SendOptions> decode_options(const Json& v) {
  constexpr std::string_view record = "struct SendOptions";
  TRY(f, Fields::open(v, record, kOptionNames));
  // For the fields that must be present. The optional ones use find instead, so the defaults in
  // SendOptions do not stand in for a missing required key.
  auto need = [&](std::string_view name) { return f->require(name, record, kOptionNames.size()); };
  SendOptions o;
  TRY(timeout, need("timeoutMs"));
  // The first star unwraps the Result, the second follows the pointer to the JSON value inside it.
  // The same pattern recurs in all decoders here.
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

// In the order of the members of MultipartPart, which the braced return in decode_part relies on
// as well.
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
  // Points at the value that names the kind of body. It is the type key of an object or the first
  // element of an array, so {"type":"text","content":"hi"} and ["text","hi"] mean the same.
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
  // Each kind has at most one payload field, so a row is enough to decode it. A new kind needs a
  // row here, a case in the switch below and its name in the error text.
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
  // For none the function ends here, and whatever else the value contains is not looked at.
  if (variant->field.empty()) return body;
  std::array<std::string_view, 1> names{variant->field};
  // In the array form the tag takes up position 0, so the payload is read from one position
  // further on.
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
      // The first part that fails to decode fails the whole body.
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
    // Already returned above; the case is here so that the switch covers every kind.
    case RequestBody::Kind::None:
      break;
  }
  return body;
}

// The order follows the members of SendRequest, for requests given as arrays.
constexpr std::array<std::string_view, 6> kRequestNames = {"id",      "method", "url",
                                                           "headers", "body",   "options"};

OrderedJson pairs_ordered(const HeaderList& pairs) {
  // Starts as an array, so an empty list is written as [] and not as null.
  OrderedJson out = OrderedJson::array();
  for (const auto& [name, value] : pairs) out.push_back({name, value});
  return out;
}

}  // namespace

// Checks only the shape and the types of the values. Whether the method, URL and headers can be
// sent is decided later, in build_outgoing. Fields are read in declaration order, so with several
// mistakes the earliest one is reported.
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

// The same shape as pairs_ordered gives, but as the plain Json type that TraceEvent carries in its
// data. Pairs keep their order, since they are array elements and not keys.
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
  // Moves the string out of r, which is this function's own copy, so a large body is not
  // duplicated. A missing value becomes null and its key is still written.
  auto text_or_null = [](std::optional<std::string>& s) {
    return s ? OrderedJson(std::move(*s)) : OrderedJson(nullptr);
  };
  // Keys come out in the order they are assigned here. reply_json_text looks for a body key with a
  // comma in front of it, so neither body key may become the first.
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
  out["viaProxy"] = r.viaProxy;
  out["sentCookies"] = pairs_ordered(r.sentCookies);
  return out;
}

namespace {

// Bytes a byte adds when escaped in a JSON string: \" \\ \b \f \n \r \t add one, any other
// control character becomes \u00XX and adds five. Bytes from 0x7F up are written as they are.
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 5;
  // Must run after the loop, because five of these characters are below 0x20 and have just been
  // given 5.
  for (int c : {'\b', '\f', '\n', '\r', '\t', '"', '\\'}) t[c] = 1;
  return t;
}();

// For the four bytes a, quote, b, newline the result is 6, as two of them add one byte each. When
// nothing needs escaping it equals the input size, which reply_json_text uses as its test.
std::size_t escaped_size(std::string_view s) {
  std::size_t extra = 0;
  for (unsigned char c : s) extra += kEscapeExtra[c];
  return s.size() + extra;
}

// Escapes `p[0, n)` into `p[to, to + escaped)`, from the end backwards, so the text can grow
// over itself: what is written never overtakes what is still to be read.
void escape_backwards(char* p, std::size_t n, std::size_t to, std::size_t escaped) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Starts at the end of the target. With the three bytes a, quote, b, to = 2 and escaped = 4, out
  // begins at p + 6: b goes to 5, the escaped quote to 3 and 4, a to 2. It ends exactly at p + to,
  // provided escaped is what escaped_size returns for these bytes.
  char* out = p + to + escaped;
  std::size_t i = n;
  while (i > 0) {
    // The run of bytes written as they are, up to the previous one that needs escaping.
    std::size_t run_start = i;
    while (run_start > 0 && kEscapeExtra[static_cast<unsigned char>(p[run_start - 1])] == 0)
      --run_start;
    std::size_t run = i - run_start;
    out -= run;
    // Source and target may overlap, so memcpy would not do.
    std::memmove(out, p + run_start, run);
    i = run_start;
    if (i == 0) break;
    // Read into a local first, since the write below may cover this very position.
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
    // The cases above must be the same characters that add one byte in kEscapeExtra. If the two
    // disagreed, the text would no longer end up at p + to.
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
  // If both bodies were set, the Base64 one would be fitted in place and the text would go through
  // to_json with the rest.
  const bool base64 = r.bodyBase64.has_value();
  // Without a body there is nothing large to save, and both keys are written as null.
  if (!base64 && !r.bodyText) return json_text(to_json(std::move(r)));
  std::string body = base64 ? std::move(*r.bodyBase64) : std::move(*r.bodyText);
  // The reply around an empty body, split where the body goes.
  (base64 ? r.bodyBase64 : r.bodyText) = std::string();
  // The body was set to an empty string, not reset, so its key is followed by two quotes that mark
  // the gap.
  const std::string around = json_text(to_json(std::move(r)));
  // `,"` never occurs inside a JSON string (its quote would be escaped), so this is the key.
  const std::string_view key = base64 ? ",\"bodyBase64\":\"\"" : ",\"bodyText\":\"\"";
  // The offset of the closing quote: the prefix ends with the opening quote and the suffix begins
  // with the closing one. The search expects compact JSON, so json_text must not put spaces around
  // colons or commas.
  const std::size_t at = around.find(key) + key.size() - 1;
  const std::string_view prefix = std::string_view(around).substr(0, at);
  const std::string_view suffix = std::string_view(around).substr(at);

  // Base64 needs no escaping; valid UTF-8 text only for quotes, backslashes and controls.
  const std::size_t n = body.size();
  const std::size_t escaped = base64 ? n : escaped_size(body);
  const std::size_t total = prefix.size() + escaped + suffix.size();
  if (total > body.capacity()) body.reserve(total);
  // The first n bytes of p still hold the body, and total is larger than n because of the prefix
  // and suffix.
  body.resize_and_overwrite(total, [&](char* p, std::size_t) {
    // The body has to move before the prefix is copied, as the prefix lands on the body's first
    // bytes. With nothing to escape, one move of the whole block is enough.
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

// The event is only borrowed, so its strings and data are copied, unlike those moved out of a
// reply.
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
