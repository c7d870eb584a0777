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
