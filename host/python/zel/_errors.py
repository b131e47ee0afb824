"""zel.ZelError: a host error that reached Python; and the texts of the
layer's own errors that name what was meant."""

import difflib
from collections.abc import Iterable


class ZelError(RuntimeError):
    """An error raised through the host, by the module or a host function.

    ``message`` is the text exactly as raised (the module's texts end with a
    newline); ``str()`` gives it without the trailing newline.
    """

    def __init__(self, message: str):
        super().__init__(message)
        self.message = message

    def __str__(self) -> str:
        return self.message.rstrip("\n")


class NameNotFound(KeyError):
    """A name the application (or the object) does not have: a KeyError
    whose text says which names come close."""

    def __init__(self, message: str, key: object = None):
        super().__init__(message)
        self.message, self.key = message, key

    def __str__(self) -> str:
        return self.message


def close_matches(word: str, choices: Iterable[str]) -> list[str]:
    """The choices that come close to ``word``, closest first; a choice that
    differs in case only comes first."""
    choices = list(choices)
    folded = {}
    for choice in choices:
        folded.setdefault(choice.lower(), choice)
    same_case = [c for c in choices if c.lower() == word.lower() and c != word]
    near = [folded[m] for m in difflib.get_close_matches(word.lower(), list(folded), n=3, cutoff=0.6)]
    return list(dict.fromkeys(same_case + near))[:3]


def did_you_mean(word: str, choices: Iterable[str]) -> str:
    """"; did you mean 'a', 'b' or 'c'?" for the close matches, "" for none."""
    matches = close_matches(word, choices)
    if not matches:
        return ""
    quoted = [repr(m) for m in matches]
    listed = quoted[0] if len(quoted) == 1 else ", ".join(quoted[:-1]) + " or " + quoted[-1]
    return f"; did you mean {listed}?"
