// The app module's only contact with the tunnel library (pellixawg): its three
// C exports, bound by name at first use, each call on a short-lived thread of
// its own, the native buffers owned here, and the replies turned into answers
// or failure kinds back on the UI thread.
#pragma once

#include "core/fault.h"
#include "core/upload_transport.h"

#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace pellix {

// One failed gateway attempt of an "open": address family (4 or 6), datagrams
// sent and received, and the first socket failure ("denied", "refused",
// "network", "size", "io") or none.
struct GatewayAttempt {
  int family = 4;
  qint64 sent = 0;
  qint64 received = 0;
  std::optional<QString> issue;

  bool operator==(const GatewayAttempt&) const = default;
};

// A failed "open" whose reply listed gateway attempts. Made only by
// decodeAwgResponse; the tunnel session keeps the attempts and rethrows the
// bare fault.
class GatewayOpenFailure : public std::exception {
 public:
  GatewayOpenFailure(Fault fault, std::vector<GatewayAttempt> attempts) : fault(fault), attempts(std::move(attempts)) {}
  const char* what() const noexcept override { return "tunnel open failed at the gateway"; }

  Fault fault;
  std::vector<GatewayAttempt> attempts;
};

// The library could not be loaded or bound, or it replied with something that
// is not a JSON object. Not a failure kind.
class AwgBindingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the text of a reply: its object, or throws AwgBindingError when it is
// not a JSON object. A body nested deeper than an answer may nest
// (kAnswerDepth) is left out, so the answer mapping finds none.
nlohmann::json readAwgReply(std::string_view text);

// The reply when it has no "error"; otherwise throws the Fault of its word
// (or a GatewayOpenFailure for an "open" with usable attempts).
nlohmann::json decodeAwgResponse(std::string_view op, nlohmann::json reply);

// Where the library is loaded from. Without a path set, "pellixawg" beside
// the executable, then the system's library search. Set before the first
// call; later calls keep the library already bound.
void setAwgLibraryPath(QString path);

// Sends one request ("op" is one of open, close, send, inspect, upload,
// uploadProgress, cancelFile) and gives the reply object. Throws Fault,
// GatewayOpenFailure or AwgBindingError.
QCoro::Task<nlohmann::json> nativeAwg(nlohmann::json request);

// Downloads one file (request members id, token, url, authorization, limit).
// Throws FileIssue only.
QCoro::Task<FileResult> nativeDownload(nlohmann::json request);

}  // namespace pellix
