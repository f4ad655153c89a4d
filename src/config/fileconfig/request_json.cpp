// The request's JSON reader. Keys match without regard to ASCII case, unknown
// keys are ignored, a missing key or a null leaves the field empty, and a value
// of the wrong JSON type is an error (numbers are never text, unsigned fields
// take neither negative nor fractional numbers). Error texts name fields and
// positions, never content: the text may have come out of decryption.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "config/fileconfig/detail.h"

namespace config::fileconfig::detail {

namespace {

using Json = nlohmann::ordered_json;

const char* typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

errors::Error typeError(const Json& v, std::string_view where, std::string_view want) {
  return errors::Errorf("json: cannot decode {} into {} of type {}", typeName(v), where, want);
}

bool keyIs(std::string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

// nlohmann's parse messages end in "; last read: '<input>'": keep the position
// and the reason, drop the input.
errors::Error parseError(const nlohmann::json::parse_error& e) {
  std::string_view what = e.what();
  if (auto p = what.find("] "); what.starts_with("[json.exception") && p != std::string_view::npos) {
    what.remove_prefix(p + 2);
  }
  if (auto p = what.find("; last read: "); p != std::string_view::npos) what = what.substr(0, p);
  return errors::Errorf("json: {}", what);
}

errors::Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    return parseError(e);
  } catch (const std::exception& e) {
    return errors::Errorf("json: {}", e.what());
  }
}

// A null leaves a scalar untouched.
errors::Error readText(const Json& v, std::string_view where, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return typeError(v, where, "string");
  out = v.get_ref<const std::string&>();
  return {};
}

errors::Error readUnsigned(const Json& v, std::string_view where, uint64_t& out) {
  if (v.is_null()) return {};
  // Non-negative integers are stored unsigned; "-0", negatives, fractions,
  // exponents and values beyond 64 bits are not.
  if (!v.is_number_unsigned()) return typeError(v, where, "uint64");
  out = v.get<uint64_t>();
  return {};
}

// A null empties a sequence; a null element is an empty element.
template <typename T, typename ReadElem>
errors::Error readArray(const Json& v, std::string_view where, std::string_view elemType, std::vector<T>& out,
                        ReadElem readElem) {
  out.clear();
  if (v.is_null()) return {};
  if (!v.is_array()) return typeError(v, where, fmt::format("[]{}", elemType));
  out.reserve(v.size());
  size_t i = 0;
  for (const Json& e : v) {
    T elem{};
    if (auto err = readElem(e, fmt::format("{}[{}]", where, i++), elem)) return err;
    out.push_back(std::move(elem));
  }
  return {};
}

errors::Error readTexts(const Json& v, std::string_view where, std::vector<std::string>& out) {
  return readArray(v, where, "string", out,
                   [](const Json& e, std::string_view w, std::string& s) { return readText(e, w, s); });
}

// Calls field(key, value) for every member of an object; null is an empty object.
template <typename Field>
errors::Error readObject(const Json& v, std::string_view where, Field field) {
  if (v.is_null()) return {};
  if (!v.is_object()) return typeError(v, where, "object");
  for (const auto& [key, value] : v.items()) {
    if (auto err = field(key, value)) return err;
  }
  return {};
}

errors::Error readLimit(const Json& v, std::string_view where, Limit& out) {
  return readObject(v, where, [&](const std::string& key, const Json& value) -> errors::Error {
    if (keyIs(key, "lines")) return readTexts(value, fmt::format("{}.lines", where), out.Lines);
    if (keyIs(key, "ceil")) return readUnsigned(value, fmt::format("{}.ceil", where), out.Ceil);
    if (keyIs(key, "rate")) return readUnsigned(value, fmt::format("{}.rate", where), out.Rate);
    return {};
  });
}

errors::Error readSpec(const Json& v, std::string_view where, Spec& out) {
  return readObject(v, where, [&](const std::string& key, const Json& value) -> errors::Error {
    if (keyIs(key, "app")) return readText(value, fmt::format("{}.app", where), out.App);
    if (keyIs(key, "rate")) return readUnsigned(value, fmt::format("{}.rate", where), out.Rate);
    return {};
  });
}

}  // namespace

errors::Result<RawRequest> decodeRawRequest(std::string_view json) {
  auto doc = parse(json);
  if (!doc) return doc.error();
  RawRequest out;
  auto err = readObject(*doc, "request", [&](const std::string& key, const Json& value) -> errors::Error {
    if (keyIs(key, "limits")) return readText(value, "limits", out.Limits);
    if (keyIs(key, "appids")) return readText(value, "appids", out.AppIds);
    if (keyIs(key, "extra")) return readText(value, "extra", out.Extra);
    return {};
  });
  if (err) return err;
  return out;
}

errors::Result<std::vector<Limit>> decodeLimits(std::string_view json) {
  auto doc = parse(json);
  if (!doc) return doc.error();
  std::vector<Limit> out;
  if (auto err = readArray(*doc, "limits", "limit", out, readLimit)) return err;
  return out;
}

errors::Result<AppId> decodeAppId(std::string_view json) {
  auto doc = parse(json);
  if (!doc) return doc.error();
  AppId out;
  auto err = readObject(*doc, "appids", [&](const std::string& key, const Json& value) -> errors::Error {
    if (keyIs(key, "high")) return readTexts(value, "appids.high", out.High);
    if (keyIs(key, "mid")) return readTexts(value, "appids.mid", out.Mid);
    if (keyIs(key, "low")) return readTexts(value, "appids.low", out.Low);
    if (keyIs(key, "spec")) return readArray(value, "appids.spec", "spec", out.Spec, readSpec);
    return {};
  });
  if (err) return err;
  return out;
}

}  // namespace config::fileconfig::detail
