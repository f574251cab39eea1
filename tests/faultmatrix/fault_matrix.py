#!/usr/bin/env python3
"""Fault matrix: the real updater program against the local test server, one fault per
case, checking what the user and the disk end with.

Every case runs in a sandbox of its own (a private HOME with its Downloads folder, the
served folder, a product that records how it was started again, and an installer that
records its runs and keeps a copy of itself). Besides the case's own checks, every case
checks that nothing outside Downloads changed and that Downloads holds no confirmation
file for a file that is not complete and correct.

Usage (needs an X display; scripts/fault-matrix.sh starts a virtual one):
    fault_matrix.py --updater build/app/updater [--only NAME ...] [--results FILE.md]
Exit code 0 when every case passed.
"""

import argparse
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_SCRIPT = os.path.normpath(os.path.join(HERE, "..", "testserver", "server.py"))
SKU = "fm-product"
MIB = 1 << 20
INSTALLER_SIZE = 32 * MIB
DISABLE = "--disable-auto-update"


def md5_of(path):
    digest = hashlib.md5()
    with open(path, "rb") as source:
        for piece in iter(lambda: source.read(MIB), b""):
            digest.update(piece)
    return digest.hexdigest()


class Server:
    """tests/testserver/server.py on 127.0.0.1, with its request log."""

    def __init__(self, root, log, tls=None):
        command = [sys.executable, SERVER_SCRIPT, "--root", root, "--quiet", "--log", log]
        if tls:
            command += ["--tls-port", "0", "--cert", tls[0], "--key", tls[1]]
        self.log = log
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = self.tls_port = 0
        for line in self.process.stdout:
            if line.startswith("PORT "):
                self.port = int(line.split()[1])
            elif line.startswith("TLSPORT "):
                self.tls_port = int(line.split()[1])
            elif line.strip() == "READY":
                break
        if not self.port:
            raise RuntimeError("test server did not start")

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.port

    def requests(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as source:
            return [json.loads(line) for line in source if line.strip()]

    def downloads(self):
        """Requests for the installer (not the resources API)."""
        return [r for r in self.requests() if "/api/resources/" not in r["path"]]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Outcome:
    def __init__(self):
        self.status = None          # exit status (None: killed by us or still running at the limit)
        self.signal = None          # the signal that ended it, when one did
        self.stdout = ""
        self.seconds = 0.0
        self.max_rss_kib = 0
        self.cpu_seconds = 0.0
        self.left_open = False      # still running at the limit (a window waiting for the user)
        self.killed = False         # ended by the case itself (SIGKILL)


class Sandbox:
    def __init__(self, name):
        self.top = tempfile.mkdtemp(prefix="fault-%s-" % name)
        self.home = os.path.join(self.top, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        self.www = os.path.join(self.top, "www")
        self.state = os.path.join(self.top, "state")
        for folder in (self.home, self.downloads, self.www, self.state, os.path.join(self.www, SKU)):
            os.makedirs(folder, exist_ok=True)
        # Files a careless path join could reach: beside Downloads, in HOME, above it.
        for sentinel in (os.path.join(self.home, "keep.txt"), os.path.join(self.top, "keep.txt"),
                         os.path.join(self.home, "Documents", "letter.txt")):
            os.makedirs(os.path.dirname(sentinel), exist_ok=True)
            with open(sentinel, "w") as out:
                out.write("do not touch\n")
        self.place_users_file()
        self.product = os.path.join(self.top, "product.sh")
        with open(self.product, "w") as out:
            out.write('#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/relaunched"\nexit 0\n' % self.state)
        os.chmod(self.product, 0o755)
        self.installer = os.path.join(self.www, SKU, "setup.exe")
        self.installer_md5 = None

    USERS_FILE = "holiday-photos.zip"

    def place_users_file(self):
        """A file of the user's own in Downloads, which no case may touch."""
        with open(os.path.join(self.downloads, self.USERS_FILE), "w") as out:
            out.write("the user's own download\n")

    def users_file_intact(self):
        path = os.path.join(self.downloads, self.USERS_FILE)
        if not os.path.isdir(self.downloads):
            return True  # the case replaced Downloads itself
        try:
            with open(path) as source:
                return source.read() == "the user's own download\n"
        except OSError:
            return False

    def env(self):
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "UPDATER_DOWNLOADS_DIR": self.downloads,
            "UPDATER_PROFILE_DIR": self.home,
            "UPDATER_PROGRAMDATA_DIR": os.path.join(self.top, "programdata"),
            "UPDATER_PROGRAMFILES_X86_DIR": os.path.join(self.top, "pf86"),
            "UPDATER_PROGRAMFILES_X64_DIR": os.path.join(self.top, "pf64"),
        })
        for name in ("SSL_CERT_FILE", "SSL_CERT_DIR", "UPDATER_LOG_CONSOLE"):
            env.pop(name, None)
        return env

    def write_installer(self, size=INSTALLER_SIZE, exit_code=0):
        """A shell script that records its arguments and a copy of itself, padded to size."""
        script = ('#!/bin/sh\necho "$*" >> "%s/installs"\ncp "$0" "%s/installed-copy"\nexit %d\n'
                  % (self.state, self.state, exit_code)).encode()
        with open(self.installer, "wb") as out:
            out.write(script)
            remaining = size - len(script)
            while remaining > 0:
                piece = os.urandom(min(remaining, 4 * MIB))
                out.write(piece)
                remaining -= len(piece)
        self.installer_md5 = md5_of(self.installer)

    def catalogue(self, permalink=None, **members):
        entry = {"product_sku": SKU, "name": "Fault Product", "version": "9.0.0.1",
                 "resources_site_link": "http://127.0.0.1/site", "file": SKU + "/setup.exe"}
        if permalink is not None:
            entry["permalink"] = permalink
        entry.update(members)
        catalogue = {"products": [entry]}
        with open(os.path.join(self.www, "resources.json"), "w") as out:
            json.dump(catalogue, out)

    def snapshot(self):
        """Every file and folder below the sandbox except Downloads, state and the served folder."""
        seen = {}
        skip = (self.downloads, self.state, self.www)
        for folder, folders, files in os.walk(self.top):
            folders[:] = [f for f in folders if os.path.join(folder, f) not in skip]
            for name in folders + files:
                path = os.path.join(folder, name)
                if os.path.islink(path) or os.path.isdir(path):
                    seen[path] = "dir"
                else:
                    seen[path] = md5_of(path)
        return seen

    def installs(self):
        path = os.path.join(self.state, "installs")
        if not os.path.exists(path):
            return []
        with open(path) as source:
            return [line.strip() for line in source if line.strip()]

    def relaunched(self):
        path = os.path.join(self.state, "relaunched")
        if not os.path.exists(path):
            return None
        with open(path) as source:
            return [line.rstrip("\n") for line in source]

    def installed_copy_matches(self):
        copy = os.path.join(self.state, "installed-copy")
        return os.path.exists(copy) and md5_of(copy) == self.installer_md5

    def remove(self):
        subprocess.run(["umount", self.downloads], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.top, ignore_errors=True)


