// Shared by the client-core fuzz targets: the realm the messages come from,
// and what every upload found in a message must be.
#pragma once

#include <QUrl>

#include <cstdlib>

#include "core/upload.h"

namespace pellix::fuzz {

inline const QUrl& realm() {
  static const QUrl url(QStringLiteral("https://chat.example.org"));
  return url;
}

// An upload is a file on the realm itself, its thumbnail too.
inline void checkUpload(const Upload& u) {
  auto onRealm = [](const QUrl& url) {
    return url.isValid() && url.scheme() == QStringLiteral("https") && url.host() == realm().host() &&
           url.port(443) == realm().port(443) && url.userInfo().isEmpty();
  };
  if (!onRealm(u.uri) || (u.thumbnail && !onRealm(*u.thumbnail))) std::abort();
  if (u.aspect && !(*u.aspect > 0)) std::abort();
  (void)u.label();
}

}  // namespace pellix::fuzz
