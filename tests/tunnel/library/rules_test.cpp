/*
 * Pins down the input rules that decide what may be sent: which API paths, images and uploads are
 * permitted, which origins parse, and how base64, hexadecimal and media types are read. Tables set
 * accepted forms beside near misses. The request and upload checks parse an origin first, because
 * addresses are compared with it. One check runs on a thread with a small stack, to show that a
 * long address does not exhaust it.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <functional>

#include "address.h"
#include "allowlist.h"
#include "base64.h"
#include "hex.h"
#include "media_types.h"

namespace pellix::tunnel {
namespace {

// Paths come without the /api/v1/ prefix and must match whole, the method in exact case. Numbers
// may not be 0 or start with it: PATCH passes for "messages/5" but not for "messages/0123", and
// GET fails for "users/me/0/topics".
TEST(AllowList, Table) {
  struct Case {
    const char* method;
    const char* path;
    bool allowed;
  } cases[] = {
      {"GET", "messages/123", true},
      {"GET", "users/me/7/topics", true},
      {"POST", "messages/5/reactions", true},
      {"DELETE", "messages/5/reactions", true},
      {"PATCH", "messages/5", true},
      {"PATCH", "messages/0123", false},
      {"GET", "messages/5/history", false},
      {"GET", "messages/5/read_receipts", true},
      {"GET", "pellix/push/capabilities", true},
      {"POST", "pellix/push/capabilities", false},
      {"POST", "fetch_api_key", true},
      {"GET", "fetch_api_key", false},
      {"DELETE", "events", true},
      {"GET", "events", true},
      {"POST", "messages/flags/narrow", true},
      {"get", "messages", false},
      {"PUT", "messages/5", false},
      {"GET", "messages/", false},
      {"GET", "messages/5/", false},
      {"GET", "users/me/0/topics", false},
      {"GET", "users/me/12a/topics", false},
      {"POST", "messages/5/reactions/", false},
      {"GET", "users/../users", false},
      {"GET", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(c.path, c.method), c.allowed) << c.method << " " << c.path;
}

// The part after the prefix needs nonempty segments, with dots only in the last one and never two
// together: "x.tar.gz" passes, "a.b/c.png" and "a..png" do not. Uploads are not images here and
// have rules of their own.
TEST(AllowList, ImagePaths) {
  EXPECT_TRUE(isImagePath("/user_avatars/2/abc.png"));
  EXPECT_TRUE(isImagePath("/static/images/logo/zulip-icon-128x128.png"));
  EXPECT_TRUE(isImagePath("/user_avatars/a/b/c"));
  EXPECT_TRUE(isImagePath("/user_avatars/x.tar.gz"));
  EXPECT_FALSE(isImagePath("/user_avatars/"));
  EXPECT_FALSE(isImagePath("/user_avatars/../etc"));
  EXPECT_FALSE(isImagePath("/user_avatars/a//b.png"));
  EXPECT_FALSE(isImagePath("/user_avatars/a.b/c.png"));
  EXPECT_FALSE(isImagePath("/user_avatars/a..png"));
  EXPECT_FALSE(isImagePath("/user_uploads/1/a/b.png"));
}

// An origin is lower-case https, a dotted host name in any case and an optional port from 1 to
// 65535, with nothing after it, not even a slash. A numeric last label is refused, so "chat.0x7f"
// fails, while "chat.0xg1" passes because g is no hexadecimal digit.
TEST(Origin, Table) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"https://chat.example.com", true},
      {"https://chat.example.com:8443", true},
      {"https://Chat.Example.COM", true},
      {"http://chat.example.com", false},
      {"HTTPS://chat.example.com", false},
      {"https://chat.example.com/", false},
      {"https://chat.example.com/api", false},
      {"https://chat.example.com?x", false},
      {"https://chat.example.com#x", false},
      {"https://user@chat.example.com", false},
      {"https://chat.example.com:", false},
      {"https://chat.example.com:0", false},
      {"https://chat.example.com:65536", false},
      {"https://chat.example.com:+1", false},
      {"https://10.0.0.1", false},
      // Forms a URL parser reads as IPv4: the last label is a number.
      {"https://0x7f.1", false},
      {"https://127.1", false},
      {"https://chat.0x7f", false},
      {"https://chat.0X", false},
      {"https://chat.example.0xff:8443", false},
      {"https://0x7f.example.com", true},
      {"https://chat.0xg1", true},
      {"https://chat.example.c0m", true},
      {"https://[::1]", false},
      {"https://localhost", false},
      {"https://-bad.example.com", false},
      {"https://chat.example.com.", false},
      {"https://chat..example.com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parseOrigin(c.text).has_value(), c.ok) << c.text;
  auto o = parseOrigin("https://chat.example.com:8443");
  EXPECT_EQ(o->host, "chat.example.com");
  EXPECT_EQ(o->port, 8443);
  EXPECT_EQ(parseOrigin("https://chat.example.com")->port, 443);
  EXPECT_TRUE(parseOrigin(std::string(kLabOrigin)));
}

TEST(RequestAddress, Table) {
  Origin origin = *parseOrigin("https://chat.example.com");
  struct Case {
    const char* url;
    const char* sent;  // nullptr: refused
  } cases[] = {
      {"https://chat.example.com/api/v1/messages?anchor=newest&num_before=50",
       "/api/v1/messages?anchor=newest&num_before=50"},
      {"https://chat.example.com/api/v1/users/me", "/api/v1/users/me"},
      {"https://chat.example.com/api/v1/users/me?", "/api/v1/users/me?"},
      {"https://other.example.com/api/v1/users", nullptr},
      {"https://chat.example.com:444/api/v1/users", nullptr},
      {"https://chat.example.com:443/api/v1/users", nullptr},
      {"https://u:p@chat.example.com/api/v1/users", nullptr},
      {"https://chat.example.com@evil.example/api/v1/users", nullptr},
      {"https://chat.example.com/api/v1/users#top", nullptr},
      {"https://chat.example.com/api/v1/users#", nullptr},
      {"http://chat.example.com/api/v1/users", nullptr},
      {"https://chat.example.com/api/v1/users%2Fme", nullptr},
      {"https://chat.example.com/api/v1/%75sers", nullptr},
      {"https://chat.example.com/api/v1/users me", nullptr},
      {"https://chat.example.com/api/v1/users\r\nX: y", nullptr},
      {"https://chat.example.com/api/v1/users?q=\x01", nullptr},
      {"https://chat.example.com/api/v1/users?q=\xd0\xb0", nullptr},
      {"https://chat.example.com", nullptr},
      {"https://chat.example.com?x", nullptr},
  };
  for (const Case& c : cases) {
    auto t = requestTarget(c.url, origin);
    if (!c.sent) {
      EXPECT_FALSE(t) << c.url;
    } else {
      ASSERT_TRUE(t) << c.url;
      EXPECT_EQ(t->target(), c.sent);
    }
  }
}

// After the optional "thumbnail" come a number, at least one directory and a file name. Percent
// escapes are allowed but judged by what they decode to: %20 and UTF-8 letters pass, while a slash
// (%2F), backslash (%5C), percent sign (%25), dot segment (%2E%2E) and control characters (%0A,
// %C2%85) are refused.
TEST(UploadAddress, Table) {
  Origin origin = *parseOrigin("https://chat.example.com");
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"https://chat.example.com/user_uploads/2/ab/cd/report.pdf", true},
      {"https://chat.example.com/user_uploads/thumbnail/2/ab/cd/report.pdf/840x560.webp", true},
      {"https://chat.example.com/user_uploads/2/ab/%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf", true},
      {"https://chat.example.com/user_uploads/2/ab/report%20final.pdf", true},
      {"https://chat.example.com/user_uploads/2/ab/report.pdf?x=1", false},
      {"https://chat.example.com/user_uploads/2/ab/report.pdf?", false},
      {"https://chat.example.com/user_uploads/2/ab/report.pdf#p", false},
      {"https://chat.example.com/user_uploads/2/ab%2Fcd/report.pdf", false},
      {"https://chat.example.com/user_uploads/2/ab%2fcd/report.pdf", false},
      {"https://chat.example.com/user_uploads/2/./report.pdf", false},
      {"https://chat.example.com/user_uploads/2/ab/../../x", false},
      {"https://chat.example.com/user_uploads/2/ab/%2E%2E/x", false},
      {"https://chat.example.com/user_uploads/2/ab/a%5Cb", false},
      {"https://chat.example.com/user_uploads/2/ab/a%25b", false},
      {"https://chat.example.com/user_uploads/2/ab/a%0Ab", false},
      {"https://chat.example.com/user_uploads/2/ab/a%C2%85b", false},
      {"https://chat.example.com/user_uploads/2/ab/a%zz", false},
      {"https://chat.example.com/user_uploads/2/ab/a b", false},
      {"https://chat.example.com/user_uploads/x/ab/report.pdf", false},
      {"https://chat.example.com/user_uploads/2/report.pdf", false},
      {"https://other.example.com/user_uploads/2/ab/report.pdf", false},
      {"https://u@chat.example.com/user_uploads/2/ab/report.pdf", false},
      {"https://chat.example.com/user_uploads/2/ab/" + std::string(4096, 'a'), false},
      {"https://chat.example.com/user_uploads/2/ab/cd/ef/report.pdf", true},
      {"https://chat.example.com/user_uploads/2/ab/", false},
      {"https://chat.example.com/user_uploads/2/ab//report.pdf", false},
      {"https://chat.example.com/user_uploads/2//ab/report.pdf", false},
      {"https://chat.example.com/user_uploads/thumbnail/ab/report.pdf", false},
      {"https://chat.example.com/user_uploads/thumbnail/2/ab", false},
      {"https://chat.example.com/user_uploads/2a/ab/report.pdf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validUpload(c.url, origin), c.ok) << c.url;
  // The target keeps its escapes as they came and is not decoded.
  EXPECT_EQ(uploadTarget("https://chat.example.com/user_uploads/2/ab/x%20y.pdf", origin)->target(),
            "/user_uploads/2/ab/x%20y.pdf");
}

// Runs `work` on a thread with a stack of `bytes`.
void onStackOf(std::size_t bytes, const std::function<void()>& work) {
  // std::thread has no setting for the stack size; pthread attributes do.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  // pthread_create wants a plain function taking one void pointer, so the lambda captures nothing
  // and gets `work` through its argument.
  auto run = [](void* fn) -> void* {
    (*static_cast<const std::function<void()>*>(fn))();
    return nullptr;
  };
  // The cast only removes const for the void pointer. `work` stays valid, since the join below
  // comes before this function returns.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(UploadAddress, LongestAddressOnASmallStack) {
  Origin origin = *parseOrigin("https://chat.example.com");
  // This start is 40 characters. The loop adds two at a time up to 4094 and the closing "a" makes
  // 4095, with 2027 one-letter directories: as many segments as 4096 characters can hold.
  std::string url = "https://chat.example.com/user_uploads/2/";
  while (url.size() + 3 <= 4096) url += "a/";
  url += "a";
  ASSERT_LE(url.size(), 4096u);
  bool ok = false;
  // Stack use that grew with the address, as in a recursive matcher, could crash the thread here
  // rather than return false.
  onStackOf(256 * 1024, [&] { ok = validUpload(url, origin); });
  EXPECT_TRUE(ok);
}

TEST(MediaTypes, ByExtensionAndByContent) {
  // Extensions match in any case, the last one decides, and an unknown or absent one gives the
  // general binary type.
  EXPECT_EQ(mediaTypeForName("report.PDF"), "application/pdf");
  EXPECT_EQ(mediaTypeForName("archive.tar.gz"), "application/gzip");
  EXPECT_EQ(mediaTypeForName("README"), "application/octet-stream");
  EXPECT_EQ(mediaTypeForName("x.unknownext"), "application/octet-stream");
  EXPECT_EQ(sniffImage(std::string("\x89PNG\r\n\x1a\n....", 12)), "image/png");
  EXPECT_EQ(sniffImage("GIF89a..."), "image/gif");
  EXPECT_EQ(sniffImage("\xff\xd8\xff\xe0"), "image/jpeg");
  // The size field contains zero bytes, so the length is explicit: four bytes each for RIFF, the
  // size, WEBP and the chunk name.
  EXPECT_EQ(sniffImage(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
  EXPECT_EQ(sniffImage("<svg xmlns='http://www.w3.org/2000/svg'/>"), "");
  EXPECT_EQ(essence("Text/HTML; charset=utf-8"), "text/html");
  EXPECT_EQ(essence("application/pdf"), "application/pdf");
  EXPECT_EQ(essence("garbage"), "");
  EXPECT_EQ(essence(""), "");
}

TEST(Base64, StrictDecoding) {
  EXPECT_EQ(*base64DecodeStrict("aGVsbG8="), "hello");
  EXPECT_EQ(*base64DecodeStrict("aGk="), "hi");
  EXPECT_EQ(base64Encode("hello"), "aGVsbG8=");
  // The last group "bG8=" carries 18 bits for 16 bits of data. The digit 8 stands for 60, binary
  // 111100, with its two spare bits clear; 9 is 61, 111101, and differs only in a spare bit, so
  // accepting it would give one value two spellings.
  EXPECT_FALSE(base64DecodeStrict("aGVsbG9="));  // spare bits set
  EXPECT_FALSE(base64DecodeStrict("aGVsbG8"));
  EXPECT_FALSE(base64DecodeStrict("aGVs bG8="));
  EXPECT_FALSE(base64DecodeStrict("aGVsbG8-"));
  EXPECT_FALSE(base64DecodeStrict(""));
  EXPECT_FALSE(base64DecodeStrict("a=Gk"));  // padding inside

  // Into a buffer: only a text that fills it exactly.
  std::array<std::uint8_t, 5> five{};
  EXPECT_TRUE(base64DecodeStrict("aGVsbG8=", five));
  EXPECT_EQ(std::string(five.begin(), five.end()), "hello");
  std::array<std::uint8_t, 6> six{};
  // Five decoded bytes do not fill six, so a short value is refused instead of leaving a zero at
  // the end.
  EXPECT_FALSE(base64DecodeStrict("aGVsbG8=", six));
  EXPECT_FALSE(base64DecodeStrict("aGVsbG9=", five));
}

TEST(Hex, DigitsAndBytes) {
  // The digits' neighbours in ASCII are the likely slips.
  struct Digit {
    char c;
    int value;
  } digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1},
                {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {'\0', -1}};
  for (auto [c, value] : digits) EXPECT_EQ(hexValue(c), value) << int(c);

  // 0x00 and 0x0f show that leading zeros are kept, and 0xa5 that the high digit comes first.
  const std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hexEncode(bytes), "000fa5ff");
  EXPECT_EQ(hexEncode({}), "");

  // Four bytes need exactly eight digits, so 7 and 10 are refused. The last four rows do have
  // eight characters, so the letter g, the sign, the "0x" prefix and the space fail as characters,
  // not by length.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"000fa5ff", true},  {"000FA5FF", true},  {"000fa5f", false},  {"000fa5ff00", false},
      {"000fa5fg", false}, {"+00fa5ff", false}, {"0x0fa5ff", false}, {"000fa5 f", false},
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 4> out{};
    EXPECT_EQ(hexDecode(c.text, out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, bytes) << c.text;
    }
  }
}

}  // namespace
}  // namespace pellix::tunnel
