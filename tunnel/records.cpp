#include "records.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "ascii.h"
#include "wipe.h"

namespace pellix::tunnel {

using Json = nlohmann::ordered_json;

Call::~Call() {
  for (std::string* s : {&token, &op, &id, &profile, &origin, &ca, &url, &method, &authorization, &path, &name})
    wipe(*s);
  for (auto& [key, value] : form) wipe(value);
}

Result::~Result() { wipe(body); }

Result Result::failure(std::string word, std::vector<GatewayAttempt> attempts) {
  Result r;
  r.error = std::move(word);
  r.attempts = std::move(attempts);
  return r;
}

Result Result::answer(int status, std::string body) {
  Result r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

namespace {

// A request is flat (an object whose "form" holds texts); nesting deeper
// than this is no request of ours.
constexpr int kMaxDepth = 128;

// The parse tree holds copies of every secret; clear them before it goes.
// Walks without recursion: nesting is the sender's to choose.
void wipeTree(Json& tree) {
  std::vector<Json*> pending{&tree};
  while (!pending.empty()) {
    Json* value = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      wipe(value->get_ref<std::string&>());
    } else if (value->is_structured()) {
      for (auto& item : *value) pending.push_back(&item);
    }
  }
}

struct TreeWiper {
  // Declared after the tree in decodeCall, so it is destroyed first and still finds the tree
  // alive.
  Json& tree;
  ~TreeWiper() { wipeTree(tree); }
};

// Parses a request, refusing nesting deeper than kMaxDepth. What lies
// deeper is not kept (the parser itself does not recurse), so the tree
// stays shallow for everything that walks it afterwards.
Json parseRequest(std::string_view text) {
  bool tooDeep = false;
  Json::parser_callback_t bound = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
    // The depth given with a start is that of the container around it.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  Json tree = Json::parse(text.begin(), text.end(), bound, false);
  if (tooDeep) {
    wipeTree(tree);
    return Json(Json::value_t::discarded);
  }
  return tree;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  return true;
}

bool readText(const Json& value, std::string& field) {
  // Null counts as absent and leaves the field as it was: {"id":"a","ID":null} keeps "a", while
  // "ID":"b" would replace it.
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  field = value.get<std::string>();
  return true;
}

}  // namespace

std::optional<Call> decodeCall(std::string_view text) {
  Json tree = parseRequest(text);
  TreeWiper wiper{tree};
  if (tree.is_discarded() || !tree.is_object()) return std::nullopt;

  Call call;
  std::pair<const char*, std::string*> texts[] = {
      {"token", &call.token},     {"op", &call.op},         {"id", &call.id},
      {"profile", &call.profile}, {"origin", &call.origin}, {"ca", &call.ca},
      {"url", &call.url},         {"method", &call.method}, {"authorization", &call.authorization},
      {"path", &call.path},       {"name", &call.name},
  };
  for (auto& [key, value] : tree.items()) {
    bool known = false;
    for (auto& [name, field] : texts) {
      if (!sameName(key, name)) continue;
      known = true;
      if (!readText(value, *field)) return std::nullopt;
    }
    if (known) continue;
    if (sameName(key, "limit")) {
      if (value.is_null()) continue;
      if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) return std::nullopt;
        call.limit = std::int64_t(value.get<std::uint64_t>());
      } else if (value.is_number_integer()) {
        call.limit = value.get<std::int64_t>();
      } else {
        return std::nullopt;
      }
    } else if (sameName(key, "form")) {
      if (value.is_null()) continue;
      if (!value.is_object()) return std::nullopt;
      call.form.clear();
      for (auto& [field, item] : value.items()) {
        std::string text;
        if (!readText(item, text)) return std::nullopt;
        call.form[field] = std::move(text);
        wipe(text);
      }
    }
  }
  return call;
}

bool validJson(std::string_view text) { return Json::accept(text.begin(), text.end()); }

std::optional<std::string> encodeResult(const Result& result) {
  std::string out;
  out.reserve(result.body.size() + 64 + 96 * result.attempts.size());
  out += '{';
  auto member = [&](const char* key) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":";
  };
  if (!result.attempts.empty()) {
    member("attempts");
    out += '[';
    for (std::size_t i = 0; i < result.attempts.size(); ++i) {
      const GatewayAttempt& a = result.attempts[i];
      if (i) out += ',';
      out += "{\"family\":" + std::to_string(a.family) + ",\"sent\":" + std::to_string(a.sent) +
             ",\"received\":" + std::to_string(a.received);
      if (!a.issue.empty()) out += ",\"issue\":" + Json(a.issue).dump();
      out += '}';
    }
    out += ']';
  }
  if (!result.error.empty()) {
    member("error");
    out += Json(result.error).dump();
  } else {
    // Status 0 means unset and is left out, so an empty Result is written as {}.
    if (result.status != 0) {
      member("status");
      out += std::to_string(result.status);
    }
    if (!result.body.empty()) {
      if (!validJson(result.body)) {
        wipe(out);
        return std::nullopt;
      }
      member("body");
      out += result.body;
    }
  }
  out += '}';
  return out;
}

}  // namespace pellix::tunnel
