// The chat server's answers that the live-hub tests hand to the gate: a
// direct message to the signed-in Анна Петрова, and a page of messages.
#pragma once

#include <QtGlobal>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace pellix::screens::testing {

inline constexpr qint64 kSignedInId = 7;  // Анна Петрова

inline nlohmann::json directMessage(qint64 id, qint64 sender, const std::string& name, const std::string& html,
                                    qint64 timestamp = 1766300000) {
  using nlohmann::json;
  return {{"id", id},
          {"type", "private"},
          {"sender_id", sender},
          {"sender_full_name", name},
          {"display_recipient",
           {{{"id", kSignedInId}, {"full_name", "Анна Петрова"}}, {{"id", sender}, {"full_name", name}}}},
          {"subject", ""},
          {"content", html},
          {"content_type", "text/html"},
          {"timestamp", timestamp},
          {"flags", json::array()},
          {"reactions", json::array()}};
}

// The answer to a messages request; `foundNewest` is sent only when given.
inline nlohmann::json messagesPage(nlohmann::json messages, bool foundOldest = true,
                                   std::optional<bool> foundNewest = std::nullopt) {
  nlohmann::json page = {
      {"result", "success"}, {"msg", ""}, {"messages", std::move(messages)}, {"found_oldest", foundOldest}};
  if (foundNewest) page["found_newest"] = *foundNewest;
  return page;
}

}  // namespace pellix::screens::testing
