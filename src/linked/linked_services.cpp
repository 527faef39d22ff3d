/*
 * Sends requests to the Postman and GitHub web APIs for callers that name a path. Both request
 * functions keep one order: the path is checked against a fixed list, the base address is
 * resolved, the secret comes from the argument or else the credential store, and only then does
 * exchange() send anything. exchange() sorts failures into flags that the retry loops read, with
 * three attempts at most. Postman failures become readable sentences here, while GitHub's status
 * is handed back with the body.
 */
#include "linked/linked_services.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "http/engine.hpp"
#include "http/service_base.hpp"
#include "http/url.hpp"
#include "lib/json_parse.hpp"
#include "lib/text.hpp"

namespace zembra {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUserAgent = "Zembra/0.1.0";

// One HTTP exchange and what went wrong, if anything.
struct Exchange {
  std::optional<http::HttpResponse> reply;
  std::string error;
  bool timed_out = false;
  bool no_connection = false;
  bool head_seen = false;  // the failure came while the body was being read
};

Exchange exchange(http::SendLoop& loop, std::string method, std::string url, http::HeaderList headers,
                  std::optional<std::string> body, std::uint64_t timeout_ms, bool verify_tls) {
  // Atomic, so calls on several threads at once still get different ids: the first is service-1,
  // the next service-2.
  static std::atomic<unsigned> serial{0};
  http::SendRequest request;
  request.id = "service-" + std::to_string(++serial);
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  if (body) {
    request.body.kind = http::RequestBody::Kind::Text;
    request.body.content = std::move(*body);
  }
  request.options.timeoutMs = timeout_ms;
  request.options.verifyTls = verify_tls;
  request.options.useCookies = false;
  request.options.userAgent = std::string(kUserAgent);
  // The engine takes only Authorization and cookies off at another origin; X-API-Key would go.
  request.options.sameOriginRedirectsOnly = true;

  Exchange out;
  // Traces stay here: they would carry the key or token to the pages.
  http::Tracer tracer;
  tracer.id = request.id;
  tracer.sink = [&out](const http::TraceEvent& e) {
    // Noted from the trace because a failed request returns no response object to tell whether its
    // head had arrived.
    if (e.kind == "response") out.head_seen = true;
  };
  http::CancelSignal cancel;
  auto reply = http::execute_request(loop, request, nullptr, tracer, cancel);
  if (reply) {
    out.reply = std::move(*reply);
    // Cleared on success, so a set head_seen means that the body broke off.
    out.head_seen = false;
  } else {
    out.error = reply.error().text;
    out.timed_out = reply.error().kind == FailureKind::TimedOut;
    out.no_connection = reply.error().kind == FailureKind::Unreachable ||
                        reply.error().kind == FailureKind::Tls;
  }
  return out;
}

// The reply's body as text, whichever way it was captured.
std::string body_text(const http::HttpResponse& r) {
  if (r.bodyText) return *r.bodyText;
  if (r.bodyBase64)
    if (auto bytes = decode_base64_strict(*r.bodyBase64))
      return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  return "";
}

// The body as JSON, null when it is not JSON; refused when it nests too deep to handle.
Result<Json> parse_or_null(const std::string& text, std::string_view service) {
  if (json_nests_too_deep(text))
    return std::unexpected(json_too_deep_text(std::string(service) + "\u2019s answer"));
  Json value = Json::parse(text, nullptr, false);
  return value.is_discarded() ? Json(nullptr) : value;
}

// Names match in any case, but only the header's side is lowered: `name` must come in lower case.
// The first match wins.
std::optional<std::string> header(const http::HttpResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (ascii_lower(n) == name) return v;
  return std::nullopt;
}

// The trimmed string at a JSON pointer. A missing key, a null body and a value of another type all
// give nothing, as does blank text, so a caller can try several pointers in turn.
std::optional<std::string> text_at(const Json& body, const char* pointer) {
  const Json* at = &body;
  try {
    at = &body.at(Json::json_pointer(pointer));
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!at->is_string()) return std::nullopt;
  std::string_view t = trim_ascii_space(at->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The cast matters where char is signed: the bytes of UTF-8 letters would be negative and count as
// below 0x20.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path part of `path` (before "?" or "#") as the server will read it: percent-decoded,
// with "\" as "/". The engine parses URLs by the browsers' rules, which take "\" for "/",
// fold "." and ".." segments however they are spelled (".%2e", "%2E."), drop tabs and line
// breaks anywhere and white space at the end, so a check on the raw text would pass a path
// that reaches another route. Nothing when a segment is "." or "..", or a control character
// or trailing white space is there, raw or encoded.
std::optional<std::string> decoded_path(std::string_view path) {
  // Runs on the whole path, query included, because the end of `path` is the end of the URL that
  // is sent.
  if (http::trim_unicode_space(path).size() != path.size()) return std::nullopt;
  if (std::any_of(path.begin(), path.end(), is_control)) return std::nullopt;
  std::string_view part = path.substr(0, path.find_first_of("?#"));
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    // An incomplete or non-hex escape stays as it is. Decoding happens once: "%2E" becomes ".",
    // while "%252E" becomes the text "%2E" and is not decoded again.
    if (c == '%' && i + 2 < part.size() && hex_value(part[i + 1]) >= 0 &&
        hex_value(part[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(part[i + 1]) * 16 + hex_value(part[i + 2]));
      i += 2;
    }
    if (is_control(c)) return std::nullopt;
    out += c == '\\' ? '/' : c;
  }
  // Splits after decoding, so "/a/%2e%2E/b" gives "", "a", ".." and "b" and is refused. Empty
  // segments pass here; is_allowed_github_route deals with them itself.
  for (std::size_t start = 0;;) {
    std::size_t slash = out.find('/', start);
    std::string_view segment = std::string_view(out).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    if (segment == "." || segment == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

}  // namespace

void sleep_for(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

bool is_allowed_postman_path(std::string_view path) {
  if (!path.starts_with('/') || !decoded_path(path)) return false;
  // Equality is tried first, so a path that starts with a root but differs from it is longer and
  // path[root.size()] exists. "/me?x=1" and "/collections/7" pass, "/meta" fails.
  for (std::string_view root : {"/me", "/workspaces", "/collections", "/environments"})
    if (path == root || (path.starts_with(root) && (path[root.size()] == '/' || path[root.size()] == '?')))
      return true;
  return false;
}

Result<std::string> postman_api_base() { return http::service_base("ZEMBRA_POSTMAN_API", "https://api.getpostman.com"); }

std::string postman_error_message(int status, const Json& body, const std::optional<std::string>& retry_after) {
  std::optional<std::string> detail;
  // The first pointer with non-blank text wins, so /error/message is taken over /error/name when
  // both are there.
  for (const char* pointer : {"/error/message", "/detail", "/error/name", "/title", "/message"})
    if ((detail = text_at(body, pointer))) break;
  std::string code = std::to_string(status);
  switch (status) {
    case 401:
      return "Postman didn\u2019t accept that API key. Check it, or create a new one in Postman under "
             "Settings \u2192 API keys.";
    case 403:
      return "The API key can\u2019t read this" + (detail ? ": " + *detail : std::string("."));
    case 404:
      return "Postman couldn\u2019t find that item. It may have been deleted or moved.";
    case 429:
      return "Postman\u2019s rate limit was reached. Try again" +
             (retry_after ? " in " + *retry_after + " seconds" : std::string(" in a minute")) + ".";
    default:
      break;
  }
  if (status < 500) return "Postman answered HTTP " + code + (detail ? ": " + *detail : "");
  // postman_get comes here with a 5xx only on its third attempt, which the wording relies on; if
  // the limit there changes, this text must follow.
  return "Postman had a server error (HTTP " + code + ")" + (detail ? ": " + *detail : "") +
         ", three times in a row. This is on Postman\u2019s side; try again in a few minutes.";
}

// Returns the parsed body of a 2xx answer, which is null when it was not JSON. Other outcomes are
// an error text, and at most three requests are sent.
Result<Json> postman_get(http::SendLoop& loop, std::string_view path, const std::optional<std::string>& key, bool verify_tls,
                         CredentialStore& store, const Pause& pause) {
  // Checked before the key is looked up, so a refused path never touches the credential store.
  if (!is_allowed_postman_path(path)) return std::unexpected("Not a Postman import endpoint: " + std::string(path));
  Result<std::string> base = postman_api_base();
  if (!base) return std::unexpected(base.error());
  std::optional<std::string> secret;
  if (key && !trim_ascii_space(*key).empty()) secret = std::string(trim_ascii_space(*key));
  else secret = load_secret(store, kPostmanKey);
  if (!secret) return std::unexpected(std::string("Enter your Postman API key"));

  for (int attempt = 1;; ++attempt) {
    Exchange x = exchange(loop, "GET", *base + std::string(path),
                          {{"X-API-Key", *secret}, {"Accept", "application/json"}}, std::nullopt, 30000, verify_tls);
    if (!x.reply) {
      if (x.head_seen) {
        // The head had arrived, so the service is reachable and a slow body is asked for again
        // without a pause; any other break ends the call.
        if (x.timed_out && attempt < 3) continue;  // the next attempt starts at once
        return std::unexpected("Postman stopped answering part-way: " + x.error);
      }
      if ((x.timed_out || x.no_connection) && attempt < 3) {
        // Waits 600 ms after the first attempt and 1200 ms after the second.
        pause(600ms * attempt);
        continue;
      }
      if (x.timed_out)
        return std::unexpected(std::string(
            "Postman didn\u2019t answer within 30 seconds, three times in a row. Try again in a few minutes."));
      return std::unexpected("Could not reach Postman: " + x.error);
    }
    const http::HttpResponse& r = *x.reply;
    std::optional<std::string> retry_after = header(r, "retry-after");
    // The value is put into the error text, so one holding anything but printable ASCII, space or
    // tab is dropped and the message says "in a minute".
    if (retry_after && std::any_of(retry_after->begin(), retry_after->end(), [](char c) {
          return c != '\t' && (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E);
        }))
      retry_after.reset();
    Result<Json> parsed = parse_or_null(body_text(r), "Postman");
    if (!parsed) return std::unexpected(parsed.error());
    Json body = std::move(*parsed);
    if (r.status >= 200 && r.status <= 299) return body;
    if (r.status >= 500 && r.status <= 599 && attempt < 3) {
      pause(600ms * attempt);
      continue;
    }
    return std::unexpected(postman_error_message(r.status, body, retry_after));
  }
}

// Expects the method in upper case, as github_request passes it. The match is on whole segments of
// the decoded path, with the query cut off.
bool is_allowed_github_route(std::string_view method, std::string_view path) {
  if (!path.starts_with('/') || path.find("://") != std::string_view::npos) return false;
  std::optional<std::string> decoded = decoded_path(path);
  if (!decoded) return false;
  std::string_view checked = *decoded;
  while (checked.starts_with('/')) checked.remove_prefix(1);
  // These views point into `decoded`, which must outlive them.
  std::vector<std::string_view> s;
  for (std::size_t start = 0;;) {
    std::size_t slash = checked.find('/', start);
    s.push_back(checked.substr(start, slash == std::string_view::npos ? checked.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (std::string_view seg : s)
    if (seg.empty()) return false;

  // "*" stands for exactly one segment, and the lengths must agree: "/repos/a/b" fits {"repos",
  // "*", "*"}, "/repos/a/b/c" does not. The size test also keeps s[i] in range.
  auto is = [&](std::initializer_list<std::string_view> shape) {
    if (s.size() != shape.size()) return false;
    std::size_t i = 0;
    for (std::string_view part : shape) {
      if (part != "*" && s[i] != part) return false;
      ++i;
    }
    return true;
  };
  if (method == "GET" && (is({"user"}) || is({"repos", "*", "*"}) || is({"repos", "*", "*", "branches", "*"}) ||
                          is({"repos", "*", "*", "git", "blobs", "*"})))
    return true;
  if (method == "POST" && (is({"user", "repos"}) || is({"orgs", "*", "repos"}))) return true;
  // Only the start is fixed, because a file path under contents can have any depth:
  // "/repos/a/b/contents/x/y?ref=m" has six segments and passes.
  bool contents = s.size() >= 4 && s[0] == "repos" && s[3] == "contents";
  return contents && (method == "GET" || method == "PUT" || method == "DELETE");
}

Result<std::string> github_api_base() { return http::service_base("ZEMBRA_GITHUB_API", "https://api.github.com"); }

// Succeeds with {status, body} for whatever HTTP status finally arrives, so a 404 is a result and
// the caller must read `status`.
Result<OrderedJson> github_request(http::SendLoop& loop, std::string_view method_text, std::string_view path, const Json& body,
                                   const std::optional<std::string>& token, bool verify_tls,
                                   CredentialStore& store, const Pause& pause) {
  std::string method = ascii_upper(method_text);
  if (!is_allowed_github_route(method, path))
    return std::unexpected("Not a Zembra GitHub endpoint: " + method + " " + std::string(path));
  Result<std::string> base = github_api_base();
  if (!base) return std::unexpected(base.error());
  std::optional<std::string> secret;
  if (token && !trim_ascii_space(*token).empty()) secret = std::string(trim_ascii_space(*token));
  else secret = load_secret(store, kGithubToken);
  if (!secret) return std::unexpected(std::string("Enter a GitHub access token"));

  http::HeaderList headers = {{"Authorization", "Bearer " + *secret},
                              {"Accept", "application/vnd.github+json"},
                              {"X-GitHub-Api-Version", "2022-11-28"}};
  std::optional<std::string> payload;
  if (!body.is_null()) {
    payload = body.dump();
    headers.emplace_back("Content-Type", "application/json");
  }
  for (int attempt = 1;; ++attempt) {
    Exchange x = exchange(loop, method, *base + std::string(path), headers, payload, 60000, verify_tls);
    if (!x.reply) {
      // Unlike in postman_get, a body that breaks off is not asked for again, not even for GET.
      if (x.head_seen) return std::unexpected("GitHub stopped answering part-way: " + x.error);
      // Only GET is repeated: a POST, PUT or DELETE that timed out may already have taken effect,
      // and sending it again could do it twice.
      if ((x.timed_out || x.no_connection) && method == "GET" && attempt < 3) {
        pause(600ms * attempt);
        continue;
      }
      if (x.timed_out)
        return std::unexpected(std::string("GitHub didn\u2019t answer within 60 seconds. Try again in a few minutes."));
      return std::unexpected("Could not reach GitHub: " + x.error);
    }
    if (x.reply->status >= 500 && x.reply->status <= 599 && method == "GET" && attempt < 3) {
      pause(600ms * attempt);
      continue;
    }
    // Hides the parameter of the same name, which is already in `payload` by now.
    Result<Json> body = parse_or_null(body_text(*x.reply), "GitHub");
    if (!body) return std::unexpected(body.error());
    OrderedJson out = OrderedJson::object();
    out["status"] = x.reply->status;
    out["body"] = OrderedJson(*body);
    return out;
  }
}

}  // namespace zembra
