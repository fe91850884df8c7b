"""Every handler module; importing this package registers their routes."""
from . import auth, files  # noqa: F401
