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

# Pixels converted per step (whole rows, an even number of them, at least two): the
# float64 temporaries of a step stay in the processor's cache, and narrow parts of a
# photo still go in few steps.
_PIXELS_PER_STEP = 1 << 17


def _luma_rows(planes, out):
    """Y of every pixel of planes, (3, rows, w) float64 R, G, B, into out, (rows, w) uint8."""
    v = planes[0] * 65.481
    t = planes[1] * 128.553
    v += t
    np.multiply(planes[2], 24.966, out=t)
    v += t
    v /= 255.0
    v += 16.0
    _round_into(v, out)


def _chroma_rows(sums, out):
    """Cb, Cr of every 2 x 2 block from sums, (3, k, w / 2) uint16, the blocks' sums of R,
    G and B, into out, (k, w / 2, 2)."""
    m = sums.astype(np.float64)
    m /= 4.0
    mr, mg, mb = m
    t = np.empty_like(mr)
    cb = mr * -37.797
    np.multiply(mg, 74.203, out=t)
    cb -= t
    np.multiply(mb, 112.0, out=t)
    cb += t
    cb /= 255.0
    cb += 128.0
    _round_into(cb, out[..., 0])
    cr = mr * 112.0
    np.multiply(mg, 93.786, out=t)
    cr -= t
    np.multiply(mb, 18.214, out=t)
    cr -= t
    cr /= 255.0
    cr += 128.0
    _round_into(cr, out[..., 1])


def _round_into(v, out):
    # Every value lies in [16, 240] (the matrix rows' weights sum to 219 and +-112 of 255),
    # so floor(v + 0.5) is v + 0.5 truncated and the clamp to 0..255 never acts.
    v += 0.5
    np.copyto(out, v, casting="unsafe")


def _convert_rows(px, luma, chroma):
    """px, (2k, w, 3) uint8, into luma (2k, w) and chroma (k, w / 2, 2). The channels are
    taken apart first, so that every step runs over contiguous arrays."""
    rows, w = px.shape[:2]
    channels = np.empty((3, rows, w), dtype=np.uint8)
    np.copyto(channels, px.transpose(2, 0, 1))
    _luma_rows(channels.astype(np.float64), luma)
    wide = channels.astype(np.uint16)
    pairs = wide[:, 0::2] + wide[:, 1::2]          # the two rows of each block
    _chroma_rows(pairs[..., 0::2] + pairs[..., 1::2], chroma)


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
    out = np.empty((h2 * 3 // 2, w2), dtype=np.uint8)
    convert_region(rgb[:h2, :w2], out, 0, 0)
    return out


def convert_region(px, frame, top, left):
    """Writes the NV12 bytes of px, an (h, w, 3) uint8 RGB part of a photo with h and w
    even, into frame, the photo's whole NV12 frame (an array of rgb_to_nv12's shape),
    where that part lies: luma rows top..top+h-1 and columns left..left+w-1, and their
    chroma rows and pairs. top and left are even. The bytes are those that rgb_to_nv12 of
    the whole photo gives there, since every 2 x 2 block is converted on its own."""
    h, w = px.shape[:2]
    height = frame.shape[0] * 2 // 3
    luma = frame[top:top + h, left:left + w]
    chroma = frame[height + top // 2:height + (top + h) // 2, left:left + w].view()
    chroma.shape = (h // 2, w // 2, 2)   # a view of the frame (raises rather than copy)
    step = max(2, (_PIXELS_PER_STEP // max(w, 1)) & ~1)
    for r0 in range(0, h, step):
        r1 = min(h, r0 + step)
        _convert_rows(px[r0:r1], luma[r0:r1], chroma[r0 // 2:r1 // 2])
