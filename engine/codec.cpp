// Wire form: one type byte per value; sizes as one byte below 254, else 254
// + uint16 or 255 + uint32, little-endian; doubles aligned to 8 from the
// start of the message. Reply envelopes: 0 + value, or 1 + code + message +
// details (a fourth item, a stack trace, is accepted and ignored).
#include "codec.h"

#include <cstring>

namespace pellix::engine {
namespace {

// These numbers are the wire format itself, shared by Writer and Reader, so changing one breaks
// every peer that speaks the old value.
enum : std::uint8_t {
  tNull = 0,
  tTrue = 1,
  tFalse = 2,
  tInt32 = 3,
  tInt64 = 4,
  tLargeInt = 5,
  tFloat64 = 6,
  tString = 7,
  tBytes = 8,
  tInt32List = 9,
  tInt64List = 10,
  tFloat64List = 11,
  tList = 12,
  tMap = 13,
  tFloat32List = 14,
};

// Nesting beyond this is refused rather than risking the stack.
constexpr int maxDepth = 64;

// Builds a message by appending to out. The length of out doubles as the offset in the message,
// which align depends on, so a whole message must go through one Writer from its first byte.
class Writer {
 public:
  Bytes out;

  void byte(std::uint8_t b) { out.push_back(b); }
  void raw(const void* p, std::size_t n) {
    auto* b = static_cast<const std::uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  template <typename T>
  void little(T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // every target we build for is little-endian
    raw(b, sizeof(T));
  }
  // 253 is written as the single byte fd, 254 as fe fe 00, and 65536 as ff 00 00 01 00. The bytes
  // 254 and 255 are markers, which is why the short form stops at 253.
  void size(std::size_t n) {
    if (n < 254) {
      byte(static_cast<std::uint8_t>(n));
    } else if (n <= 0xffff) {
      byte(254);
      little(static_cast<std::uint16_t>(n));
    } else {
      byte(255);
      little(static_cast<std::uint32_t>(n));
    }
  }
  void align(std::size_t a) {
    while (out.size() % a) byte(0);
  }
  void value(const Value& v) {
    switch (v.kind()) {
      case Kind::null:
        byte(tNull);
        break;
      case Kind::boolean:
        byte(*v.asBool() ? tTrue : tFalse);
        break;
      case Kind::int32:
        byte(tInt32);
        little(*v.asInt32());
        break;
      case Kind::int64:
        byte(tInt64);
        little(*v.asInt64());
        break;
      case Kind::float64:
        byte(tFloat64);
        // Padding goes between the type byte and the number. A double alone in a message has its
        // type at offset 0, seven zero bytes, then its data at offset 8.
        align(8);
        little(*v.asDouble());
        break;
      case Kind::string: {
        const std::string& s = *v.asString();
        byte(tString);
        size(s.size());
        raw(s.data(), s.size());
        break;
      }
      case Kind::bytes: {
        const Bytes& b = *v.asBytes();
        byte(tBytes);
        size(b.size());
        raw(b.data(), b.size());
        break;
      }
      case Kind::list:
        byte(tList);
        size(v.asList()->size());
        for (const Value& item : *v.asList()) value(item);
        break;
      case Kind::map:
        byte(tMap);
        // The size counts pairs, not values; each key is followed directly by its value, in the
        // order the map holds them.
        size(v.asMap()->size());
        for (const MapEntry& e : *v.asMap()) {
          value(e.key);
          value(e.value);
        }
        break;
    }
  }
};

// Decodes each sequence to its code point in order to judge it. For e2 82 ac the lead byte gives
// 2, the next makes 0x82 and the last 0x20ac, which is in range for three bytes. By contrast c0 80
// decodes to 0 and is refused as overlong.
bool validUtf8(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    std::uint8_t c = p[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Checked before the continuation bytes are touched, so a sequence cut off at the end is
    // refused without reading past the buffer.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10ffff ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += len;
  }
  return true;
}

// Reads a message through a cursor over bytes it does not own, so they must outlive it. pos_ never
// passes the end, which keeps the m_.size() - pos_ subtractions from wrapping. After a false
// return the cursor may already have moved, so callers give up on the whole message.
class Reader {
 public:
  explicit Reader(ByteView m) : m_(m) {}

  bool atEnd() const { return pos_ == m_.size(); }

