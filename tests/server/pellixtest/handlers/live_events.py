"""Live data of the test chat server: event queues with long polling and
heartbeats, messages with narrows and anchors, sending, flags, channels,
subscriptions, topics and users.

Everything lives in one World attached to the shared State; a Condition of
its own wakes the long polls when events arrive. Queues hold the events
each user may see, with their own rising ids; an unknown queue answers
BAD_EVENT_QUEUE_ID as the real server does once it has dropped one.

Environment:
  PELLIX_TEST_HEARTBEAT   seconds a long poll waits before a heartbeat (50)
"""
import html
import json
import os
import threading
import time
import uuid

from ..answer import error, success, unauthorized
from ..registry import route


class Queue:
    def __init__(self, user_id, event_types):
        self.id = str(uuid.uuid4())
        self.user_id = user_id
        self.event_types = event_types  # None: all
        self.events = []  # (id, event)
        self.next_id = 0

    def push(self, event):
        if self.event_types is not None and event["type"] != "heartbeat" and event["type"] not in self.event_types:
            return
        event = dict(event, id=self.next_id)
        self.next_id += 1
        self.events.append(event)


class World:
    def __init__(self, state):
        self.state = state
        self.cond = threading.Condition()
        self.queues = {}
        self.heartbeat = float(os.environ.get("PELLIX_TEST_HEARTBEAT", "50"))
        # Channels: id -> record; every user is subscribed to the first two.
        self.streams = {
            1: {"stream_id": 1, "name": "общий", "invite_only": False, "description": "Общий канал"},
            2: {"stream_id": 2, "name": "разработка", "invite_only": True, "description": "Команда"},
            3: {"stream_id": 3, "name": "объявления", "invite_only": False, "description": "Новости"},
        }
        self.subscribed = {u.user_id: {1, 2} for u in state.users}
        self.messages = []  # message records, ascending ids
        self.flags = {}     # (user_id, message_id) -> set of flags
        self.next_message = 100
        self.add_message(state.users[1].user_id, "stream", 1, "Приветствие", "Добро пожаловать!", read_by_all=True)

    def user(self, user_id):
        return next((u for u in self.state.users if u.user_id == user_id), None)

    # --- messages ---------------------------------------------------------

    def add_message(self, sender_id, kind, stream_id, topic, text, recipients=(), read_by_all=False):
        self.next_message += 1
        record = {"id": self.next_message, "type": kind, "sender_id": sender_id, "stream_id": stream_id,
                  "topic": topic, "text": text, "recipients": sorted(set(recipients) | {sender_id}),
                  "timestamp": int(time.time())}
        self.messages.append(record)
        for u in self.state.users:
            if self.can_see(u.user_id, record):
                own = u.user_id == sender_id
                self.flags[(u.user_id, record["id"])] = {"read"} if own or read_by_all else set()
        return record

    def can_see(self, user_id, record):
        if record["type"] == "private":
            return user_id in record["recipients"]
        return record["stream_id"] in self.subscribed.get(user_id, set())

    def view(self, user_id, record, markdown=True):
        sender = self.user(record["sender_id"])
        content = "<p>" + html.escape(record["text"]) + "</p>" if markdown else record["text"]
        out = {
            "id": record["id"], "type": record["type"], "sender_id": sender.user_id,
            "sender_full_name": sender.full_name, "sender_email": sender.email, "sender_realm_str": "pellix",
            "avatar_url": f"/user_avatars/{self.state.realm_id}/{sender.user_id}.png?version=1",
            "client": "test", "content": content, "content_type": "text/html" if markdown else "text/x-markdown",
            "is_me_message": False, "timestamp": record["timestamp"], "reactions": [], "submessages": [],
            "topic_links": [], "recipient_id": 20 + (record["stream_id"] or 0),
            "flags": sorted(self.flags.get((user_id, record["id"]), set())),
        }
        if record["type"] == "stream":
            out.update(stream_id=record["stream_id"], subject=record["topic"],
                       display_recipient=self.streams[record["stream_id"]]["name"])
        else:
            out.update(subject="", display_recipient=[
                {"id": i, "email": self.user(i).email, "full_name": self.user(i).full_name, "is_mirror_dummy": False}
                for i in record["recipients"]])
        return out

    def matches(self, record, narrow, user_id):
        for term in narrow:
            op, operand = term.get("operator"), term.get("operand")
            if op in ("channel", "stream"):
                if record["type"] != "stream" or record["stream_id"] != operand:
                    return False
            elif op == "topic":
                if record["type"] != "stream" or record["topic"].lower() != str(operand).lower():
                    return False
            elif op == "dm":
                # The conversation of exactly these people and the reader.
                if record["type"] != "private" or not isinstance(operand, list):
                    return False
                if set(record["recipients"]) != set(operand) | {user_id}:
                    return False
            elif op == "is" and operand == "starred":
                return False  # starring is not modelled
        return True

    # --- events -----------------------------------------------------------

    def publish(self, event, user_ids):
        with self.cond:
            for q in self.queues.values():
                if q.user_id in user_ids:
                    q.push(event)
            self.cond.notify_all()


