"""The progress bar of a run."""


class _NoBar:
    def update(self, n=1):
        pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def _progress(total, progress, unit):
    """A tqdm bar of total units on standard error; with progress off, one that shows
    nothing (and tqdm is not loaded)."""
    if not progress:
        return _NoBar()
    from tqdm import tqdm
    return tqdm(total=total, unit=unit, desc="zufacepp")
