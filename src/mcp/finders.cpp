/*
 * Asks the MCP Registry for one page of its server list and turns the answer into DiscoveredServer
 * records. search_registry builds the address on registry_api_base, sends a single GET, and
 * refuses a failed, oversized or too deeply nested answer before parsing it. The listed elements
 * then go through registry_records, which tests a field's presence and kind before reading it, so
 * a missing field leaves a gap in a record and does not fail the page. No state is kept between
 * calls: a caller gets the next page by passing back the cursor it was given.
 */
#include "mcp/finders.hpp"

#include <cstdlib>

#include "http/engine.hpp"
#include "http/service_base.hpp"
#include "lib/json.hpp"
#include "lib/json_parse.hpp"
#include "lib/text.hpp"

namespace zembra::mcp {
namespace {

// A page of forty servers is some tens of kilobytes.
constexpr std::uint64_t kMaxRegistryAnswerBytes = 8 << 20;

// Gives "" for a missing key, a value that is not text, or an object that is not one. The contains
// test must come first, because operator[] on a const Json requires the key to exist.
std::string text_of(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}

// application/x-www-form-urlencoded: unreserved characters kept, a space as "+".
std::string form_encode(std::string_view s) {
  // Example: "a b&c" becomes "a+b%26c", since "&" is 0x26, whose high half 2 and low half 6 index
  // this table.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned, so one above 0x7F gives a valid table index and a valid isalnum
  // argument. UTF-8 text is escaped byte by byte.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// An empty variable counts as unset, which lets a chain of or_else calls go on to the next name.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::optional<std::string>(v) : std::nullopt;
}

// Pairs from a list of {name, <value key>} objects; entries without a text name are skipped.
Pairs named_pairs(const Json& list, const char* value_key) {
  Pairs out;
  if (!list.is_array()) return out;
  for (const Json& e : list)
    if (e.is_object() && e.contains("name") && e["name"].is_string()) out.emplace_back(e["name"].get<std::string>(), text_of(e, value_key));
  return out;
}

}  // namespace

Result<std::string> registry_api_base() {
  return http::service_base("ZEMBRA_MCP_REGISTRY_API", "https://registry.modelcontextprotocol.io");
}

// Accepts both the wrapped form {"server": {...}} and a bare server object. One server can give
// several records, one for each remote and one for each package that can be launched, or none at
// all.
std::vector<DiscoveredServer> registry_records(const Json& element) {
  const Json& server = element.is_object() && element.contains("server") ? element["server"] : element;
  std::vector<DiscoveredServer> out;
  if (!server.is_object()) return out;
  std::string display = server.contains("title") ? text_of(server, "title") : text_of(server, "name");
  std::vector<std::string> notes{text_of(server, "name") + " " + text_of(server, "version")};
  if (server.contains("repository") && server["repository"].is_object() && server["repository"].contains("url") &&
      server["repository"]["url"].is_string())
    notes.push_back("Source: " + server["repository"]["url"].get<std::string>());
  // Builds the part that a server's records share; the transport, address or command is filled in
  // by the loops below.
  auto base = [&] {
    DiscoveredServer s;
    s.name = display;
    s.source = "MCP Registry";
    if (server.contains("description") && server["description"].is_string()) s.description = server["description"].get<std::string>();
    s.notes = notes;
    return s;
  };
  if (server.contains("remotes") && server["remotes"].is_array())
    for (const Json& remote : server["remotes"]) {
      DiscoveredServer s = base();
      // Only the exact text "sse" selects the older transport; a missing or different type counts
      // as "http".
      s.transport = remote.is_object() && remote.contains("type") && remote["type"] == "sse" ? "sse" : "http";
      if (remote.is_object() && remote.contains("url") && remote["url"].is_string()) s.url = remote["url"].get<std::string>();
      if (remote.is_object() && remote.contains("headers")) s.headers = named_pairs(remote["headers"], "value");
      out.push_back(std::move(s));
    }
  if (server.contains("packages") && server["packages"].is_array())
    for (const Json& package : server["packages"]) {
      // Unlike a remote, a package is dropped when it cannot be turned into a command.
      if (!package.is_object()) continue;
      const Json* transport = package.contains("transport") && package["transport"].is_object() &&
                                      package["transport"].contains("type")
                                  ? &package["transport"]["type"]
                                  : nullptr;
      // A package that names no transport is taken as stdio. One that names another is left out,
      // because the record made below starts a command and talks over its input and output.
      if (transport && transport->is_string() && *transport != "stdio") continue;
      std::string id = text_of(package, "identifier"), version = text_of(package, "version");
      std::string type = package.contains("registryType") ? text_of(package, "registryType") : text_of(package, "registry_type");
      DiscoveredServer s = base();
      s.transport = "stdio";
      if (type == "npm") {
        s.command = "npx";
        s.args = {"-y", version.empty() ? id : id + "@" + version};
      } else if (type == "pypi") {
        s.command = "uvx";
        // The version is pinned in Python's notation, as in tool==1.2.0.
        s.args = {version.empty() ? id : id + "==" + version};
      } else if (type == "oci") {
        s.command = "docker";
        // The -i keeps standard input open, which a stdio server needs to receive messages. The
        // image is named by its identifier alone.
        s.args = {"run", "-i", "--rm", id};
      } else {
        continue;
      }
      // These are appended after the package or image name, so they reach the server and not the
      // launcher.
      if (package.contains("packageArguments") && package["packageArguments"].is_array())
        for (const Json& arg : package["packageArguments"]) {
          if (!arg.is_object()) continue;
          // A fixed value wins over a default. An argument with neither, or with one that is not
          // text, is left out together with its name.
          const Json* value = arg.contains("value") ? &arg["value"] : arg.contains("default") ? &arg["default"] : nullptr;
          if (!value || !value->is_string()) continue;
          // A named argument takes two entries: name "--port" with value "8080" adds "--port" and
          // then "8080".
          if (arg.contains("name") && arg["name"].is_string() && arg.contains("type") && arg["type"] == "named")
            s.args.push_back(arg["name"].get<std::string>());
          s.args.push_back(value->get<std::string>());
        }
      // A variable without a default is kept with an empty value, so its name still shows up in
      // the record.
      if (package.contains("environmentVariables")) s.env = named_pairs(package["environmentVariables"], "default");
      out.push_back(std::move(s));
    }
  return out;
}

Result<OrderedJson> search_registry(http::SendLoop& loop, std::string_view query, const std::optional<std::string>& cursor) {
  Result<std::string> base = registry_api_base();
  if (!base) return std::unexpected(base.error());
  std::string url = *base + "/v0/servers?limit=40&version=latest";
  // The search term is left out when only spaces were typed, which asks for the unfiltered list.
  if (std::string_view q = trim_ascii_space(query); !q.empty()) url += "&search=" + form_encode(q);
  if (cursor) url += "&cursor=" + form_encode(*cursor);

  http::SendRequest request;
  request.id = "mcp-registry";
  request.method = "GET";
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  request.options.timeoutMs = 20000;
  request.options.useCookies = false;
  request.options.maxBodyBytes = kMaxRegistryAnswerBytes;
  // The system's proxy settings apply, as they do for a browser.
  request.options.proxy = env("https_proxy").or_else([] { return env("HTTPS_PROXY"); }).or_else([] { return env("all_proxy"); });
  request.options.noProxy = env("no_proxy").or_else([] { return env("NO_PROXY"); });
  http::Tracer tracer;
  tracer.id = request.id;
  tracer.sink = [](const http::TraceEvent&) {};
  // Nothing fires this signal, so the request ends by an answer, an error or its timeout.
  http::CancelSignal cancel;
  auto reply = http::execute_request(loop, request, nullptr, tracer, cancel);
  if (!reply) return std::unexpected("Could not reach the MCP Registry: " + reply.error().text);
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected("MCP Registry answered HTTP " + std::to_string(reply->status) +
                           (reply->statusText.empty() ? "" : " " + reply->statusText));
  // The body was cut at the limit, so it is refused here with the real reason instead of failing
  // as broken JSON below. The shift turns 8388608 bytes back into 8 MiB.
  if (reply->truncated)
    return std::unexpected("The MCP Registry's answer is larger than " +
                           std::to_string(kMaxRegistryAnswerBytes >> 20) + " MiB");
  std::string text = std::move(reply->bodyText).value_or("");
  // Depth is checked on the raw text, before the parser builds a tree from it.
  if (json_nests_too_deep(text))
    return std::unexpected(json_too_deep_text("The MCP Registry's answer"));
  // Parsing without exceptions marks bad input as discarded.
  Json body = Json::parse(text, nullptr, false);
  if (body.is_discarded()) return std::unexpected(std::string("error decoding response body"));

  OrderedJson records = OrderedJson::array();
  if (body.is_object() && body.contains("servers") && body["servers"].is_array())
    for (const Json& element : body["servers"])
      for (const DiscoveredServer& s : registry_records(element)) records.push_back(to_json(s));
  // Stays null when the answer holds no text cursor, which tells the caller there is no further
  // page to ask for.
  OrderedJson next = nullptr;
  if (body.is_object() && body.contains("metadata") && body["metadata"].is_object() &&
      body["metadata"].contains("nextCursor") && body["metadata"]["nextCursor"].is_string())
    next = body["metadata"]["nextCursor"].get<std::string>();
  return OrderedJson::array({std::move(records), std::move(next)});
}

}  // namespace zembra::mcp
