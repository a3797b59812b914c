#!/usr/bin/python3
"""vtxctl when the disk of the store fails under a running server: the store lives on an ext4 file
system of its own (a loop device in a private mount namespace), which is then shut down as the
kernel stops a dying disk, so that every read and write there fails with EIO. Every failure that
vtxctl reports is said in words, and the configuration file an import was to read stays as it was.

Usage: failingdisk_test.py <cmake> <build dir> <source dir>
"""
import fcntl
import os
import re
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vtxtest import check, failures, finish, message, pipe_request, private_store, run, wait_for  # noqa: E402

WM_VX_QUIT, WM_VX_PING, WM_VX_ISUPDATING = 0x8067, 0x806F, 0x806D
EXT4_IOC_SHUTDOWN, EXT4_GOING_FLAGS_NOLOGFLUSH = 0x8004587D, 2
INSIDE = "VTXTEST_PRIVATE_MOUNTS"


def worded(reason):
    """A reason in words: a text, not a bare code, whatever number follows it."""
    return bool(re.match(r"[A-Za-z][a-z]+ [a-z]+", reason)) and not re.fullmatch(r"(error )?0x[0-9A-F]{8}", reason)


def reason_after(text, lead):
    for line in text.splitlines():
        if lead in line:
            return line.split(lead, 1)[1].strip()
    return ""


def failing_disk(cmake, build, source):
    with tempfile.TemporaryDirectory() as root:
        product = os.path.join(root, "product")
        subprocess.run([cmake, "--install", build, "--prefix", product], check=True, stdout=subprocess.DEVNULL)
        image, disk = os.path.join(root, "disk.img"), os.path.join(root, "disk")
        os.mkdir(disk)
        with open(image, "wb") as f:
            f.truncate(32 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], check=True)
        subprocess.run(["mount", "-o", "loop", image, disk], check=True)
        env = private_store(root)
        env["VANTREX_REGISTRY"] = os.path.join(disk, "registry.db")
        env["VANTREX_DEFINITIONS_URL"] = "file://" + os.path.join(source, "resources", "samples", "definitions.txt")
        env.pop("ASAN_OPTIONS", None)
        ctl = os.path.join(product, "vtxctl")
        sample = "file://" + os.path.join(source, "resources", "samples", "eurofxref.html")
        pipe = os.path.join(root, "HulvaneVantrexAppPipe")
        r = run([os.path.join(product, "vtxsetup"), product, "--source", sample, "eurfeed.ini"], env)
        check("registered", r.returncode == 0, repr(r))
        server = subprocess.Popen([os.path.join(product, "vtxserver")], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            check("server up", wait_for(lambda: os.path.exists(pipe) and pipe_request(pipe, message(WM_VX_PING)) == 1,
                                        30), "")
            check("first update over", wait_for(lambda: pipe_request(pipe, message(WM_VX_ISUPDATING)) == 0, 60), "")
            backup = os.path.join(root, "backup.vx-cnf")
            r = run([ctl, "export", backup], env)
            check("export while the disk works", r.returncode == 0, repr(r))
            with open(backup, "rb") as f:
                saved = f.read()

            fd = os.open(disk, os.O_RDONLY)
            try:
                fcntl.ioctl(fd, EXT4_IOC_SHUTDOWN, struct.pack("I", EXT4_GOING_FLAGS_NOLOGFLUSH))
            finally:
                os.close(fd)
            check("the disk fails", run(["touch", os.path.join(disk, "probe")], env).returncode != 0, "")

            r = run([ctl, "import", backup], env)
            reason = reason_after(r.stderr, " failed: ")
            check("import on a failing disk", r.returncode == 1 and worded(reason) and "I/O" in reason, repr(r))
            r = run([ctl, "update"], env)
            reason = reason_after(r.stdout, "update failed: ")
            check("update on a failing disk", r.returncode == 1 and worded(reason), repr(r))
            r = run([ctl, "export", os.path.join(root, "again")], env)
            check("export on a failing disk", r.returncode == 1 and worded(reason_after(r.stderr, " failed: ")),
                  repr(r))
            r = run([ctl, "status"], env)
            reason = reason_after(r.stderr, "registry.db: ")
            check("status on a failing disk", r.returncode == 1 and worded(reason) and "I/O" in reason, repr(r))
            with open(backup, "rb") as f:
                check("the imported file stays as it was", f.read() == saved, "")
        finally:
            pipe_request(pipe, message(WM_VX_QUIT))
            try:
                server.wait(20)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait(20)
                failures.append("the server did not stop")
            subprocess.run(["umount", disk])


def main():
    if os.environ.get(INSIDE) != "1":
        # The file system is mounted where nobody else sees it, and goes with the namespace.
        return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, *sys.argv],
                              env=dict(os.environ, **{INSIDE: "1"})).returncode
    failing_disk(*sys.argv[1:4])
    return finish()


if __name__ == "__main__":
    sys.exit(main())
