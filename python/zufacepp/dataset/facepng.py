"""Face PNG files as the tool writes them (stb_image_write with zlib's deflate at its
fastest level): each row takes the filter of the five whose bytes, read as signed, have
the smallest sum of magnitudes (the first of equal ones; on the first row Up counts as
None and Average and Paeth look at the left pixel only), the rows are deflated in one
stream at level 1, and the file is the signature, IHDR, one IDAT and IEND. With the zlib
that the tool links (Python's zlib module uses the system's), the bytes are the tool's."""

import struct
import zlib

import numpy as np

_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_LEVEL = 1   # Z_BEST_SPEED


def _chunk(tag, data):
    return (struct.pack(">I", len(data)) + tag + data
            + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))


def filtered_rows(rgb):
    """The PNG scanlines of an (h, w, 3) uint8 image: (h, 1 + 3 w) uint8, each row its
    filter type and the filtered bytes."""
    h, w = rgb.shape[:2]
    n = w * 3
    # Every byte with its neighbours: left (3 bytes back), up and up-left, 0 off the image.
    padded = np.zeros((h + 1, n + 3), dtype=np.uint8)
    padded[1:, 3:] = rgb.reshape(h, n)
    z = padded[1:, 3:]
    left, up, up_left = padded[1:, :-3], padded[:-1, 3:], padded[:-1, :-3]
    # The five filters, in bytes (modulo 256, as they are defined): None, Sub, Up,
    # Average (the mean rounded down, in 8 bits) and Paeth (its distances in 16 bits).
    candidates = np.empty((5, h, n), dtype=np.uint8)
    candidates[0] = z
    np.subtract(z, left, out=candidates[1])
    np.subtract(z, up, out=candidates[2])
    np.subtract(z, (left >> 1) + (up >> 1) + (left & up & 1), out=candidates[3])
    a, b, c = left.astype(np.int16), up.astype(np.int16), up_left.astype(np.int16)
    da, db = a - c, b - c
    pa, pb, pc = np.abs(db), np.abs(da), np.abs(da + db)
    paeth = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, up, up_left))
    np.subtract(z, paeth, out=candidates[4])
    # Each row's cost: the magnitudes of its bytes read as signed (0..128).
    cost = np.minimum(candidates, 0 - candidates).sum(axis=2, dtype=np.int32)   # (5, h)
    best = cost.argmin(axis=0)
    out = np.empty((h, n + 1), dtype=np.uint8)
    out[:, 0] = best
    out[:, 1:] = candidates[best, np.arange(h)]
    return out


def png_bytes(rgb):
    """The PNG file of an (h, w, 3) uint8 RGB image, as the tool writes it."""
    rgb = np.ascontiguousarray(rgb, dtype=np.uint8)
    h, w = rgb.shape[:2]
    header = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)   # 8-bit RGB
    data = zlib.compress(filtered_rows(rgb).tobytes(), _LEVEL)
    return (_SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", data)
            + _chunk(b"IEND", b""))
