"""How the benchmarks sum up their rounds: a figure's spread, and a ratio's
round by round."""

import statistics


def spread(values):
    """min, median and max of a figure's rounds."""
    return min(values), statistics.median(values), max(values)


def ratios(figures, references, of=lambda figure, reference: figure / reference):
    """The spread of the ratio, round by round: each round's figure against
    the reference measured beside it."""
    return spread([of(f, r) for f, r in zip(figures, references)])
