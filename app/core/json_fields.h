// Readers for the members of JSON answers. A member that is missing, or of
// another type than asked for, reads as absent: none of these throws, so
// each caller decides what an odd answer means.
#pragma once

#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace pellix {

// The member `key` of `object`, or null when `object` is no object or has
// no such member.
inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// True when `value` is there and is the string `text`.
inline bool isText(const nlohmann::json* value, const char* text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// True only for a member that is the boolean true.
inline bool isTrue(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

// The member as an integer, when it is one.
inline std::optional<qint64> integerOf(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  return value->get<qint64>();
}

// The member as a text, when it is a string.
inline std::optional<QString> textOf(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return QString::fromStdString(value->get_ref<const std::string&>());
}

// The value as compact JSON text, for errors that quote an answer.
inline QString compact(const nlohmann::json& value) { return QString::fromStdString(value.dump()); }

}  // namespace pellix
