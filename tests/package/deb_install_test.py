"""The Debian package as a user gets it: made from a release folder whose
pins the pin step wrote against a loopback mirror of the release host,
installed into this machine with apt, run by an ordinary account to a
converged --ci-install, and taken away again by apt and by the program's
own uninstaller. Two halves, run as two tests: "build" pins and makes the
package into the build folder's test cache and looks into it; "install"
(root: apt, a second account) installs that package and runs it.

    python3 tests/package/deb_install_test.py <linux-build-dir> build|install
"""
import functools
import hashlib
import http.server
import json
import os
import pwd
import shutil
import stat
import subprocess
import tarfile
import sys
import tempfile
import threading
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE = "tolvane-nimbo-drovet"
PROGRAM_DIR = "/opt/" + PACKAGE
ACCOUNT = "tnd-user"
ARTIFACT = "lemonade-embeddable-10.6.0-ubuntu-x64.tar.gz"
RELEASE_PATH = "lemonade-sdk/lemonade/releases/download/v10.6.0/" + ARTIFACT
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-qq"]
# The later package: the same build as another version of the program,
# whose release installs a newer LLM server (the stand-in's archive under
# that version's name).
NEXT_VERSION = "1.0.1"
NEXT_SERVER = "v10.7.0"
NEXT_ARTIFACT = "lemonade-embeddable-10.7.0-ubuntu-x64.tar.gz"
NEXT_RELEASE_PATH = "lemonade-sdk/lemonade/releases/download/%s/%s" % (NEXT_SERVER, NEXT_ARTIFACT)


def run(args, **kw):
    kw.setdefault("env", dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree_state(top):
    """Every entry under `top` with its owner, mode and content digest."""
    state = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            digest = sha256(path) if stat.S_ISREG(st.st_mode) else os.readlink(path) if stat.S_ISLNK(st.st_mode) else ""
            state[os.path.relpath(path, top)] = (st.st_uid, st.st_gid, st.st_mode, digest)
    return state


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def next_archive(build):
    """The newer server's archive, made once from the build's."""
    path = os.path.join(build, "test-cache", "deb", NEXT_ARTIFACT)
    if os.path.exists(path):
        return path
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with tempfile.TemporaryDirectory() as stage:
        with tarfile.open(os.path.join(build, "bin", "release-host", RELEASE_PATH)) as t:
            t.extractall(stage)
        top = os.path.join(stage, NEXT_ARTIFACT[: -len(".tar.gz")])
        os.rename(os.path.join(stage, ARTIFACT[: -len(".tar.gz")]), top)
        with open(os.path.join(top, "resources", "stand-in-version"), "w") as f:
            f.write(NEXT_SERVER[1:] + "\n")
        with tarfile.open(path + ".part", "w:gz") as t:
            t.add(top, arcname=os.path.basename(top))
    os.rename(path + ".part", path)
    return path


def start_mirror(build, tmp):
    """A loopback mirror of the release host holding the server's releases."""
    host_dir = os.path.join(tmp, "host")
    for release_path, source in ((RELEASE_PATH, os.path.join(build, "bin", "release-host", RELEASE_PATH)),
                                 (NEXT_RELEASE_PATH, next_archive(build))):
        os.makedirs(os.path.dirname(os.path.join(host_dir, release_path)))
        shutil.copy(source, os.path.join(host_dir, release_path))
    handler = functools.partial(QuietHandler, directory=host_dir)
    host = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=host.serve_forever, daemon=True).start()
    return host, "http://127.0.0.1:%d" % host.server_address[1]


def package_path(build, later=False):
    """Where the build half leaves a package for the install half."""
    return os.path.join(build, "test-cache", "deb", PACKAGE + ("-next" if later else "") + ".deb")


