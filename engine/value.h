// The values that cross a method channel: exactly the kinds the standard
// method codec carries. Qt-free, so host/core (built with mingw) can use it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pellix::engine {

class Value;
struct MapEntry;

using Bytes = std::vector<std::uint8_t>;
using List = std::vector<Value>;
// A map keeps its entries in the order they were added, like the wire does.
using Map = std::vector<MapEntry>;

enum class Kind { null, boolean, int32, int64, float64, string, bytes, list, map };

const char* toString(Kind kind);

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : data_(v) {}
  Value(std::int32_t v) : data_(v) {}
  Value(std::int64_t v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(std::string v) : data_(std::move(v)) {}
  Value(std::string_view v) : data_(std::string(v)) {}
  Value(const char* v) : data_(std::string(v)) {}
  Value(Bytes v) : data_(std::move(v)) {}
  Value(List v) : data_(std::move(v)) {}
  Value(Map v) : data_(std::move(v)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::null; }

  // Each returns the held value when the kind matches, else nullptr.
  const bool* asBool() const { return std::get_if<bool>(&data_); }
  const std::int32_t* asInt32() const { return std::get_if<std::int32_t>(&data_); }
  const std::int64_t* asInt64() const { return std::get_if<std::int64_t>(&data_); }
  const double* asDouble() const { return std::get_if<double>(&data_); }
  const std::string* asString() const { return std::get_if<std::string>(&data_); }
  const Bytes* asBytes() const { return std::get_if<Bytes>(&data_); }
  const List* asList() const { return std::get_if<List>(&data_); }
  const Map* asMap() const { return std::get_if<Map>(&data_); }
  Bytes* asBytes() { return std::get_if<Bytes>(&data_); }
  List* asList() { return std::get_if<List>(&data_); }
  Map* asMap() { return std::get_if<Map>(&data_); }

  // For a map: the value under the string key, or nullptr (also when this
  // is not a map).
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

 private:
  std::variant<std::monostate, bool, std::int32_t, std::int64_t, double, std::string, Bytes, List, Map> data_;
};

struct MapEntry {
  Value key;
  Value value;
  bool operator==(const MapEntry& other) const { return key == other.key && value == other.value; }
};

// A readable form for test failures and debugging.
std::string describe(const Value& value);

}  // namespace pellix::engine
