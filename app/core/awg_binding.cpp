// Flow of one call: the UI thread starts a thread that owns the call from
// end to end (_call or _download), which binds the export on first use,
// copies the request into a buffer of ours, calls the library, copies the
// reply out, releases the library's buffer, zeroes and frees ours, and fulfils
// a promise. The UI thread awaits the promise's future and decodes there, so
// no native buffer outlives its call or crosses threads.
#include "core/awg_binding.h"

#include "core/answers.h"
#include "core/awg_zero.h"
#include "core/scope_exit.h"
#include "core/secure_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFuture>
#include <QLibrary>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pellix {

namespace {

using Json = nlohmann::json;

using CallFn = char* (*)(const char*);
using DownloadFn = uint8_t* (*)(const char*, int32_t*, int32_t*, char*);
using FreeFn = void (*)(void*);

// The bound library: loaded once, never unloaded; each export resolved the
// first time it is needed.
struct Exports {
  std::mutex mutex;
  QString path;
  std::unique_ptr<QLibrary> library;
  CallFn call = nullptr;
  DownloadFn download = nullptr;
  FreeFn release = nullptr;
};

Exports& exports() {
  static Exports* e = new Exports;  // outlives every worker, also at exit
  return *e;
}

void loadLocked(Exports& e) {
  if (e.library && e.library->isLoaded()) return;
  QStringList candidates;
  if (!e.path.isEmpty()) {
    candidates << e.path;
  } else {
    if (QCoreApplication::instance()) {
      candidates << QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("pellixawg"));
    }
    candidates << QStringLiteral("pellixawg");
  }
  for (const QString& name : candidates) {
    auto library = std::make_unique<QLibrary>(name);
    if (library->load()) {
      e.library = std::move(library);
      return;
    }
  }
  throw AwgBindingError("the tunnel library cannot be loaded");
}

template <typename Fn>
Fn bind(Fn Exports::*slot, const char* symbol) {
  Exports& e = exports();
  std::lock_guard lock(e.mutex);
  if (e.*slot) return e.*slot;
  loadLocked(e);
  auto fn = reinterpret_cast<Fn>(e.library->resolve(symbol));
  if (!fn) throw AwgBindingError(std::string("the tunnel library has no ") + symbol);
  e.*slot = fn;
  return fn;
}

// Zeroes every text inside a request copy (authorization, profile) once the
// buffer for the library holds it.
void wipeStrings(Json& value) {
  if (value.is_string()) {
    wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (Json& inner : value) wipeStrings(inner);
  }
}

// A NUL-terminated copy of the request text, zeroed before it is freed on
// every way out.
class RequestBuffer {
 public:
  explicit RequestBuffer(const Json& request) {
    std::string text = request.dump();
    _size = text.size();
    _data = new char[_size + 1];
    std::memcpy(_data, text.data(), _size);
    _data[_size] = '\0';
    wipe(text);
  }
  ~RequestBuffer() {
    awgZero(_data, _size);
    delete[] _data;
  }
  RequestBuffer(const RequestBuffer&) = delete;
  RequestBuffer& operator=(const RequestBuffer&) = delete;
  const char* text() const { return _data; }

 private:
  char* _data = nullptr;
  std::size_t _size = 0;
};

char* _invoke(const RequestBuffer& request) { return bind(&Exports::call, "PellixCall")(request.text()); }

// The whole call, on its worker.
Json _call(Json request) {
  const RequestBuffer buffer(request);
  wipeStrings(request);
  // Bound before the call, so a returned buffer can always be released.
  const FreeFn release = bind(&Exports::release, "PellixFree");
  char* reply = _invoke(buffer);
  if (!reply) throw AwgBindingError("the tunnel library gave no reply");
  // Released exactly once, also when copying or decoding the reply throws.
  const ScopeExit owned([release, reply] { release(reply); });
  std::string text(reply);
  Json decoded;
  try {
    decoded = readAwgReply(text);
  } catch (...) {
    wipe(text);
    throw;
  }
  wipe(text);
  return decoded;
}

uint8_t* _download(const RequestBuffer& request, int32_t* length, int32_t* status, char* mediaType) {
  return bind(&Exports::download, "PellixDownload")(request.text(), length, status, mediaType);
}

// Held by pointer: the future hands out copies, and copying a large reply
// on the UI thread is work for nothing.
template <typename T>
struct Outcome {
  std::shared_ptr<T> value;
  std::exception_ptr error;
};

// Runs `work` on a thread of its own and gives its outcome to the awaiting
// coroutine on the thread that awaits.
template <typename T, typename Work>
QFuture<Outcome<T>> onWorker(Work work) {
  QPromise<Outcome<T>> promise;
  QFuture<Outcome<T>> future = promise.future();
  promise.start();
  std::thread([promise = std::move(promise), work = std::move(work)]() mutable {
    Outcome<T> out;
    try {
      out.value = std::make_shared<T>(work());
    } catch (...) {
      out.error = std::current_exception();
    }
    promise.addResult(std::move(out));
    promise.finish();
  }).detach();
  return future;
}

