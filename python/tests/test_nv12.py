"""zufacepp.rgb_to_nv12 against the tool's conversion, and a few values of the matrix."""

import numpy as np
import pytest

import zufacepp
from conftest import tool_nv12


def test_sample_photo_gives_the_tools_bytes(nv12_helper, sample_rgb, tmp_path):
    frame = zufacepp.rgb_to_nv12(sample_rgb)
    assert frame.dtype == np.uint8 and frame.flags.c_contiguous
    np.testing.assert_array_equal(frame, tool_nv12(nv12_helper, sample_rgb, tmp_path))


# Odd sizes drop their last row or column; tiny ones are all edge.
@pytest.mark.parametrize("height,width", [(2, 2), (3, 3), (2, 7), (9, 4), (31, 64), (97, 130)])
def test_random_images_give_the_tools_bytes(nv12_helper, tmp_path, height, width):
    rng = np.random.default_rng(height * 1000 + width)
    rgb = rng.integers(0, 256, size=(height, width, 3), dtype=np.uint8)
    np.testing.assert_array_equal(zufacepp.rgb_to_nv12(rgb), tool_nv12(nv12_helper, rgb, tmp_path))


def test_every_byte_value_in_every_channel(nv12_helper, tmp_path):
    # Each channel runs through all 256 values against shifted partners, so every rounding
    # case of the three matrix rows appears, in blocks of equal and of mixed pixels.
    v = np.arange(256, dtype=np.uint8)
    rows = [np.stack([np.roll(v, k), np.roll(v, 3 * k), np.roll(v, 7 * k)], axis=-1)
            for k in range(64)]
    rgb = np.stack(rows)
    np.testing.assert_array_equal(zufacepp.rgb_to_nv12(rgb), tool_nv12(nv12_helper, rgb, tmp_path))


def _exact_ties(c0, c1, c2, modulus, top):
    """Every (x0, x1, x2) in 0..top whose c0 x0 + c1 x1 + c2 x2 lies exactly half-way
    between two multiples of modulus: the inputs whose rounding depends on the order of
    the floating-point operations."""
    span = np.arange(top + 1, dtype=np.int64)
    x0, x2 = (a.ravel() for a in np.meshgrid(span, span, indexing="ij"))
    a = (c0 * x0 + c2 * x2) % modulus
    want = (modulus // 2 - c1 * span) % modulus  # a == want[x1] makes a tie
    ties = []
    for i in np.nonzero(np.isin(a, want))[0]:
        ties += [(int(x0[i]), int(x1), int(x2[i])) for x1 in np.nonzero(want == a[i])[0]]
    return ties


def test_every_rounding_tie(nv12_helper, tmp_path):
    # In exact arithmetic these land on .5; in double they land just above or below it,
    # by the tool's order of operations, which the Python code must follow exactly.
    # Luma ties: pixels (R, G, B), 1000 x the matrix over 255000; chroma ties: block sums
    # of R, G, B (4 x the mean), over 4 x 255000.
    luma = _exact_ties(65481, 128553, 24966, 255000, 255)
    chroma = (_exact_ties(-37797, -74203, 112000, 1020000, 1020)
              + _exact_ties(112000, -93786, -18214, 1020000, 1020))
    assert len(luma) > 100 and len(chroma) > 100
    blocks = [np.full((2, 2, 3), colour) for colour in luma]
    for sums in chroma:
        q, r = np.divmod(np.asarray(sums), 4)
        block = q + (np.arange(4)[:, None] < r)  # four pixels adding up to the sums
        blocks.append(block.reshape(2, 2, 3))
    rgb = np.concatenate(blocks, axis=1).astype(np.uint8)
    np.testing.assert_array_equal(zufacepp.rgb_to_nv12(rgb), tool_nv12(nv12_helper, rgb, tmp_path))


@pytest.mark.parametrize("colour,yuv", [
    ((0, 0, 0), (16, 128, 128)),
    ((255, 255, 255), (235, 128, 128)),
    ((255, 0, 0), (81, 90, 240)),
    ((0, 255, 0), (145, 54, 34)),
    ((0, 0, 255), (41, 240, 110)),
])
def test_studio_swing_values(colour, yuv):
    frame = zufacepp.rgb_to_nv12(np.full((4, 6, 3), colour, dtype=np.uint8))
    assert frame.shape == (6, 6)
    assert (frame[:4] == yuv[0]).all()
    assert (frame[4:, 0::2] == yuv[1]).all() and (frame[4:, 1::2] == yuv[2]).all()


def test_chroma_of_a_block_is_its_mean_and_odd_edges_are_dropped():
    rgb = np.zeros((3, 5, 3), dtype=np.uint8)
    rgb[0, 0] = rgb[1, 1] = (255, 0, 0)      # half of the first block red
    rgb[2, :] = rgb[:, 4] = (255, 255, 255)  # odd row and column: dropped
    frame = zufacepp.rgb_to_nv12(rgb)
    assert frame.shape == (3, 4)
    assert frame[0].tolist() == [81, 16, 16, 16] and frame[1].tolist() == [16, 81, 16, 16]
    # Mean R 127.5: Cb = 128 - 37.797 * 127.5 / 255 = 109.10 -> 109, Cr = 184 -> 184.
    assert frame[2].tolist() == [109, 184, 128, 128]


@pytest.mark.parametrize("rgb", [
    np.zeros((4, 4, 3), dtype=np.float32),
    np.zeros((4, 4, 3), dtype=np.uint16),
    np.zeros((4, 4), dtype=np.uint8),
    np.zeros((4, 4, 4), dtype=np.uint8),
    np.zeros((1, 8, 3), dtype=np.uint8),
    np.zeros((8, 1, 3), dtype=np.uint8),
], ids=["float32", "uint16", "grey", "rgba", "one-row", "one-column"])
def test_refuses_what_is_not_an_rgb_image(rgb):
    with pytest.raises(ValueError):
        zufacepp.rgb_to_nv12(rgb)
