#!/usr/bin/env python3
"""Times the program's window and weighs its processes, as a person meets them.

Each start runs the built program in a fresh home on an X server of the
bench's own (Xvfb) and reports, as the median of several starts:
  - mapped: the window is on the screen (ms after the process started);
  - painted: the page's first picture is in it (its pixels are no longer
    one flat colour);
  - PSS of each process of the window's tree (the program, WebKit's web
    and network processes), measured once the page has loaded and settled.
Scenarios: "warning" (a fresh home: the risk warning over the wizard),
"ready" (the warning acknowledged and the stack installed: the ready
panel; needs the agent tree the tests share in build/test-cache), and
"headless" (no display: the time until the program prints its address,
and its PSS).

  bench/window_bench.py [--bin build/bin] [--runs 5] [--scenario warning,ready,headless] [--env NAME=VALUE]
                       [--mappings N]
"""
import argparse
import ctypes
import glob
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCREEN = (1024, 768)
TITLE = "Tolvane Nimbo Drovet"


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """An Xvfb of the bench's own, read through Xlib."""

    def __init__(self):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % SCREEN, "-br", "-nolisten", "tcp"],
            pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(self.display.encode())
        self.root = self.x.XDefaultRootWindow(self.dpy)

    def colours(self):
        """How many colours the screen shows, sampled (the root is black)."""
        img = self.x.XGetImage(self.dpy, self.root, 0, 0, SCREEN[0], SCREEN[1], 0xFFFFFFFF, 2)
        if not img:
            return 0
        size = img.contents.bytes_per_line * img.contents.height
        pixels = memoryview(ctypes.string_at(img.contents.data, size)).cast("I")
        count = len(set(pixels[::13]))
        self.x.XFree(img.contents.data)
        self.x.XFree(img)
        return count

    def mapped(self):
        run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE],
                             env={"DISPLAY": self.display}, capture_output=True)
        return run.returncode == 0 and run.stdout.strip() != b""

    def close(self):
        self.server.terminate()
        self.server.wait()


def descendants(pid):
    children = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(stat.split("/")[2]))
        except (OSError, IndexError, ValueError):
            pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_by_process(pid):
    """{process name: PSS in MB} for the process and its descendants."""
    out = {}
    for p in descendants(pid):
        try:
            with open("/proc/%d/comm" % p) as f:
                name = f.read().strip()
            with open("/proc/%d/smaps_rollup" % p) as f:
                kb = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            continue
        out[name] = out.get(name, 0) + kb / 1024
        if MAPPINGS:
            print_mappings(p, name)
    return out


MAPPINGS = 0


def print_mappings(pid, name):
    """The MAPPINGS largest holders of a process's PSS, by file (or kind)."""
    by_file, current = {}, None
    try:
        with open("/proc/%d/smaps" % pid) as f:
            for line in f:
                head = line.split()
                if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                    current = head[5] if len(head) > 5 else "[anonymous]"
                elif head and head[0] == "Pss:":
                    by_file[current] = by_file.get(current, 0) + int(head[1]) / 1024
    except OSError:
        return
    top = sorted(by_file.items(), key=lambda item: -item[1])[:MAPPINGS]
    print("  %s (%d):" % (name, pid), ", ".join("%s %.1f" % (os.path.basename(k), v) for k, v in top))


def make_home(scenario, bin_dir):
    home = tempfile.mkdtemp(prefix="window-bench.")
    app_dir = os.path.join(home, "local", "Tolvane", "Openclaw")
    os.makedirs(os.path.join(app_dir, "config"))
    if scenario == "ready":
        trees = sorted(glob.glob(os.path.join(bin_dir, "..", "test-cache", "openclaw-*", ".complete")))
        if not trees:
            raise SystemExit("ready: no agent tree in build/test-cache (run the agent or window tests once)")
        os.symlink(os.path.abspath(os.path.dirname(trees[-1])), os.path.join(app_dir, "openclaw"))
        server = os.path.join(home, "local", "lemonade_server")
        os.makedirs(server)
        archive = glob.glob(os.path.join(bin_dir, "release-host", "**", "lemonade-embeddable-*-ubuntu-x64.tar.gz"), recursive=True)
        subprocess.run(["tar", "-xzf", archive[0], "--strip-components=1", "-C", server], check=True)
        with open(os.path.join(app_dir, "config", "settings.json"), "w") as f:
            json.dump({"backend": "cpu", "defaultModel": "Qwen3.5-0.8B-GGUF", "toolMode": "read"}, f)
        with open(os.path.join(app_dir, "config", "acknowledged.json"), "w") as f:
            json.dump({"warningVersion": "v1", "acknowledgedAt": "2026-12-01T09:00:00Z"}, f)
    return home, os.path.join(app_dir, "logs", "app.log")


