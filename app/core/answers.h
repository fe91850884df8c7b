// How finished HTTP exchanges become answers or failure kinds. Both routes use
// these: the direct transport with the raw body, the tunnel session with the
// body value that the tunnel library hands back.
#pragma once

#include "core/fault.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

namespace pellix {

// Decodes a body as UTF-8 JSON; a discarded value when it is not valid JSON.
nlohmann::json decodeJson(const QByteArray& body);

// REST answer mapping: the answer object, or throws a Fault (statuses first,
// then the body). `path` is the request's path, such as "/api/v1/users/me".
nlohmann::json restAnswer(int status, const nlohmann::json& body, const QString& path);
nlohmann::json restAnswer(int status, const QByteArray& body, const QString& path);

// The direct route's avatar answer: {"result": "success", "image": Base64}
// for 200 with an image media type (no parameters), else throws rejected.
nlohmann::json avatarAnswer(int status, const QString& mediaType, const QByteArray& body);

// Push module answers: 410 gives {"result": "expired"}; else the object with
// "result" "success" of a 200 or 202, or throws a Fault.
nlohmann::json pushAnswer(int status, const nlohmann::json& body);
// Decodes the body only for 200 and 202.
nlohmann::json pushAnswer(int status, const QByteArray& body);

// Upload answers: the success object of a 200, or throws a Fault or FileIssue.
nlohmann::json uploadAnswer(int status, const nlohmann::json& body);
nlohmann::json uploadAnswer(int status, const QByteArray& body);

// The FileIssue of a download answered with a status other than 200.
FileIssue downloadIssue(int status);

}  // namespace pellix
