#!/usr/bin/python3
"""The product as an operator installs it, with the units run by a real systemd as PID 1 in
private namespaces: installed under /srv (a folder of the namespace's own, whatever the place of the
checkout), vtxsetup, then -RegServerStartService of both services; the three units active, the
services under the product's account, the store and the display-messages file with their owners and
modes, the server's pipe, a web service call, reloads and hang-ups, a screen notice in the display
file, the sandbox's exposure scores, a killed vtxservice, and stops within their limits.

Usage: systemd_units.py <cmake> <build dir> <source dir>
"""
import contextlib
import os
import re
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from systemdns import NamespaceError, SystemdNamespace  # noqa: E402
from vtxtest import account_command, check, finish, remove_account, wait_for  # noqa: E402

WM_VX_PING = 0x806F
# Where the test installs, inside the namespace: the host's scratch folder is mounted there, so the
# sandboxed services (no homes, a /tmp of their own) reach it wherever the host keeps it.
SITE = "/srv/vantrex"
UNITS = ["hulvane-vantrex.service", "hulvane-vantrex-web.service", "hulvane-vantrex-messenger.service"]
VERSION_CALL = ('<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>'
                '<Version xmlns="urn:hulvane:vantrex:webservice:4.0/"/></s:Body></s:Envelope>')

_host_site = None


def on_host(path):
    """The host's name of a path under SITE, for the test's own reads and writes."""
    if path != SITE and not path.startswith(SITE + "/"):
        raise ValueError(f"{path} is not under {SITE}")
    return _host_site + path[len(SITE):]


