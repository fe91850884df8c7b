"""The push module of the test chat server (/api/v1/pellix/push/...):
capabilities, registration by binding and sequence, revocation by token
without an account credential, notification references, and delivery tests.

Revocation tokens: the URL-safe Base64 (no padding) of the first 24 bytes of
SHA-256(label + binding), with the label the server was started with (the
build's); the module recomputes it from the bindings it knows, so a token
revokes exactly one registration and reveals nothing.
Notification references: 16 random bytes and the first 8 bytes of
HMAC-SHA256 over them keyed with SHA-256(binding), in URL-safe Base64.

Test hooks outside the API (plain HTTPS, no credential, for the tests only):
  POST /pellixtest/push/issue   form binding, message_id (0: none), expired
                                -> {"ref": ...}
  GET  /pellixtest/push/state   registrations, refs and tests
"""
import base64
import hashlib
import hmac
import json
import re
import secrets
import threading
import time

from ..answer import Answer, error, success, unauthorized
from ..registry import route

_ID = re.compile(r"[A-Za-z0-9_-]{32}")
TARGETS = [{"platform": "linux", "environment": "production", "app": "dev.pellix"},
           {"platform": "android", "environment": "production", "app": "dev.pellix"}]
_lock = threading.Lock()


def _b64(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


def revocation(label, binding):
    return _b64(hashlib.sha256(label.encode() + binding.encode()).digest()[:24])


def make_reference(binding):
    message = secrets.token_bytes(16)
    tag = hmac.new(hashlib.sha256(binding.encode()).digest(), message, hashlib.sha256).digest()[:8]
    return _b64(message + tag)


class Push:
    def __init__(self):
        self.registrations = {}  # binding -> record
        self.refs = {}           # ref -> {"binding", "message_id" | "attempt", "expired"}
        self.tests = {}          # attempt -> {"binding", "status", "polls"}


def push(req):
    with _lock:
        p = getattr(req.state, "push_module", None)
        if p is None:
            p = req.state.push_module = Push()
        return p


def _gone():
    return Answer(410, json.dumps({"result": "error", "msg": "Expired", "code": "EXPIRED"}).encode())


def _own(p, user, binding):
    r = p.registrations.get(binding)
    return r if r and r["user_id"] == user.user_id else None


@route("GET", r"/api/v1/pellix/push/capabilities")
def capabilities(req):
    if req.user() is None:
        return unauthorized()
    return success(version=1, targets=TARGETS)


@route("POST", r"/api/v1/pellix/push/register")
def register(req):
    user = req.user()
    if user is None:
        return unauthorized()
    p = push(req)
    form = req.form()
    target = {k: form.get(k) for k in ("platform", "environment", "app")}
    binding, token = form.get("binding") or "", form.get("token") or ""
    try:
        seq = int(form.get("seq", ""))
    except ValueError:
        return error(400, "Invalid seq", "BAD_REQUEST")
    if target not in TARGETS:
        return error(400, "Unsupported target", "BAD_REQUEST")
    if not _ID.fullmatch(binding) or not 1 <= len(token) <= 4096:
        return error(400, "Invalid binding or token", "BAD_REQUEST")
    with _lock:
        known = p.registrations.get(binding)
        if known and known["user_id"] != user.user_id:
            return error(400, "Binding belongs to another account", "BAD_REQUEST")
        if known and seq <= known["seq"]:
            return error(409, "Stale sequence", "BAD_REQUEST")
        expires = int(time.time()) + 30 * 86400
        p.registrations[binding] = {"user_id": user.user_id, "seq": seq, "token": token, "target": target,
                                    "expires": expires}
    return success(expires=expires)


@route("POST", r"/api/v1/pellix/push/revoke")
def revoke(req):
    # No account credential: the token alone names the registration.
    p = push(req)
    label = req.state.push_revocation_label
    if not label:
        # A launcher that forgot the label must not look like a lost token.
        return error(500, "The test server was started without --push-revocation-label", "BAD_REQUEST")
    token = req.form().get("revoke") or ""
    if not _ID.fullmatch(token):
        return error(400, "Invalid revocation token", "BAD_REQUEST")
    with _lock:
        for binding in [b for b in p.registrations if hmac.compare_digest(revocation(label, b), token)]:
            del p.registrations[binding]
            for ref in [r for r, v in p.refs.items() if v["binding"] == binding]:
                del p.refs[ref]
    return success()


@route("POST", r"/api/v1/pellix/push/resolve")
def resolve(req):
    user = req.user()
    if user is None:
        return unauthorized()
    p = push(req)
    form = req.form()
    binding, ref = form.get("binding") or "", form.get("notification_ref") or ""
    with _lock:
        if _own(p, user, binding) is None:
            return error(400, "Unknown binding", "BAD_REQUEST")
        entry = p.refs.get(ref)
        if entry is None or entry["binding"] != binding:
            return error(400, "Unknown notification", "BAD_REQUEST")
        if entry.get("expired"):
            return _gone()
        if "attempt" in entry:
            test = p.tests.get(entry["attempt"])
            if test:
                test["status"] = "received"
            return success(test=True, correlation_id=entry["attempt"])
        return success(message_id=entry["message_id"])


def _test_answer(p, user, form, start):
    binding, attempt = form.get("binding") or "", form.get("attempt") or ""
    if not _ID.fullmatch(attempt):
        return error(400, "Invalid attempt", "BAD_REQUEST")
    with _lock:
        if _own(p, user, binding) is None:
            return error(400, "Unknown binding", "BAD_REQUEST")
        test = p.tests.get(attempt)
        if start:
            if test is not None:
                return error(400, "Attempt already used", "BAD_REQUEST")
            test = p.tests[attempt] = {"binding": binding, "status": "queued", "polls": 0}
            p.refs[make_reference(binding)] = {"binding": binding, "attempt": attempt}
        elif test is None or test["binding"] != binding:
            return error(400, "Unknown attempt", "BAD_REQUEST")
        else:
            # Each poll moves a running test one step on.
            steps = {"queued": "sending", "sending": "accepted"}
            test["status"] = steps.get(test["status"], test["status"])
        return success(correlation_id=attempt, status=test["status"])


@route("POST", r"/api/v1/pellix/push/test")
def delivery_test(req):
    user = req.user()
    if user is None:
        return unauthorized()
    return _test_answer(push(req), user, req.form(), True)


@route("POST", r"/api/v1/pellix/push/status")
def delivery_status(req):
    user = req.user()
    if user is None:
        return unauthorized()
    return _test_answer(push(req), user, req.form(), False)


# --- test hooks -------------------------------------------------------------

@route("POST", r"/pellixtest/push/issue")
def issue(req):
    p = push(req)
    form = req.form()
    binding = form.get("binding") or ""
    with _lock:
        if binding not in p.registrations:
            return error(400, "Unknown binding", "BAD_REQUEST")
        ref = make_reference(binding)
        p.refs[ref] = {"binding": binding, "message_id": int(form.get("message_id", "0")),
                       "expired": form.get("expired") == "true"}
    return success(ref=ref)


@route("GET", r"/pellixtest/push/state")
def state(req):
    p = push(req)
    with _lock:
        return success(registrations={b: {k: v for k, v in r.items() if k != "token"}
                                      for b, r in p.registrations.items()},
                       refs=len(p.refs), tests=p.tests)