class PackageBuilt(unittest.TestCase):
    """The release folder pinned by the pin step, then packaged."""

    def test_pinned_and_built_without_scripts(self):
        build = os.path.abspath(sys.argv[1])
        with tempfile.TemporaryDirectory(prefix="tnd-deb-") as tmp:
            host, host_url = start_mirror(build, tmp)
            try:
                release = os.path.join(tmp, "release")
                shutil.copytree(os.path.join(build, "release", "TolvaneNimboDrovet"), release, symlinks=True)
                pinned = run([os.path.join(ROOT, "scripts", "pin-release.sh"), release, host_url])
                self.assertEqual(pinned.returncode, 0, pinned.stdout)
            finally:
                host.shutdown()
            deb = package_path(build)
            later = package_path(build, later=True)
            os.makedirs(os.path.dirname(deb), exist_ok=True)
            for old in (deb, later):
                if os.path.exists(old):
                    os.remove(old)  # an earlier run's, never taken for this one's
            made = run([os.path.join(ROOT, "scripts", "package-deb.sh"), release, deb + ".part"], cwd=ROOT)
            self.assertEqual(made.returncode, 0, made.stdout)
            with open(os.path.join(release, "release.json")) as f:
                data = json.load(f)
            entry = data["artifacts"][ARTIFACT]
            # The later version's release names the newer server, pinned.
            data["versions"]["lemonade"] = NEXT_SERVER
            data["artifacts"] = {NEXT_ARTIFACT: {"version": NEXT_SERVER, "sha256": sha256(next_archive(build))}}
            os.remove(os.path.join(release, "release.json"))
            with open(os.path.join(release, "release.json"), "w") as f:
                json.dump(data, f, indent=2)
            made = run([os.path.join(ROOT, "scripts", "package-deb.sh"), release, later + ".part"], cwd=ROOT,
                       env=dict(os.environ, TND_PACKAGE_VERSION=NEXT_VERSION))
            self.assertEqual(made.returncode, 0, made.stdout)
            self.assertIn("Version: " + NEXT_VERSION, run(["dpkg-deb", "--info", later + ".part"]).stdout)
            os.rename(later + ".part", later)
        self.assertEqual(entry["sha256"], sha256(os.path.join(build, "bin", "release-host", RELEASE_PATH)))
        self.assertNotIn("stand_in", entry)

        info = run(["dpkg-deb", "--info", deb + ".part"]).stdout
        self.assertIn("libwebkit2gtk-4.1-0", info)
        self.assertIn("xdg-utils", info)
        control = run(["sh", "-c", "dpkg-deb --ctrl-tarfile '%s' | tar -t" % (deb + ".part")])
        self.assertEqual(control.returncode, 0, control.stdout)
        self.assertEqual(sorted(control.stdout.split()), ["./", "./control"], "no maintainer scripts")
        os.rename(deb + ".part", deb)


