#!/usr/bin/env python3
"""Times the program's window and weighs its processes, as a person meets them.

Each start runs the built program in a fresh home on an X server of the
bench's own (Xvfb) and reports, as the median of several starts:
  - mapped: the window is on the screen (ms after the process started);
  - painted: the page's first picture is in it (its pixels are no longer
    one flat colour);
  - PSS of each process of the window's tree (the program, its child
    guard, the window's own process and WebKit's web and network processes
    under it), measured once the page has loaded and settled.
Scenarios: "warning" (a fresh home: the risk warning over the wizard),
"ready" (the warning acknowledged and the stack installed: the ready
panel; needs the agent tree the tests share in build/test-cache),
"tray" (the ready panel closed with its close button's message; the tree
weighed --tray-wait seconds later, then the window asked for by a second
start, as the tray's Open asks, and timed until painted again),
"minibrowser" (WebKitGTK's own MiniBrowser on the same page, from the
built pages, as the engine's floor) and "headless" (no display: the time
until the program prints its address, and its PSS).

  bench/window_bench.py [--bin build/bin] [--runs 5] [--scenario warning,ready,tray,minibrowser,headless]
                       [--env NAME=VALUE] [--mappings N] [--tray-wait 60]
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


class XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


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
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                      ctypes.POINTER(XClientMessage)]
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

    def close_window(self):
        """Sends the window the close button's message (WM_DELETE_WINDOW)."""
        run = subprocess.run(["xdotool", "search", "--name", "^%s$" % TITLE], env={"DISPLAY": self.display},
                             capture_output=True, text=True)
        if run.returncode != 0 or not run.stdout.split():
            raise SystemExit("tray: no window to close")
        for window in run.stdout.split():
            event = XClientMessage(type=33, window=int(window), format=32,
                                   message_type=self.x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0))
            event.data[0] = self.x.XInternAtom(self.dpy, b"WM_DELETE_WINDOW", 0)
            self.x.XSendEvent(self.dpy, int(window), 0, 0, ctypes.byref(event))
        self.x.XFlush(self.dpy)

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
    """{process name: PSS in MB} for the process and its descendants. The
    program's own copies are told apart: its window's process (started with
    --window-host) and its child guard (a fork of it)."""
    out = {}
    for p in descendants(pid):
        try:
            with open("/proc/%d/comm" % p) as f:
                name = f.read().strip()
            with open("/proc/%d/cmdline" % p, "rb") as f:
                args = f.read().split(b"\0")
            with open("/proc/%d/smaps_rollup" % p) as f:
                kb = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            continue
        if p != pid and name.startswith("TolvaneNimbo"):
            name = "TolvaneNimbo window" if b"--window-host" in args else "TolvaneNimbo guard"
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


