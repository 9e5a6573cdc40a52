"""A loopback stand-in for the calculation engine, with faults on demand.

A plain socket server on 127.0.0.1 with one thread per connection, speaking
just enough HTTP/1.1 (Content-Length bodies, keep-alive). Every request is
recorded, and so is each connection whose end the client sent; what is
answered depends on `mode`:

- "answer": status, headers and body from `respond(request)` (by default the
  request echoed back as {"result": {...}});
- "never": the request is read and never answered;
- "stall": the head and half of a declared body are sent, then nothing;
- "reset": the connection is reset (RST) without an answer;
- "garbage": a line that is no HTTP status line, then the connection closes;
- "redirect": 302 to the same URL, forever.

Connections that wait stop when the server is stopped.
"""
import json
import socket
import struct
import threading


class Request:
    def __init__(self, method, path, headers, body):
        self.method = method
        self.path = path
        self.headers = headers  # lower-case names
        self.body = body
        self.connection = 0  # the number of its connection, from 1 in accepting order

    def json(self):
        return json.loads(self.body)


def echo(request):
    body = json.dumps({"result": {"body": request.json(), "headers": request.headers}})
    return 200, {"Content-Type": "application/json"}, body.encode()


class StandIn:
    def __init__(self, respond=echo, mode="answer"):
        self.respond = respond
        self.mode = mode
        self.requests = []
        self._ended = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(128)
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._threads = []
        self._accepter = threading.Thread(target=self._accept, daemon=True)
        self._accepter.start()

    def recorded(self):
        with self._lock:
            return list(self.requests)

    def ended(self):
        """The numbers of the connections whose end was read (the client
        closed them), in that order."""
        with self._lock:
            return list(self._ended)

    def stop(self):
        self._stop.set()
        self._accepter.join()
        for thread in list(self._threads):
            thread.join()
        self._listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _accept(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                thread = threading.Thread(target=self._serve, args=(conn, len(self._threads) + 1),
                                          daemon=True)
                self._threads.append(thread)
            thread.start()

    def _recv(self, conn, buffer):
        while not self._stop.is_set():
            try:
                chunk = conn.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return None
            if not chunk:
                raise EOFError  # the client closed the connection
            return buffer + chunk
        return None

    def _read_request(self, conn, buffer):
        while b"\r\n\r\n" not in buffer:
            buffer = self._recv(conn, buffer)
            if buffer is None:
                return None, b""
        head, _, rest = buffer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        method, path, _ = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(rest) < length:
            rest = self._recv(conn, rest)
            if rest is None:
                return None, b""
        return Request(method, path, headers, rest[:length]), rest[length:]

    def _hold(self):
        self._stop.wait()

    def _serve(self, conn, connection):
        conn.settimeout(0.2)
        buffer = b""
        try:
            while not self._stop.is_set():
                request, buffer = self._read_request(conn, buffer)
                if request is None:
                    return
                request.connection = connection
                with self._lock:
                    self.requests.append(request)
                mode = self.mode
                if mode == "never":
                    return self._hold()
                if mode == "stall":
                    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: 1000\r\n\r\n{\"result\": [1, 2")
                    return self._hold()
                if mode == "reset":
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    return
                if mode == "garbage":
                    conn.sendall(b"this is not HTTP at all\r\n\r\n")
                    return
                if mode == "redirect":
                    conn.sendall(b"HTTP/1.1 302 Found\r\nLocation: " + request.path.encode() +
                                 b"\r\nContent-Length: 0\r\n\r\n")
                    continue
                status, headers, body = self.respond(request)
                head = f"HTTP/1.1 {status} X\r\nContent-Length: {len(body)}\r\n"
                for name, value in headers.items():
                    head += f"{name}: {value}\r\n"
                conn.sendall(head.encode("latin-1") + b"\r\n" + body)
        except EOFError:
            with self._lock:
                self._ended.append(connection)
        except OSError:
            return
        finally:
            conn.close()
