"""One run of meshtool for the add-on, without Blender: finding the
executable, starting it in a temporary folder of its own, following its
console for progress, ending it on cancel, and reading its report.

Everything meshtool writes goes into that folder (-out= and -report= name
places inside it), so nothing lands beside the packages or the tool.
"""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading

# The folders and the log go into OUT_FOLDER, the report into REPORT_FILE,
# both relative to the run's own folder, which is the tool's current folder:
# short ASCII arguments whatever the temporary folder's path holds.
OUT_FOLDER = "out"
REPORT_FILE = "report.json"

# With several packages meshtool names each on the console before its meshes.
PACKAGE_LINE = "Package: "


class MeshtoolError(Exception):
    """A run that could not start or gave no usable report: one sentence for
    the user, never a traceback."""


def bundled_executable():
    """The executable the add-on's zip carries for this system, or None where
    it carries none."""
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin")
    if sys.platform.startswith("win"):
        return os.path.join(folder, "meshtool.exe")
    if sys.platform.startswith("linux"):
        return os.path.join(folder, "meshtool")
    return None


def resolve_executable(override):
    """The executable to run: OVERRIDE when the preferences name one, else the
    bundled one. Raises MeshtoolError when there is none that can run."""
    path = os.path.abspath(os.path.expanduser(override)) if override else bundled_executable()
    if not path:
        raise MeshtoolError("The add-on carries no meshtool for this system; "
                            "name one in the add-on's preferences")
    if not os.path.isfile(path):
        raise MeshtoolError("meshtool executable not found: %s" % path)
    if os.name == "posix" and not os.access(path, os.X_OK) and path == bundled_executable():
        # Blender unpacks an add-on's zip without the files' modes.
        try:
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        except OSError:
            pass
    if os.name == "posix" and not os.access(path, os.X_OK):
        raise MeshtoolError("meshtool executable cannot be run (not executable): %s" % path)
    return path


def package_name(path):
    """A package's name as the engine gives it: its file name up to the
    first dot."""
    base = os.path.basename(path)
    return base.split(".", 1)[0] or base


class MeshtoolRun:
    """meshtool over PACKAGES in a fresh temporary folder.

    start() launches it, poll() says whether it has ended and how many
    packages are done, cancel() ends it and removes the folder, and finish()
    reads the report once it has ended. cleanup() removes the folder, after
    copying it into KEEP_FOLDER when one is named.
    """

    def __init__(self, executable, packages, file_format="glb", keep_folder=""):
        self.executable = executable
        self.packages = list(packages)
        self.file_format = file_format
        self.keep_folder = keep_folder
        self.folder = None
        self.process = None
        self.lines = []
        self._started = 0
        self._reader = None

    def arguments(self):
        return [self.executable] + self.packages + [
            "-out=" + OUT_FOLDER, "-report=" + REPORT_FILE,
            "-format=" + self.file_format, "-nopause"]

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="meshtool-")
        options = {}
        if os.name == "nt":
            # No console window flashing up over Blender's.
            options["creationflags"] = getattr(subprocess, "CREATE_NO_WINDOW", 0)
        try:
            self.process = subprocess.Popen(
                self.arguments(), cwd=self.folder, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **options)
        except OSError as error:
            self.remove_folder()
            raise MeshtoolError("meshtool could not be started (%s): %s"
                                % (error.strerror or error, self.executable))
        self._reader = threading.Thread(target=self._read_console, daemon=True)
        self._reader.start()

    def _read_console(self):
        for raw in self.process.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            self.lines.append(line)
            if line.startswith(PACKAGE_LINE):
                self._started += 1

    def poll(self):
        """(ended, packages done): a package is done once the next one starts."""
        ended = self.process.poll() is not None
        if ended:
            self._reader.join()
            return True, len(self.packages)
        return False, max(0, min(self._started - 1, len(self.packages)))

    def wait(self):
        self.process.wait()
        self._reader.join()

    def cancel(self):
        """Ends meshtool, waits until it is gone, and removes the folder."""
        if self.process and self.process.poll() is None:
            self.process.kill()
        if self.process:
            self.wait()
        self.remove_folder()

    def finish(self):
        """The report of the ended run, as a dict. Raises MeshtoolError when
        there is none."""
        path = os.path.join(self.folder, REPORT_FILE)
        code = self.process.returncode
        try:
            with open(path, "rb") as report:
                document = json.loads(report.read().decode("utf-8"))
        except OSError:
            tail = "; ".join(line for line in self.lines[-3:] if line)
            raise MeshtoolError("meshtool ended with exit code %s and wrote no report%s"
                                % (code, ": " + tail if tail else ""))
        except ValueError as error:
            raise MeshtoolError("meshtool's report could not be read: %s" % error)
        if not isinstance(document, dict) or document.get("report") != 1:
            raise MeshtoolError("meshtool's report is not of a version this add-on reads")
        return document

    def file_path(self, report, relative):
        """A written file's path on disk: relative to the report's output
        folder, itself relative to the run's folder."""
        base = os.path.join(self.folder, report.get("outputFolder") or OUT_FOLDER)
        return os.path.join(base, *relative.split("/"))

    def cleanup(self):
        """Copies the folder into KEEP_FOLDER when one is named, then removes
        it. Returns why the copy failed, or None."""
        problem = None
        if self.keep_folder and self.folder and os.path.isdir(self.folder):
            try:
                shutil.copytree(self.folder, self.keep_folder, dirs_exist_ok=True)
            except (OSError, shutil.Error) as error:
                problem = "The exported files could not be kept in %s: %s" % (self.keep_folder, error)
        self.remove_folder()
        return problem

    def remove_folder(self):
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None
