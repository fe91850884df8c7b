/*
 * Maps an HTTP status and body to an answer value or a failure, with the order of the checks
 * deciding which failure wins. For REST, push and upload answers the raw-body overload decodes and
 * hands over to the one taking a JSON value, which holds the mapping. Text that cannot be decoded
 * travels between them as a discarded value, which is not an object and so never counts as
 * success.
 */
#include "core/answers.h"

#include <QStringList>

namespace pellix {

namespace {

bool isText(const nlohmann::json& object, const char* key, std::string_view value) {
  const auto it = object.find(key);
  // The type is checked first because get_ref throws on a value that is not a string.
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

bool isSuccess(const nlohmann::json& body) { return body.is_object() && isText(body, "result", "success"); }

}  // namespace

// The outermost container has depth 0, so with `levels` 2 the text [[[1]]] becomes [[]]. The
// result still looks valid then; callers must check `tooDeep`.
nlohmann::json decodeShallow(std::string_view text, int levels, bool& tooDeep) {
  tooDeep = false;
  using Event = nlohmann::json::parse_event_t;
  nlohmann::json::parser_callback_t bound = [&tooDeep, levels](int depth, Event event, nlohmann::json&) {
    // The depth given with a start is that of the container around it.
    if ((event == Event::object_start || event == Event::array_start) && depth >= levels) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  return nlohmann::json::parse(text.begin(), text.end(), bound, /*allow_exceptions=*/false);
}

nlohmann::json decodeJson(const QByteArray& body) {
  bool tooDeep = false;
  nlohmann::json value = decodeShallow(std::string_view(body.constData(), size_t(body.size())), kAnswerDepth, tooDeep);
  // A value with parts cut out must not pass for the full answer, so all of it is discarded.
  return tooDeep ? nlohmann::json(nlohmann::json::value_t::discarded) : value;
}

nlohmann::json restAnswer(int status, nlohmann::json body, const QString& path) {
  // Statuses come before the body, so a 502 with an HTML page is unavailable, not malformed.
  if (status == 401) throw Fault::login;
  if (status == 429) throw Fault::rate;
  if (status >= 300 && status <= 399) throw Fault::realmMismatch;
  if (status >= 500) throw Fault::unavailable;
  if (!body.is_object()) throw Fault::malformed;
  if (isText(body, "code", "BAD_EVENT_QUEUE_ID")) throw Fault::queue;
  if (status == 200 && isText(body, "result", "success")) return body;
  // For the key request every other refusal that reaches this point counts as a failed login,
  // whatever its code.
  if (path.endsWith(u"/fetch_api_key") || isText(body, "code", "UNAUTHORIZED")) throw Fault::login;
  throw Fault::rejected;
}

nlohmann::json restAnswer(int status, const QByteArray& body, const QString& path) {
  return restAnswer(status, decodeJson(body), path);
}

nlohmann::json avatarAnswer(int status, const QString& mediaType, const QByteArray& body) {
  static const QStringList images = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                     QStringLiteral("image/webp"), QStringLiteral("image/gif")};
  // Parameters and case are dropped: "Image/PNG; q=1" is compared as "image/png".
  const QString type = mediaType.section(u';', 0, 0).trimmed().toLower();
  if (status != 200 || !images.contains(type)) throw Fault::rejected;
  return {{"result", "success"}, {"image", body.toBase64().toStdString()}};
}

nlohmann::json pushAnswer(int status, nlohmann::json body) {
  if (status == 410) return {{"result", "expired"}};
  if (status == 429) throw Fault::rate;
  if (status >= 500) throw Fault::unavailable;
  if (status != 200 && status != 202) throw Fault::rejected;
  if (!isSuccess(body)) throw Fault::malformed;
  return body;
}

nlohmann::json pushAnswer(int status, const QByteArray& body) {
  const bool read = status == 200 || status == 202;
  // The null value is never looked at: for any other status the mapping returns or throws before
  // it reads the body.
  return pushAnswer(status, read ? decodeJson(body) : nlohmann::json());
}

nlohmann::json uploadAnswer(int status, nlohmann::json body) {
  if (status == 401) throw Fault::login;
  if (status == 429) throw Fault::rate;
  // 413 and 422 must stand before the general 4xx check, which would turn them into a plain
  // rejection.
  if (status == 413) throw FileIssue::large;
  if (status == 422) throw FileIssue::invalid;
  if (status >= 400 && status <= 499) throw Fault::rejected;
  if (status == 200 && isSuccess(body)) return body;
  throw Fault::unavailable;
}

nlohmann::json uploadAnswer(int status, const QByteArray& body) {
  if (status != 200) return uploadAnswer(status, nlohmann::json());
  // A body that is not JSON at all is a format error, as for REST answers.
  nlohmann::json decoded = decodeJson(body);
  // Checked here because the overload below would report a discarded value as unavailable. A body
  // nested too deep ends here as well.
  if (decoded.is_discarded()) throw Fault::malformed;
  return uploadAnswer(status, std::move(decoded));
}

FileIssue downloadIssue(int status) {
  if (status >= 300 && status <= 399) return FileIssue::external;
  switch (status) {
    case 400:
    case 415:
    case 422:
      return FileIssue::invalid;
    case 401:
    case 403:
    case 404:
    case 410:
      return FileIssue::missing;
    case 413:
      return FileIssue::large;
    // Includes 429 and the 5xx statuses. downloadResult in awg_binding.cpp sorts failed statuses
    // by the same table, so a change here belongs there too.
    default:
      return FileIssue::offline;
  }
}

}  // namespace pellix
