"""What becomes of the engine's progress lines ("log: ...")."""

import sys


class TerminalProgress:
    """Shows the latest progress line in place on a terminal (standard
    error); prints nothing when standard error is no terminal."""

    def __init__(self, stream=None):
        self.stream = stream or sys.stderr
        self.width = 0
        self.active = hasattr(self.stream, "isatty") and self.stream.isatty()

    def __call__(self, line):
        if not self.active:
            return
        text = line.replace("\n", " ")[:118]
        self.stream.write("\r" + text.ljust(self.width))
        self.width = len(text)
        self.stream.flush()

    def done(self):
        if self.active and self.width:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()
            self.width = 0


def logger(on_log):
    """The callback for a command: on_log itself, the terminal progress line
    when on_log is None, nothing when on_log is False."""
    if on_log is False:
        return None, lambda: None
    if on_log is None:
        p = TerminalProgress()
        return p, p.done
    return on_log, lambda: None