def run_updater(updater, box, server_url, extra=(), limit=60.0, kill_when=None, preexec=None):
    command = [updater, "--product-sku", SKU, "--server", server_url, *extra, "--", box.product, "product-arg"]
    out_path = os.path.join(box.state, "stdout")
    outcome = Outcome()
    start = time.monotonic()
    with open(out_path, "wb") as out:
        process = subprocess.Popen(command, env=box.env(), stdout=out, stderr=subprocess.STDOUT,
                                   preexec_fn=preexec, cwd=box.top)
        while True:
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            elapsed = time.monotonic() - start
            if kill_when is not None and kill_when(box):
                os.kill(process.pid, signal.SIGKILL)
                outcome.killed = True
                pid, status, usage = os.wait4(process.pid, 0)
                break
            if elapsed > limit:
                outcome.left_open = True
                os.kill(process.pid, signal.SIGKILL)
                pid, status, usage = os.wait4(process.pid, 0)
                break
            time.sleep(0.05)
        process.returncode = 0  # reaped above
    outcome.seconds = time.monotonic() - start
    if os.WIFEXITED(status) and not outcome.killed and not outcome.left_open:
        outcome.status = os.WEXITSTATUS(status)
    elif os.WIFSIGNALED(status) and not outcome.killed and not outcome.left_open:
        outcome.signal = os.WTERMSIG(status)
    outcome.max_rss_kib = usage.ru_maxrss
    outcome.cpu_seconds = usage.ru_utime + usage.ru_stime
    with open(out_path, "rb") as source:
        outcome.stdout = source.read().decode("utf-8", "replace")
    return outcome


# Checks ------------------------------------------------------------------------------------


