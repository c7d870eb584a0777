"""The framing both programs speak: every message is a 4-byte big-endian
signed length followed by that many bytes (UTF-8 JSON or text). Bulk numbers
(feature matrices) follow a reply as two big-endian 32-bit integers (rows,
columns) and then rows times columns big-endian 64-bit doubles, row by row,
without a frame around them.

One connection carries one command: send it, read the replies, close."""

import array
import json
import os
import socket
import struct
import sys
import time

from .errors import ConnectionFailed, Error, ProtocolError, ReplyTimeout

LOG_PREFIX = "log: "

# The largest string either program sends or accepts in one frame.
MAX_FRAME_LENGTH = 1 << 30


class _DefaultTimeout:
    def __repr__(self):
        return "DEFAULT_TIMEOUT"


# The time-out a connection takes when none is given: the environment
# variable KELTO_TIMEOUT (seconds; "none" waits for ever) or
# DEFAULT_TIMEOUT_SECONDS.
DEFAULT_TIMEOUT = _DefaultTimeout()

# How long one reply may take. Long commands (fits, searches, large loads)
# send progress lines, and each line starts the time again.
DEFAULT_TIMEOUT_SECONDS = 600.0

TIMEOUT_VARIABLE = "KELTO_TIMEOUT"

_CHUNK = 1 << 20

# Messages up to this size are sent with their length in one write.
_ONE_WRITE = 1 << 16

# How long a client whose message the peer stopped taking waits for the
# peer's reply, which says why.
REPLY_AFTER_FAILED_SEND_SECONDS = 10.0


def resolve_timeout(timeout):
    """Seconds to wait for each reply (None: for ever). DEFAULT_TIMEOUT reads
    KELTO_TIMEOUT, else DEFAULT_TIMEOUT_SECONDS."""
    if timeout is DEFAULT_TIMEOUT:
        text = os.environ.get(TIMEOUT_VARIABLE, "").strip()
        if not text:
            return DEFAULT_TIMEOUT_SECONDS
        if text.lower() in ("none", "never", "inf"):
            return None
        try:
            timeout = float(text)
        except ValueError:
            raise ConnectionFailed(
                "%s=%r is no number of seconds; give one (or \"none\" to "
                "wait for ever)." % (TIMEOUT_VARIABLE, text)) from None
        if timeout <= 0:
            return None
        return timeout
    if timeout is None:
        return None
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) \
            or timeout <= 0:
        raise ConnectionFailed("The time-out must be a positive number of "
                               "seconds or None, not %r." % (timeout,))
    return float(timeout)


