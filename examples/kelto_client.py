"""A small client for Kelto's TCP commands (Python 3 standard library only).

Both programs, the monitor and the engine, listen on 127.0.0.1 and speak the
same framing in both directions: every message is a 4-byte big-endian signed
length followed by that many bytes (UTF-8 JSON or plain text). Each
connection carries one command; the program sends its replies and then
closes the connection.

- An engine command is one JSON object: {"type_": ..., "name_": ..., <keys>}.
- A monitor command is one JSON object: {"type_": ..., "project_": ...,
  "body_": ...}; "body_" is any JSON value (a project name for the project
  commands).

Replies are plain strings: "Success!", "Found!" followed by a value, JSON
text, or an error message. Long commands send progress lines starting with
"log: " before their reply.

    from kelto_client import Monitor, Engine
    monitor = Monitor("127.0.0.1", 1711)
    replies = monitor.command("setproject", "example")  # ["Success!", "1708"]
    engine = Engine("127.0.0.1", int(replies[1]))
    engine.command("DataFrame.nrows", "sales")           # ["Found!", "10"]
"""

import json
import socket
import struct

LOG_PREFIX = "log: "

# The largest string either program sends or accepts in one frame.
MAX_FRAME_LENGTH = 1 << 30

# How long to wait for the next bytes of a reply; loading a large file can
# take a while before "Success!" arrives.
DEFAULT_TIMEOUT = 600.0


class ProtocolError(Exception):
    """The peer broke the framing or closed the connection mid-message."""


class Connection:
    """One TCP connection speaking the length-prefixed framing."""

    def __init__(self, host, port, timeout=DEFAULT_TIMEOUT):
        self._sock = socket.create_connection((host, port), timeout=timeout)

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *_exc):
        self.close()

    def send_string(self, text):
        """Sends text as one frame: big-endian length, then UTF-8 bytes."""
        data = text.encode("utf-8")
        if len(data) > MAX_FRAME_LENGTH:
            raise ProtocolError(
                "A message of %d bytes is longer than %d bytes."
                % (len(data), MAX_FRAME_LENGTH))
        self._sock.sendall(struct.pack(">i", len(data)) + data)

    def send_json(self, obj):
        self.send_string(json.dumps(obj))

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
        return self._recv_exact(length).decode("utf-8", errors="replace")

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

    def _recv_exact(self, nbytes, allow_eof=False):
        chunks = []
        missing = nbytes
        while missing > 0:
            chunk = self._sock.recv(min(missing, 1 << 20))
            if not chunk:
                if allow_eof and missing == nbytes:
                    return None
                raise ProtocolError(
                    "The connection was closed after %d of %d bytes."
                    % (nbytes - missing, nbytes))
            chunks.append(chunk)
            missing -= len(chunk)
        return b"".join(chunks)


class Engine:
    """The engine of one project; its port is what "setproject" answers."""

    def __init__(self, host, port, timeout=DEFAULT_TIMEOUT):
        self.host = host
        self.port = port
        self.timeout = timeout

    @staticmethod
    def make_command(type_, name="", **keys):
        cmd = {"type_": type_, "name_": name}
        cmd.update(keys)
        return cmd

    def send(self, cmd, on_log=None):
        """Sends one command object; returns the replies (log lines apart)."""
        with Connection(self.host, self.port, self.timeout) as conn:
            conn.send_json(cmd)
            return conn.recv_all(on_log)

    def command(self, type_, name="", on_log=None, **keys):
        """{"type_": type_, "name_": name, **keys}; returns the replies."""
        return self.send(self.make_command(type_, name, **keys), on_log)


class Monitor:
    """The monitor's TCP command port (run/config.json: monitor.tcpPort)."""

    def __init__(self, host="127.0.0.1", port=1711, timeout=DEFAULT_TIMEOUT):
        self.host = host
        self.port = port
        self.timeout = timeout

    @staticmethod
    def make_command(type_, body=None, project=""):
        return {"type_": type_, "project_": project, "body_": body}

    def send(self, cmd, on_log=None):
        """Sends one command object; returns the replies (log lines apart)."""
        with Connection(self.host, self.port, self.timeout) as conn:
            conn.send_json(cmd)
            return conn.recv_all(on_log)

    def command(self, type_, body=None, project="", on_log=None):
        """{"type_": type_, "project_": project, "body_": body}; returns the
        replies."""
        return self.send(self.make_command(type_, body, project), on_log)