def downloads_consistent(box):
    """No confirmation file unless its file is complete and correct."""
    problems = []
    if not os.path.isdir(box.downloads):
        return problems
    for name in os.listdir(box.downloads):
        if not name.endswith(".confirm"):
            continue
        data = os.path.join(box.downloads, name[: -len(".confirm")])
        if not os.path.isfile(data):
            problems.append("confirmation without its file: " + name)
        elif box.installer_md5 and md5_of(data) != box.installer_md5:
            problems.append("confirmed file is not the installer: " + name)
    return problems


def expect_updated(box, outcome, server=None):
    problems = []
    if outcome.signal:
        problems.append("ended by signal %d" % outcome.signal)
    installs = box.installs()
    if installs != ["/VERYSILENT /NORESTART"]:
        problems.append("installer runs: %r" % installs)
    if not box.installed_copy_matches():
        problems.append("installed file differs from the served installer")
    relaunch = box.relaunched()
    if relaunch is None or DISABLE in relaunch:
        problems.append("product started again as %r" % relaunch)
    return problems


def expect_update_failed(box, outcome, server=None):
    """'Update failed.': no installation, product started again without updates."""
    problems = []
    if outcome.signal:
        problems.append("ended by signal %d" % outcome.signal)
    if outcome.left_open:
        problems.append("still running at the time limit")
    if box.installs():
        problems.append("installer ran: %r" % box.installs())
    relaunch = box.relaunched()
    if relaunch is None or DISABLE not in relaunch:
        problems.append("product started again as %r" % relaunch)
    return problems


def expect_not_started(box, outcome, server=None):
    """Refused before the window: exit code 1, nothing downloaded or started."""
    problems = []
    if outcome.signal:
        problems.append("ended by signal %d" % outcome.signal)
    if outcome.status != 1:
        problems.append("exit status %r" % outcome.status)
    if box.installs():
        problems.append("installer ran")
    if box.relaunched() is not None:
        problems.append("product started again")
    return problems


def expect_clean_end(box, outcome, server=None):
    """Any of the orderly ends: updated, 'Update failed.' or refused at the start, but no crash."""
    if outcome.signal:
        return ["ended by signal %d" % outcome.signal]
    if outcome.left_open:
        return ["still running at the time limit"]
    if box.installs():
        return expect_updated(box, outcome)
    if box.relaunched() is not None:
        return expect_update_failed(box, outcome)
    return expect_not_started(box, outcome)


# Cases -------------------------------------------------------------------------------------

CASES = []


def case(name, fault, expected):
    def register(function):
        CASES.append((name, fault, expected, function))
        return function
    return register


def standard(box, updater, query, expectation, limit=90.0, check=None):
    box.write_installer()
    server = Server(box.www, os.path.join(box.state, "requests.log"))
    try:
        permalink = server.base + "/" + SKU + "/setup.exe" + query
        box.catalogue(permalink=permalink)
        outcome = run_updater(updater, box, server.base, limit=limit)
        problems = expectation(box, outcome, server)
        if check:
            problems += check(box, outcome, server)
        return outcome, problems, server.downloads()
    finally:
        server.stop()


def ranged(requests):
    return [r for r in requests if any(k.lower() == "range" for k in r["headers"])]


@case("baseline", "none: 32 MiB installer, plain server", "updated, installer once, file identical")
def baseline(box, updater):
    return standard(box, updater, "", expect_updated)


@case("drops", "connection closed at 3, 12 and 30 MiB (once each)",
      "resumed with Range, updated, installer once, file identical")
def drops(box, updater):
    def resumed(box, outcome, server):
        return [] if len(ranged(server.downloads())) >= 3 else ["fewer than 3 resumed requests"]
    return standard(box, updater, "?drop_at=%d,%d,%d" % (3 * MIB, 12 * MIB, 30 * MIB), expect_updated,
                    check=resumed)


@case("drops-reset", "connection reset (RST) at 5 and 20 MiB", "resumed, updated, file identical")
def drops_reset(box, updater):
    return standard(box, updater, "?drop_at=%d,%d&rst=1" % (5 * MIB, 20 * MIB), expect_updated)


@case("ignore-range", "drop at 10 MiB, then a server that ignores Range (200, whole file)",
      "updated with an identical file, or 'Update failed.' with nothing confirmed")
def ignore_range(box, updater):
    return standard(box, updater, "?drop_at=%d&ignore_range=1" % (10 * MIB), expect_clean_end)


@case("range-416", "drop at 10 MiB, then 416 to every Range request",
      "'Update failed.' (or updated) within the retry limit, nothing confirmed")
