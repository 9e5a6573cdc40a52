"""nginx (TLS, HTTP/2) in front of a loopback server, tinyproxy, and the OIDC
client tests' authlib authorization server, each on 127.0.0.1 with a free
port and its files in a temporary folder; the test owns the process and
stops it."""
import json
import pathlib
import shutil
import socket
import subprocess
import sys
import time


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def find_program(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin:/usr/local/sbin")


def wait_until_listening(port, process, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def wait_or_kill(process):
    """Waits for a process asked to end, and kills it if it outlasts that."""
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Peer:
    def __init__(self, folder: pathlib.Path, argv, port, log_names):
        self.folder = folder
        self.port = port
        self.output = open(folder / "process.out", "wb")
        self.process = subprocess.Popen(argv, stdout=self.output, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        if not wait_until_listening(port, self.process):
            logs = "".join((folder / name).read_text(errors="replace")
                           for name in log_names + ["process.out"] if (folder / name).exists())
            self.stop()
            raise RuntimeError(f"{argv[0]} did not start: {logs}")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            wait_or_kill(self.process)
        self.output.close()


def nginx_tls(folder: pathlib.Path, upstream_port):
    """HTTPS with HTTP/2 on a self-signed certificate, proxying to the
    upstream; the upstream sees the client's protocol in X-Client-Protocol
    and the port of its connection in X-Client-Port."""
    nginx, openssl = find_program("nginx"), find_program("openssl")
    if not nginx or not openssl:
        raise RuntimeError("nginx or openssl is not installed (scripts/install-deps.sh)")
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run([openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", str(folder / "key.pem"),
                    "-out", str(folder / "cert.pem"), "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    d = str(folder)
    return nginx_server(folder, lambda port: f"""
    listen 127.0.0.1:{port} ssl http2;
    ssl_certificate {d}/cert.pem;
    ssl_certificate_key {d}/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    location / {{
      proxy_pass http://127.0.0.1:{upstream_port};
      proxy_http_version 1.1;
      proxy_set_header X-Client-Protocol $server_protocol;
      proxy_set_header X-Client-Port $remote_port;
    }}
""")


def nginx_server(folder: pathlib.Path, server):
    """nginx as one process with one server, its files in `folder`;
    `server(port)` gives the server block's directives."""
    nginx = find_program("nginx")
    if not nginx:
        raise RuntimeError("nginx is not installed (scripts/install-deps.sh)")
    port = free_port()
    d = str(folder)
    (folder / "nginx.conf").write_text(f"""
daemon off;
master_process off;
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log;
events {{ worker_connections 256; }}
http {{
  access_log off;
  client_body_temp_path {d}/body;
  proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi;
  uwsgi_temp_path {d}/uwsgi;
  scgi_temp_path {d}/scgi;
  server {{{server(port)}  }}
}}
""")
    return Peer(folder, [nginx, "-p", d, "-e", f"{d}/error.log", "-c", f"{d}/nginx.conf"], port,
                ["error.log"])


def tinyproxy(folder: pathlib.Path):
    """A forwarding proxy that adds a Via header."""
    program = find_program("tinyproxy")
    if not program:
        raise RuntimeError("tinyproxy is not installed (scripts/install-deps.sh)")
    folder.mkdir(parents=True, exist_ok=True)
    port = free_port()
    (folder / "tinyproxy.conf").write_text(
        f'Port {port}\nListen 127.0.0.1\nTimeout 30\nMaxClients 64\nAllow 127.0.0.1\n'
        f'LogLevel Info\nLogFile "{folder}/tinyproxy.log"\nPidFile "{folder}/tinyproxy.pid"\n')
    return Peer(folder, [program, "-d", "-c", str(folder / "tinyproxy.conf")], port,
                ["tinyproxy.log"])


class OAuthServer:
    """oidc_client/tests/oauth_server.py: discovery at `url`, authlib's token
    endpoint with its registered clients and seeded refresh tokens, and a
    record of every request it receives."""

    def __init__(self, folder: pathlib.Path):
        folder.mkdir(parents=True, exist_ok=True)
        self.log = folder / "requests.jsonl"
        self.log.touch()
        script = (pathlib.Path(__file__).resolve().parents[1] / "oidc_client" / "tests"
                  / "oauth_server.py")
        self.errors = open(folder / "process.err", "wb")
        # The server stops when its standard input closes, so the pipe stays
        # open for as long as the test needs it.
        self.process = subprocess.Popen([sys.executable, str(script), "--log", str(self.log)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.errors)
        port = self.process.stdout.readline().strip()
        if not port.isdigit():
            self.stop()
            raise RuntimeError("the OAuth server did not start: "
                               + (folder / "process.err").read_text(errors="replace"))
        self.url = f"http://127.0.0.1:{int(port)}"

    def requests(self):
        """Every request so far: {"method", "path", "headers" (lower-case
        names), "body", "form"}."""
        return [json.loads(line) for line in self.log.read_text().splitlines()]

    def stop(self):
        self.process.stdin.close()
        wait_or_kill(self.process)
        self.process.stdout.close()
        self.errors.close()