class PackageInstalled(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing a package and making an account need root")
        cls.build = os.path.abspath(sys.argv[1])
        cls.deb = package_path(cls.build)
        assert os.path.exists(cls.deb), "no package: the build half (deb_package_build) made none"
        cls.tmp = tempfile.TemporaryDirectory(prefix="tnd-deb-")
        os.chmod(cls.tmp.name, 0o755)
        run(APT + ["remove", "--purge", PACKAGE])  # what an earlier run left
        cls.host, cls.host_url = start_mirror(cls.build, cls.tmp.name)

        if run(["id", ACCOUNT]).returncode != 0:
            added = run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", ACCOUNT])
            assert added.returncode == 0, added.stdout
        cls.uid, cls.gid = pwd.getpwnam(ACCOUNT).pw_uid, pwd.getpwnam(ACCOUNT).pw_gid

    @classmethod
    def tearDownClass(cls):
        if hasattr(cls, "uid"):
            run(["pkill", "-KILL", "-u", ACCOUNT])
        run(APT + ["remove", "--purge", PACKAGE])
        if hasattr(cls, "host"):
            cls.host.shutdown()
        if hasattr(cls, "tmp"):
            cls.tmp.cleanup()

    def install(self):
        installed = run(APT + ["install", "--no-install-recommends", self.deb])
        self.assertEqual(installed.returncode, 0, installed.stdout)

    def as_user(self, home, args, timeout=900):
        env = ["HOME=" + home, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"]
        return run(["setpriv", "--reuid", str(self.uid), "--regid", str(self.gid), "--clear-groups", "--",
                    "env", "-i"] + env + args, cwd=home, timeout=timeout, env=None)

    def upgrade_and_start(self, home):
        data = os.path.join(home, ".local", "share", "Tolvane", "Openclaw")
        with open(os.path.join(data, "config", "acknowledged.json"), "w") as f:
            json.dump({"warningVersion": "v1"}, f)
        os.chown(os.path.join(data, "config", "acknowledged.json"), self.uid, self.gid)
        upgraded = run(APT + ["install", "--no-install-recommends", package_path(self.build, later=True)])
        self.assertEqual(upgraded.returncode, 0, upgraded.stdout)
        self.assertEqual(run(["dpkg-query", "-W", "-f=${Version}", PACKAGE]).stdout, NEXT_VERSION)
        log = os.path.join(data, "logs", "app.log")
        start = os.path.getsize(log) if os.path.exists(log) else 0  # the self-tests log elsewhere
        program = subprocess.Popen(["setpriv", "--reuid", str(self.uid), "--regid", str(self.gid), "--clear-groups",
                                    "--", "env", "-i", "HOME=" + home, "PATH=/usr/bin:/bin", "LANG=C.UTF-8", PACKAGE],
                                   cwd=home, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        done = "[update] Lemonade Server %s answers; the update is done" % NEXT_SERVER
        written = ""
        deadline = time.monotonic() + 300
        while done not in written and program.poll() is None and time.monotonic() < deadline:
            time.sleep(0.5)
            if os.path.exists(log):
                with open(log, errors="replace") as f:
                    written = f.read()[start:]
        program.terminate()
        program.wait(timeout=60)
        self.assertIn(done, written)
        self.assertIn("[update] Lemonade Server v10.6.0 → %s" % NEXT_SERVER, written)
        server = os.path.join(home, ".local", "share", "lemonade_server")
        with open(os.path.join(server, "resources", "stand-in-version")) as f:
            self.assertEqual(f.read(), NEXT_SERVER[1:] + "\n")
        self.assertFalse(os.path.exists(server + ".next") or os.path.exists(server + ".previous"))
        deadline = time.monotonic() + 10
        while run(["pgrep", "-u", ACCOUNT]).stdout and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(run(["ps", "-o", "pid=,args=", "-u", ACCOUNT]).stdout, "", "the stack ended with the program")

    def make_home(self, name):
        home = os.path.join(self.tmp.name, name)
        os.makedirs(os.path.join(home, ".local", "share", "Tolvane", "Openclaw", "config"))
        with open(os.path.join(home, ".local", "share", "Tolvane", "Openclaw", "config", "settings.json"), "w") as f:
            json.dump({"backend": "cpu", "defaultModel": "Qwen3.5-0.8B-GGUF", "releaseHost": self.host_url}, f)
        # The agent's packages from the tests' shared npm cache, when there is one.
        cache = os.path.join(self.build, "test-cache", "npm", "_cacache")
        if os.path.isdir(cache):
            os.makedirs(os.path.join(home, ".npm"))
            subprocess.run(["cp", "-a", "--reflink=auto", cache, os.path.join(home, ".npm", "_cacache")], check=True)
        subprocess.run(["chown", "-R", "%d:%d" % (self.uid, self.gid), home], check=True)
        return home

    def test_installed_run_and_removed(self):
        self.install()
        files = run(["dpkg", "-L", PACKAGE]).stdout.split("\n")
        self.assertIn("/usr/bin/" + PACKAGE, files)
        self.assertIn("/usr/share/applications/%s.desktop" % PACKAGE, files)
        self.assertEqual(os.readlink("/usr/bin/" + PACKAGE), PROGRAM_DIR + "/TolvaneNimboDrovet")
        top = os.stat(PROGRAM_DIR)
        self.assertEqual((top.st_uid, stat.S_IMODE(top.st_mode)), (0, 0o755))
        before = tree_state(PROGRAM_DIR)
        self.assertTrue(all(uid == 0 and mode & 0o022 == 0 for uid, _, mode, _ in before.values()))

        # An ordinary account installs its stack from the package's command.
        home = self.make_home("home")
        started = time.monotonic()
        ran = self.as_user(home, [PACKAGE, "--ci-install"])
        self.assertEqual(ran.returncode, 0, ran.stdout[-6000:])
        print("--ci-install as %s from the package: %.1f s" % (ACCOUNT, time.monotonic() - started))
        self.assertEqual(tree_state(PROGRAM_DIR), before, "the program wrote into its own folder")
        self.assertTrue(os.path.exists(os.path.join(home, ".local", "share", "lemonade_server", "lemond")))
        menu = os.path.join(home, ".local", "share", "applications")
        self.assertFalse(os.path.exists(os.path.join(menu, PACKAGE + ".desktop")),
                         "a per-user entry would hide the package's")
        with open(os.path.join(menu, PACKAGE + "-uninstall.desktop")) as f:
            self.assertIn('Exec="%s/Uninstall"' % PROGRAM_DIR, f.read())
        deadline = time.monotonic() + 5  # the child guard ends its round after the program
        while run(["pgrep", "-u", ACCOUNT]).stdout and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(run(["ps", "-o", "pid=,args=", "-u", ACCOUNT]).stdout, "", "the stack ended with the run")

        # The later version over this one: the account's next start brings
        # its stack to the server that version's release names.
        self.upgrade_and_start(home)

        # apt takes the package's files and nothing of the account's.
        home_before = tree_state(home)
        removed = run(APT + ["remove", PACKAGE])
        self.assertEqual(removed.returncode, 0, removed.stdout)
        left = [p for p in files if p and os.path.lexists(p) and not os.path.isdir(p)]
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists(PROGRAM_DIR))
        self.assertEqual(tree_state(home), home_before)

        # The program's uninstaller takes the account's data and leaves the
        # package to apt.
        self.install()
        before = tree_state(PROGRAM_DIR)
        uninstalled = self.as_user(home, [PROGRAM_DIR + "/Uninstall", "--silent"], timeout=300)
        self.assertEqual(uninstalled.returncode, 0, uninstalled.stdout)
        self.assertIn("belongs to the %s package and stays; remove the package with: sudo apt remove %s"
                      % (PACKAGE, PACKAGE), uninstalled.stdout)
        # The deferred deletion runs as the account once the uninstaller has
        # ended; a loaded machine takes a while over the agent's many files,
        # so wait for that process to end, not for a fixed time.
        started = time.monotonic()
        while run(["pgrep", "-u", ACCOUNT]).stdout and time.monotonic() < started + 300:
            time.sleep(0.2)
        print("deferred deletion as %s: %.1f s" % (ACCOUNT, time.monotonic() - started))
        self.assertEqual(run(["ps", "-o", "pid=,args=", "-u", ACCOUNT]).stdout, "", "the deletion never ended")
        self.assertFalse(os.path.exists(os.path.join(home, ".local", "share", "Tolvane")), uninstalled.stdout)
        self.assertFalse(os.path.exists(os.path.join(menu, PACKAGE + "-uninstall.desktop")))
        self.assertEqual(tree_state(PROGRAM_DIR), before)


if __name__ == "__main__":
    halves = {"build": PackageBuilt, "install": PackageInstalled}
    if len(sys.argv) != 3 or sys.argv[2] not in halves:
        sys.exit(__doc__)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(halves[sys.argv[2]])
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
