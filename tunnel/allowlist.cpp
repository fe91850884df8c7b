/*
 * Decides by exact match which request paths and image paths may pass; whatever matches no entry
 * is refused. Paths carrying an id go through idBetween, which strips a fixed prefix and suffix
 * and leaves the middle to isId, while fixed paths are compared whole by oneOf. Image paths are
 * cut into segments instead, each held to wordChar. No state is kept, and comparison is
 * case-sensitive.
 */
#include "allowlist.h"

#include <algorithm>
#include <initializer_list>

namespace pellix::tunnel {

namespace {

// A decimal id without a leading zero.
bool isId(std::string_view text) {
  return !text.empty() && text[0] >= '1' && text[0] <= '9' &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool oneOf(std::string_view path, std::initializer_list<std::string_view> texts) {
  return std::find(texts.begin(), texts.end(), path) != texts.end();
}

// "prefix<id>suffix"
bool idBetween(std::string_view path, std::string_view prefix, std::string_view suffix) {
  // Stops prefix and suffix from overlapping and keeps the subtraction below from wrapping. For
  // "messages/12/reactions" the sizes are 21, 9 and 10, which leaves the two characters "12" for
  // isId.
  if (path.size() < prefix.size() + suffix.size()) return false;
  if (path.substr(0, prefix.size()) != prefix) return false;
  if (path.substr(path.size() - suffix.size()) != suffix) return false;
  return isId(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

bool wordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

bool allowed(std::string_view path, std::string_view method) {
  if (method == "GET")
    return oneOf(path, {"users", "events", "streams", "messages", "register", "users/me", "server_settings",
                        "users/me/subscriptions", "pellix/push/capabilities"}) ||
           idBetween(path, "users/me/", "/topics") || idBetween(path, "messages/", "") ||
           idBetween(path, "messages/", "/read_receipts");
  if (method == "POST")
    return oneOf(path, {"pellix/push/test", "pellix/push/revoke", "pellix/push/status", "pellix/push/resolve",
                        "pellix/push/register", "fetch_api_key", "register", "messages", "messages/flags",
                        "messages/flags/narrow", "reminders"}) ||
           idBetween(path, "messages/", "/reactions");
  // With an empty suffix the id must run to the end, so "messages/7" passes and "messages/flags"
  // does not.
  if (method == "PATCH") return idBetween(path, "messages/", "");
  if (method == "DELETE")
    return path == "events" || idBetween(path, "messages/", "") || idBetween(path, "messages/", "/reactions");
  return false;
}

bool isImagePath(std::string_view path) {
  std::string_view rest;
  if (path.substr(0, 14) == "/user_avatars/")
    rest = path.substr(14);
  else if (path.substr(0, 15) == "/static/images/")
    rest = path.substr(15);
  else
    return false;
  // ([w]+/)*[w]+(\.[w]+)*
  std::size_t slash = rest.rfind('/');
  // Keeps the trailing slash, so the find in the loop below succeeds for each directory:
  // "2/ab.png" gives "2/" and "ab.png".
  std::string_view dirs = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash + 1);
  std::string_view file = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  std::size_t start = 0;
  while (start < dirs.size()) {
    std::size_t end = dirs.find('/', start);
    if (end == start || !std::all_of(dirs.begin() + start, dirs.begin() + end, wordChar)) return false;
    start = end + 1;
  }
  if (file.empty()) return false;
  start = 0;
  while (true) {
    std::size_t end = file.find('.', start);
    if (end == std::string_view::npos) end = file.size();
    // An empty piece fails, which refuses "..", ".png", "a." and "a..b".
    if (end == start || !std::all_of(file.begin() + start, file.begin() + end, wordChar)) return false;
    if (end == file.size()) return true;
    start = end + 1;
  }
}

}  // namespace pellix::tunnel
