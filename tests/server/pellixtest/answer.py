"""Answers in the chat server's own shapes."""
import json


class Answer:
    def __init__(self, status=200, body=b"", content_type="application/json", headers=None):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = list(headers or [])


def success(**fields):
    body = {"result": "success", "msg": ""}
    body.update(fields)
    return Answer(200, json.dumps(body, ensure_ascii=False).encode())


def error(status, msg, code="BAD_REQUEST", **fields):
    body = {"result": "error", "msg": msg, "code": code}
    body.update(fields)
    return Answer(status, json.dumps(body, ensure_ascii=False).encode())


def unauthorized():
    return Answer(401, json.dumps({"result": "error", "msg": "Invalid API key", "code": "INVALID_API_KEY"}).encode(),
                  headers=[("WWW-Authenticate", 'Basic realm="zulip"')])
