/*
 * Checks the JSON boundary of the tunnel: decodeCall turns request text into a call or nothing,
 * and encodeResult turns a result into exact JSON text or nothing. Strict input comes first,
 * including nesting depth, then the order and omission of output members.
 */
#include <gtest/gtest.h>

#include "records.h"

namespace pellix::tunnel {
namespace {

TEST(CallRecord, MembersMatchWithoutRegardToCase) {
  auto call = decodeCall(R"({"OP":"close","Id":"t1","LIMIT":7,"Form":{"b":"2","a":"1"},"other":[1]})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->op, "close");
  EXPECT_EQ(call->id, "t1");
  EXPECT_EQ(call->limit, 7);
  EXPECT_EQ(call->form.size(), 2u);
  EXPECT_EQ(call->form.at("a"), "1");
}

TEST(CallRecord, AbsentMembersStayEmpty) {
  auto call = decodeCall("{}");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->op, "");
  EXPECT_EQ(call->limit, 0);
  EXPECT_TRUE(call->form.empty());
}

TEST(CallRecord, UndecodableRequests) {
  // The limit 9223372036854775808 is one past the largest signed 64-bit integer, and the byte 0xff
  // never occurs in valid UTF-8.
  for (const char* text : {
           "",
           "not json",
           "[]",
           "\"op\"",
           "42",
           R"({"op":1})",
           R"({"limit":"5"})",
           R"({"limit":1.5})",
           R"({"limit":9223372036854775808})",
           R"({"form":{"a":1}})",
           R"({"form":"a=1"})",
           R"({"url":["x"]})",
           "{\"op\":\"x\"",
           "{\"op\":\"\xff\"}",
       })
    EXPECT_FALSE(decodeCall(text)) << text;
  EXPECT_TRUE(decodeCall(R"({"limit":-3})"));
}

// `levels` containers in all, the request object included.
std::string nested(int levels) {
  // The object is one level, so nested(128) holds 127 arrays. `levels` must be at least 2, or "x"
  // is left without a value.
  const int inner = levels - 1;
  return R"({"op":"close","id":"t1","x":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
}

TEST(CallRecord, NestingIsBounded) {
  EXPECT_TRUE(decodeCall(nested(128)));
  EXPECT_FALSE(decodeCall(nested(129)));
  // Far deeper than any stack would take if walked by recursion.
  EXPECT_FALSE(decodeCall(nested(200'000)));
  // Puts the depth inside a member that the decoder does read; the 200,000 braces close the added
  // objects and the last one closes the request.
  std::string objects = R"({"op":"close","form":)";
  for (int i = 0; i < 200'000; ++i) objects += R"({"a":)";
  objects += R"("secret")" + std::string(200'000, '}') + "}";
  EXPECT_FALSE(decodeCall(objects));
}

TEST(ResultRecord, MembersInOrderAndEmptyOnesLeftOut) {
  EXPECT_EQ(*encodeResult(Result{}), "{}");
  EXPECT_EQ(*encodeResult(Result::answer(200, R"({"sent":3})")), R"({"status":200,"body":{"sent":3}})");
  Result failed = Result::failure("handshake", {{4, 3, 0, ""}, {6, 2, 1, "refused"}});
  EXPECT_EQ(
      *encodeResult(failed),
      R"({"attempts":[{"family":4,"sent":3,"received":0},{"family":6,"sent":2,"received":1,"issue":"refused"}],"error":"handshake"})");
}

TEST(ResultRecord, AnErrorDropsStatusAndBody) {
  Result r = Result::failure("realmMismatch");
  r.status = 302;
  r.body = "{}";
  EXPECT_EQ(*encodeResult(r), R"({"error":"realmMismatch"})");
}

TEST(ResultRecord, BodyIsEmbeddedUnchangedAndMustBeJson) {
  // The number is beyond a signed 64-bit integer and a double's exact range, so re-encoding
  // through either would alter it; the escape must survive too.
  EXPECT_EQ(*encodeResult(Result::answer(200, R"({"id":12345678901234567890,"x":"\u00e9"})")),
            R"({"status":200,"body":{"id":12345678901234567890,"x":"\u00e9"}})");
  EXPECT_FALSE(encodeResult(Result::answer(200, "<html>")));
}

}  // namespace
}  // namespace pellix::tunnel
