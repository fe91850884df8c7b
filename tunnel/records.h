// The wire records of the exports: the request `Call`, the reply `Result`
// with its gateway attempts, and their JSON forms.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::tunnel {

// One request. Secrets (profile, authorization, form values) are wiped
// when the record goes away.
struct Call {
  std::string token;
  std::int64_t limit = 0;
  std::string op;
  std::string id;
  std::string profile;
  std::string origin;
  std::string ca;
  std::string url;
  std::string method;
  std::string authorization;
  std::string path;
  std::string name;
  std::map<std::string, std::string> form;

  Call() = default;
  Call(const Call&) = default;
  Call(Call&&) = default;
  Call& operator=(Call&&) = default;
  ~Call();
};

// One failed gateway attempt of an "open".
struct GatewayAttempt {
  int family = 4;
  std::uint32_t sent = 0;
  std::uint32_t received = 0;
  std::string issue;
};

// One reply. `body` is JSON text, embedded as it stands.
struct Result {
  std::vector<GatewayAttempt> attempts;
  std::string error;
  int status = 0;
  std::string body;

  Result() = default;
  Result(Result&&) = default;
  Result& operator=(Result&&) = default;
  ~Result();

  static Result failure(std::string word, std::vector<GatewayAttempt> attempts = {});
  static Result answer(int status, std::string body = {});
};

// Reads a request text; nothing when it is not a JSON object of the
// request's shape. Member names are matched without regard to case.
std::optional<Call> decodeCall(std::string_view text);

// Writes a reply; nothing when its body is not valid JSON. An error
// keeps only the attempts.
std::optional<std::string> encodeResult(const Result& result);

// Whether `text` is one valid JSON value.
bool validJson(std::string_view text);

}  // namespace pellix::tunnel
