// Address rules shared by the whole client core: the canonical server
// address, user uploads, avatar paths and the allowed REST and push paths.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <optional>

namespace pellix {

// The canonical https origin of a typed server address ("Chat.Example.org:443/"
// gives https://chat.example.org), or nothing when the text is not one.
std::optional<QUrl> serverAddress(const QString& text);

// True when the two addresses share scheme, host and port.
bool sameOrigin(const QUrl& a, const QUrl& b);

// True when `uri` is a user upload (or its thumbnail) on the realm `origin`.
bool isUploadUri(const QUrl& uri, const QUrl& origin);

// True for a path of an avatar image: /user_avatars/... or /static/images/...
bool isAvatarPath(const QString& path);

// The path of one message after "/api/v1/": messages/<id>.
const QRegularExpression& messagePath();

// The reactions of one message after "/api/v1/": messages/<id>/reactions.
const QRegularExpression& reactionPath();

// True when the regular expression matches the whole text.
bool matches(const QRegularExpression& pattern, const QString& text);

// True for the push module's calls: GET of "pellix/push/capabilities" and
// POST of register, revoke, resolve, test and status under "pellix/push/".
bool isPushRequest(const QString& apiPath, const QString& method);

// The path after "/api/v1/", or empty when the address's path is not under it.
QString apiPath(const QUrl& address);

}  // namespace pellix