class EventLog:
    """The event log's socket: every entry that arrives."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind(path)
        os.chmod(path, 0o666)  # the services write as the product's account
        self.sock.settimeout(0.2)
        self.entries = []
        self.open = True
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while self.open:
            try:
                self.entries.append(self.sock.recv(65536).decode("utf-8", "replace"))
            except socket.timeout:
                pass
            except OSError:
                return

    def has(self, text):
        return any(text in e for e in self.entries)

    def close(self):
        self.open = False
        self.thread.join()
        self.sock.close()


def pipe_ask(ns, pipe, request, timeout=10, prefix=()):
    """One request to a pipe inside the namespace (`prefix` runs the client under another
    account): the 32-bit reply, or None."""
    script = ("import socket,struct,sys\n"
              "s=socket.socket(socket.AF_UNIX);s.settimeout(%d);s.connect(sys.argv[1])\n"
              "s.sendall(bytes.fromhex(sys.argv[2]));r=b''\n"
              "while len(r)<4:\n c=s.recv(4-len(r))\n if not c: break\n r+=c\n"
              "print(struct.unpack('<I',r)[0] if len(r)==4 else 'none')\n") % timeout
    r = ns.run(list(prefix) + ["/usr/bin/python3", "-c", script, pipe, request.hex()], check=False,
               timeout=timeout + 10)
    out = r.stdout.strip()
    return int(out) if out.isdigit() else None


def exposure(ns, unit):
    out = ns.run(["systemd-analyze", "security", "--no-pager", unit], check=False).stdout
    m = re.search(r"Overall exposure level for \S+: ([0-9.]+)", out)
    return float(m.group(1)) if m else None


def timed_stop(ns, unit):
    begin = time.monotonic()
    r = ns.systemctl("stop", unit, timeout=200)
    return time.monotonic() - begin, r.returncode


def main(cmake, build, source):
    global _host_site
    root = tempfile.mkdtemp(prefix="vtxsd-")
    os.chmod(root, 0o755)
    _host_site = root
    account = "vtxs%d" % (os.getpid() % 100000)
    remove_account(account)
    product = os.path.join(SITE, "product")
    log = EventLog(os.path.join(root, "log.sock"))
    data = os.path.join(SITE, "data")
    env = {
        "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
        "VANTREX_REGISTRY": os.path.join(data, "registry.db"),
        "VANTREX_APPDATA": os.path.join(SITE, "appdata"),
        "VANTREX_SYSLOG_SOCKET": os.path.join(SITE, "log.sock"),
        # The namespace's /etc is the host's: the logon service goes here instead.
        "VANTREX_PAM_DIR": os.path.join(SITE, "pam.d"),
        "VANTREX_ACCOUNT": account,
        "ASAN_OPTIONS": "detect_leaks=0",
    }
    ns = SystemdNamespace(log_path=os.path.join(root, "systemd.log"), places={SITE: root})
    try:
        ns.start()
        installed = ns.run([cmake, "--install", build, "--prefix", product], check=False, timeout=300)
        if installed.returncode != 0:
            raise NamespaceError(f"cmake --install into {product}: {installed.stdout[-500:]}")
    except NamespaceError as e:
        print(f"FAIL the namespace for systemd: {e}", file=sys.stderr)
        ns.stop()
        log.close()
        shutil.rmtree(root, ignore_errors=True)
        return 1
    try:
        scenario(ns, env, product, data, account, log, source)
    finally:
        ns.stop()
        log.close()
        remove_account(account)
        shutil.rmtree(root, ignore_errors=True)
    return finish(summary=True)


@contextlib.contextmanager
def group_member(account, tag, gid, what):
    """A throwaway member of the product's group for the body of the with: its uid and the prefix
    that runs a command as it (numeric ids), or None when it cannot be made (noted as `what`)."""
    member = account + tag
    remove_account(member)
    if not check(what, account_command(["useradd", "-M", "-N", "-G", account, member])):
        yield None
        return
    try:
        uid = int(subprocess.run(["id", "-u", member], stdout=subprocess.PIPE, text=True).stdout)
        yield uid, ["setpriv", f"--reuid={uid}", "--regid=65534", f"--groups={gid}"]
    finally:
        remove_account(member)


def operate(ns, env, product, account, uid, gid, feed):
    """The operator's manual's day-two commands under the running units, as root, as a member of the product's
    group and as an account outside it, each with its own rights (numeric ids)."""
    ctl = os.path.join(product, "vtxctl")
    folder = os.path.dirname(product)
    with group_member(account, "m", gid, "a member account") as made:
        if not made:
            return
        member_uid, as_member = made
        as_outsider = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]

        def run(argv, who=()):
            r = ns.run(list(who) + argv, env=env, check=False, timeout=120, input="")
            return r.returncode, r.stdout

        def sources():
            return re.findall(r"^(?:data sources:)? +\d+\. (\S+)", run([ctl, "status"])[1], re.M)

        status, out = run([ctl, "status"])
        check("vtxctl status", status == 0 and re.search(r"^server: +running", out, re.M) and sources() == [feed],
              out)
        status, out = run([ctl, "update"])
        check("vtxctl update", (status, out.strip()) == (0, "update succeeded"), out)
        status, out = run([ctl, "status"])
        check("status after the update", status == 0 and "rates accepted:    never" not in out
              and re.search(r"^last run: .*succeeded", out, re.M) and "automatic updates: on" in out, out)
        status, out = run([ctl, "logs"])
        check("vtxctl logs", status == 0 and out.strip() == os.path.join(env["VANTREX_APPDATA"], "Hulvane", "Vantrex",
                                                                          "Logs"), out)

        # Backup and restore as root, in a folder only root may enter (the server's account may not).
        home = os.path.join(folder, "root-home")
        os.mkdir(on_host(home), 0o700)
        backup = os.path.join(home, "vantrex")
        status, out = run([ctl, "export", backup])
        st = os.stat(on_host(backup + ".vx-cnf")) if os.path.exists(on_host(backup + ".vx-cnf")) else None
        check("root's export", status == 0 and st and (st.st_uid, stat.S_IMODE(st.st_mode)) == (0, 0o600),
              (out, st and (st.st_uid, oct(st.st_mode))))
        status, out = run([os.path.join(product, "vtxsetup"), product, "--source", feed + "?second", "eurfeed.ini",
                           "--source", feed, "eurfeed.ini"])
        check("a second source", status == 0 and sources() == [feed + "?second", feed], out)
        status, out = run([ctl, "import", backup + ".vx-cnf"])
        check("root's import", status == 0 and sources() == [feed], out)
        # The import switch of the server program takes the same way; without a terminal and without
        # /y it imports nothing and says so with its status.
        status, out = run([os.path.join(product, "vtxserver"), "-l:" + backup])
        check("vtxserver -l without a terminal", status == 1 and "/y" in out, out)
        status, out = run([os.path.join(product, "vtxserver"), "-l:" + backup, "/y"])
        check("vtxserver -l /y as root", status == 0, out)

        # A member of the group: its own files, with its own rights; root's are closed to it.
        own = os.path.join(folder, "member-home")
        os.mkdir(on_host(own), 0o700)
        os.chown(on_host(own), member_uid, 65534)
        status, out = run([ctl, "export", os.path.join(own, "mine")], as_member)
        mine = os.path.join(own, "mine.vx-cnf")
        st = os.stat(on_host(mine)) if os.path.exists(on_host(mine)) else None
        check("a member's export", status == 0 and st and (st.st_uid, stat.S_IMODE(st.st_mode)) == (member_uid, 0o600),
              (out, st and (st.st_uid, oct(st.st_mode))))
        status, out = run([ctl, "import", mine], as_member)
        check("a member's import", status == 0 and "imported" in out and sources() == [feed], out)
        status, out = run([ctl, "import", backup], as_member)
        check("a member's import of root's file", status == 1 and "0x80070005" in out, out)
        damaged = os.path.join(own, "damaged.vx-cnf")
        with open(on_host(damaged), "wb") as f:
            f.write(b"\x89hulvane.vxcnf\r\n\x1a\n4\0\0\0\0\0\2")
        os.chown(on_host(damaged), member_uid, 65534)
        status, out = run([ctl, "import", damaged], as_member)
        check("a member's import of a damaged file", status == 1 and "0x8007000D" in out and sources() == [feed], out)
        status, out = run([os.path.join(product, "vtxsetup"), product, "--schedule", "1800", "43200"], as_member)
        check("a member's vtxsetup", status == 0 and "at most every 1800 s" in run([ctl, "status"])[1], out)
        status, out = run([ctl, "update"], as_member)
        check("a member's update", status == 0, out)
        status, out = run([ctl, "status"], as_member)
        check("a member's status", status == 0 and re.search(r"^server: +running", out, re.M), out)
        status, out = run([os.path.join(product, "vtxrates")], as_member)
        check("a member's vtxrates", status == 0 and "USD" in out, out)
        reply = pipe_ask(ns, "/run/vantrex/HulvaneVantrexSvcPipe", struct.pack("<III", 3, 0, 0), prefix=as_member)
        check("the service's pipe for a member", reply == 1, reply)

        # An account outside the group is refused, and told why.
        status, out = run([ctl, "update"], as_outsider)
        check("an outsider's update", status == 1 and "may not use the server's pipe" in out
              and "not running" not in out, out)
        status, out = run([ctl, "export", "/tmp/x"], as_outsider)
        check("an outsider's export", status == 1 and "may not use the server's pipe" in out, out)
        status, out = run([ctl, "status"], as_outsider)
        check("an outsider's status", status == 1 and "may not be read by this account" in out, out)
        status, out = run([os.path.join(product, "vtxrates")], as_outsider)
        check("an outsider's vtxrates", status == 1, out)
        reply = pipe_ask(ns, "/run/vantrex/HulvaneVantrexSvcPipe", struct.pack("<III", 3, 0, 0), prefix=as_outsider)
        check("the service's pipe for an outsider", reply is None, reply)


def display_file_link_refused(ns, data, account, uid, gid, log):
    """A member of the group puts a link to a file that only the product's account may read in place
    of the display-messages file: a screen notice reads nothing through it and leaves it as it is,
    and the event log names the file and the reason. Once the link is gone, the file written is the
    messenger's own again: regular, the account's, 0660 in the group."""
    # Named as the services see them; the test's own looks go through on_host().
    display = os.path.join(data, "DisplayMessages.txt")
    secret = os.path.join(data, "account-only")
    host_display, host_secret, host_data = on_host(display), on_host(secret), on_host(data)
    try:
        with group_member(account, "l", gid, "a member account for the link") as made:
            if not made:
                return
            _, as_member = made
            with open(host_secret, "w") as f:
                f.write("only the account vantrex reads this")
            os.chown(host_secret, uid, gid)
            os.chmod(host_secret, 0o600)
            r = ns.run(as_member + ["sh", "-c", f"rm -f '{display}' && ln -s '{secret}' '{display}'"], check=False)
            check("the member puts the link", r.returncode == 0 and os.path.islink(host_display), r.stdout)

            block = struct.pack("<II", 0, 0x30) + b"Linked notice\0Vantrex\0" + b"\0" * 4
            request = struct.pack("<IIIIII", 74, 0, 0, 1, len(block), 0) + block
            check("the messenger takes the member's notice",
                  pipe_ask(ns, "/run/vantrex/HulvaneVantrexMsngPipe", request, prefix=as_member) == 0)
            check("the event log names the refused file and why", wait_for(
                lambda: any(display in e and "symbolic link" in e and "Linked notice" in e for e in log.entries), 10),
                log.entries[-3:])
            check("the link is left as it is", os.path.islink(host_display) and os.readlink(host_display) == secret)
            with open(host_secret) as f:
                check("the linked file is unchanged", f.read() == "only the account vantrex reads this")
            copied = []
            for name in os.listdir(host_data):
                path = os.path.join(host_data, name)
                if name != "account-only" and os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        if b"only the account" in f.read():
                            copied.append(name)
            check("nothing read through the link", not copied, copied)

            r = ns.run(as_member + ["rm", display], check=False)
            check("the member removes the link", r.returncode == 0, r.stdout)
            check("the messenger takes the next notice",
                  pipe_ask(ns, "/run/vantrex/HulvaneVantrexMsngPipe", request, prefix=as_member) == 0)
            st = os.lstat(host_display) if os.path.lexists(host_display) else None
            check("the display file is the messenger's own again",
                  st and stat.S_ISREG(st.st_mode) and (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (uid, gid, 0o660),
                  st and (st.st_uid, st.st_gid, oct(st.st_mode)))
    finally:
        if os.path.exists(host_secret):
            os.unlink(host_secret)


def web_answers(ns):
    """The web service's answer to a call, or None."""
    r = None
    for _ in range(50):
        r = ns.run(["curl", "-s", "-m", "10", "-H", "Content-Type: text/xml", "--data-binary", VERSION_CALL,
                    "http://127.0.0.1:8080/Vantrex"], check=False)
        if "<VersionResult>4.0</VersionResult>" in r.stdout:
            return r.stdout
        time.sleep(0.1)
    return None


