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

# Rows converted per step: the float64 temporaries of a step stay in the processor's cache.
_ROWS_PER_STEP = 32


def _luma_rows(px, out):
    """Y of every pixel of px, (rows, w, 3) uint8, into out, (rows, w) uint8."""
    f = px.astype(np.float64)
    v = f[..., 0] * 65.481
    v += f[..., 1] * 128.553
    v += f[..., 2] * 24.966
    v /= 255.0
    v += 16.0
    _round_into(v, out)


def _chroma_rows(px, out):
    """Cb, Cr of every 2 x 2 block of px, (2k, w, 3) uint8, into out, (k, w / 2, 2)."""
    sums = (px[0::2, 0::2].astype(np.int32) + px[0::2, 1::2] + px[1::2, 0::2]
            + px[1::2, 1::2])
    m = sums.astype(np.float64)
    m /= 4.0
    mr, mg, mb = m[..., 0], m[..., 1], m[..., 2]
    cb = mr * -37.797
    cb -= mg * 74.203
    cb += mb * 112.0
    cb /= 255.0
    cb += 128.0
    _round_into(cb, out[..., 0])
    cr = mr * 112.0
    cr -= mg * 93.786
    cr -= mb * 18.214
    cr /= 255.0
    cr += 128.0
    _round_into(cr, out[..., 1])


def _round_into(v, out):
    # Every value lies in [16, 240] (the matrix rows' weights sum to 219 and +-112 of 255),
    # so floor(v + 0.5) is v + 0.5 truncated and the clamp to 0..255 never acts.
    v += 0.5
    out[...] = v.astype(np.uint8)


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
    chroma = out[h2:].reshape(h2 // 2, w2 // 2, 2)
    for r0 in range(0, h2, _ROWS_PER_STEP):
        r1 = min(h2, r0 + _ROWS_PER_STEP)
        _luma_rows(px[r0:r1], out[r0:r1])
        _chroma_rows(px[r0:r1], chroma[r0 // 2:r1 // 2])
    return out
