"""The progress line through the real program, under a pseudo-terminal.

    check-progress.py --meshtool build/native/meshtool

Standard error is a terminal (a pty of the width asked) and standard output a
pipe, so what the progress line writes is apart from the console's lines:
the line stands, is cut to the terminal's width, is erased at the end, and
changes nothing on standard output or in the log. Redirected or with
-noprogress it never appears.
"""
import argparse
import fcntl
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(meshtool, work, args, columns=None):
    """Runs meshtool with standard error on a pty of columns (None: a pipe);
    returns exit code, standard output, what reached standard error."""
    if columns is None:
        result = subprocess.run([meshtool] + args, cwd=work, capture_output=True, timeout=120)
        return result.returncode, result.stdout, result.stderr
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen([meshtool] + args, cwd=work, stdout=subprocess.PIPE,
                               stderr=slave, stdin=subprocess.DEVNULL)
    os.close(slave)
    err = b""
    out = process.stdout.read()
    while True:
        ready, _, _ = select.select([master], [], [], 5)
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        err += chunk
    process.wait(timeout=120)
    os.close(master)
    return process.returncode, out, err


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--meshtool", required=True)
    meshtool = os.path.abspath(parser.parse_args().meshtool)
    work = tempfile.mkdtemp(prefix="meshtool-progress-")
    try:
        for name in ("Sample.pkg", "Legacy.pkg"):
            shutil.copy(os.path.join(ROOT, "samples", name), work)
        packages = ["Sample.pkg", "Legacy.pkg", "Missing.pkg"]
        base = packages + ["-out=plain", "-nopause"]
        code, plain_out, plain_err = run(meshtool, work, base)
        check(code == 2 and plain_err == b"", f"redirected: exit {code}, standard error {plain_err!r}")
        with open(os.path.join(work, "plain", "meshtool.log"), "rb") as f:
            plain_log = [l for l in f.read().split(b"\r\n") if not l.startswith((b"Log: Log file", b"Init: Command line"))]

        shown = packages + ["-out=shown", "-nopause", "-progressafter=0"]
        code, out, err = run(meshtool, work, shown, columns=200)
        check(code == 2, f"on a terminal: exit code {code}")
        check(out == plain_out.replace(b"plain", b"shown"),
              f"on a terminal the console's lines differ:\n{out!r}\n{plain_out!r}")
        text = err.decode("utf-8", "replace")
        check("of 3 packages" in text and "Sample.pkg" in text and " MB, " in text,
              f"no progress line on the terminal: {text!r}")
        # Erased at the end: what stands last on the line is blanks.
        last = text.split("\r")
        check(len(last) >= 3 and last[-1] == "" and last[-2].strip() == "",
              f"the line is not erased at the end: {text[-120:]!r}")
        with open(os.path.join(work, "shown", "meshtool.log"), "rb") as f:
            log = [l.replace(b"shown", b"plain") for l in f.read().split(b"\r\n")
                   if not l.startswith((b"Log: Log file", b"Init: Command line"))]
        check(log == plain_log and b"packages," not in b"".join(log),
              "the progress line reached the log, or changed it")

        # A terminal narrower than the line: every drawing fits in it.
        code, _, err = run(meshtool, work, packages + ["-out=narrow", "-progressafter=0"], columns=24)
        drawings = [d for d in err.decode("utf-8", "replace").split("\r") if d.strip()]
        check(drawings and all(len(d) <= 23 for d in drawings),
              f"a drawing is wider than 23 columns: {drawings[:3]!r}")

        code, _, err = run(meshtool, work, packages + ["-out=off", "-noprogress", "-progressafter=0"],
                           columns=200)
        check(err == b"", f"-noprogress: standard error {err!r}")
        # Not yet half a second into the run: nothing stands.
        code, _, err = run(meshtool, work, ["Sample.pkg", "-out=quick"], columns=200)
        check(err == b"", f"a run shorter than the delay drew {err!r}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    print("progress checks: " + (f"{len(failures)} failed" if failures else "all passed"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