def range_416(box, updater):
    return standard(box, updater, "?drop_at=%d&range_status=416" % (10 * MIB), expect_clean_end, limit=60)


@case("wrong-bytes", "bytes flipped at 1 MiB and 31 MiB", "'Update failed.', file deleted, installer not run")
def wrong_bytes(box, updater):
    def deleted(box, outcome, server):
        left = [n for n in os.listdir(box.downloads) if n != box.USERS_FILE] if os.path.isdir(box.downloads) else []
        return ["left in Downloads: %r" % left] if left else []
    return standard(box, updater, "?corrupt=%d,%d" % (MIB, 31 * MIB), expect_update_failed, check=deleted)


@case("stall", "server stops sending at 8 MiB and holds the connection (once)",
      "receive time-out (60 s), resumed, updated")
def stall(box, updater):
    return standard(box, updater, "?stall_at=%d&stall_seconds=120" % (8 * MIB), expect_updated, limit=150)


@case("killed", "updater SIGKILLed at 8 MiB, then started again",
      "second run starts clean (no Range), updated, installer once, file identical")
def killed(box, updater):
    box.write_installer()
    server = Server(box.www, os.path.join(box.state, "requests.log"))
    try:
        box.catalogue(permalink=server.base + "/" + SKU + "/setup.exe?slow=10&piece=65536")
        # The file is named after the URL's last segment, query included.
        def far_enough(b):
            return any(os.path.getsize(os.path.join(b.downloads, n)) >= 8 * MIB for n in os.listdir(b.downloads)
                       if n.startswith("setup.exe") and not n.endswith(".confirm"))
        first = run_updater(updater, box, server.base, limit=60, kill_when=far_enough)
        problems = [] if first.killed else ["first run was not caught mid-download"]
        before = len(server.downloads())
        box.catalogue(permalink=server.base + "/" + SKU + "/setup.exe")
        outcome = run_updater(updater, box, server.base, limit=60)
        problems += expect_updated(box, outcome)
        second = server.downloads()[before:]
        if second and ranged(second[:1]):
            problems.append("second run resumed instead of starting clean")
        return outcome, problems, server.downloads()
    finally:
        server.stop()


def full_downloads(box, updater):
    box.write_installer()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", box.downloads],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    if mounted:
        box.place_users_file()
    server = Server(box.www, os.path.join(box.state, "requests.log"))
    try:
        box.catalogue(permalink=server.base + "/" + SKU + "/setup.exe")
        preexec = None
        if not mounted:
            # No tmpfs here: a file size limit makes writes past 8 MiB fail the same way.
            def preexec():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                import resource
                resource.setrlimit(resource.RLIMIT_FSIZE, (8 * MIB, 8 * MIB))
        outcome = run_updater(updater, box, server.base, limit=60, preexec=preexec)
        problems = expect_update_failed(box, outcome)
        return outcome, problems, server.downloads()
    finally:
        server.stop()


case("downloads-full", "Downloads is an 8 MiB tmpfs (else RLIMIT_FSIZE 8 MiB)",
     "'Update failed.', no confirmed partial file, installer not run")(full_downloads)


@case("downloads-not-a-folder", "a plain file stands where the Downloads folder should be",
      "'Update failed.' or refused at the start, the file unchanged")
def downloads_file(box, updater):
    shutil.rmtree(box.downloads)
    with open(box.downloads, "w") as out:
        out.write("a file, not a folder\n")
    before = md5_of(box.downloads)

    def unchanged(box, outcome, server):
        if not os.path.isfile(box.downloads) or md5_of(box.downloads) != before:
            return ["the file in place of Downloads changed"]
        return []
    return standard(box, updater, "", expect_clean_end, check=unchanged)


def hostile_permalink(last_segment):
    def run(box, updater):
        box.write_installer()
        server = Server(box.www, os.path.join(box.state, "requests.log"))
        try:
            box.catalogue(permalink=server.base + "/" + SKU + "/" + last_segment)
            outcome = run_updater(updater, box, server.base, limit=30)
            problems = expect_clean_end(box, outcome)
            if box.installs():
                problems.append("something was installed from a nameless download")
            return outcome, problems, server.downloads()
        finally:
            server.stop()
    return run


case("permalink-dotdot", 'permalink whose last segment is ".."', "no download outside Downloads, clean end")(
    hostile_permalink(".."))
case("permalink-dot", 'permalink whose last segment is "."', "clean end, Downloads itself untouched")(
    hostile_permalink("."))
