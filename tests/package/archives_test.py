"""The release archives a user is handed (scripts/package.sh): made from
release folders that the pin step pinned against a loopback mirror of the
release hosts; what each holds against the distribution's list, the
Windows programs and Node.js as the right kind of executables, the Debian
package's metadata and lintian's verdict, the checksums, the same bytes
from a second run, and no user archive from a folder pinning the stand-in.

    python3 tests/package/archives_test.py <windows-release> <linux-release>
"""
import functools
import hashlib
import http.server
import shutil
import threading
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(ROOT, "scripts", "bundle-runtime.sh")) as _script:
    NODE_VERSION = re.search(r"^node_version=(\S+)$", _script.read(), re.M).group(1)
ADDON = "node-llama-cpp-{}-x64-3.16.2.tgz"


SERVER_RELEASE = "lemonade-sdk/lemonade/releases/download/v10.6.0/"
LINUX_SERVER = "lemonade-embeddable-10.6.0-ubuntu-x64.tar.gz"
GIT_INSTALLER = "git-for-windows/git/releases/download/v2.46.0.windows.1/Git-2.46.0-64-bit.exe"


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def package(dist, win_release, linux_release):
    subprocess.run([os.path.join(ROOT, "scripts", "package.sh"), dist, win_release, linux_release],
                   check=True, stdout=subprocess.DEVNULL)
    names = sorted(n for n in os.listdir(dist) if n != "SHA256SUMS")
    return {n: os.path.join(dist, n) for n in names}


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def pe_header(data):
    """(machine, subsystem) of a PE executable; fails on anything else."""
    assert data[:2] == b"MZ", "no MZ header"
    at = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[at:at + 4] == b"PE\0\0", "no PE signature"
    machine = struct.unpack_from("<H", data, at + 4)[0]
    subsystem = struct.unpack_from("<H", data, at + 24 + 68)[0]
    return machine, subsystem


