#!/usr/bin/env python3
# Writes the seed inputs of the *_streams fuzz targets: the streams of the
# compound-file fixtures as "name\ncontent" parts apart by "\n--part--\n".
import struct, sys

def streams(data):
    shift = struct.unpack_from('<H', data, 30)[0]; size = 1 << shift
    sector = lambda i: data[(i + 1) * size:(i + 2) * size]
    difat = list(struct.unpack_from('<109I', data, 76))[:struct.unpack_from('<I', data, 44)[0]]
    fat = b''.join(sector(i) for i in difat)
    nxt = lambda t, i: struct.unpack_from('<I', t, i * 4)[0]
    def chain(start, table, get):
        out, i = b'', start
        while i < 0xFFFFFFFA: out += get(i); i = nxt(table, i)
        return out
    directory = chain(struct.unpack_from('<I', data, 48)[0], fat, sector)
    root = directory[:128]
    ministream = chain(struct.unpack_from('<I', root, 116)[0], fat, sector)
    minifat = chain(struct.unpack_from('<I', data, 60)[0], fat, sector) if struct.unpack_from('<I', data, 60)[0] < 0xFFFFFFFA else b''
    out = []
    for e in range(1, len(directory) // 128):
        d = directory[e * 128:(e + 1) * 128]
        if d[66] != 2: continue
        n = struct.unpack_from('<H', d, 64)[0]
        name = d[:n - 2].decode('utf-16le')
        start, length = struct.unpack_from('<II', d, 116)
        if length < 4096: body = chain(start, minifat, lambda i: ministream[i * 64:(i + 1) * 64])
        else: body = chain(start, fat, sector)
        out.append((name, body[:length]))
    return out

src, dst = sys.argv[1], sys.argv[2]
parts = [n.encode('latin-1', 'replace') + b'\n' + b for n, b in streams(open(src, 'rb').read())]
open(dst, 'wb').write(b'\n--part--\n'.join(parts))