case("permalink-empty", "permalink ending in \"/\" (empty last segment)", "clean end")(hostile_permalink(""))


@case("zip-escape", "zip installer with entries \"../escaped.txt\", \"../../escaped.txt\" and an absolute path",
      "nothing written outside the extraction folder; 'Install failed.' window (left open)")
def zip_escape(box, updater):
    absolute = os.path.join(box.top, "absolute-escaped.txt")
    archive = os.path.join(box.www, SKU, "setup.zip")
    with zipfile.ZipFile(archive, "w") as out:
        out.writestr("readme.txt", "inside\n")
        out.writestr("../escaped.txt", "outside\n")
        out.writestr("../../escaped.txt", "outside\n")
        out.writestr(absolute, "outside\n")
    box.installer_md5 = md5_of(archive)
    server = Server(box.www, os.path.join(box.state, "requests.log"))
    try:
        box.catalogue(permalink=server.base + "/" + SKU + "/setup.zip", file=SKU + "/setup.zip")
        outcome = run_updater(updater, box, server.base, limit=10)
        problems = []
        if outcome.signal:
            problems.append("ended by signal %d" % outcome.signal)
        for folder, _, files in os.walk(box.top):
            for name in files:
                if name in ("escaped.txt", "absolute-escaped.txt"):
                    problems.append("escaped entry written: " + os.path.join(folder, name))
        relaunch = box.relaunched()
        if relaunch is not None and DISABLE not in relaunch:
            problems.append("reported as updated")
        return outcome, problems, server.downloads()
    finally:
        server.stop()


def static_answer(box, text_writer):
    """Serves a fixed resources answer: --server points below a folder of static files."""
    folder = os.path.join(box.www, "static", "api", "resources", "soft", SKU, "windows")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "latest"), "w") as out:
        text_writer(out)
    return "/static"


@case("json-deep", "resources answer of 1 MiB of \"[\" (nesting)", "refused at the start (exit 1), no crash")
def json_deep(box, updater):
    prefix = static_answer(box, lambda out: out.write("[" * MIB))
    server = Server(box.www, os.path.join(box.state, "requests.log"))
    try:
        outcome = run_updater(updater, box, server.base + prefix, limit=30)
        return outcome, expect_not_started(box, outcome), server.downloads()
    finally:
        server.stop()


