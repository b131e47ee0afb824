"""zel.ZelError: a host error that reached Python."""


class ZelError(RuntimeError):
    """An error raised through the host, by the module or a host function.

    ``message`` is the text exactly as raised (the module's texts end with a
    newline); ``str()`` gives it without the trailing newline.
    """

    def __init__(self, message):
        super().__init__(message)
        self.message = message

    def __str__(self):
        return self.message.rstrip("\n")
