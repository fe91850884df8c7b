"""Every handler module; importing this package registers their routes."""
from . import auth, files, live_events, actions, push  # noqa: F401
