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


def start_mirror(build, tmp):
    """A loopback mirror of the release host holding the server's release."""
    host_dir = os.path.join(tmp, "host")
    os.makedirs(os.path.dirname(os.path.join(host_dir, RELEASE_PATH)))
    shutil.copy(os.path.join(build, "bin", "release-host", RELEASE_PATH), os.path.join(host_dir, RELEASE_PATH))
    handler = functools.partial(QuietHandler, directory=host_dir)
    host = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=host.serve_forever, daemon=True).start()
    return host, "http://127.0.0.1:%d" % host.server_address[1]


def package_path(build):
    """Where the build half leaves the package for the install half."""
    return os.path.join(build, "test-cache", "deb", PACKAGE + ".deb")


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
            os.makedirs(os.path.dirname(deb), exist_ok=True)
            if os.path.exists(deb):
                os.remove(deb)  # an earlier run's, never taken for this one's
            made = run([os.path.join(ROOT, "scripts", "package-deb.sh"), release, deb + ".part"], cwd=ROOT)
            self.assertEqual(made.returncode, 0, made.stdout)
            with open(os.path.join(release, "release.json")) as f:
                entry = json.load(f)["artifacts"][ARTIFACT]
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
