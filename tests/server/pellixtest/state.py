"""The server's shared in-memory state: users, uploads, the request log and
the switches. Every handler thread goes through the one lock."""
import base64
import secrets
import threading


class User:
    def __init__(self, user_id, email, full_name, password, api_key):
        self.user_id = user_id
        self.email = email
        self.full_name = full_name
        self.password = password
        self.api_key = api_key

    def authorization(self):
        pair = f"{self.email}:{self.api_key}".encode()
        return "Basic " + base64.b64encode(pair).decode()


class State:
    def __init__(self, host, port, folder):
        self.lock = threading.RLock()
        self.host = host
        self.port = port
        self.folder = folder
        self.realm_id = 2
        self.feature_level = 430
        self.version = "11.2"
        self.email_auth = True
        self.password_auth = True
        # Test credentials of this throw-away server only.
        self.users = [User(8, "iago@pellix.test", "Яго Тестов", "tart-of-lemons", "k" + "Q" * 31),
                      User(9, "hamlet@pellix.test", "Hamlet", "to-be-or-not", secrets.token_urlsafe(24))]
        self.uploads = {}   # path -> (bytes, content type)
        self.requests = []  # what every request looked like, in order
        self.switches = []  # pellixtest.switches.Switch
        self.push_revocation_label = None  # given on the command line

    @property
    def origin(self):
        return f"https://{self.host}" + ("" if self.port == 443 else f":{self.port}")

    def user_by_email(self, email):
        return next((u for u in self.users if u.email.lower() == (email or "").lower()), None)

    def user_by_authorization(self, value):
        return next((u for u in self.users if value and u.authorization() == value), None)

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def reset(self):
        with self.lock:
            self.requests.clear()
            self.switches.clear()