EXTRA_ENV = {}


def environment(home, display):
    env = {"HOME": home, "USERPROFILE": home, "LOCALAPPDATA": os.path.join(home, "local"),
           "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_CONFIG_HOME": os.path.join(home, "config"),
           "XDG_DATA_HOME": os.path.join(home, "share"), "PATH": "/usr/bin:/bin"}
    if display:
        env["DISPLAY"] = display
    env.update(EXTRA_ENV)
    return env


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def wait_for(check, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.01)
    return None


def stop(program):
    program.send_signal(signal.SIGTERM)
    try:
        program.wait(30)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait()


def one_window_start(screen, scenario, bin_dir, settle):
    home, log = make_home(scenario, bin_dir)
    began = time.monotonic()
    program = subprocess.Popen([os.path.join(bin_dir, "TolvaneNimboDrovet")], env=environment(home, screen.display),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        mapped = wait_for(lambda: screen.mapped() and time.monotonic(), 30)
        # The window's first frame is one flat colour (GTK's background);
        # the page's picture brings its text and colours.
        painted = wait_for(lambda: screen.colours() > 8 and time.monotonic(), 30)
        wait_for(lambda: "window: page loaded" in read(log), 30)
        time.sleep(settle)
        pss = pss_by_process(program.pid)
    finally:
        stop(program)
        shutil.rmtree(home, ignore_errors=True)
    if mapped is None or painted is None:
        raise SystemExit("%s: the window was not %s" % (scenario, "mapped" if mapped is None else "painted"))
    return {"mapped": (mapped - began) * 1000, "painted": (painted - began) * 1000, "pss": pss}


def one_headless_start(bin_dir, settle):
    home, _ = make_home("headless", bin_dir)
    out = os.path.join(home, "stdout.txt")
    began = time.monotonic()
    with open(out, "w") as f:
        program = subprocess.Popen([os.path.join(bin_dir, "TolvaneNimboDrovet")], env=environment(home, None),
                                   stdout=f, stderr=subprocess.DEVNULL)
    try:
        ready = wait_for(lambda: "http://127.0.0.1:" in read(out) and time.monotonic(), 30)
        time.sleep(settle)
        pss = pss_by_process(program.pid)
    finally:
        stop(program)
        shutil.rmtree(home, ignore_errors=True)
    if ready is None:
        raise SystemExit("headless: no address printed")
    return {"serving": (ready - began) * 1000, "pss": pss}


def report(scenario, runs):
    print("== %s (median of %d starts)" % (scenario, len(runs)))
    for key in ("mapped", "painted", "serving"):
        if key in runs[0]:
            values = sorted(r[key] for r in runs)
            print("  %-24s %6.0f ms   (%s)" % ("time to " + key, statistics.median(values),
                                               " ".join("%.0f" % v for v in values)))
    names = sorted({n for r in runs for n in r["pss"]}, key=lambda n: -statistics.median(r["pss"].get(n, 0) for r in runs))
    for name in names:
        print("  PSS %-20s %6.1f MB" % (name, statistics.median(r["pss"].get(name, 0) for r in runs)))
    window_tree = [sum(v for n, v in r["pss"].items() if n.startswith(("TolvaneNimbo", "WebKit"))) for r in runs]
    print("  PSS %-20s %6.1f MB" % ("program + WebKit", statistics.median(window_tree)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds between the page's load and the weighing")
    parser.add_argument("--scenario", default="warning,ready,headless")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the program (to try a setting)")
    parser.add_argument("--mappings", type=int, default=0, metavar="N",
                        help="also print each process's N largest holders of PSS (MB, by file)")
    args = parser.parse_args()
    EXTRA_ENV.update(item.split("=", 1) for item in args.env)
    global MAPPINGS
    MAPPINGS = args.mappings
    bin_dir = os.path.abspath(args.bin)
    scenarios = args.scenario.split(",")
    screen = Screen() if any(s != "headless" for s in scenarios) else None
    try:
        for scenario in scenarios:
            if scenario == "headless":
                runs = [one_headless_start(bin_dir, args.settle) for _ in range(args.runs)]
            else:
                runs = [one_window_start(screen, scenario, bin_dir, args.settle) for _ in range(args.runs)]
            report(scenario, runs)
            sys.stdout.flush()
    finally:
        if screen:
            screen.close()


if __name__ == "__main__":
    main()
