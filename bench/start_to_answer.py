#!/usr/bin/env python3
"""Start to answerable: the program started on an installed stack (the
stand-in LLM server, the real agent), timed from its launch until each part
answers, median of RUNS starts; then the gateway started alone with the very
command and environment the program gave it, for the floor.

    bench/start_to_answer.py [build] [runs] [--window]

With --window the program runs on an X server of the bench's own (Xvfb,
as bench/window_bench.py) and the window's first painted page is timed
in the same launch as the parts.

The install runs once, from this build's release folder and the stand-in's
release served on loopback, in a home of its own (HOME points there). Uses
the program's fixed ports: run it with no other instance up."""
import functools
import http.server
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER, ADAPTER, GATEWAY = 13305, 13901, 18789


def listening(port):
    with socket.socket() as s:
        s.settimeout(0.05)
        return s.connect_ex(("127.0.0.1", port)) == 0


def answers(url):
    try:
        with urllib.request.urlopen(url, timeout=0.5) as r:
            return r.status == 200
    except OSError:
        return False


def gateway_spawned():
    """Whether the agent's gateway process has been started (its Node.js
    running the agent's script), whatever it has done since."""
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if any(a.endswith(b"openclaw.mjs") for a in args) and b"gateway" in args:
                return True
    return False


# What "up" means for each part, in the order a chat turn needs them.
PROBES = {
    "gateway spawned": gateway_spawned,
    "server listening": lambda: listening(SERVER),
    "adapter listening": lambda: listening(ADAPTER),
    "server answering through the adapter": lambda: answers("http://127.0.0.1:%d/api/v1/health" % ADAPTER),
    "gateway healthy": lambda: answers("http://127.0.0.1:%d/health" % GATEWAY),
}


def wait_for(probes, started, limit=60):
    """Seconds from `started` until each probe first held; None if never."""
    seen = {}
    while len(seen) < len(probes) and time.monotonic() - started < limit:
        for name, probe in probes.items():
            if name not in seen and probe():
                seen[name] = time.monotonic() - started
        time.sleep(0.01)
    return {name: seen.get(name) for name in probes}


def ports_free(limit=20):
    deadline = time.monotonic() + limit
    while any(listening(p) for p in (SERVER, ADAPTER, GATEWAY)):
        if time.monotonic() > deadline:
            sys.exit("start_to_answer: a port of the program stays taken")
        time.sleep(0.1)


def gateway_process(app_dir):
    """The gateway's command and environment, read while it runs: its
    program and environment from the process that listens on the gateway's
    port (Node.js retitles its command line), its arguments as the program
    gives them."""
    listener = subprocess.run(["ss", "-Hltnp", "sport = :%d" % GATEWAY], stdout=subprocess.PIPE, text=True).stdout
    if "pid=" not in listener:
        return None
    pid = listener.split("pid=")[1].split(",")[0]
    with open("/proc/%s/environ" % pid, "rb") as f:
        env = dict(e.decode().split("=", 1) for e in f.read().split(b"\0") if b"=" in e)
    node = os.readlink("/proc/%s/exe" % pid)
    script = os.path.join(app_dir, "openclaw", "node_modules", "openclaw", "openclaw.mjs")
    return [node, script, "gateway", "run", "--port", str(GATEWAY), "--verbose"], env


def main():
    window = "--window" in sys.argv
    positional = [a for a in sys.argv[1:] if a != "--window"]
    build = os.path.abspath(positional[0] if positional else os.path.join(ROOT, "build"))
    runs = int(positional[1]) if len(positional) > 1 else 5
    screen = None
    if window:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from window_bench import Screen
        screen = Screen()
    program = os.path.join(build, "release", "TolvaneNimboDrovet", "TolvaneNimboDrovet")
    ports_free(0)
    tmp = tempfile.mkdtemp(prefix="tnd-start-bench-")
    host = None
    try:
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                pass

        handler = functools.partial(Quiet, directory=os.path.join(build, "bin", "release-host"))
        host = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=host.serve_forever, daemon=True).start()

        home = os.path.join(tmp, "home")
        app_dir = os.path.join(home, ".local", "share", "Tolvane", "Openclaw")
        config = os.path.join(app_dir, "config")
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"backend": "cpu", "defaultModel": "Qwen3.5-0.8B-GGUF",
                       "releaseHost": "http://127.0.0.1:%d" % host.server_address[1]}, f)
        with open(os.path.join(config, "acknowledged.json"), "w") as f:
            json.dump({"warningVersion": "v1", "acknowledgedAt": "2026-01-01T00:00:00Z"}, f)
        cache = os.path.join(build, "test-cache", "npm", "_cacache")
        if os.path.isdir(cache):
            shutil.copytree(cache, os.path.join(home, ".npm", "_cacache"), symlinks=True)
        env = {"HOME": home, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        started = time.monotonic()
        install = subprocess.run([program, "--ci-install"], env=env, cwd=home,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if install.returncode != 0:
            sys.exit("start_to_answer: --ci-install failed:\n" + install.stdout[-4000:])
        print("install: %.1f s (once)" % (time.monotonic() - started))
        ports_free()

        probes = dict(PROBES)
        if screen:
            # The window's first frame is one flat colour; the page brings
            # its text and colours.
            probes = {"window painted": lambda: screen.colours() > 8, **PROBES}
        rows = {name: [] for name in probes}
        gateway = None
        for _ in range(runs):
            started = time.monotonic()
            launch_env = dict(env, DISPLAY=screen.display) if screen else env
            proc = subprocess.Popen([program], env=launch_env, cwd=home,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times = wait_for(probes, started)
            rows.setdefault("gateway start to healthy", []).append(
                None if None in (times["gateway healthy"], times["gateway spawned"])
                else times["gateway healthy"] - times["gateway spawned"])
            gateway = gateway or gateway_process(app_dir)
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=60)
            ports_free()
            for name, t in times.items():
                rows[name].append(t)

        alone = []
        if gateway:
            args, genv = gateway
            for _ in range(runs):
                started = time.monotonic()
                proc = subprocess.Popen(args, env=genv, cwd=home,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                alone.append(wait_for({"gateway": PROBES["gateway healthy"]}, started)["gateway"])
                proc.terminate()
                proc.wait(timeout=30)
                ports_free()

        def median(values):
            got = [v for v in values if v is not None]
            return "%.2f s" % statistics.median(got) if len(got) == len(values) else "never (%d of %d)" % (
                len(values) - len(got), len(values))

        print("from the launch, median of %d:" % runs)
        for name, values in rows.items():
            print("  %-40s %s" % (name, median(values)))
        print("  %-40s %s" % ("answerable (all of the above)",
                              median([None if None in v else max(v) for v in zip(*(rows[n] for n in PROBES))])))
        print("the gateway alone, same command: %s" % (median(alone) if alone else "not found"))
    finally:
        if host:
            host.shutdown()
        if screen:
            screen.close()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
