/*
 * Pins the binary message format byte by byte, in both directions, and lists inputs the decoder
 * must refuse. Expected bytes are written out as hex instead of being taken from the encoder, so a
 * mistake shared by encoder and decoder still fails. Values come first, then the method calls and
 * reply envelopes built from them, then malformed input. A refusal is an empty optional, which
 * differs from a decoded null or a not implemented reply.
 */
#include "engine/codec.h"

#include <gtest/gtest.h>

using namespace pellix::engine;

namespace {

// Spaces may stand only between whole bytes, and digits must come in pairs, since each step reads
// two characters. For "f0" the nibbles are 15 and 0, giving 240.
Bytes hex(std::string_view text) {
  Bytes out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    i += 2;
  }
  return out;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ValueCase {
  const char* name;
  Value value;
  Bytes wire;
};

}  // namespace

// A size up to 253 takes one byte; 254 is written as fe and two little-endian bytes (fe00), and
// 65536 as ff and four (00000100). A double starts at a multiple of 8 from the message start:
// alone, its tag is followed by 7 zero bytes, while in the list three bytes precede it and 5 zeros
// suffice.
TEST(Codec, ValuesHaveTheirKnownEncodings) {
  const std::vector<ValueCase> cases = {
      {"null", Value(), hex("00")},
      {"true", Value(true), hex("01")},
      {"false", Value(false), hex("02")},
      {"int32 one", Value(std::int32_t(1)), hex("03 01000000")},
      {"int32 minus one", Value(std::int32_t(-1)), hex("03 ffffffff")},
      {"int64 2^32", Value(std::int64_t(1) << 32), hex("04 0000000001000000")},
      {"double aligned to 8", Value(1.0), hex("06 00000000000000 000000000000f03f")},
      {"empty string", Value(""), hex("07 00")},
      {"utf-8 string", Value("hé"), hex("07 03 68c3a9")},
      {"bytes", Value(Bytes{1, 2, 3}), hex("08 03 010203")},
      {"empty bytes", Value(Bytes{}), hex("08 00")},
      {"list", Value(List{std::int32_t(1), "a"}), hex("0c 02 03 01000000 07 01 61")},
      {"double inside a list", Value(List{0.5}), hex("0c 01 06 0000000000 000000000000e03f")},
      {"map", Value(Map{{"a", true}, {std::int32_t(2), Value()}}), hex("0d 02 07 01 61 01 03 02000000 00")},
      {"string of 254 bytes", Value(std::string(254, 'a')), cat(hex("07 fe fe00"), Bytes(254, 'a'))},
      {"bytes of 65536", Value(Bytes(65536, 7)), cat(hex("08 ff 00000100"), Bytes(65536, 7))},
      {"string of 253 bytes", Value(std::string(253, 'a')), cat(hex("07 fd"), Bytes(253, 'a'))},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encodeValue(c.value), c.wire);
    std::optional<Value> back = decodeValue(c.wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.value) << describe(*back);
  }
}

TEST(Codec, MethodCallsAndEnvelopesHaveTheirKnownEncodings) {
  // A call is two values back to back with no envelope: the name "show" (4 bytes), then the
  // argument "abc" (3 bytes).
  const Bytes call = hex("07 04 73686f77 07 03 616263");
  EXPECT_EQ(encodeMethodCall({"show", "abc"}), call);
  std::optional<MethodCall> decoded = decodeMethodCall(call);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->method, "show");
  EXPECT_EQ(decoded->arguments, Value("abc"));

  EXPECT_EQ(encodeSuccess(true), hex("00 01"));
  // The double is aligned from the start of the envelope.
  EXPECT_EQ(encodeSuccess(1.0), hex("00 06 000000000000 000000000000f03f"));

  // Envelope byte 01, then code, message and details as three values; 0d is the 13 bytes of
  // "Invalid input" and the last 00 is null details.
  const Bytes error = hex("01 07 05 696e707574 07 0d 496e76616c696420696e707574 00");
  EXPECT_EQ(encodeError({"input", "Invalid input", {}}), error);
  std::optional<Reply> r = decodeReply(error);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->isError());
  EXPECT_EQ(r->error, (MethodError{"input", "Invalid input", {}}));

  // Details travel too; a fourth item (a stack trace) and a null message are accepted.
  r = decodeReply(hex("01 07 01 78 00 03 05000000 07 02 7374"));
  ASSERT_TRUE(r);
  // The null message reads back as an empty string, and 05000000 as the int32 5.
  EXPECT_EQ(r->error, (MethodError{"x", "", std::int32_t(5)}));

  EXPECT_TRUE(encodeNotImplemented().empty());
  // Zero bytes are a complete reply here, whereas decodeValue refuses them.
  r = decodeReply({});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->isNotImplemented());

  r = decodeReply(hex("00 0d 01 07 01 61 02"));
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->ok());
  EXPECT_EQ(r->value, Value(Map{{"a", false}}));
}