def web_usd(ns):
    """The USD rate that the web service answers, or None."""
    call = ('<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>'
            '<RateNum xmlns="urn:hulvane:vantrex:webservice:4.0/"><clientKey>k</clientKey>'
            '<baseCurrency>EUR</baseCurrency><toCurrency>USD</toCurrency><rounding>false</rounding>'
            '</RateNum></s:Body></s:Envelope>')
    r = ns.run(["curl", "-s", "-m", "10", "-H", "Content-Type: text/xml", "--data-binary", call,
                "http://127.0.0.1:8080/Vantrex"], check=False)
    m = re.search(r"<RateNumResult>([0-9.]+)</RateNumResult>", r.stdout)
    return float(m.group(1)) if m else None


def restart_then_reload(ns):
    """`systemctl restart` and `systemctl reload` of a unit right after each other, as the manual gives
    them: the reload waits until the program is ready, and never ends the unit."""
    for unit in UNITS:
        # Three times each: systemd refuses a fifth start of a unit within ten seconds.
        for attempt in range(3):
            old = ns.property(unit, "MainPID")
            r = ns.run(["sh", "-c", f"systemctl restart {unit} && systemctl reload {unit}"], check=False, timeout=200)
            state = ns.property(unit, "ActiveState")
            check(f"{unit} active after restart and reload ({attempt + 1})",
                  r.returncode == 0 and state == "active" and ns.property(unit, "MainPID") not in ("0", old),
                  (r.stdout, state, ns.systemctl("status", unit).stdout[-600:]))
    # Still serving after the hang-ups.
    time.sleep(1)
    for unit in UNITS:
        check(f"{unit} active a moment after", ns.property(unit, "ActiveState") == "active")
    check("the web service answers after restarts and reloads", web_answers(ns) is not None)


