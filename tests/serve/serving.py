"""What the tests of `slurrysim serve` share: a server on a scratch root and
requests to it."""
import http.client
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

PROGRAM = os.environ.get("SLURRYSIM", "slurrysim")
LINE = re.compile(r"^slurrysim: serving http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$")


def new_case(template="fresh", **replace):
    text = subprocess.run([PROGRAM, "new", template], check=True, capture_output=True, text=True).stdout
    for old, new in replace.items():
        assert old in text, old
        text = text.replace(old, new)
    return text


def slow_case():
    """A case that runs for minutes unless stopped."""
    return new_case(**{"max_step = 5.0 ": "max_step = 0.0005"})


class Server:
    def __init__(self, root=None, jobs=2, browser=False, env=None):
        self.scratch = tempfile.mkdtemp(prefix="slurrysim-serve-")
        self.root = root or os.path.join(self.scratch, "runs")
        args = [PROGRAM, "serve", "--port", "0", "--root", self.root, "-j", str(jobs)]
        self.proc = subprocess.Popen(args + ([] if browser else ["--no-browser"]), stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
        # A server that does not start within a minute has hung.
        if not select.select([self.proc.stdout], [], [], 60)[0]:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("serve printed nothing within 60 s")
        self.line = self.proc.stdout.readline().rstrip("\n")
        m = LINE.match(self.line)
        if not m:
            self.proc.kill()
            raise AssertionError("serve printed %r, stderr %r" % (self.line, self.proc.stderr.read()))
        self.port, self.token = int(m.group(1)), m.group(2)
        self.host = "127.0.0.1:%d" % self.port

    def request(self, method, path, body=None, headers=None, token=True, timeout=60):
        h = {"Host": self.host}
        if token:
            h["Authorization"] = "Bearer " + self.token
        h.update(headers or {})
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        if isinstance(body, str):
            body = body.encode()
        if method == "POST" and body is None:
            body = b""
        c.request(method, path, body=body, headers=h)
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), data

    def json(self, method, path, body=None, expect=200):
        status, _, data = self.request(method, path, body)
        assert status == expect, (method, path, status, data[:500])
        return json.loads(data)

    def events(self, run_id, until="end", timeout=120):
        """The server-sent events of a run up to the first of type `until`."""
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        c.request("GET", "/api/runs/%s/events" % run_id,
                  headers={"Host": self.host, "Authorization": "Bearer " + self.token})
        r = c.getresponse()
        assert r.status == 200, r.status
        assert r.getheader("Content-Type").startswith("text/event-stream")
        got, kind = [], None
        while True:
            line = r.fp.readline().decode()
            if not line:
                break
            line = line.rstrip("\n")
            if line.startswith("event: "):
                kind = line[7:]
            elif line.startswith("data: "):
                got.append((kind, json.loads(line[6:])))
                if kind == until:
                    break
        c.close()
        return got

    def wait_state(self, run_id, states, timeout=120):
        end = time.time() + timeout
        while time.time() < end:
            run = self.json("GET", "/api/runs/" + run_id)
            if run["state"] in states:
                return run
            time.sleep(0.1)
        raise AssertionError("%s did not reach %s" % (run_id, states))

    def stop(self, sig=signal.SIGTERM, timeout=60):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("serve did not end %d s after signal %d" % (timeout, sig))
        self.proc.stdout.close()
        self.stderr = self.proc.stderr.read()
        self.proc.stderr.close()
        return self.proc.returncode

    def close(self):
        if self.proc.poll() is None:
            self.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)
