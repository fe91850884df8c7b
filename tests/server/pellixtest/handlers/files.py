"""User uploads (multipart), their downloads, and avatar images."""
import mimetypes
import secrets
import struct
import urllib.parse
import zlib

from ..answer import Answer, error, success, unauthorized
from ..registry import route


def parse_multipart(content_type, body):
    """The parts of a multipart/form-data body: [(headers dict, bytes)]."""
    params = dict(p.strip().split("=", 1) for p in content_type.split(";")[1:] if "=" in p)
    boundary = params.get("boundary", "").strip('"').encode()
    if not boundary:
        return None
    delimiter = b"--" + boundary
    if not body.startswith(delimiter + b"\r\n") or not body.endswith(b"\r\n" + delimiter + b"--\r\n"):
        return None
    inner = body[len(delimiter) + 2:-(len(delimiter) + 6)]
    parts = []
    for chunk in inner.split(b"\r\n" + delimiter + b"\r\n"):
        head, sep, data = chunk.partition(b"\r\n\r\n")
        if not sep:
            return None
        headers = {}
        for line in head.decode("utf-8").split("\r\n"):
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        parts.append((headers, data))
    return parts


def disposition(value):
    fields = {}
    for piece in value.split(";")[1:]:
        name, _, raw = piece.strip().partition("=")
        fields[name] = raw.strip('"')
    return fields


@route("POST", r"/api/v1/user_uploads")
def user_uploads(req):
    if req.user() is None:
        return unauthorized()
    parts = parse_multipart(req.header("Content-Type") or "", req.body)
    if not parts:
        return error(400, "You must specify a file to upload")
    headers, data = parts[0]
    name = disposition(headers.get("content-disposition", "")).get("filename") or "uploaded-file"
    stored = urllib.parse.quote(name.replace(" ", "_"), safe="")
    path = f"/user_uploads/{req.state.realm_id}/{secrets.token_hex(1)}/{secrets.token_urlsafe(18)}/{stored}"
    kind = mimetypes.guess_type(name)[0] or "application/octet-stream"
    with req.state.lock:
        req.state.uploads[urllib.parse.unquote(path)] = (data, kind)
    return success(uri=path, url=path, filename=name)


@route("GET", r"/user_uploads/(?:thumbnail/)?\d+/.+")
def download(req):
    if req.user() is None:
        return unauthorized()
    with req.state.lock:
        stored = req.state.uploads.get(urllib.parse.unquote(req.path))
    if stored is None:
        return error(404, "File not found", "BAD_REQUEST")
    data, kind = stored
    return Answer(200, data, kind)


def png(width, height, rgb):
    """A small valid PNG of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


@route("GET", r"/user_avatars/.+")
def avatar(req):
    if req.user() is None:
        return unauthorized()
    return Answer(200, png(4, 4, (0x2E, 0x7D, 0x32)), "image/png")


@route("GET", r"/static/images/.+")
def static_image(req):
    return Answer(200, png(2, 2, (0x80, 0x80, 0x80)), "image/png")