_world_lock = threading.Lock()


def world(req):
    with _world_lock:
        w = getattr(req.state, "live_world", None)
        if w is None:
            w = req.state.live_world = World(req.state)
        return w


def first(req, name, default=None):
    values = req.query.get(name)
    return values[0] if values else default


def json_field(text, default):
    try:
        return json.loads(text) if text is not None else default
    except ValueError:
        return None


def subscription(w, stream_id):
    s = w.streams[stream_id]
    return dict(s, is_archived=False, is_muted=False, pin_to_top=stream_id == 2, desktop_notifications=None,
                audible_notifications=None, push_notifications=None, color="#76ce90", creator_id=None,
                is_web_public=False, history_public_to_subscribers=True, stream_post_policy=1,
                first_message_id=None, message_retention_days=None, is_announcement_only=False,
                rendered_description="<p>" + html.escape(s["description"]) + "</p>")


def person(u, realm_id):
    return {"user_id": u.user_id, "email": u.email, "full_name": u.full_name, "is_active": True,
            "is_bot": False, "role": 400, "timezone": "Europe/Moscow", "is_admin": False, "is_owner": False,
            "is_guest": False, "date_joined": "2025-03-01T09:00:00+00:00", "delivery_email": None,
            "avatar_url": f"/user_avatars/{realm_id}/{u.user_id}.png?version=1", "avatar_version": 1,
            "profile_data": {}, "is_imported_stub": False}


# --- queue registration, polling, deletion --------------------------------

