"""Switches change the answer of matching requests. POST /switch on the
control port with a JSON object:

  method, path    which requests (path: a regular expression over the whole
                  path without the query; method optional)
  times           how many requests it answers (default: every one)
  status          the HTTP status (default 200)
  headers         extra headers, {name: value} or [[name, value], ...]
  content_type    the media type (default application/json)
  body            the body as text, or body_b64 as Base64
  html            true: an HTML page with status 200 (or the given status)
  size            a body of exactly this many bytes: a success object padded
                  to that size (or filler bytes when content_type is not JSON)
  declare_length  the Content-Length to announce, when it differs from body
  delay           seconds to wait before answering
  hold            seconds to wait after the head before the body
  drip            send the body in pieces of this many bytes, 50 ms apart
  read_drip       read the request's body in pieces of this many bytes, 50 ms
                  apart; a switch with only this changes nothing else (the
                  request is answered as without it)
  late            true: the handler answers as usual, only `delay` seconds
                  after the whole request arrived (the other keys are unused)
"""
import base64
import json
import re

from .answer import Answer


class Switch:
    def __init__(self, spec):
        self.spec = spec
        self.method = spec.get("method")
        self.path = re.compile(spec.get("path", ".*"))
        self.times = spec.get("times")
        self.read_drip = int(spec.get("read_drip", 0))
        answers = set(spec) - {"method", "path", "times", "read_drip"}
        self.paces_only = self.read_drip > 0 and not answers

    def matches(self, method, path):
        if self.times is not None and self.times <= 0:
            return False
        return (self.method is None or self.method == method) and self.path.fullmatch(path) is not None

    def answer(self):
        if self.times is not None:
            self.times -= 1
        s = self.spec
        if s.get("late"):
            return Late(float(s.get("delay", 0)))
        content_type = s.get("content_type", "application/json")
        if "body_b64" in s:
            body = base64.b64decode(s["body_b64"])
        elif "body" in s:
            body = s["body"].encode()
        elif s.get("html"):
            content_type = "text/html; charset=utf-8"
            body = b"<!DOCTYPE html><html><head><title>Sign in</title></head><body>Portal</body></html>"
        elif "size" in s:
            body = padded(int(s["size"]), content_type)
        else:
            body = b""
        headers = s.get("headers", [])
        if isinstance(headers, dict):
            headers = list(headers.items())
        answer = Answer(int(s.get("status", 200)), body, content_type, [tuple(h) for h in headers])
        answer.declare_length = s.get("declare_length")
        answer.delay = float(s.get("delay", 0))
        answer.hold = float(s.get("hold", 0))
        answer.drip = int(s.get("drip", 0))
        return answer


class Late:
    """The handler's own answer, held back for a while."""

    def __init__(self, delay):
        self.delay = delay


def padded(size, content_type):
    if not content_type.startswith("application/json"):
        return bytes((i * 7) % 251 for i in range(size))
    empty = json.dumps({"result": "success", "msg": "", "pad": ""}).encode()
    if size < len(empty):
        raise ValueError(f"a JSON body needs at least {len(empty)} bytes")
    body = json.dumps({"result": "success", "msg": "", "pad": "x" * (size - len(empty))}).encode()
    assert len(body) == size
    return body
