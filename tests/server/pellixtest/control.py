"""The control port: plain HTTP on loopback for the tests."""
import json
import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from .switches import Switch


class Control(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _reply(self, status, value):
        body = json.dumps(value, ensure_ascii=False).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        state = self.server.state
        with state.lock:
            if self.path == "/requests":
                return self._reply(200, state.requests)
            if self.path == "/state":
                return self._reply(200, {
                    "origin": state.origin,
                    "users": [{"user_id": u.user_id, "email": u.email, "full_name": u.full_name,
                               "password": u.password, "api_key": u.api_key} for u in state.users],
                    "uploads": {p: {"size": len(b), "type": t} for p, (b, t) in state.uploads.items()},
                })
        self._reply(404, {"error": "unknown"})

    def do_POST(self):
        state = self.server.state
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        if self.path == "/reset":
            state.reset()
            return self._reply(200, {"ok": True})
        if self.path == "/switch":
            with state.lock:
                state.switches.append(Switch(json.loads(raw)))
            return self._reply(200, {"ok": True})
        if self.path == "/shutdown":
            self._reply(200, {"ok": True})
            self.server.stop.set()
            return
        self._reply(404, {"error": "unknown"})


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, state, stop):
        self.state = state
        self.stop = stop
        super().__init__(address, Control)


def serve(host, port, state, stop):
    return ControlServer((host, port), state, stop)


def silent(host, stop):
    """A listener that accepts connections and never answers: a server that
    hangs before the TLS handshake."""
    listener = socket.create_server((host, 0))
    held = []

    def accept():
        listener.settimeout(0.5)
        while not stop.is_set():
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            held.append(conn)

    threading.Thread(target=accept, daemon=True).start()
    return listener
