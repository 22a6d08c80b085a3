"""RGB photos to NV12 frames, byte for byte as the zu-facepp tool makes them from --image.

BT.601 limited range (studio swing), in IEEE double arithmetic with the tool's order of
operations, so numpy's element-wise float64 operations give the same bytes:
  Y  =  16 + (( 65.481 R + 128.553 G) +  24.966 B) / 255        per pixel
  Cb = 128 + ((-37.797 R -  74.203 G) + 112.000 B) / 255        per 2 x 2 block
  Cr = 128 + ((112.000 R -  93.786 G) -  18.214 B) / 255        per 2 x 2 block
Cb and Cr take the block's mean R, G and B: the integer sum of its four values divided
by 4 (exact in double). Every value is rounded half up (floor(v + 0.5)) and clamped to
0..255. An odd last column or row is dropped.
"""

import numpy as np


def _round_clamp(v):
    return np.clip(np.floor(v + 0.5), 0.0, 255.0).astype(np.uint8)


def rgb_to_nv12(rgb):
    """An (h, w, 3) uint8 RGB image to an NV12 frame.

    Returns a C-contiguous uint8 array of shape (h2 * 3 // 2, w2), h2 = h & ~1 and
    w2 = w & ~1: h2 luma rows, then h2 / 2 rows of interleaved Cb, Cr. Its row step is w2,
    so it goes to Preprocessor.process as it is.
    """
    rgb = np.asarray(rgb)
    if rgb.dtype != np.uint8:
        raise ValueError("rgb_to_nv12: expected uint8 values, got %s" % rgb.dtype)
    if rgb.ndim != 3 or rgb.shape[2] != 3:
        raise ValueError("rgb_to_nv12: expected shape (h, w, 3), got %s" % (rgb.shape,))
    h2 = rgb.shape[0] & ~1
    w2 = rgb.shape[1] & ~1
    if h2 == 0 or w2 == 0:
        raise ValueError("rgb_to_nv12: the image needs at least 2 x 2 pixels, got %d x %d"
                         % (rgb.shape[1], rgb.shape[0]))
    px = rgb[:h2, :w2]
    out = np.empty((h2 * 3 // 2, w2), dtype=np.uint8)

    r, g, b = (px[..., n].astype(np.float64) for n in range(3))
    out[:h2] = _round_clamp(16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0)

    sums = (px[0::2, 0::2].astype(np.int32) + px[0::2, 1::2] + px[1::2, 0::2]
            + px[1::2, 1::2])
    m = sums.astype(np.float64) / 4.0
    mr, mg, mb = m[..., 0], m[..., 1], m[..., 2]
    chroma = out[h2:].reshape(h2 // 2, w2 // 2, 2)
    chroma[..., 0] = _round_clamp(128.0 + (-37.797 * mr - 74.203 * mg + 112.0 * mb) / 255.0)
    chroma[..., 1] = _round_clamp(128.0 + (112.0 * mr - 93.786 * mg - 18.214 * mb) / 255.0)
    return out
