/*
 * Looks up, compares and prints Value objects. The switches and unchecked dereferences below rely
 * on kind() being the variant's index, so the enumerators of Kind and the variant's alternatives
 * must stay in the same order. describe calls itself for list elements, map keys and map values.
 */
#include "value.h"

#include <cstdio>

namespace pellix::engine {

const char* toString(Kind kind) {
  switch (kind) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return "bool";
    case Kind::int32:
      return "int32";
    case Kind::int64:
      return "int64";
    case Kind::float64:
      return "double";
    case Kind::string:
      return "string";
    case Kind::bytes:
      return "bytes";
    case Kind::list:
      return "list";
    case Kind::map:
      return "map";
  }
  return "?";
}

// Skips keys that are not strings; with duplicate keys the first entry wins. The pointer aims into
// this map, so changing the map can invalidate it.
const Value* Value::find(std::string_view key) const {
  const Map* m = asMap();
  if (!m) return nullptr;
  for (const MapEntry& e : *m) {
    const std::string* k = e.key.asString();
    if (k && *k == key) return &e.value;
  }
  return nullptr;
}

// Kinds must match too: int32 5 differs from int64 5, and maps holding the same entries in another
// order are unequal.
bool Value::operator==(const Value& other) const { return data_ == other.data_; }

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::null:
      return "null";
    case Kind::boolean:
      return *value.asBool() ? "true" : "false";
    case Kind::int32:
      return std::to_string(*value.asInt32());
    case Kind::int64:
      return std::to_string(*value.asInt64()) + "L";
    case Kind::float64: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", *value.asDouble());
      return buf;
    }
    case Kind::string:
      return '"' + *value.asString() + '"';
    case Kind::bytes:
      return "bytes[" + std::to_string(value.asBytes()->size()) + "]";
    case Kind::list: {
      std::string out = "[";
      // The opening bracket is already in `out`, so a size above 1 means an earlier element was
      // written.
      for (const Value& v : *value.asList()) out += (out.size() > 1 ? ", " : "") + describe(v);
      return out + "]";
    }
    case Kind::map: {
      std::string out = "{";
      for (const MapEntry& e : *value.asMap())
        out += (out.size() > 1 ? ", " : "") + describe(e.key) + ": " + describe(e.value);
      return out + "}";
    }
  }
  return "?";
}

}  // namespace pellix::engine
