// The binding's reading of a tunnel library reply, as the binding gets it:
// text up to its NUL, read as a reply, then decoded for the operation. The
// reply object comes back, or one Fault, or a GatewayOpenFailure with at
// most two well-formed attempts; nothing else. A "send" answer's body then
// goes through the REST answer mapping: an object, or one Fault.
//
// Input: an operation byte, then the reply text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "core/answers.h"
#include "core/awg_binding.h"

namespace {

const char* const kOps[] = {"open", "close", "send", "inspect", "upload", "uploadProgress", "cancelFile", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellix;
  if (size < 1) return 0;
  const std::string op = kOps[data[0] % std::size(kOps)];
  const char* text = reinterpret_cast<const char*>(data + 1);
  std::string reply(text, strnlen(text, size - 1));
  nlohmann::json decoded;
  try {
    decoded = readAwgReply(reply);
  } catch (const AwgBindingError&) {
    return 0;  // the binding's own error, before decoding
  }
  try {
    nlohmann::json answer = decodeAwgResponse(op, std::move(decoded));
    auto error = answer.find("error");
    if (error != answer.end() && !error->is_null()) std::abort();
    if (op == "send") {
      auto status = answer.find("status");
      auto body = answer.find("body");
      const int code = status != answer.end() && status->is_number_integer() ? status->get<int>() : 0;
      nlohmann::json mapped = restAnswer(code, body != answer.end() ? std::move(*body) : nlohmann::json(),
                                         QStringLiteral("/api/v1/events"));
      if (!mapped.is_object()) std::abort();
    }
  } catch (Fault) {
  } catch (const GatewayOpenFailure& failure) {
    if (op != "open" || failure.attempts.empty() || failure.attempts.size() > 2) std::abort();
    for (const GatewayAttempt& a : failure.attempts)
      if ((a.family != 4 && a.family != 6) || a.sent < 0 || a.received < 0) std::abort();
  }
  return 0;
}