TEST(Codec, MalformedMessagesAreRefused) {
  // One hundred lists, each holding the next, around a null. Its counts and tags are all valid, so
  // only the depth can get it refused.
  Bytes deep;
  for (int i = 0; i < 100; ++i) {
    deep.push_back(0x0c);
    deep.push_back(1);
  }
  deep.push_back(0);

  // Each entry breaks one rule. The list count claims 4294967295 items with one byte left, so a
  // count can't be believed before the data is there. The unpadded double has 8 bytes after its
  // tag, but skipping to offset 8 leaves only one.
  const std::vector<std::pair<const char*, Bytes>> values = {
      {"empty", {}},
      {"big integer kind", hex("05 01 31")},
      {"int32 list kind", hex("09 00")},
      {"unknown type", hex("0f")},
      {"truncated int32", hex("03 0100")},
      {"truncated int64", hex("04 01000000")},
      {"double without its padding", hex("06 000000000000f03f")},
      {"string longer than the message", hex("07 05 61")},
      {"invalid utf-8", hex("07 01 ff")},
      {"utf-8 surrogate", hex("07 03 eda080")},
      {"overlong utf-8", hex("07 02 c0af")},
      {"truncated size", hex("07 fe 01")},
      {"list count larger than the message", hex("0c ff ffffffff 00")},
      {"map missing its value", hex("0d 01 00")},
      {"trailing bytes", hex("00 00")},
      {"nesting too deep", deep},
  };
  for (const auto& [name, wire] : values) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(decodeValue(wire));
  }

  EXPECT_FALSE(decodeMethodCall(hex("03 01000000 00"))) << "name not a string";
  // The argument is required on the wire; a call without one has to carry an explicit null.
  EXPECT_FALSE(decodeMethodCall(hex("07 01 61"))) << "no argument";
  EXPECT_FALSE(decodeMethodCall(hex("07 01 61 00 00"))) << "trailing";

  EXPECT_FALSE(decodeReply(hex("02 00"))) << "unknown envelope";
  EXPECT_FALSE(decodeReply(hex("00"))) << "success without a value";
  EXPECT_FALSE(decodeReply(hex("01 03 01000000 00 00"))) << "code not a string";
  EXPECT_FALSE(decodeReply(hex("01 07 01 78 01 00"))) << "message not a string";
  EXPECT_FALSE(decodeReply(hex("01 07 01 78 00"))) << "details missing";
  // Five items after the envelope byte; three or four are the accepted counts.
  EXPECT_FALSE(decodeReply(hex("01 07 01 78 00 00 00 00"))) << "too many items";
}

TEST(Value, LooksUpStringKeysOnlyInMaps) {
  Value m(Map{{std::int32_t(1), "one"}, {"bytes", Bytes{1}}});
  ASSERT_TRUE(m.find("bytes"));
  EXPECT_EQ(*m.find("bytes"), Value(Bytes{1}));
  // The map does hold the int32 key 1, but lookup by text doesn't convert between key types.
  EXPECT_FALSE(m.find("1"));
  // Lookup on a value that isn't a map finds nothing, even when its own text equals the key.
  EXPECT_FALSE(Value("bytes").find("bytes"));
  // An int32 and an int64 of the same number are different values on the wire.
  EXPECT_NE(Value(std::int32_t(1)), Value(std::int64_t(1)));
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