def restore(ns, env, product, data, samples, feed):
    """The manual's restore with the web service and the messenger running: a backup, a later update
    from another source, the server's unit stopped, the copy put in place over the store, its WAL and
    index removed, the unit started. The web service never answers the discarded rate again: it
    answers from the restored store, and from a later update of it."""
    run = lambda argv: ns.run(argv, env=env, check=False, timeout=120, input="")  # noqa: E731
    update = lambda: run([os.path.join(product, "vtxctl"), "update"]).returncode == 0  # noqa: E731
    store = os.path.join(data, "registry.db")
    copy = os.path.join(data, "backup.db")
    check("the feed's rate before the backup", update() and wait_for(lambda: web_usd(ns) == 1.0856, 10), web_usd(ns))
    r = ns.run(["/usr/bin/python3", "-c", "import sqlite3,sys; s=sqlite3.connect(sys.argv[1]); "
                "d=sqlite3.connect(sys.argv[2]); s.backup(d); d.close()", store, copy], check=False)
    check("a backup of the live store", r.returncode == 0, r.stdout)
    later = os.path.join(samples, "eurofxref-later.html")
    with open(on_host(feed[len("file://"):]), encoding="utf-8") as f:
        page = f.read()
    with open(on_host(later), "w", encoding="utf-8") as f:
        f.write(page.replace('<span class="rate">1.0856</span>', '<span class="rate">1.0858</span>'))
    r = run([os.path.join(product, "vtxsetup"), product, "--source", "file://" + later, "eurfeed.ini"])
    check("a later source", r.returncode == 0, r.stdout)
    check("the later update is answered", update() and wait_for(lambda: web_usd(ns) == 1.0858, 10), web_usd(ns))
    r = ns.systemctl("stop", UNITS[0], timeout=200)
    check("the service stopped for the restore", r.returncode == 0, r.stdout)
    r = ns.run(["sh", "-c", f'cat "{copy}" > "{store}" && rm -f "{store}-wal" "{store}-shm" "{copy}"'], check=False)
    check("the copy put in place", r.returncode == 0, r.stdout)
    r = ns.systemctl("start", UNITS[0], timeout=200)
    check("the service started after the restore", r.returncode == 0, r.stdout)
    check("the web service answers from the restored store", wait_for(lambda: web_usd(ns) == 1.0856, 10), web_usd(ns))
    # The restored store's source is the feed again: its updates are answered too.
    with open(on_host(feed[len("file://"):]), "w", encoding="utf-8") as f:
        f.write(page.replace('<span class="rate">1.0856</span>', '<span class="rate">1.0859</span>'))
    try:
        check("an update of the restored store is answered", update() and wait_for(lambda: web_usd(ns) == 1.0859, 10),
              web_usd(ns))
    finally:
        with open(on_host(feed[len("file://"):]), "w", encoding="utf-8") as f:
            f.write(page)
    check("the web unit was not restarted", ns.property(UNITS[1], "NRestarts") == "0")