@route("POST", r"/api/v1/register")
def register(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    form = req.form()
    event_types = json_field(form.get("event_types"), None)
    fetch = json_field(form.get("fetch_event_types"), event_types)
    if (form.get("event_types") is not None and not isinstance(event_types, list)) or \
            (fetch is not None and not isinstance(fetch, list)):
        return error(400, "Invalid event types", "BAD_REQUEST")
    q = Queue(user.user_id, None if event_types is None else set(event_types))
    with w.cond:
        w.queues[q.id] = q
    fetch = set(fetch or [])
    answer = {"queue_id": q.id, "last_event_id": -1, "zulip_feature_level": req.state.feature_level,
              "zulip_version": req.state.version, "zulip_merge_base": req.state.version}
    if "realm" in fetch:
        answer.update(max_file_upload_size_mib=25, max_message_length=10000,
                      event_queue_longpoll_timeout_seconds=90)
    if "subscription" in fetch:
        mine = w.subscribed.get(user.user_id, set())
        answer.update(subscriptions=[subscription(w, i) for i in sorted(mine)],
                      unsubscribed=[], never_subscribed=[w.streams[i] for i in sorted(w.streams) if i not in mine])
    if "muted_users" in fetch:
        answer["muted_users"] = []
    if "user_topic" in fetch:
        answer["user_topics"] = []
    if "realm_user" in fetch:
        answer["realm_users"] = [person(u, req.state.realm_id) for u in req.state.users]
    return success(**answer)


def bad_queue(queue_id):
    return error(400, f"Bad event queue ID: {queue_id}", "BAD_EVENT_QUEUE_ID", queue_id=queue_id)


@route("GET", r"/api/v1/events")
def get_events(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    queue_id = first(req, "queue_id")
    try:
        last = int(first(req, "last_event_id", "-1"))
    except ValueError:
        return error(400, "Invalid last_event_id", "BAD_REQUEST")
    deadline = time.monotonic() + w.heartbeat
    with w.cond:
        while True:
            q = w.queues.get(queue_id)
            if q is None or q.user_id != user.user_id:
                return bad_queue(queue_id)
            # Events up to last_event_id are acknowledged and dropped.
            q.events = [e for e in q.events if e["id"] > last]
            if q.events:
                return success(events=list(q.events), queue_id=q.id)
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                q.push({"type": "heartbeat"})
                return success(events=list(q.events), queue_id=q.id)
            w.cond.wait(remaining)


@route("DELETE", r"/api/v1/events")
def delete_queue(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    queue_id = first(req, "queue_id")
    with w.cond:
        q = w.queues.get(queue_id)
        if q is None or q.user_id != user.user_id:
            return bad_queue(queue_id)
        del w.queues[queue_id]
        w.cond.notify_all()
    return success()


# --- messages -------------------------------------------------------------

@route("GET", r"/api/v1/messages")
def get_messages(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    anchor = first(req, "anchor", "newest")
    try:
        before = int(first(req, "num_before", "0"))
        after = int(first(req, "num_after", "0"))
    except ValueError:
        return error(400, "Invalid num_before", "BAD_REQUEST")
    include = first(req, "include_anchor", "true") == "true"
    markdown = first(req, "apply_markdown", "true") == "true"
    narrow = json_field(first(req, "narrow"), [])
    if not isinstance(narrow, list):
        return error(400, "Invalid narrow", "BAD_REQUEST")
    with w.cond:
        visible = [m for m in w.messages if w.can_see(user.user_id, m) and w.matches(m, narrow, user.user_id)]
        if anchor in ("newest", "oldest"):
            point = (visible[-1]["id"] if visible else 0) if anchor == "newest" else 0
            # The newest message itself belongs to the page before it.
            before_list = [m for m in visible if m["id"] <= point] if anchor == "newest" else []
            at = []
        else:
            try:
                point = int(anchor)
            except ValueError:
                return error(400, "Invalid anchor", "BAD_REQUEST")
            before_list = [m for m in visible if m["id"] < point]
            at = [m for m in visible if m["id"] == point] if include else []
        newer = [m for m in visible if m["id"] > point]
        page = (before_list[-before:] if before else []) + at + newer[:after]
        return success(messages=[w.view(user.user_id, m, markdown) for m in page], anchor=point,
                       found_anchor=any(m["id"] == point for m in visible),
                       found_oldest=len(before_list) <= before, found_newest=len(newer) <= after,
                       history_limited=False)


@route("POST", r"/api/v1/messages")
def send_message(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    form = req.form()
    kind = form.get("type")
    content = (form.get("content") or "").strip()
    to = json_field(form.get("to"), None)
    if not content:
        return error(400, "Message must not be empty", "BAD_REQUEST")
    with w.cond:
        if kind in ("stream", "channel"):
            if not isinstance(to, int) or to not in w.streams:
                return error(400, f"Channel '{form.get('to')}' does not exist", "STREAM_DOES_NOT_EXIST",
                             stream=str(form.get("to")))
            if to not in w.subscribed.get(user.user_id, set()):
                return error(400, "Not subscribed", "BAD_REQUEST")
            record = w.add_message(user.user_id, "stream", to, form.get("topic") or "", content)
        elif kind in ("direct", "private"):
            if not isinstance(to, list) or not to or any(w.user(i) is None for i in to):
                return error(400, "Invalid user ID", "BAD_REQUEST")
            record = w.add_message(user.user_id, "private", None, "", content, recipients=to)
        else:
            return error(400, "Invalid message type", "BAD_REQUEST")
        for u in req.state.users:
            if not w.can_see(u.user_id, record):
                continue
            event = {"type": "message", "message": w.view(u.user_id, record),
                     "flags": sorted(w.flags[(u.user_id, record["id"])])}
            if u.user_id == user.user_id and form.get("local_id") and form.get("queue_id"):
                event["local_message_id"] = form["local_id"]
            w.publish(event, {u.user_id})
    return success(id=record["id"])


@route("POST", r"/api/v1/messages/flags")
def update_flags(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    form = req.form()
    ids = json_field(form.get("messages"), None)
    op, flag = form.get("op"), form.get("flag")
    if not isinstance(ids, list) or op not in ("add", "remove") or not flag:
        return error(400, "Invalid message(s)", "BAD_REQUEST")
    with w.cond:
        known = {m["id"] for m in w.messages if w.can_see(user.user_id, m)}
        if any(i not in known for i in ids):
            return error(400, "Invalid message(s)", "BAD_REQUEST")
        changed = []
        for i in ids:
            flags = w.flags.setdefault((user.user_id, i), set())
            if (flag in flags) != (op == "add"):
                (flags.add if op == "add" else flags.discard)(flag)
                changed.append(i)
        w.publish({"type": "update_message_flags", "op": op, "operation": op, "flag": flag,
                   "messages": changed, "all": False}, {user.user_id})
    return success(messages=changed, ignored_because_not_subscribed_channels=[])


# --- channels, topics, users ----------------------------------------------

@route("GET", r"/api/v1/users/me/subscriptions")
def subscriptions(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    return success(subscriptions=[subscription(w, i) for i in sorted(w.subscribed.get(user.user_id, set()))])


@route("GET", r"/api/v1/streams")
def streams(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    mine = w.subscribed.get(user.user_id, set())
    listed = [dict(s, is_archived=False, is_default=s["stream_id"] == 1, is_web_public=False,
                   history_public_to_subscribers=True, stream_post_policy=1, creator_id=None,
                   date_created=1691057093, first_message_id=None, message_retention_days=None,
                   rendered_description="<p>" + html.escape(s["description"]) + "</p>")
              for i, s in sorted(w.streams.items()) if not s["invite_only"] or i in mine]
    return success(streams=listed)


@route("GET", r"/api/v1/users/me/(\d+)/topics")
def topics(req):
    user = req.user()
    if user is None:
        return unauthorized()
    w = world(req)
    stream_id = int(req.match.group(1))
    if stream_id not in w.streams:
        return error(400, "Invalid channel ID", "BAD_REQUEST")
    newest = {}
    with w.cond:
        for m in w.messages:
            if m["type"] == "stream" and m["stream_id"] == stream_id:
                newest[m["topic"]] = m["id"]
    listed = [{"name": name, "max_id": top} for name, top in newest.items()]
    return success(topics=sorted(listed, key=lambda t: -t["max_id"]))


@route("GET", r"/api/v1/users")
def users(req):
    user = req.user()
    if user is None:
        return unauthorized()
    wanted = json_field(first(req, "user_ids"), None)
    members = [person(u, req.state.realm_id) for u in req.state.users
               if wanted is None or u.user_id in wanted]
    return success(members=members)
