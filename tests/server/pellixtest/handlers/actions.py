"""Message actions of the test chat server: reactions, the raw text of a
message, edits (with the previous text's SHA-256 check), moves, deletes,
marking a narrow's messages, reminders and read receipts, and the starred
narrow of the message list.

It extends the live data World (handlers/live_events.py) in place: messages
gain reactions in their views, and the "is:starred" narrow term matches the
reader's starred flag.
"""
import hashlib
import time

from ..answer import error, success, unauthorized
from ..registry import route
from .live_events import World, first, json_field, world

_plain_matches = World.matches
_plain_view = World.view


def _matches(self, record, narrow, user_id):
    starred = [t for t in narrow if isinstance(t, dict) and t.get("operator") == "is" and t.get("operand") == "starred"]
    if starred and "starred" not in self.flags.get((user_id, record["id"]), set()):
        return False
    return _plain_matches(self, record, [t for t in narrow if t not in starred], user_id)


def _view(self, user_id, record, markdown=True):
    out = _plain_view(self, user_id, record, markdown)
    out["reactions"] = [dict(r) for r in _reactions(self).get(record["id"], [])]
    if record.get("edited"):
        out["last_edit_timestamp"] = record["edited"]
    return out


World.matches = _matches
World.view = _view


def _reactions(w):
    if not hasattr(w, "reactions"):
        w.reactions = {}   # message id -> list of reaction objects
        w.reminders = []   # (user id, message id, timestamp)
    return w.reactions


def _params(req):
    """Form fields, or for a DELETE without a body the query."""
    form = req.form()
    if not form:
        form = {k: v[0] for k, v in req.query.items() if v}
    return form


def _visible(w, user, message_id):
    return next((m for m in w.messages if m["id"] == message_id and w.can_see(user.user_id, m)), None)


def _audience(w, record, state):
    return {u.user_id for u in state.users if w.can_see(u.user_id, record)}


def _invalid_message():
    return error(400, "Invalid message(s)", "BAD_REQUEST")


# --- reactions --------------------------------------------------------------

@route("POST", r"/api/v1/messages/(\d+)/reactions")
def add_reaction(req):
    return _reaction(req, "add")


@route("DELETE", r"/api/v1/messages/(\d+)/reactions")
def remove_reaction(req):
    return _reaction(req, "remove")


def _reaction(req, op):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    form = _params(req)
    name, code = form.get("emoji_name"), form.get("emoji_code")
    kind = form.get("reaction_type", "unicode_emoji")
    if not name or not code:
        return error(400, "Invalid emoji name", "BAD_REQUEST")
    with w.cond:
        record = _visible(w, user, int(req.match.group(1)))
        if record is None:
            return _invalid_message()
        groups = _reactions(w).setdefault(record["id"], [])
        mine = next((r for r in groups if r["user_id"] == user.user_id and r["emoji_code"] == code
                     and r["reaction_type"] == kind), None)
        if op == "add" and mine:
            return error(400, "Reaction already exists.", "REACTION_ALREADY_EXISTS")
        if op == "remove" and not mine:
            return error(400, "Reaction doesn't exist.", "REACTION_DOES_NOT_EXIST")
        if op == "add":
            groups.append({"emoji_name": name, "emoji_code": code, "reaction_type": kind, "user_id": user.user_id,
                           "user": {"id": user.user_id, "email": user.email, "full_name": user.full_name}})
        else:
            groups.remove(mine)
        w.publish({"type": "reaction", "op": op, "message_id": record["id"], "user_id": user.user_id,
                   "emoji_name": name, "emoji_code": code, "reaction_type": kind},
                  _audience(w, record, req.state))
    return success()


# --- one message ------------------------------------------------------------