  bool byte(std::uint8_t& b) {
    if (pos_ >= m_.size()) return false;
    b = m_[pos_++];
    return true;
  }
  template <typename T>
  bool little(T& v) {
    if (m_.size() - pos_ < sizeof(T)) return false;
    std::memcpy(&v, m_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  // A longer form is accepted even for a small number: fe 05 00 reads as 5.
  bool size(std::size_t& n) {
    std::uint8_t b;
    if (!byte(b)) return false;
    if (b < 254) {
      n = b;
    } else if (b == 254) {
      std::uint16_t s;
      if (!little(s)) return false;
      n = s;
    } else {
      std::uint32_t s;
      if (!little(s)) return false;
      n = s;
    }
    return true;
  }
  bool align(std::size_t a) {
    // The outer remainder turns a full step into none: at offset 8 the pad is 0, at offset 2 it is
    // 6. The skipped bytes are not checked for zero.
    std::size_t pad = (a - pos_ % a) % a;
    if (m_.size() - pos_ < pad) return false;
    pos_ += pad;
    return true;
  }
  bool value(Value& out, int depth = 0) {
    // The outermost value has depth 0, so a value at depth 64 is still read and one at 65 fails
    // the message.
    if (depth > maxDepth) return false;
    std::uint8_t type;
    if (!byte(type)) return false;
    switch (type) {
      case tNull:
        out = Value();
        return true;
      case tTrue:
        out = Value(true);
        return true;
      case tFalse:
        out = Value(false);
        return true;
      case tInt32: {
        std::int32_t v;
        if (!little(v)) return false;
        out = Value(v);
        return true;
      }
      case tInt64: {
        std::int64_t v;
        if (!little(v)) return false;
        out = Value(v);
        return true;
      }
      case tFloat64: {
        double v;
        if (!align(8) || !little(v)) return false;
        out = Value(v);
        return true;
      }
      case tString: {
        std::size_t n;
        // The length is tested against the remaining bytes before the UTF-8 check, which would
        // otherwise read beyond the message.
        if (!size(n) || m_.size() - pos_ < n || !validUtf8(m_.data() + pos_, n)) return false;
        out = Value(std::string(reinterpret_cast<const char*>(m_.data() + pos_), n));
        pos_ += n;
        return true;
      }
      case tBytes: {
        std::size_t n;
        if (!size(n) || m_.size() - pos_ < n) return false;
        // Copies the bytes, so the value stays valid after the message buffer is gone.
        out = Value(Bytes(m_.begin() + pos_, m_.begin() + pos_ + n));
        pos_ += n;
        return true;
      }
      case tList: {
        std::size_t n;
        // Every item takes at least one byte: a larger count is a lie.
        if (!size(n) || n > m_.size() - pos_) return false;
        List list;
        // The count was checked against the remaining bytes, so a short message cannot ask for a
        // huge reservation.
        list.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          Value item;
          if (!value(item, depth + 1)) return false;
          list.push_back(std::move(item));
        }
        out = Value(std::move(list));
        return true;
      }
      case tMap: {
        std::size_t n;
        // A pair needs at least two bytes, so 5 remaining bytes allow at most 2 entries. Dividing
        // the remainder avoids an overflow that doubling n could cause.
        if (!size(n) || n > (m_.size() - pos_) / 2) return false;
        Map map;
        map.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          MapEntry e;
          if (!value(e.key, depth + 1) || !value(e.value, depth + 1)) return false;
          // Entries are appended as they come; repeated keys are neither merged nor refused here.
          map.push_back(std::move(e));
        }
        out = Value(std::move(map));
        return true;
      }
      default:
        // Big integers and the typed number lists are kinds we never use.
        return false;
    }
  }

 private:
  ByteView m_;
  std::size_t pos_ = 0;
};

}  // namespace

Bytes encodeValue(const Value& value) {
  Writer w;
  w.value(value);
  // The move is needed because a member of a local object is not moved implicitly on return;
  // without it the buffer would be copied.
  return std::move(w.out);
}

std::optional<Value> decodeValue(ByteView message) {
  Reader r(message);
  Value v;
  if (!r.value(v) || !r.atEnd()) return std::nullopt;
  return v;
}

// Name and arguments follow each other with no count or separator. Null arguments still take their
// one type byte, which the decoder requires.
Bytes encodeMethodCall(const MethodCall& call) {
  Writer w;
  w.value(Value(call.method));
  w.value(call.arguments);
  return std::move(w.out);
}

std::optional<MethodCall> decodeMethodCall(ByteView message) {
  Reader r(message);
  Value name;
  MethodCall call;
  // The name must be a string before it is dereferenced below, and leftover bytes after the
  // arguments void the whole call.
  if (!r.value(name) || !name.asString() || !r.value(call.arguments) || !r.atEnd()) return std::nullopt;
  call.method = *name.asString();
  return call;
}

Bytes encodeSuccess(const Value& result) {
  Writer w;
  // The tag is a bare byte, not a typed value, but it counts for alignment: a double result has
  // its type at offset 1, six bytes of padding, and its data at offset 8.
  w.byte(0);
  w.value(result);
  return std::move(w.out);
}

Bytes encodeError(const MethodError& error) {
  Writer w;
  w.byte(1);
  w.value(Value(error.code));
  w.value(Value(error.message));
  w.value(error.details);
  return std::move(w.out);
}

Bytes encodeReply(const Reply& reply) {
  switch (reply.status) {
    case Reply::Status::success:
      return encodeSuccess(reply.value);
    case Reply::Status::error:
      return encodeError(reply.error);
    case Reply::Status::notImplemented:
      break;
  }
  return encodeNotImplemented();
}

std::optional<Reply> decodeReply(ByteView message) {
  if (message.empty()) return Reply::notImplementedReply();
  Reader r(message);
  std::uint8_t tag;
  // Cannot fail, since the empty message was answered above.
  r.byte(tag);
  if (tag == 0) {
    Value v;
    if (!r.value(v) || !r.atEnd()) return std::nullopt;
    return Reply::success(std::move(v));
  }
  if (tag != 1) return std::nullopt;
  Value code, msg, details;
  // The code must be a string, while the message may also be null and then becomes an empty
  // string. Details may be of any kind the reader accepts.
  if (!r.value(code) || !code.asString() || !r.value(msg) || !(msg.isNull() || msg.asString()) || !r.value(details))
    return std::nullopt;
  if (!r.atEnd()) {
    Value trace;
    if (!r.value(trace) || !(trace.isNull() || trace.asString()) || !r.atEnd()) return std::nullopt;
  }
  MethodError e{*code.asString(), msg.asString() ? *msg.asString() : std::string(), std::move(details)};
  return Reply::failure(std::move(e));
}

}  // namespace pellix::engine
