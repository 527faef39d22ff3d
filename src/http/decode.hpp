// Reading records that cross the command interface: each field's value checked against the
// type it should have, with the decoder's error texts ("invalid type: null, expected a
// string", "missing field `url`", ...). A record is an object, or an array of its values in
// declaration order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/records.hpp"
#include "lib/json.hpp"
#include "lib/result.hpp"

namespace zembra::http {

// What a decoder found, the way its error texts name it: "null", "integer `-1`", "floating
// point `1.5`", "string \"x\"" (invalid UTF-8 shown as U+FFFD), "sequence", "map".
std::string describe(const Json& v);

// "invalid type: {describe(found)}, expected {expected}".
std::string invalid_type(const Json& found, std::string_view expected);

Result<std::string> as_string(const Json& v);
Result<bool> as_bool(const Json& v);
// A non-negative integer; `name` is the type the errors expect ("u64", "usize").
Result<std::uint64_t> as_unsigned(const Json& v, std::string_view name);
// Absent or null is no value.
Result<std::optional<std::string>> as_optional_string(const Json* v);
// An array of [name, value] string pairs.
Result<HeaderList> as_pairs(const Json& v);
Result<std::vector<std::string>> as_strings(const Json& v);

// The fields of one record, found by name in an object or by position in an array (from
// index `first` on, after a tag the caller has read).
class Fields {
 public:
  // Fails when `v` is neither an object nor an array, or is an array with more values than
  // `names`; `record` names the record in the errors ("struct SendOptions").
  static Result<Fields> open(const Json& v, std::string_view record,
                             std::span<const std::string_view> names, std::size_t first = 0);

  // The field `name`, or nullptr when it is absent.
  const Json* find(std::string_view name) const;

  // The required field `name`; fails naming it when absent (for an array: too short, with
  // `count` the number of values the record has).
  Result<const Json*> require(std::string_view name, std::string_view record, std::size_t count) const;

 private:
  Fields(const Json& v, std::span<const std::string_view> names, std::size_t first, bool positional)
      : v_(v), names_(names), first_(first), positional_(positional) {}
  const Json& v_;
  std::span<const std::string_view> names_;
  std::size_t first_;
  bool positional_;
};

}  // namespace zembra::http
