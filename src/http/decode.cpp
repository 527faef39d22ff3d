/*
 * Turns JSON values into typed C++ values, or into an error text that says what was found and what
 * was expected. The as_ functions check one value or list and stop at the first bad element, so a
 * caller gets a complete result or none. Fields sits above them: open() settles whether a record
 * is an object or an array, then find() and require() hand out pointers to its values for the as_
 * functions to check.
 */
#include "http/decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zembra::http {

namespace {
using Fail = std::unexpected<std::string>;
}  // namespace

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
      // Tries rising precision until the text reads back equal: 1.5 gives "2" at precision 1, then
      // "1.5" at 2. A NaN equals nothing, so it keeps the first text.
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
      // Keeps a whole number recognisable as a float: 2.0 prints as "2" and becomes "2.0".
      // Infinity and NaN get no suffix.
      if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case Json::value_t::string:
      // An error text must not fail itself: bytes that are not UTF-8 are shown replaced.
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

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
  // A number stored as signed can still be non-negative, so its sign decides. A negative one has
  // the right type but a wrong value, hence "invalid value" and not "invalid type".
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

Result<std::vector<std::string>> as_strings(const Json& v) {
  if (!v.is_array()) return Fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  for (const Json& item : v) {
    auto s = as_string(item);
    if (!s) return Fail(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

// The result refers to `v` and `names` without copying them, so both must outlive it. An array
// that is too short passes here; the gap shows up later, when find() returns null or require()
// fails.
Result<Fields> Fields::open(const Json& v, std::string_view record,
                            std::span<const std::string_view> names, std::size_t first) {
  if (v.is_object()) return Fields(v, names, first, false);
  if (v.is_array()) {
    // The min keeps the unsigned subtraction from wrapping when the array is shorter than `first`.
    // With first = 1, an array of 3 holds 2 field values.
    std::size_t have = v.size() - std::min(first, v.size());
    if (have > names.size())
      return Fail("invalid length " + std::to_string(v.size()) + ", expected fewer elements in array");
    return Fields(v, names, first, true);
  }
  return Fail(invalid_type(v, record));
}

// A field that is present but null gives a pointer to a null value, not nullptr, so require()
// accepts it and the type check that follows reports it.
const Json* Fields::find(std::string_view name) const {
  if (!positional_) {
    auto it = v_.find(name);
    return it == v_.end() ? nullptr : &*it;
  }
  // The position in `names_` is the position in the array, shifted by `first_`: with first_ = 1,
  // the second name is read from index 2. Reordering the names changes which value each one gets.
  for (std::size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return first_ + i < v_.size() ? &v_[first_ + i] : nullptr;
  return nullptr;
}

Result<const Json*> Fields::require(std::string_view name, std::string_view record,
                                    std::size_t count) const {
  if (const Json* f = find(name)) return f;
  // An array has no field names to report, so the error gives its length without the values before
  // `first_`.
  if (positional_)
    return Fail("invalid length " + std::to_string(v_.size() - std::min(first_, v_.size())) +
                ", expected " + std::string(record) + " with " + std::to_string(count) +
                (count == 1 ? " element" : " elements"));
  return Fail("missing field `" + std::string(name) + "`");
}

}  // namespace zembra::http