class ReleaseArchives(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.built_win, cls.built_linux = sys.argv[1], sys.argv[2]
        # The mirror: the Linux server release the build made (the stand-in's),
        # and files in place of the Windows installers.
        host = os.path.join(cls.tmp.name, "host")
        os.makedirs(os.path.join(host, SERVER_RELEASE))
        os.makedirs(os.path.join(host, os.path.dirname(GIT_INSTALLER)))
        shutil.copy(os.path.join(cls.built_linux, "release-host", SERVER_RELEASE, LINUX_SERVER),
                    os.path.join(host, SERVER_RELEASE, LINUX_SERVER))
        for path, text in ((SERVER_RELEASE + "lemonade.msi", b"msi"), (GIT_INSTALLER, b"git")):
            with open(os.path.join(host, path), "wb") as f:
                f.write(text)
        cls.mirror = {name: sha256_of(os.path.join(host, path)) for name, path in (
            (LINUX_SERVER, SERVER_RELEASE + LINUX_SERVER), ("lemonade.msi", SERVER_RELEASE + "lemonade.msi"),
            ("Git-2.46.0-64-bit.exe", GIT_INSTALLER))}
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=host))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        cls.win_release = os.path.join(cls.tmp.name, "win", "TolvaneNimboDrovet")
        cls.linux_release = os.path.join(cls.tmp.name, "linux", "TolvaneNimboDrovet")
        try:
            for built, copy in ((cls.built_win, cls.win_release), (cls.built_linux, cls.linux_release)):
                shutil.copytree(built, copy, symlinks=True)
                subprocess.run([os.path.join(ROOT, "scripts", "pin-release.sh"), copy,
                                "http://127.0.0.1:%d" % server.server_address[1]], check=True, stdout=subprocess.DEVNULL)
        finally:
            server.shutdown()
            server.server_close()
        cls.first = package(os.path.join(cls.tmp.name, "a"), cls.win_release, cls.linux_release)
        cls.zip = next(p for n, p in cls.first.items() if n.endswith("-windows-x64.zip"))
        cls.tar = next(p for n, p in cls.first.items() if n.endswith("-linux-x64.tar.gz"))
        cls.deb = next(p for n, p in cls.first.items() if n.endswith("_amd64.deb"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def assert_pinned(self, release_json, names):
        data = json.loads(release_json)
        self.assertEqual(set(data["versions"]), {"lemonade", "openclaw"})
        self.assertEqual(data["versions"]["lemonade"], SERVER_RELEASE.split("/")[-2])
        artifacts = data["artifacts"]
        for name in names:
            self.assertEqual(artifacts[name]["sha256"], self.mirror[name], name)
            self.assertNotIn("stand_in", artifacts[name])

    def top_level(self, names):
        self.assertTrue(all(n == "TolvaneNimboDrovet" or n.startswith("TolvaneNimboDrovet/") for n in names),
                        names[:5])
        return {n.split("/")[1] for n in names if n.count("/") >= 1 and n.split("/")[1]}

    def test_names(self):
        self.assertEqual(sorted(self.first), ["TolvaneNimboDrovet-1.0.0-linux-x64.tar.gz",
                                              "TolvaneNimboDrovet-1.0.0-windows-x64.zip",
                                              "tolvane-nimbo-drovet_1.0.0_amd64.deb"])

    def test_pinning_takes_https_or_loopback_only_and_checks_a_published_checksum(self):
        pin = os.path.join(ROOT, "scripts", "pin-release.sh")
        copy = os.path.join(self.tmp.name, "pin-check")
        shutil.copytree(self.built_linux, copy, symlinks=True)
        before = open(os.path.join(copy, "release.json")).read()
        refused = subprocess.run([pin, copy, "http://mirror.example.com"], capture_output=True, text=True)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("downloads go over HTTPS", refused.stderr)
        host = tempfile.mkdtemp(dir=self.tmp.name)
        os.makedirs(os.path.join(host, SERVER_RELEASE))
        shutil.copy(os.path.join(self.built_linux, "release-host", SERVER_RELEASE, LINUX_SERVER),
                    os.path.join(host, SERVER_RELEASE, LINUX_SERVER))
        published = os.path.join(host, SERVER_RELEASE, LINUX_SERVER + ".sha256")
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(QuietHandler, directory=host))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = "http://127.0.0.1:%d" % server.server_address[1]
        try:
            with open(published, "w") as f:
                f.write("%s  %s\n" % ("0" * 64, LINUX_SERVER))
            mismatch = subprocess.run([pin, copy, url], capture_output=True, text=True)
            self.assertNotEqual(mismatch.returncode, 0)
            self.assertIn("does not match the checksum published beside it", mismatch.stderr)
            self.assertEqual(open(os.path.join(copy, "release.json")).read(), before)
            with open(published, "w") as f:
                f.write("%s  %s\n" % (sha256_of(os.path.join(host, SERVER_RELEASE, LINUX_SERVER)).upper(),
                                      LINUX_SERVER))
            matched = subprocess.run([pin, copy, url], capture_output=True, text=True)
            self.assertEqual(matched.returncode, 0, matched.stderr)
            self.assertIn("matches its published checksum", matched.stdout)
        finally:
            server.shutdown()
            server.server_close()

    def test_no_user_archive_pins_the_stand_in(self):
        refused = subprocess.run([os.path.join(ROOT, "scripts", "package.sh"), os.path.join(self.tmp.name, "c"),
                                  self.win_release, self.built_linux], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn("pins the demo's stand-in LLM server; pin the real release first", refused.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.tmp.name, "c", "SHA256SUMS")))

    def test_zip_holds_the_windows_distribution(self):
        with zipfile.ZipFile(self.zip) as z:
            names = z.namelist()
            self.assertEqual(self.top_level(names), {"TolvaneNimboDrovet.exe", "Uninstall.exe", "node", "offline",
                                                     "manifest.json", "release.json"})
            for must in ["node/node.exe", "node/node_modules/npm/bin/npm-cli.js", "offline/" + ADDON.format("win")]:
                self.assertIn("TolvaneNimboDrovet/" + must, names)
            self.assertFalse([n for n in names if "CMakeFiles" in n or n.endswith(".bundle-stamp")
                              or "release-host" in n or "\\" in n])
            program = z.read("TolvaneNimboDrovet/TolvaneNimboDrovet.exe")
            machine, subsystem = pe_header(program)
            self.assertEqual((machine, subsystem), (0x8664, 2), "an x64 window program")
            self.assertNotIn(b".debug_info", program)
            node = z.read("TolvaneNimboDrovet/node/node.exe")
            self.assertEqual(pe_header(node)[0], 0x8664)
            self.assertIn(NODE_VERSION.encode("utf-16-le"), node, "node.exe's version resource")
            manifest = json.loads(z.read("TolvaneNimboDrovet/manifest.json"))
            self.assertEqual(manifest["node"], {"version": "v" + NODE_VERSION, "dir": "node"})
            self.assert_pinned(z.read("TolvaneNimboDrovet/release.json"), ["lemonade.msi", "Git-2.46.0-64-bit.exe"])

    def test_tarball_holds_the_linux_distribution(self):
        with tarfile.open(self.tar) as t:
            members = t.getmembers()
            names = [m.name for m in members]
            self.assertEqual(self.top_level(names), {"TolvaneNimboDrovet", "Uninstall", "node", "offline",
                                                     "manifest.json", "release.json", "icons",
                                                     "tnd-tray.so", "tnd-window.so", "README.txt"})
            for must in ["node/node", "node/node_modules/npm/bin/npm-cli.js", "offline/" + ADDON.format("linux")]:
                self.assertIn("TolvaneNimboDrovet/" + must, names)
            self.assertTrue(all(m.uid == 0 and m.gid == 0 and m.uname == "" for m in members))
            program = t.getmember("TolvaneNimboDrovet/TolvaneNimboDrovet")
            self.assertTrue(program.mode & 0o111)
            for stripped in (program, t.getmember("TolvaneNimboDrovet/tnd-tray.so"),
                             t.getmember("TolvaneNimboDrovet/tnd-window.so")):
                self.assertNotIn(b".debug_info", t.extractfile(stripped).read())
            self.assertFalse([n for n in names if "CMakeFiles" in n or n.endswith(".bundle-stamp") or "release-host" in n])
            self.assert_pinned(t.extractfile("TolvaneNimboDrovet/release.json").read(), [LINUX_SERVER])
            readme = t.extractfile("TolvaneNimboDrovet/README.txt").read().decode()
            self.assertIn("libwebkit2gtk-4.1-0", readme)
            self.assertIn("sudo apt install ./tolvane-nimbo-drovet_1.0.0_amd64.deb", readme)

    def test_debian_package(self):
        fields = {f: subprocess.run(["dpkg-deb", "-f", self.deb, f], stdout=subprocess.PIPE, text=True,
                                    check=True).stdout.strip() for f in ("Package", "Version", "Architecture", "Depends")}
        self.assertEqual((fields["Package"], fields["Version"], fields["Architecture"]),
                         ("tolvane-nimbo-drovet", "1.0.0", "amd64"))
        for needed in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libayatana-appindicator3-1", "libcurl4", "libarchive13",
                       "libfmt9", "xdg-utils"):
            self.assertIn(needed, fields["Depends"])
        listing = subprocess.run(["dpkg-deb", "--contents", self.deb], stdout=subprocess.PIPE, text=True,
                                 check=True).stdout.splitlines()
        self.assertTrue(all(" root/root " in line for line in listing), listing[:3])
        paths = {line.split()[5] for line in listing}
        for must in ("./opt/tolvane-nimbo-drovet/TolvaneNimboDrovet", "./opt/tolvane-nimbo-drovet/tnd-tray.so",
                     "./opt/tolvane-nimbo-drovet/tnd-window.so",
                     "./opt/tolvane-nimbo-drovet/Uninstall", "./opt/tolvane-nimbo-drovet/node/node",
                     "./opt/tolvane-nimbo-drovet/release.json", "./usr/bin/tolvane-nimbo-drovet",
                     "./usr/share/applications/tolvane-nimbo-drovet.desktop",
                     "./usr/share/icons/hicolor/256x256/apps/tolvane-nimbo-drovet.png",
                     "./usr/share/doc/tolvane-nimbo-drovet/copyright"):
            self.assertIn(must, paths)
        self.assertFalse([p for p in paths if "release-host" in p or p.endswith("README.txt")])
        lint = subprocess.run(["lintian", "--fail-on", "error", self.deb], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        self.assertEqual(lint.returncode, 0, lint.stdout)
        self.assertFalse([line for line in lint.stdout.splitlines() if line.startswith("E:")], lint.stdout)

    def test_checksums(self):
        with open(os.path.join(os.path.dirname(self.zip), "SHA256SUMS")) as f:
            sums = f.read().split("\n")
        for path in (self.zip, self.tar, self.deb):
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            self.assertIn(f"{digest}  {os.path.basename(path)}", sums)

    def test_a_second_run_gives_the_same_bytes(self):
        second = package(os.path.join(self.tmp.name, "b"), self.win_release, self.linux_release)
        for name, path in self.first.items():
            with open(path, "rb") as a, open(second[name], "rb") as b:
                self.assertTrue(a.read() == b.read(), name + " differs between two runs")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