@case("json-huge", "resources answer of 256 MiB (one huge member)", "refused at the start (exit 1), memory stays small")
def json_huge(box, updater):
    box.write_installer(size=MIB)
    server = Server(box.www, os.path.join(box.state, "requests.log"))
    try:
        def write(out):
            out.write('{"resources": [{"product_sku": "%s", "name": "Huge", "version": "9.0", '
                      '"resources_site_link": "http://127.0.0.1/site", "size": %d, "checksum": "%s", '
                      '"permalink": "%s/%s/setup.exe", "padding": "'
                      % (SKU, MIB, box.installer_md5, server.base, SKU))
            chunk = "x" * MIB
            for _ in range(256):
                out.write(chunk)
            out.write('"}]}')
        prefix = static_answer(box, write)
        outcome = run_updater(updater, box, server.base + prefix, limit=90)
        problems = expect_not_started(box, outcome)
        if outcome.max_rss_kib > 256 * 1024:
            problems.append("peak RSS %d MiB" % (outcome.max_rss_kib // 1024))
        return outcome, problems, server.downloads()
    finally:
        server.stop()


@case("affinity-crlf", "affinity word \"staging\\r\\nX-Injected: 1\"",
      "no injected header reaches the server; clean end")
def affinity_crlf(box, updater):
    box.write_installer(size=MIB)
    server = Server(box.www, os.path.join(box.state, "requests.log"))
    try:
        box.catalogue(permalink=server.base + "/" + SKU + "/setup.exe")
        outcome = run_updater(updater, box, server.base, extra=("--affinity", "staging\r\nX-Injected: 1"), limit=30)
        problems = expect_clean_end(box, outcome)
        for request in server.requests():
            if any(name.lower() == "x-injected" for name in request["headers"]):
                problems.append("header injected into " + request["path"])
        return outcome, problems, server.downloads()
    finally:
        server.stop()


@case("tls-untrusted", "resources server with a self-signed certificate (HTTPS)",
      "refused at the start (exit 1), nothing downloaded")
def tls_untrusted(box, updater):
    certs = os.path.join(box.state, "certs")
    subprocess.run([sys.executable, SERVER_SCRIPT, "--make-certs", certs], check=True)
    box.write_installer(size=MIB)
    server = Server(box.www, os.path.join(box.state, "requests.log"),
                    tls=(os.path.join(certs, "selfsigned.pem"), os.path.join(certs, "selfsigned.key")))
    try:
        box.catalogue(permalink="https://127.0.0.1:%d/%s/setup.exe" % (server.tls_port, SKU))
        outcome = run_updater(updater, box, "https://127.0.0.1:%d" % server.tls_port, limit=30)
        problems = expect_not_started(box, outcome)
        if server.requests():
            problems.append("a request got through the failed handshake")
        return outcome, problems, server.downloads()
    finally:
        server.stop()


# Driver ------------------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--updater", required=True)
    parser.add_argument("--only", nargs="*", help="case names to run")
    parser.add_argument("--results", help="write the results table (Markdown) to this file")
    parser.add_argument("--keep", action="store_true", help="keep the sandboxes")
    args = parser.parse_args()
    updater = os.path.abspath(args.updater)

    rows = []
    failures = 0
    for name, fault, expected, function in CASES:
        if args.only and name not in args.only:
            continue
        box = Sandbox(name)
        try:
            before = box.snapshot()
            try:
                outcome, problems, downloads = function(box, updater)
            except Exception as error:  # a harness failure is a failed case, not a stop
                outcome, problems, downloads = Outcome(), ["harness error: %r" % error], []
            after = box.snapshot()
            changed = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
            # JUCE asks the desktop for its theme through `gsettings`, whose dconf
            # client keeps a cache below HOME: the desktop's doing, not the updater's.
            desktop_cache = os.path.join(box.home, ".cache")
            changed = [p for p in changed if not p.startswith(box.downloads)
                       and not (p == desktop_cache or p.startswith(os.path.join(desktop_cache, "dconf")))]
            if changed:
                problems.append("changed outside Downloads: %s" % ", ".join(os.path.relpath(p, box.top)
                                                                             for p in changed[:5]))
            problems += downloads_consistent(box)
            if not box.users_file_intact():
                problems.append("the user's own file in Downloads was touched")
            observed = describe(box, outcome, downloads)
            passed = not problems
            failures += 0 if passed else 1
            rows.append((name, fault, expected, observed + ("" if passed else "; " + "; ".join(problems)),
                         "pass" if passed else "FAIL", outcome.seconds))
            print("%-24s %-4s %6.1f s  %s%s" % (name, "ok" if passed else "FAIL", outcome.seconds, observed,
                                                "" if passed else "\n    " + "\n    ".join(problems)),
                  flush=True)
        finally:
            if args.keep:
                print("    sandbox kept: " + box.top)
            else:
                box.remove()

    table = ["| Case | Fault | Expected | Observed | Result | Time |", "|---|---|---|---|---|---|"]
    for name, fault, expected, observed, result, seconds in rows:
        table.append("| %s | %s | %s | %s | %s | %.1f s |" % (name, fault, expected, observed.replace("|", "/"),
                                                              result, seconds))
    if args.results:
        with open(args.results, "w") as out:
            out.write("\n".join(table) + "\n")
    print("\n".join(table))
    print("fault-matrix: %d passed, %d failed" % (len(rows) - failures, failures))
    return 1 if failures else 0


def describe(box, outcome, downloads):
    parts = []
    if outcome.killed:
        parts.append("killed as planned")
    if outcome.left_open:
        parts.append("window left open (closed by the harness)")
    elif outcome.signal:
        parts.append("died of signal %d" % outcome.signal)
    elif outcome.status is not None:
        parts.append("exit %d" % outcome.status)
    relaunch = box.relaunched()
    if relaunch is None:
        parts.append("product not started")
    else:
        parts.append("product started %s" % ("with " + DISABLE if DISABLE in relaunch else "normally"))
    installs = box.installs()
    parts.append("installer ran %d time%s" % (len(installs), "" if len(installs) == 1 else "s"))
    if installs:
        parts.append("file identical" if box.installed_copy_matches() else "file DIFFERS")
    ranges = len(ranged(downloads))
    parts.append("%d download request%s (%d with Range)" % (len(downloads), "" if len(downloads) == 1 else "s", ranges))
    parts.append("peak RSS %d MiB" % (outcome.max_rss_kib // 1024))
    return ", ".join(parts)


if __name__ == "__main__":
    sys.exit(main())