def reload_and_hang_up(ns, env, product, samples, feed):
    """A source written into the store behind the server's back is in force after `systemctl reload`
    of the service's unit, not before; then `systemctl reload` and SIGHUP (to every process of a unit,
    then to its main process) of each unit leave the three active with the same processes, and the
    server and the web service answering."""
    run = lambda argv, e=env: ns.run(argv, env=e, check=False, timeout=120, input="")  # noqa: E731

    def usd():
        m = re.search(r"^\s*USD\s.*?([0-9]+\.[0-9]+)", run([os.path.join(product, "vtxrates")]).stdout, re.M)
        return float(m.group(1)) if m else None

    # The same page under another address, with one rate moved.
    moved = os.path.join(samples, "eurofxref-moved.html")
    page = open(on_host(feed[len("file://"):]), encoding="utf-8").read()
    check("the sample's USD rate", '<span class="rate">1.0856</span>' in page)
    with open(on_host(moved), "w", encoding="utf-8") as f:
        f.write(page.replace('<span class="rate">1.0856</span>', '<span class="rate">1.0857</span>'))
    # vtxsetup with another runtime folder finds no server and writes the store itself.
    behind = dict(env, VANTREX_RUNTIME_DIR=os.path.join(SITE, "elsewhere"))
    r = run([os.path.join(product, "vtxsetup"), product, "--source", "file://" + moved, "eurfeed.ini"], behind)
    check("a source written behind the server's back", r.returncode == 0, r.stdout)
    r = run([os.path.join(product, "vtxctl"), "update"])
    check("the server updates from its own source until it reloads", r.returncode == 0 and usd() == 1.0856,
          (r.stdout, usd()))

    r = ns.systemctl("reload", UNITS[0])
    check(f"systemctl reload {UNITS[0]}", r.returncode == 0, r.stdout)
    # The reload is a signal: its effect comes a moment after systemctl returns.
    check("the source is in force after the reload",
          wait_for(lambda: run([os.path.join(product, "vtxctl"), "update"]).returncode == 0 and usd() == 1.0857, 30),
          usd())
    r = run([os.path.join(product, "vtxsetup"), product, "--source", feed, "eurfeed.ini"])
    check("the source set back", r.returncode == 0, r.stdout)

    def processes():
        server = ns.run(["pgrep", "-x", "vtxserver"], check=False).stdout.split()
        return [ns.property(u, "MainPID") for u in UNITS] + [server]

    before = processes()
    for unit in UNITS:
        r = ns.systemctl("reload", unit)
        check(f"systemctl reload {unit}", r.returncode == 0, r.stdout)
        for whom in ("all", "main"):
            r = ns.systemctl("kill", "--signal=HUP", f"--kill-whom={whom}", unit)
            check(f"SIGHUP to {whom} of {unit}", r.returncode == 0, r.stdout)
    # A program that a hang-up ended would be gone, or started anew, by now.
    time.sleep(2)
    for unit in UNITS:
        state = ns.property(unit, "ActiveState")
        check(f"{unit} active after the reloads and hang-ups", state == "active",
              state + " " + ns.systemctl("status", unit).stdout[-800:])
    check("the same processes after the reloads and hang-ups", processes() == before, (before, processes()))
    check("the server's pipe answers after the hang-ups", pipe_ask(ns, "/run/vantrex/HulvaneVantrexAppPipe",
                                                                    struct.pack("<III", WM_VX_PING, 0, 0)) == 1)
    check("the web service answers after the hang-ups", web_answers(ns) is not None)


