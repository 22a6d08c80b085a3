"""The progress bar of a run."""


def _progress(total, progress, unit):
    from tqdm import tqdm
    return tqdm(total=total, disable=not progress, unit=unit, desc="zufacepp")