class Connection:
    """One TCP connection speaking the length-prefixed framing. Every
    failure of the socket is raised as ConnectionFailed (a kelto.Error)
    that names the host and the port; a frame that has not arrived whole
    within the time-out as ReplyTimeout. A message is sent at the link's
    pace; when the peer stops taking it, the peer's reply (its error) is
    raised as Error."""

    def __init__(self, host, port, timeout=DEFAULT_TIMEOUT):
        self.host = host
        self.port = port
        self.timeout = resolve_timeout(timeout)
        try:
            self._sock = socket.create_connection((host, port),
                                                  timeout=self.timeout)
            self._sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except socket.timeout:
            raise ReplyTimeout(
                "No connection to %s:%s within %s s." %
                (host, port, _seconds(self.timeout))) from None
        except OSError as ex:
            raise ConnectionFailed(
                "Unable to connect to %s:%s: %s. Is the engine or monitor "
                "running there?" % (host, port, ex.strerror or ex)) from None
        self._deadline = None

    def _where(self):
        return "%s:%s" % (self.host, self.port)

    def _failed(self, ex, doing):
        if isinstance(ex, socket.timeout):
            return ReplyTimeout(
                "No reply from %s within %s s while %s; the time-out is the "
                "'timeout' keyword or %s." % (
                    self._where(), _seconds(self.timeout), doing,
                    TIMEOUT_VARIABLE))
        return ConnectionFailed("The connection to %s failed while %s: %s." %
                                (self._where(), doing, ex.strerror or ex))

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
        view = memoryview(data)
        if len(view) <= _ONE_WRITE:
            # The length and a short message in one write: one segment,
            # nothing of it waiting for the peer's acknowledgement of another.
            self._send_all(memoryview(struct.pack(">i", len(view)) + data),
                           len(view) + 4)
            return
        self._send_all(memoryview(struct.pack(">i", len(view))), len(view) + 4)
        self._send_all(view, len(view) + 4, 4)

    def send_raw(self, data):
        """Bytes without a frame around them (an Arrow stream after its
        command)."""
        view = memoryview(data)
        self._send_all(view, len(view))

    def _send_all(self, view, total, before=0):
        """Sends the memoryview, a part of a message of `total` bytes of
        which `before` have been sent. In pieces, each with the whole
        time-out: a slow link is served however long the message takes,
        and only one that takes nothing for the time-out is given up on.
        When the peer stops taking the message, its reply (an engine's
        error) is raised as Error."""
        sent = 0
        while sent < len(view):
            piece = view[sent:sent + _CHUNK]
            try:
                self._sock.settimeout(self.timeout)
                self._sock.sendall(piece)
            except socket.timeout:
                raise ReplyTimeout(
                    "%s took no data for %s s while %d of %d bytes were "
                    "sent; the time-out is the 'timeout' keyword or %s." % (
                        self._where(), _seconds(self.timeout), before + sent,
                        total, TIMEOUT_VARIABLE)) from None
            except OSError as ex:
                raise self._refused(ex, before + sent, total) from None
            sent += len(piece)

    def _refused(self, ex, sent, total):
        """The error of a send that failed after `sent` of `total` bytes: the
        peer's reply when one came (the engine answers a message it refuses
        or gives up on with its error, then closes the connection), else a
        ConnectionFailed that says what happened."""
        reply = self._reply_after_failed_send()
        if reply is not None:
            return Error(reply)
        return ConnectionFailed(
            "%s closed the connection after %d of %d bytes had been sent "
            "(%s), and sent no reply: the engine or monitor has ended or "
            "gave up on the message. Its log says why; send the command "
            "again once it runs." % (self._where(), sent, total,
                                     ex.strerror or ex))

    def _reply_after_failed_send(self):
        """The first reply that is not a progress line, if one arrives
        within REPLY_AFTER_FAILED_SEND_SECONDS; else None."""
        timeout = self.timeout
        self.timeout = REPLY_AFTER_FAILED_SEND_SECONDS
        try:
            while True:
                text = self.try_recv_string()
                if text is None:
                    return None
                if not text.startswith(LOG_PREFIX):
                    return text
        except Error:
            return None
        finally:
            self.timeout = timeout

    def send_string(self, text):
        self.send_bytes(text.encode("utf-8"))

    def send_json(self, obj):
        self.send_string(json.dumps(obj, ensure_ascii=False,
                                    allow_nan=False))

    # -- receiving -------------------------------------------------------

    def try_recv_string(self):
        """The next frame as text, or None when the peer closed the
        connection before sending another one."""
        # Each frame has the whole time-out (a progress line restarts it).
        self._start_reply()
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

    def _start_reply(self):
        self._deadline = (None if self.timeout is None else
                          time.monotonic() + self.timeout)

    def recv_string(self):
        text = self.try_recv_string()
        if text is None:
            raise ProtocolError("The connection to %s was closed before a "
                                "reply." % self._where())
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
        self._start_reply()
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
            try:
                if self._deadline is not None:
                    left = self._deadline - time.monotonic()
                    if left <= 0:
                        raise socket.timeout()
                    self._sock.settimeout(left)
                else:
                    self._sock.settimeout(None)
                n = self._sock.recv_into(view[got:],
                                         min(nbytes - got, 1 << 24))
            except OSError as ex:
                raise self._failed(ex, "waiting for a reply") from None
            if n == 0:
                if allow_eof and got == 0:
                    return False
                raise ProtocolError(
                    "The connection to %s was closed after %d of %d bytes."
                    % (self._where(), got, nbytes))
            got += n
        return True


def _seconds(timeout):
    return "%g" % timeout if timeout is not None else "unlimited"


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
