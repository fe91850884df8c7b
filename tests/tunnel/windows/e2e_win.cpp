// pellixawg.dll end to end on Windows (under wine): started by the Linux
// harness tests/windows/e2e_harness.cpp inside the test network, it opens a
// tunnel to the test chat server through wireguard-go, uploads a file from a
// Windows path and downloads it again, byte for byte.
//
//   tunnel_windows_e2e PROFILE_FILE CA_BASE64_FILE AUTHORIZATION_FILE NAMED_PROFILE_FILE
//
// NAMED_PROFILE_FILE names the gateway by a host name, which the system's
// resolver (Winsock) must find.
//
// The server's authority is trusted the way a Windows user trusts one: it is
// put into the current user's root store. Before that the open must fail on
// the certificate, so the trust comes from the store and nowhere else.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellixawg.h"

namespace {

using Json = nlohmann::json;

int passed = 0, failed = 0;

void check(const char* what, bool ok, const std::string& detail = "") {
  if (ok) {
    ++passed;
    std::printf("ok   %s\n", what);
  } else {
    ++failed;
    std::printf("FAIL %s %s\n", what, detail.c_str());
  }
  std::fflush(stdout);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

Json call(const Json& request) {
  char* reply = PellixCall(request.dump().c_str());
  Json out = Json::parse(reply);
  PellixFree(reply);
  return out;
}

std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(std::size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::vector<BYTE> decodeBase64(const std::string& text) {
  DWORD size = 0;
  if (!CryptStringToBinaryA(text.c_str(), DWORD(text.size()), CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
    return {};
  std::vector<BYTE> out(size);
  CryptStringToBinaryA(text.c_str(), DWORD(text.size()), CRYPT_STRING_BASE64, out.data(), &size, nullptr, nullptr);
  out.resize(size);
  return out;
}

// The current user's "Trusted Root Certification Authorities".
HCERTSTORE userRoots() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

const std::string kOrigin = "https://chat.pellix.test";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: tunnel_windows_e2e PROFILE_FILE CA_BASE64_FILE AUTHORIZATION_FILE NAMED_PROFILE_FILE\n");
    return 2;
  }
  const std::string profile = readFile(argv[1]);
  const std::vector<BYTE> ca = decodeBase64(trimmed(readFile(argv[2])));
  const std::string authorization = trimmed(readFile(argv[3]));
  const std::string named = readFile(argv[4]);
  if (profile.empty() || ca.empty() || authorization.empty() || named.empty()) {
    std::fprintf(stderr, "tunnel_windows_e2e: unreadable arguments\n");
    return 2;
  }
  const Json open = {{"op", "open"}, {"id", "win"}, {"origin", kOrigin}, {"profile", profile}};

  // The process's first call, so nothing but the library has started Winsock
  // (wine's resolver works without that start, Windows' does not).
  Json untrusted = call({{"op", "open"}, {"id", "named"}, {"origin", kOrigin}, {"profile", named}});
  check("the gateway's name is found by the system's resolver, and the tunnel comes up",
        untrusted.contains("attempts") && untrusted.value("error", "") != "endpoint", untrusted.dump());
  check("without the authority in the user's store the open fails on the certificate",
        untrusted.value("error", "") == "certificate" && !untrusted.contains("status"), untrusted.dump());

  // Closing the store writes the certificate to the user's registry.
  HCERTSTORE store = userRoots();
  bool stored = store && CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, ca.data(), DWORD(ca.size()),
                                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (store) CertCloseStore(store, 0);
  check("the authority goes into the current user's root store", stored);

  Json opened = call(open);
  check("the open succeeds once the store trusts the authority", opened.value("status", 0) == 200, opened.dump());
  check("the server's settings name the origin", opened["body"].value("realm_url", "") == kOrigin, opened.dump());

  // A file under the user's temporary folder, with a Cyrillic name.
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring path = std::wstring(temp) + L"pellix-выгрузка-" + std::to_wstring(GetCurrentProcessId()) + L".bin";
  std::string content(1 << 20, '\0');
  std::mt19937 gen(11);
  for (char& c : content) c = char(gen());
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  bool wrote = file != INVALID_HANDLE_VALUE &&
               WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr) && written == content.size();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  check("a file under the user's temporary folder is written", wrote);
  Json uploaded = call({{"op", "upload"},
                        {"id", "win"},
                        {"token", "up"},
                        {"authorization", authorization},
                        {"path", utf8(path)},
                        {"name", "данные.bin"},
                        {"limit", content.size()}});
  DeleteFileW(path.c_str());
  check("the upload from a Windows path is accepted", uploaded.value("status", 0) == 200, uploaded.dump());

  std::string url = kOrigin + uploaded["body"].value("url", "");
  Json request = {
      {"id", "win"}, {"token", "down"}, {"url", url}, {"authorization", authorization}, {"limit", 52428800}};
  int32_t length = 0, status = 0;
  char type[128] = {};
  uint8_t* bytes = PellixDownload(request.dump().c_str(), &length, &status, type);
  check("the download answers 200", status == 200 && bytes, std::to_string(status));
  check("the download arrives byte-exact",
        bytes && std::string(reinterpret_cast<char*>(bytes), std::size_t(length)) == content,
        std::to_string(length) + " bytes");
  PellixFree(bytes);

  check("close answers {}", call({{"op", "close"}, {"id", "win"}}) == Json::object());

  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
