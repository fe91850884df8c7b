#!/usr/bin/python3
"""Test chat server: a small HTTPS server that speaks the part of the chat
server's REST API that the client uses, for tests on this machine only.

Start:
    chat_server.py --state DIR [--port 443] [--untrusted-port 8443] [--exit-with-parent]
                   [--push-revocation-label LABEL]

The push module recomputes revocation tokens with LABEL, which must be the
build's PELLIX_PUSH_REVOCATION_LABEL; without it every revocation is refused.

It listens on 127.0.0.1 only. Its certificate for "chat.pellix.test" is signed
by the test CA named by PELLIX_TEST_CA / PELLIX_TEST_CA_KEY (tests/tools/netns-run
makes that CA and trusts it inside a private namespace); without them it makes
a CA of its own in DIR. The untrusted port presents a certificate of a second
CA that nobody trusts; the silent port accepts connections and never says a
word (for connect time-outs). When it is listening it writes DIR/ready.json:
    {"https_port": .., "untrusted_port": .., "control_port": .., "silent_port": ..,
     "ca": "..."}

Tests drive it through the control port (plain HTTP on 127.0.0.1):
    GET  /requests     every request received, in order: method, path, query,
                       headers ([name, value] pairs), body (Base64), port
    POST /reset        forget the requests and the switches
    POST /switch       add a switch (JSON, see pellixtest/switches.py) that
                       changes the answer of matching requests
    GET  /state        users, API keys and stored uploads
    POST /shutdown     stop the server

Handlers live in pellixtest/handlers/, one module per area, each registering
its routes with @route; they share one State object (pellixtest/state.py).
"""
import argparse
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellixtest import certs, control, http, state  # noqa: E402
from pellixtest import handlers  # noqa: E402,F401  (registers the routes)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state", required=True, help="folder for certificates, uploads and ready.json")
    parser.add_argument("--host", default="chat.pellix.test", help="the realm's host name")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--untrusted-port", type=int, default=8443)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--exit-with-parent", action="store_true", help="stop when the starting process ends")
    parser.add_argument("--push-revocation-label", help="the label of the push module's revocation tokens")
    args = parser.parse_args()
    os.makedirs(args.state, exist_ok=True)

    trusted = certs.server_context(args.state, args.host, os.environ.get("PELLIX_TEST_CA"),
                                   os.environ.get("PELLIX_TEST_CA_KEY"), name="server")
    untrusted = certs.server_context(args.state, args.host, None, None, name="untrusted")

    shared = state.State(host=args.host, port=args.port, folder=args.state)
    shared.push_revocation_label = args.push_revocation_label
    servers = [http.serve(args.bind, args.port, trusted.context, shared)]
    if args.untrusted_port:
        servers.append(http.serve(args.bind, args.untrusted_port, untrusted.context, shared))
    stop = threading.Event()
    ctl = control.serve(args.bind, 0, shared, stop)
    silent = control.silent(args.bind, stop)

    for server in servers + [ctl]:
        threading.Thread(target=server.serve_forever, daemon=True).start()

    ready = {
        "https_port": servers[0].server_address[1],
        "untrusted_port": servers[1].server_address[1] if len(servers) > 1 else 0,
        "control_port": ctl.server_address[1],
        "silent_port": silent.getsockname()[1],
        "ca": trusted.ca,
    }
    tmp = os.path.join(args.state, "ready.json.tmp")
    with open(tmp, "w") as f:
        json.dump(ready, f)
    os.replace(tmp, os.path.join(args.state, "ready.json"))

    if args.exit_with_parent:
        parent = os.getppid()

        def watch_parent():
            while not stop.wait(0.5):
                if os.getppid() != parent:
                    stop.set()
        threading.Thread(target=watch_parent, daemon=True).start()

    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    # And in any case after a while.
    stop.wait(timeout=float(os.environ.get("PELLIX_TEST_SERVER_LIFETIME", "900")))
    for server in servers + [ctl]:
        server.shutdown()


if __name__ == "__main__":
    main()
