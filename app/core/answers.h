// How finished HTTP exchanges become answers or failure kinds. Both routes use
// these: the direct transport with the raw body, the tunnel session with the
// body value that the tunnel library hands back.
#pragma once

#include "core/fault.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

#include <string_view>

namespace pellix {

// How deep an answer may nest: far above anything the server sends, and
// shallow enough that copying or comparing a value (which recurses) is safe.
inline constexpr int kAnswerDepth = 128;

// Decodes UTF-8 JSON keeping containers up to `levels` deep; a deeper one is
// left out and `tooDeep` set. Parsing itself does not recurse. A discarded
// value when the text is not valid JSON.
nlohmann::json decodeShallow(std::string_view text, int levels, bool& tooDeep);

// Decodes a body as UTF-8 JSON; a discarded value when it is not valid JSON
// or nests deeper than kAnswerDepth.
nlohmann::json decodeJson(const QByteArray& body);

// REST answer mapping: the answer object, or throws a Fault (statuses first,
// then the body). `path` is the request's path, such as "/api/v1/users/me".
nlohmann::json restAnswer(int status, nlohmann::json body, const QString& path);
nlohmann::json restAnswer(int status, const QByteArray& body, const QString& path);

// The direct route's avatar answer: {"result": "success", "image": Base64}
// for 200 with an image media type (no parameters), else throws rejected.
nlohmann::json avatarAnswer(int status, const QString& mediaType, const QByteArray& body);

// Push module answers: 410 gives {"result": "expired"}; else the object with
// "result" "success" of a 200 or 202, or throws a Fault.
nlohmann::json pushAnswer(int status, nlohmann::json body);
// Decodes the body only for 200 and 202.
nlohmann::json pushAnswer(int status, const QByteArray& body);

// Upload answers: the success object of a 200, or throws a Fault or FileIssue.
nlohmann::json uploadAnswer(int status, nlohmann::json body);
nlohmann::json uploadAnswer(int status, const QByteArray& body);

// The FileIssue of a download answered with a status other than 200.
FileIssue downloadIssue(int status);

}  // namespace pellix
