"""The release archives a user is handed (scripts/package.sh): what each
holds against the distribution's list, the Windows programs and Node.js as
the right kind of executables, the checksums, and the same bytes from a
second run.

    python3 tests/package/archives_test.py <windows-release> <linux-release>
"""
import hashlib
import json
import os
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NODE_VERSION = "22.24.0"
ADDON = "node-llama-cpp-{}-x64-3.16.2.tgz"


def package(dist, win_release, linux_release):
    subprocess.run([os.path.join(ROOT, "scripts", "package.sh"), dist, win_release, linux_release],
                   check=True, stdout=subprocess.DEVNULL)
    names = sorted(n for n in os.listdir(dist) if n != "SHA256SUMS")
    return {n: os.path.join(dist, n) for n in names}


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
        cls.win_release, cls.linux_release = sys.argv[1], sys.argv[2]
        cls.first = package(os.path.join(cls.tmp.name, "a"), cls.win_release, cls.linux_release)
        cls.zip = next(p for n, p in cls.first.items() if n.endswith("-windows-x64.zip"))
        cls.tar = next(p for n, p in cls.first.items() if n.endswith("-linux-x64.tar.gz"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def top_level(self, names):
        self.assertTrue(all(n == "TolvaneNimboDrovet" or n.startswith("TolvaneNimboDrovet/") for n in names),
                        names[:5])
        return {n.split("/")[1] for n in names if n.count("/") >= 1 and n.split("/")[1]}

    def test_names(self):
        self.assertEqual(sorted(self.first), ["TolvaneNimboDrovet-1.0.0-linux-x64.tar.gz",
                                              "TolvaneNimboDrovet-1.0.0-windows-x64.zip"])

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
            self.assertIn("artifacts", json.loads(z.read("TolvaneNimboDrovet/release.json")))

    def test_tarball_holds_the_linux_distribution(self):
        with tarfile.open(self.tar) as t:
            members = t.getmembers()
            names = [m.name for m in members]
            self.assertEqual(self.top_level(names), {"TolvaneNimboDrovet", "Uninstall", "node", "offline",
                                                     "manifest.json", "release.json", "icons",
                                                     "tnd-desktop.so"})
            for must in ["node/node", "node/node_modules/npm/bin/npm-cli.js", "offline/" + ADDON.format("linux")]:
                self.assertIn("TolvaneNimboDrovet/" + must, names)
            self.assertTrue(all(m.uid == 0 and m.gid == 0 and m.uname == "" for m in members))
            program = t.getmember("TolvaneNimboDrovet/TolvaneNimboDrovet")
            self.assertTrue(program.mode & 0o111)
            for stripped in (program, t.getmember("TolvaneNimboDrovet/tnd-desktop.so")):
                self.assertNotIn(b".debug_info", t.extractfile(stripped).read())
            self.assertFalse([n for n in names if "CMakeFiles" in n or n.endswith(".bundle-stamp") or "release-host" in n])

    def test_checksums(self):
        with open(os.path.join(os.path.dirname(self.zip), "SHA256SUMS")) as f:
            sums = f.read().split("\n")
        for path in (self.zip, self.tar):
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