@route("GET", r"/api/v1/messages/(\d+)")
def get_message(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    markdown = first(req, "apply_markdown", "true") == "true"
    with w.cond:
        record = _visible(w, user, int(req.match.group(1)))
        if record is None:
            return _invalid_message()
        return success(raw_content=record["text"], message=w.view(user.user_id, record, markdown))


@route("PATCH", r"/api/v1/messages/(\d+)")
def update_message(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    form = req.form()
    with w.cond:
        record = _visible(w, user, int(req.match.group(1)))
        if record is None:
            return _invalid_message()
        event = {"type": "update_message", "user_id": user.user_id, "message_id": record["id"],
                 "message_ids": [record["id"]], "edit_timestamp": int(time.time()), "flags": [],
                 "rendering_only": False}
        if "content" in form:
            if record["sender_id"] != user.user_id:
                return error(400, "You don't have permission to edit this message", "BAD_REQUEST")
            content = form["content"].strip()
            if not content:
                return error(400, "Message must not be empty", "BAD_REQUEST")
            expected = form.get("prev_content_sha256")
            if expected is not None and expected != hashlib.sha256(record["text"].encode()).hexdigest():
                return error(400, "'prev_content_sha256' value does not match the expected value.",
                             "EXPECTATION_MISMATCH")
            event.update(orig_content=record["text"], content=content)
            record["text"] = content
        if "stream_id" in form or "topic" in form:
            if record["type"] != "stream":
                return error(400, "Direct messages cannot be moved to channels.", "BAD_REQUEST")
            if form.get("propagate_mode", "change_one") not in ("change_one", "change_later", "change_all"):
                return error(400, "Invalid propagate_mode", "BAD_REQUEST")
            try:
                stream_id = int(form.get("stream_id", record["stream_id"]))
            except ValueError:
                return error(400, "Invalid channel ID", "BAD_REQUEST")
            if stream_id not in w.streams or stream_id not in w.subscribed.get(user.user_id, set()):
                return error(400, "Invalid channel ID", "BAD_REQUEST")
            event.update(stream_id=record["stream_id"], orig_subject=record["topic"],
                         new_stream_id=stream_id, subject=form.get("topic", record["topic"]),
                         propagate_mode=form.get("propagate_mode", "change_one"))
            record["stream_id"] = stream_id
            record["topic"] = form.get("topic", record["topic"])
        record["edited"] = event["edit_timestamp"]
        w.publish(event, _audience(w, record, req.state))
    return success(detached_uploads=[])


@route("DELETE", r"/api/v1/messages/(\d+)")
def delete_message(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    with w.cond:
        record = _visible(w, user, int(req.match.group(1)))
        if record is None:
            return _invalid_message()
        if record["sender_id"] != user.user_id:
            return error(400, "You don't have permission to delete this message", "BAD_REQUEST")
        audience = _audience(w, record, req.state)
        w.messages.remove(record)
        event = {"type": "delete_message", "message_id": record["id"], "message_ids": [record["id"]],
                 "message_type": record["type"]}
        if record["type"] == "stream":
            event.update(stream_id=record["stream_id"], topic=record["topic"])
        w.publish(event, audience)
    return success()


# --- flags over a narrow ----------------------------------------------------

@route("POST", r"/api/v1/messages/flags/narrow")
def update_flags_narrow(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    form = req.form()
    op, flag = form.get("op"), form.get("flag")
    narrow = json_field(form.get("narrow"), [])
    try:
        anchor = int(form.get("anchor", ""))
        before = int(form.get("num_before", "0"))
        after = int(form.get("num_after", "0"))
    except ValueError:
        return error(400, "Invalid anchor", "BAD_REQUEST")
    include = form.get("include_anchor", "true") == "true"
    if op not in ("add", "remove") or not flag or not isinstance(narrow, list) or after > 5000 or before > 5000:
        return error(400, "Invalid narrow or flag", "BAD_REQUEST")
    with w.cond:
        visible = [m for m in w.messages if w.can_see(user.user_id, m) and w.matches(m, narrow, user.user_id)]
        older = [m for m in visible if m["id"] < anchor]
        newer = [m for m in visible if m["id"] > anchor]
        at = [m for m in visible if m["id"] == anchor] if include else []
        picked = (older[-before:] if before else []) + at + newer[:after]
        changed = []
        for m in picked:
            flags = w.flags.setdefault((user.user_id, m["id"]), set())
            if (flag in flags) != (op == "add"):
                (flags.add if op == "add" else flags.discard)(flag)
                changed.append(m["id"])
        if changed:
            w.publish({"type": "update_message_flags", "op": op, "operation": op, "flag": flag,
                       "messages": changed, "all": False}, {user.user_id})
    return success(processed_count=len(picked), updated_count=len(changed),
                   first_processed_id=picked[0]["id"] if picked else None,
                   last_processed_id=picked[-1]["id"] if picked else None,
                   found_oldest=len(older) <= before, found_newest=len(newer) <= after,
                   ignored_because_not_subscribed_channels=[])


# --- reminders and read receipts --------------------------------------------

@route("POST", r"/api/v1/reminders")
def add_reminder(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    form = req.form()
    try:
        message_id = int(form.get("message_id", ""))
        when = int(form.get("scheduled_delivery_timestamp", ""))
    except ValueError:
        return error(400, "Invalid message_id or scheduled_delivery_timestamp", "BAD_REQUEST")
    with w.cond:
        if _visible(w, user, message_id) is None:
            return _invalid_message()
        if when <= time.time():
            return error(400, "Scheduled delivery time must be in the future.", "BAD_REQUEST")
        _reactions(w)
        w.reminders.append((user.user_id, message_id, when))
        return success(reminder_id=len(w.reminders))


@route("GET", r"/api/v1/messages/(\d+)/read_receipts")
def read_receipts(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    with w.cond:
        record = _visible(w, user, int(req.match.group(1)))
        if record is None:
            return _invalid_message()
        readers = [u.user_id for u in req.state.users
                   if u.user_id != record["sender_id"] and "read" in w.flags.get((u.user_id, record["id"]), set())]
    return success(user_ids=readers)

