#!/usr/bin/python3
"""The test chat server with the live data handlers loaded as well: event
queues, messages, flags, channels, topics and users
(pellixtest/handlers/live_events.py). Same arguments as chat_server.py."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import chat_server  # noqa: E402
from pellixtest.handlers import live_events  # noqa: E402,F401  (registers the routes)

if __name__ == "__main__":
    chat_server.main()