std::optional<QString> attemptIssue(const Json& issue) {
  if (!issue.is_string()) return std::nullopt;
  const std::string& word = issue.get_ref<const std::string&>();
  for (const char* known : {"denied", "refused", "network", "size", "io"}) {
    if (word == known) return QString::fromLatin1(known);
  }
  return std::nullopt;
}

bool countMember(const Json& object, const char* key, qint64& out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > std::uint64_t(std::numeric_limits<qint64>::max())) return false;
    out = qint64(v);
    return true;
  }
  out = it->get<std::int64_t>();
  return out >= 0;
}

FileResult downloadResult(int32_t status, const uint8_t* body, int32_t length, const char* mediaType, qint64 limit) {
  if (status == 200) {
    if (!body || length <= 0 || length > limit) throw FileIssue::invalid;
    FileResult result;
    result.bytes = QByteArray(reinterpret_cast<const char*>(body), length);
    result.mime = QString::fromUtf8(mediaType, qsizetype(strnlen(mediaType, 128)));
    return result;
  }
  if (status >= 300 && status <= 399) throw FileIssue::external;
  switch (status) {
    case 400:
    case 415:
    case 422:
      throw FileIssue::invalid;
    case 401:
    case 403:
    case 404:
    case 410:
      throw FileIssue::missing;
    case 413:
      throw FileIssue::large;
    default:
      throw FileIssue::offline;
  }
}

// The whole download, on its worker.
FileResult _downloadCall(Json request) {
  const qint64 limit = request.value("limit", qint64(0));
  const RequestBuffer buffer(request);
  wipeStrings(request);
  const FreeFn release = bind(&Exports::release, "PellixFree");
  auto length = std::make_unique<int32_t>(0);
  auto status = std::make_unique<int32_t>(0);
  auto mediaType = std::make_unique<char[]>(128);  // value-initialised: zero-filled
  uint8_t* body = _download(buffer, length.get(), status.get(), mediaType.get());
  const ScopeExit owned([release, body] {
    if (body) release(body);
  });
  mediaType[127] = '\0';
  return downloadResult(*status, body, *length, mediaType.get(), limit);
}

}  // namespace

Json readAwgReply(std::string_view text) {
  // The body sits one level down in the reply; it may nest as deep as an
  // answer of the direct route.
  bool tooDeep = false;
  Json decoded = decodeShallow(text, kAnswerDepth + 1, tooDeep);
  if (!decoded.is_object()) throw AwgBindingError("the tunnel library's reply is not a JSON object");
  // What is left of a body nested too deep is no answer: the mapping sees
  // none (statuses first, then malformed).
  if (tooDeep) decoded.erase("body");
  return decoded;
}

void setAwgLibraryPath(QString path) {
  Exports& e = exports();
  std::lock_guard lock(e.mutex);
  e.path = std::move(path);
}

Json decodeAwgResponse(std::string_view op, Json reply) {
  const auto error = reply.find("error");
  if (error == reply.end() || error->is_null()) return reply;
  const Fault fault = error->is_string() ? faultFromWord(error->get_ref<const std::string&>()) : Fault::unavailable;

  const auto attempts = reply.find("attempts");
  if (op == "open" && attempts != reply.end() && attempts->is_array()) {
    std::vector<GatewayAttempt> kept;
    for (std::size_t i = 0; i < attempts->size() && i < 2; ++i) {
      const Json& element = (*attempts)[i];
      if (!element.is_object()) continue;
      const auto family = element.find("family");
      if (family == element.end() || !family->is_number_integer()) continue;
      const auto f = family->get<std::int64_t>();
      if (f != 4 && f != 6) continue;
      GatewayAttempt attempt;
      attempt.family = int(f);
      if (!countMember(element, "sent", attempt.sent) || !countMember(element, "received", attempt.received)) {
        continue;
      }
      const auto issue = element.find("issue");
      if (issue != element.end()) attempt.issue = attemptIssue(*issue);
      kept.push_back(std::move(attempt));
    }
    if (!kept.empty()) throw GatewayOpenFailure(fault, std::move(kept));
  }
  throw fault;
}

QCoro::Task<Json> nativeAwg(Json request) {
  const std::string op = request.value("op", std::string());
  auto future = onWorker<Json>([request = std::move(request)]() mutable { return _call(std::move(request)); });
  Outcome<Json> out = co_await future;
  if (out.error) std::rethrow_exception(out.error);
  co_return decodeAwgResponse(op, std::move(*out.value));
}

QCoro::Task<FileResult> nativeDownload(Json request) {
  auto future = onWorker<FileResult>([request = std::move(request)]() mutable -> FileResult {
    try {
      return _downloadCall(std::move(request));
    } catch (FileIssue) {
      throw;
    } catch (...) {
      // A library that cannot be bound is no route to the file.
      throw FileIssue::offline;
    }
  });
  Outcome<FileResult> out = co_await future;
  if (out.error) std::rethrow_exception(out.error);
  co_return std::move(*out.value);
}

}  // namespace pellix
