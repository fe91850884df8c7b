"""Routes of the test server: handler modules register (method, path pattern)
pairs with @route; the first match answers."""
import re

_routes = []


def route(method, pattern):
    """Registers fn(request) -> Answer for requests whose path (without the
    query) matches the whole pattern."""
    compiled = re.compile(pattern)

    def register(fn):
        _routes.append((method, compiled, fn))
        return fn
    return register


def find(method, path):
    """The handler and its match for a request, or (None, None)."""
    allowed = False
    for m, pattern, fn in _routes:
        match = pattern.fullmatch(path)
        if match:
            if m == method:
                return fn, match
            allowed = True
    return (None, "method" if allowed else None)
