"""The HTTPS listener: records every request, applies the switches, then
hands the request to the registered handler."""
import base64
import socket
import socketserver
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import registry
from .answer import error
from .switches import Late


class Request:
    """What a handler sees of one request."""

    def __init__(self, state, method, path, query, headers, body, match):
        self.state = state
        self.method = method
        self.path = path
        self.query = query
        self.headers = headers
        self.body = body
        self.match = match

    def header(self, name):
        return next((v for n, v in self.headers if n.lower() == name.lower()), None)

    def form(self):
        """The x-www-form-urlencoded body as a dict of first values."""
        pairs = urllib.parse.parse_qsl(self.body.decode("utf-8"), keep_blank_values=True)
        return dict(pairs)

    def user(self):
        return self.state.user_by_authorization(self.header("Authorization"))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "PellixTestChat/1"

    def log_message(self, *args):
        pass

    def _serve(self):
        state = self.server.state
        split = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        with state.lock:
            pace = next((s.read_drip for s in state.switches
                         if s.read_drip and s.matches(self.command, split.path)), 0)
        body = self._read_body(length, pace)
        headers = [(n, v) for n, v in self.headers.items()]
        state.record({
            "method": self.command, "path": split.path, "query": split.query, "headers": headers,
            "body": base64.b64encode(body).decode(), "port": self.server.server_address[1],
            "time": time.time(),
        })

        with state.lock:
            switch = next((s for s in state.switches
                           if not s.paces_only and s.matches(self.command, split.path)), None)
            answer = switch.answer() if switch else None
        if isinstance(answer, Late):
            time.sleep(answer.delay)
            answer = None
        if answer is None:
            fn, match = registry.find(self.command, split.path)
            query = urllib.parse.parse_qs(split.query, keep_blank_values=True)
            if fn is None:
                answer = error(405 if match == "method" else 404, "Not found", "BAD_REQUEST")
            else:
                answer = fn(Request(state, self.command, split.path, query, headers, body, match))
        self._send(answer)

    def _read_body(self, length, pace):
        if not length:
            return b""
        if not pace:
            return self.rfile.read(length)
        # A small receive buffer, so the sender feels the pace at once.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        parts = []
        left = length
        while left > 0:
            part = self.rfile.read(min(pace, left))
            if not part:
                break
            parts.append(part)
            left -= len(part)
            time.sleep(0.05)
        return b"".join(parts)

    def _send(self, answer):
        delay = getattr(answer, "delay", 0)
        if delay:
            time.sleep(delay)
        self.send_response(answer.status)
        if answer.content_type:
            self.send_header("Content-Type", answer.content_type)
        declared = getattr(answer, "declare_length", None)
        self.send_header("Content-Length", str(declared if declared is not None else len(answer.body)))
        for name, value in answer.headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.flush()
        hold = getattr(answer, "hold", 0)
        if hold:
            time.sleep(hold)
        drip = getattr(answer, "drip", 0)
        try:
            if drip:
                for i in range(0, len(answer.body), drip):
                    self.wfile.write(answer.body[i:i + drip])
                    self.wfile.flush()
                    time.sleep(0.05)
            else:
                self.wfile.write(answer.body)
            self.wfile.flush()
        except OSError:  # the client went away (cancelled, over its limit)
            self.close_connection = True
        if declared is not None and declared != len(answer.body):
            self.close_connection = True

    do_GET = do_POST = do_PATCH = do_DELETE = do_PUT = _serve


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, state):
        self.state = state
        self.context = context
        super().__init__(address, Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        return sock, addr

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so a client
        # that refuses the certificate never blocks the listener.
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ValueError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass


def serve(host, port, context, state):
    return Server((host, port), context, state)


socketserver.TCPServer.allow_reuse_address = True