def scenario(ns, env, product, data, account, log, source):
    # The data source and the currency definitions as local copies that the server's account may read.
    samples = os.path.join(SITE, "samples")
    os.mkdir(on_host(samples))
    for name in ("eurofxref.html", "definitions.txt"):
        shutil.copy(os.path.join(source, "resources", "samples", name), on_host(samples))
    # The sanitizer's leak check cannot run in the sandbox (no ptrace): off for these builds only.
    # The definitions' address goes into a drop-in, as the operator's manual has it.
    for unit in UNITS:
        extra = f"Environment=VANTREX_DEFINITIONS_URL=file://{samples}/definitions.txt\\n" if unit == UNITS[0] else ""
        ns.run(["sh", "-c", f"mkdir -p /etc/systemd/system/{unit}.d && printf '[Service]\\n"
                            f"Environment=ASAN_OPTIONS=detect_leaks=0\\n{extra}' > "
                            f"/etc/systemd/system/{unit}.d/asan.conf"])

    # The operator's manual's steps.
    feed = "file://" + os.path.join(samples, "eurofxref.html")
    r = ns.run([os.path.join(product, "vtxsetup"), product, "--source", feed, "eurfeed.ini"], env=env, check=False)
    check("vtxsetup", r.returncode == 0, r.stdout)
    begin = time.monotonic()
    r = ns.run([os.path.join(product, "vtxservice"), "-RegServerStartService"], env=env, check=False, timeout=200)
    check("vtxservice -RegServerStartService", r.returncode == 0, r.stdout)
    r = ns.run([os.path.join(product, "vtxmessenger"), "-RegServerStartService"], env=env, check=False, timeout=200)
    check("vtxmessenger -RegServerStartService", r.returncode == 0, r.stdout)
    check("the logon service", os.path.exists(on_host(os.path.join(env["VANTREX_PAM_DIR"], "hulvane-vantrex"))))
    print(f"the three units started in {time.monotonic() - begin:.1f} s")

    for unit in UNITS:
        state = ns.property(unit, "ActiveState")
        check(f"{unit} active", state == "active", state + " " + ns.systemctl("status", unit).stdout[-800:])

    # Who runs what.
    users = {}
    for line in ns.run(["ps", "-eo", "user:32,comm"]).stdout.splitlines()[1:]:
        user, _, comm = line.strip().partition(" ")
        users.setdefault(comm.strip(), set()).add(user)
    for program, expected in (("vtxservice", account), ("vtxserver", account), ("vtxwebservice", account),
                              ("vtxmessenger", "root")):
        check(f"{program} runs as {expected}", users.get(program) == {expected}, users.get(program))

    # The rights model on disk.
    uid, gid = int(subprocess.run(["id", "-u", account], stdout=subprocess.PIPE, text=True).stdout), \
        int(subprocess.run(["getent", "group", account], stdout=subprocess.PIPE, text=True).stdout.split(":")[2])
    for path, mode in ((data, 0o2770), (os.path.join(data, "registry.db"), 0o660),
                       (os.path.join(product, "Configurations"), 0o2770)):
        st = os.stat(on_host(path))
        check(f"owner and mode of {path}", (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)) == (uid, gid, mode),
              (st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode))))
    st = ns.run(["stat", "-c", "%U %G %a", "/run/vantrex"], check=False).stdout.split()
    check("the runtime folder", st == [account, account, "750"], st)

    # The server's pipe and the web service answer.
    check("the server's pipe answers", pipe_ask(ns, "/run/vantrex/HulvaneVantrexAppPipe",
                                                  struct.pack("<III", WM_VX_PING, 0, 0)) is not None)
    check("the web service answers a call", web_answers(ns) is not None)

    # Root's export through the pipe of a server under the product's account is refused, even into
    # a folder that the server could write: the server never acts on a file with rights other than
    # the caller's (vtxctl then writes the file itself, below).
    path = os.path.join(data, "export").encode() + b"\0"
    block = struct.pack("<I", 1) + path + b"\0" * 3
    request = struct.pack("<IIIIII", 74, 0, 0, 0x8074, len(block), 0) + block
    check("root's export through the pipe", pipe_ask(ns, "/run/vantrex/HulvaneVantrexAppPipe", request, 30)
          == 0x80070005)
    check("no export written by the server", not os.path.exists(on_host(os.path.join(data, "export.vx-cnf"))))

    operate(ns, env, product, account, uid, gid, feed)
    reload_and_hang_up(ns, env, product, samples, feed)
    restore(ns, env, product, data, samples, feed)
    restart_then_reload(ns)

    # A registration run again (as after an upgrade) writes the unit anew and keeps the drop-in.
    r = ns.run([os.path.join(product, "vtxservice"), "-RegServer"], env=env, check=False, timeout=200)
    check("-RegServer again", r.returncode == 0, r.stdout)
    environment = ns.property(UNITS[0], "Environment")
    check("the drop-in's variable stays", "VANTREX_DEFINITIONS_URL=file://" in environment
          and "VANTREX_ACCOUNT=" + account in environment, environment)

    # A screen notice reaches the display-messages file, written as the product's account.
    data_block = struct.pack("<II", 0, 0x40) + b"Rates arrived late\0Vantrex\0" + b"\0" * 4
    request = struct.pack("<IIIIII", 74, 0, 0, 1, len(data_block), 0) + data_block
    check("the messenger takes the notice", pipe_ask(ns, "/run/vantrex/HulvaneVantrexMsngPipe", request) == 0)
    display = on_host(os.path.join(data, "DisplayMessages.txt"))
    text = open(display, errors="replace").read() if os.path.exists(display) else ""
    check("the notice is in the display file", "Rates arrived late" in text, text)
    if os.path.exists(display):
        st = os.stat(display)
        check("the display file's owner and mode", (st.st_uid, stat.S_IMODE(st.st_mode)) == (uid, 0o660),
              (st.st_uid, oct(stat.S_IMODE(st.st_mode))))
    display_file_link_refused(ns, data, account, uid, gid, log)

    # How exposed each unit is, as systemd rates it (10 is a unit without any sandbox).
    for unit in UNITS:
        score = exposure(ns, unit)
        print(f"systemd-analyze security {unit}: {score}")
        check(f"exposure of {unit}", score is not None and score < (9.0 if "messenger" in unit else 3.0), score)

    # vtxservice killed hard: the server still ends in order, and systemd starts the unit again.
    old = ns.property(UNITS[0], "MainPID")
    ns.systemctl("kill", "--signal=KILL", "--kill-whom=main", UNITS[0])
    check("the server ends in order after its service was killed",
          wait_for(lambda: log.has("Vantrex application stopped."), 15), log.entries[-5:])
    check("the killed service comes back", wait_for(
        lambda: ns.property(UNITS[0], "ActiveState") == "active" and ns.property(UNITS[0], "MainPID") not in ("0", old),
        30), ns.systemctl("status", UNITS[0]).stdout[-800:])

    # Stops within the units' limits, each ending as a success.
    for unit in reversed(UNITS):
        seconds, rc = timed_stop(ns, unit)
        print(f"systemctl stop {unit}: {seconds:.1f} s")
        result = ns.property(unit, "Result")
        check(f"{unit} stops", rc == 0 and seconds < 15 and ns.property(unit, "ActiveState") == "inactive",
              f"{seconds:.1f} s, status {rc}")
        check(f"{unit} stops as a success", result == "success", result)
    stopped = sum("Vantrex application stopped." in e for e in log.entries)
    check("the server's stopped event at each end", stopped >= 2, stopped)

    # The operator's manual's upgrade and uninstall: a restart of the three units, then the removal of running
    # services, which stops them and takes their units away.
    r = ns.systemctl("start", *UNITS, timeout=200)
    check("the units start again", r.returncode == 0 and all(ns.property(u, "ActiveState") == "active"
                                                             for u in UNITS), r.stdout)
    for program in ("vtxmessenger", "vtxservice"):
        r = ns.run([os.path.join(product, program), "-UnregServer"], env=env, check=False, timeout=200)
        check(f"{program} -UnregServer", r.returncode == 0, r.stdout)
    left = [u for u in UNITS if ns.run(["test", "-e", "/etc/systemd/system/" + u], check=False).returncode == 0]
    check("no unit left", not left, left)
    running = ns.run(["pgrep", "-l", "^vtx"], check=False).stdout.split()
    check("no program left running", not running, running)


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
