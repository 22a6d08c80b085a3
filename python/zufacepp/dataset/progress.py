"""The progress bar of a run."""

import contextlib

from .. import _log


class _NoBar:
    def update(self, n=1):
        pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


@contextlib.contextmanager
def _progress(total, progress, unit):
    """A tqdm bar of total units on standard error, above which the records of the logger
    "zufacepp" are printed meanwhile; with progress off, one that shows nothing (and tqdm
    is not loaded)."""
    if not progress:
        yield _NoBar()
        return
    from tqdm import tqdm
    with tqdm(total=total, unit=unit, desc="zufacepp") as bar, _log.above_progress_bar():
        yield bar
