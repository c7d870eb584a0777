"""The client's exceptions."""


class Error(Exception):
    """A reply of the engine or the monitor that is an error; the message is
    the program's own text, unchanged."""


class ProtocolError(Error):
    """The peer broke the framing or closed the connection mid-message."""


class ParameterError(Error, TypeError):
    """A keyword argument that the client refuses before anything is sent: an
    unknown name or a value of the wrong type. The message names the class
    and the key."""


class ConnectionFailed(Error, OSError):
    """The connection to the engine or the monitor failed: nothing listens
    on the port, the peer went away, or a reply did not come within the
    time-out. The message names the host and the port."""


class ReplyTimeout(ConnectionFailed, TimeoutError):
    """No reply (and no progress line) came within the time-out."""
