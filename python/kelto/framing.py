"""The framing both programs speak: every message is a 4-byte big-endian
signed length followed by that many bytes (UTF-8 JSON or text). Bulk numbers
(feature matrices) follow a reply as two big-endian 32-bit integers (rows,
columns) and then rows times columns big-endian 64-bit doubles, row by row,
without a frame around them.

One connection carries one command: send it, read the replies, close."""

import array
import json
import socket
import struct
import sys

from .errors import ProtocolError

LOG_PREFIX = "log: "

# The largest string either program sends or accepts in one frame.
MAX_FRAME_LENGTH = 1 << 30

# A fit or a large load may take long before its reply; None waits forever,
# as the engine's own clients do.
DEFAULT_TIMEOUT = None

_CHUNK = 1 << 20


class Connection:
    """One TCP connection speaking the length-prefixed framing."""

    def __init__(self, host, port, timeout=DEFAULT_TIMEOUT):
        self._sock = socket.create_connection((host, port), timeout=timeout)
        self._sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *_exc):
        self.close()

    # -- sending ---------------------------------------------------------

    def send_bytes(self, data):
        if len(data) > MAX_FRAME_LENGTH:
            raise ProtocolError(
                "A message of %d bytes is longer than the %d bytes a frame "
                "may hold." % (len(data), MAX_FRAME_LENGTH))
        self._sock.sendall(struct.pack(">i", len(data)))
        self._sock.sendall(data)

    def send_string(self, text):
        self.send_bytes(text.encode("utf-8"))

    def send_json(self, obj):
        self.send_string(json.dumps(obj, ensure_ascii=False,
                                    allow_nan=False))

    # -- receiving -------------------------------------------------------

    def try_recv_string(self):
        """The next frame as text, or None when the peer closed the
        connection before sending another one."""
        head = self._recv_exact(4, allow_eof=True)
        if head is None:
            return None
        (length,) = struct.unpack(">i", head)
        if length < 0 or length > MAX_FRAME_LENGTH:
            raise ProtocolError(
                "Refused a frame of %d bytes: the length must lie between 0 "
                "and %d." % (length, MAX_FRAME_LENGTH))
        return bytes(self._recv_exact(length)).decode("utf-8",
                                                      errors="replace")

    def recv_string(self):
        text = self.try_recv_string()
        if text is None:
            raise ProtocolError("The connection was closed before a reply.")
        return text

    def recv_reply(self, on_log=None):
        """Reads frames until one is not a "log: " line and returns it; each
        progress line goes to on_log (without the prefix) on the way."""
        while True:
            text = self.recv_string()
            if not text.startswith(LOG_PREFIX):
                return text
            if on_log is not None:
                on_log(text[len(LOG_PREFIX):])

    def recv_all(self, on_log=None):
        """Every reply frame until the peer closes the connection; "log: "
        lines go to on_log instead of the result."""
        replies = []
        while True:
            text = self.try_recv_string()
            if text is None:
                return replies
            if text.startswith(LOG_PREFIX):
                if on_log is not None:
                    on_log(text[len(LOG_PREFIX):])
            else:
                replies.append(text)

    def recv_matrix_bytes(self):
        """A matrix of doubles: (rows, columns, the raw big-endian bytes)."""
        rows, cols = self._matrix_shape()
        return rows, cols, self._recv_exact(rows * cols * 8)

    def recv_matrix(self, as_rows=False):
        """A matrix of doubles as a numpy array (rows x columns) when numpy
        is installed and as_rows is false, else as a list of rows."""
        np = None if as_rows else numpy_or_none()
        if np is None:
            rows, cols, data = self.recv_matrix_bytes()
            return decode_matrix(rows, cols, data, as_rows=True)
        rows, cols = self._matrix_shape()
        # Received straight into the array, then turned to the machine's
        # byte order in place: no copy of the matrix is made.
        matrix = np.empty((rows, cols), dtype=">f8")
        self._recv_into(memoryview(matrix.reshape(-1).view(np.uint8)))
        matrix.byteswap(inplace=True)
        return matrix.view(np.float64)

    def _matrix_shape(self):
        rows, cols = struct.unpack(">ii", bytes(self._recv_exact(8)))
        if rows < 0 or cols < 0:
            raise ProtocolError(
                "Refused a matrix of %d x %d: the sizes must not be "
                "negative." % (rows, cols))
        return rows, cols

    def _recv_exact(self, nbytes, allow_eof=False):
        """Exactly nbytes bytes as a bytearray, read straight into place."""
        buf = bytearray(nbytes)
        if not self._recv_into(memoryview(buf), allow_eof):
            return None
        return buf

    def _recv_into(self, view, allow_eof=False):
        """Fills the memoryview; False when the peer closed the connection
        before its first byte and allow_eof is set."""
        nbytes = len(view)
        got = 0
        while got < nbytes:
            n = self._sock.recv_into(view[got:], min(nbytes - got, 1 << 24))
            if n == 0:
                if allow_eof and got == 0:
                    return False
                raise ProtocolError(
                    "The connection was closed after %d of %d bytes."
                    % (got, nbytes))
            got += n
        return True


def numpy_or_none():
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def decode_matrix(rows, cols, data, as_rows=False):
    """Big-endian doubles, row by row, as a numpy array or a list of rows."""
    np = None if as_rows else numpy_or_none()
    if np is not None:
        return np.frombuffer(data, dtype=">f8").astype(
            np.float64).reshape(rows, cols)
    values = array.array("d")
    values.frombytes(bytes(data))
    if sys.byteorder == "little":
        values.byteswap()
    return [values[i * cols:(i + 1) * cols].tolist() for i in range(rows)]
