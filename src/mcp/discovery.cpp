#include "mcp/discovery.hpp"

namespace zembra::mcp {
namespace {

using OrderedJson = nlohmann::ordered_json;

OrderedJson text_or_null(const std::optional<std::string>& s) { return s ? OrderedJson(*s) : OrderedJson(nullptr); }

OrderedJson pairs(const Pairs& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& [name, value] : list) out.push_back(OrderedJson::array({name, value}));
  return out;
}

}  // namespace

OrderedJson to_json(const DiscoveredServer& s) {
  OrderedJson out = OrderedJson::object();
  out["name"] = s.name;
  out["source"] = s.source;
  out["sourcePath"] = text_or_null(s.sourcePath);
  out["transport"] = s.transport;
  out["command"] = text_or_null(s.command);
  out["args"] = s.args;
  out["env"] = pairs(s.env);
  out["cwd"] = text_or_null(s.cwd);
  out["url"] = text_or_null(s.url);
  out["headers"] = pairs(s.headers);
  out["description"] = text_or_null(s.description);
  out["notes"] = s.notes;
  out["disabled"] = s.disabled;
  return out;
}

}  // namespace zembra::mcp