def one_tray_stay(screen, bin_dir, settle, tray_wait):
    """The ready panel closed to the tray, weighed there, then shown again."""
    home, log = make_home("ready", bin_dir)
    env = environment(home, screen.display)
    program = subprocess.Popen([os.path.join(bin_dir, "TolvaneNimboDrovet")], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for(lambda: "window: page loaded" in read(log), 30):
            raise SystemExit("tray: the page did not load")
        time.sleep(settle)
        shown = pss_by_process(program.pid)
        screen.close_window()
        if not wait_for(lambda: not screen.mapped(), 10):
            raise SystemExit("tray: the window did not close")
        time.sleep(tray_wait)
        tray = pss_by_process(program.pid)
        # A second start asks the running program for its window, as the
        # tray's Open does.
        began = time.monotonic()
        subprocess.run([os.path.join(bin_dir, "TolvaneNimboDrovet")], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        painted = wait_for(lambda: screen.mapped() and screen.colours() > 8 and time.monotonic(), 30)
    finally:
        stop(program)
        shutil.rmtree(home, ignore_errors=True)
    if painted is None:
        raise SystemExit("tray: the window did not come back painted")
    return {"painted again": (painted - began) * 1000, "pss": tray, "shown": shown}


def weigh_when(program, home, event, settle):
    """When `event` first held (None if it did not within 30 s) and the
    tree's PSS `settle` seconds later; the program stopped, its home gone."""
    try:
        moment = wait_for(lambda: event() and time.monotonic(), 30)
        time.sleep(settle)
        return moment, pss_by_process(program.pid)
    finally:
        stop(program)
        shutil.rmtree(home, ignore_errors=True)


def one_minibrowser_start(screen, bin_dir, settle):
    page = os.path.join(bin_dir, "..", "src", "assets", "pages", "index.html")
    browser = glob.glob("/usr/lib/*/webkit2gtk-4.1/MiniBrowser")
    if not browser or not os.path.exists(page):
        raise SystemExit("minibrowser: needs WebKitGTK's MiniBrowser and the built pages")
    home = tempfile.mkdtemp(prefix="window-bench.")
    began = time.monotonic()
    program = subprocess.Popen([browser[0], "file://" + os.path.abspath(page)], env=environment(home, screen.display),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    painted, pss = weigh_when(program, home, lambda: screen.colours() > 8, settle)
    if painted is None:
        raise SystemExit("minibrowser: nothing painted")
    return {"painted": (painted - began) * 1000, "pss": pss}


def one_headless_start(bin_dir, settle):
    home, _ = make_home("headless", bin_dir)
    out = os.path.join(home, "stdout.txt")
    began = time.monotonic()
    with open(out, "w") as f:
        program = subprocess.Popen([os.path.join(bin_dir, "TolvaneNimboDrovet")], env=environment(home, None),
                                   stdout=f, stderr=subprocess.DEVNULL)
    ready, pss = weigh_when(program, home, lambda: "http://127.0.0.1:" in read(out), settle)
    if ready is None:
        raise SystemExit("headless: no address printed")
    return {"serving": (ready - began) * 1000, "pss": pss}


def report(scenario, runs):
    print("== %s (median of %d starts)" % (scenario, len(runs)))
    for key in ("mapped", "painted", "painted again", "serving"):
        if key in runs[0]:
            values = sorted(r[key] for r in runs)
            print("  %-24s %6.0f ms   (%s)" % ("time to " + key, statistics.median(values),
                                               " ".join("%.0f" % v for v in values)))
    names = sorted({n for r in runs for n in r["pss"]}, key=lambda n: -statistics.median(r["pss"].get(n, 0) for r in runs))
    for name in names:
        print("  PSS %-20s %6.1f MB" % (name, statistics.median(r["pss"].get(name, 0) for r in runs)))
    def tree(pss):
        return sum(v for n, v in pss.items() if n.startswith(("TolvaneNimbo", "WebKit", "MiniBrowser")))
    if "shown" in runs[0]:
        print("  PSS %-20s %6.1f MB" % ("tree when shown", statistics.median(tree(r["shown"]) for r in runs)))
    print("  PSS %-20s %6.1f MB" % ("program + WebKit", statistics.median(tree(r["pss"]) for r in runs)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds between the page's load and the weighing")
    parser.add_argument("--scenario", default="warning,ready,tray,minibrowser,headless")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the program (to try a setting)")
    parser.add_argument("--tray-wait", type=float, default=60.0,
                        help="seconds in the tray before the tree is weighed (tray)")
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
            elif scenario == "tray":
                runs = [one_tray_stay(screen, bin_dir, args.settle, args.tray_wait) for _ in range(args.runs)]
            elif scenario == "minibrowser":
                runs = [one_minibrowser_start(screen, bin_dir, args.settle) for _ in range(args.runs)]
            else:
                runs = [one_window_start(screen, scenario, bin_dir, args.settle) for _ in range(args.runs)]
            report(scenario, runs)
            sys.stdout.flush()
    finally:
        if screen:
            screen.close()


if __name__ == "__main__":
    main()
