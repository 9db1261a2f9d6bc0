"""The run report and -out=DIR through the real program.

    check-reports.py --meshtool build/native/meshtool --mkpackage build/native/mkpackage
                     [--wine build/win32/wine-run.sh --exe build/win32/meshtool.exe]

Every report a run writes is checked against docs/report.schema.json
(Debian's python3-jsonschema) and against what the run wrote on disk. The
same runs on 1 and 8 threads give the same report but for the thread count
and the seconds; with --wine, the Windows build's reports are those of the
native build but for path separators and the seconds.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import jsonschema

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def load_schema():
    with open(os.path.join(ROOT, "docs", "report.schema.json"), encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


VALIDATOR = load_schema()


def read_report(path, label):
    with open(path, "rb") as f:
        data = f.read()
    # UTF-8, and JSON as RFC 8259 has it: no NaN, no duplicate keys.
    text = data.decode("utf-8")

    def no_duplicates(pairs):
        keys = [k for k, _ in pairs]
        check(len(keys) == len(set(keys)), f"{label}: a key appears twice in an object")
        return dict(pairs)

    def no_constants(name):
        raise ValueError(f"{label}: {name} is not JSON")

    report = json.loads(text, object_pairs_hook=no_duplicates, parse_constant=no_constants)
    errors = sorted(VALIDATOR.iter_errors(report), key=lambda e: list(e.path))
    for error in errors[:5]:
        failures.append(f"{label}: schema: {'/'.join(map(str, error.path))}: {error.message}")
    return report


class Runner:
    def __init__(self, command, work):
        self.command = command
        self.work = work

    def run(self, *args):
        result = subprocess.run(self.command + list(args), cwd=self.work, capture_output=True,
                                timeout=300)
        return result.returncode & 0xFF, result.stdout.decode("utf-8", "replace"), \
            result.stderr.decode("utf-8", "replace")


def files_on_disk(folder):
    found = set()
    for parent, _, names in os.walk(folder):
        for name in names:
            found.add(os.path.relpath(os.path.join(parent, name), folder).replace(os.sep, "/"))
    return found


def check_against_disk(report, out, label):
    """Every file the report says was saved is there with its bytes, and
    every mesh file of the output folder is in the report."""
    listed = set()
    for package in report["packages"]:
        for mesh in package["meshes"]:
            check(sum(s["triangles"] for s in mesh["sections"]) == mesh["triangles"],
                  f"{label}: {mesh['name']!r}: the sections' triangles do not add up")
            for file in mesh["files"]:
                path = os.path.join(out, file["path"])
                if file["saved"]:
                    listed.add(file["path"])
                    check(os.path.isfile(path) and os.path.getsize(path) == file["bytes"],
                          f"{label}: {file['path']} is not there with {file['bytes']} bytes")
                    check(file["path"].startswith(package["folder"] + "/"),
                          f"{label}: {file['path']} is not in its package's folder")
    written = {p for p in files_on_disk(out) if p.endswith((".obj", ".glb"))}
    check(written == listed, f"{label}: files on disk and in the report differ: "
          f"{sorted(written ^ listed)[:5]}")
    counted = {}
    for package in report["packages"]:
        for mesh in package["meshes"]:
            for file in mesh["files"]:
                if file["saved"]:
                    counted[file["format"]] = counted.get(file["format"], 0) + 1
    check(all(report["totals"]["files"][k] == counted.get(k, 0) for k in report["totals"]["files"]),
          f"{label}: totals.files {report['totals']['files']} against {counted}")


def comparable(report, separators=False):
    """The report without what may differ between runs of the same work."""
    text = json.dumps({k: v for k, v in report.items() if k != "seconds"}, sort_keys=True)
    if separators:
        text = text.replace("\\\\", "/")
    return json.loads(text)


def scenario_batch(runner, work, label, threads):
    """Several packages of every outcome, two formats, into -out."""
    out = "out"
    code, console, _ = runner.run(
        "Sample.pkg", "Legacy.pkg", "Generated.pkg", "Cut.pkg", "Missing.pkg", "Text.pkg",
        "Bad.pkg", "-nosuchswitch", f"-threads={threads}", "-format=obj,glb",
        f"-out={out}", "-report=r.json", "-nopause")
    check(code == 2, f"{label}: batch exit code {code}, expected 2")
    report = read_report(os.path.join(work, "r.json"), f"{label} batch")
    check(report["exitCode"] == 2 and report["fatal"] is None, f"{label}: exit code or fatal")
    outcomes = [(p["path"], p["outcome"]) for p in report["packages"]]
    check(outcomes == [("Sample.pkg", "exported"), ("Legacy.pkg", "exported"),
                       ("Generated.pkg", "exported"), ("Cut.pkg", "damaged"),
                       ("Missing.pkg", "cannot-open"), ("Text.pkg", "not-a-package"),
                       ("Bad.pkg", "damaged")],
          f"{label}: package outcomes {outcomes}")
    by_path = {p["path"]: p for p in report["packages"]}
    check(by_path["Missing.pkg"]["file"] is None and by_path["Missing.pkg"]["folder"] is None,
          f"{label}: a missing package names a file or folder")
    check(by_path["Cut.pkg"]["reason"] and by_path["Bad.pkg"]["reason"]
          and "Bad name index" in by_path["Bad.pkg"]["reason"],
          f"{label}: a damaged package's reason: {by_path['Bad.pkg']['reason']!r}")
    sample = by_path["Sample.pkg"]
    check([m["name"] for m in sample["meshes"]] == ["Cube", "Pillar", "Plate", "Wedge"],
          f"{label}: Sample's meshes {[m['name'] for m in sample['meshes']]}")
    pillar = next(m for m in sample["meshes"] if m["name"] == "Pillar")
    check([(s["material"], s["path"]) for s in pillar["sections"]]
          == [("Granite", "SampleTextures.Stone.Granite"), ("Brass", "SampleTextures.Brass")],
          f"{label}: Pillar's sections {pillar['sections']}")
    # Every mesh the console found is in the report, under its real name.
    found = console.count("Found StaticMesh: ")
    check(report["totals"]["meshes"] == found,
          f"{label}: {report['totals']['meshes']} meshes in the report, {found} found")
    check(any(w["kind"] == "unknown-switch" for w in report["warnings"]),
          f"{label}: the unknown switch is not among the run's warnings")
    kinds = {w["kind"] for p in report["packages"] for m in p["meshes"] for w in m["warnings"]}
    kinds |= {w["kind"] for p in report["packages"] for w in p["warnings"]}
    check({"cannot-open", "not-a-package", "faces-left-out"} <= kinds,
          f"{label}: warning kinds {sorted(kinds)}")
    check(os.path.isfile(os.path.join(work, out, "meshtool.log"))
          and not os.path.exists(os.path.join(work, "Sample")),
          f"{label}: the log or a folder is not in -out={out}")
    check_against_disk(report, os.path.join(work, out), f"{label} batch")
    return report


def scenario_fatal(runner, work, label):
    code, _, stderr = runner.run("Bad.pkg", "-out=fatal", "-report=fatal.json", "-nopause")
    check(code == 1, f"{label}: a fatal run's exit code {code}")
    report = read_report(os.path.join(work, "fatal.json"), f"{label} fatal")
    check(report["exitCode"] == 1 and report["fatal"]
          and report["fatal"]["reason"].startswith("Bad name index"),
          f"{label}: the fatal report says {report['fatal']}")
    check("(see meshtool.log)" in stderr, f"{label}: no fatal line on standard error")


def scenario_report_errors(runner, work, label):
    # A folder that does not exist: the run goes on, the report is not saved.
    code, console, _ = runner.run("Sample.pkg", "-out=e1", "-report=no/such/folder/r.json")
    check(code == 2 and "Couldn't save report" in console, f"{label}: report in a missing folder")
    check(not os.path.exists(os.path.join(work, "no")), f"{label}: a folder was made for it")
    # The log's own name: refused before anything is written.
    code, console, _ = runner.run("Sample.pkg", "-out=e2", "-report=e2/meshtool.log")
    check(code == 2 and "names the log file" in console, f"{label}: report over the log")
    check(not os.path.exists(os.path.join(work, "e2", "Sample")), f"{label}: the run went on")
    # A file the run writes.
    code, console, _ = runner.run("Sample.pkg", "-out=e3", "-report=e3/Sample/Cube.obj")
    check(code == 2 and "names a file the run wrote" in console, f"{label}: report over a mesh")
    with open(os.path.join(work, "e3", "Sample", "Cube.obj"), "rb") as f:
        check(f.read(1) == b"#", f"{label}: the report replaced a mesh's file")
    # A name beyond ASCII.
    code, _, _ = runner.run("Sample.pkg", "-out=e4", "-report=r\u00e9sum\u00e9-\u0416.json")
    check(code == 0, f"{label}: exit code {code} for a report with a non-ASCII name")
    read_report(os.path.join(work, "r\u00e9sum\u00e9-\u0416.json"), f"{label} non-ASCII name")
    # Empty.
    code, console, _ = runner.run("Sample.pkg", "-out=e5", "-report=")
    check(code == 2 and "-report= names no file" in console, f"{label}: -report= empty")


def scenario_out_errors(runner, work, label):
    cases = [
        ("-out=", "-out= names no folder"),
        ("-out=Text.pkg", "it names a file"),
        ("-out=Text.pkg/below", "could not be made"),
    ]
    for switch, text in cases:
        before = set(os.listdir(work))
        code, console, stderr = runner.run("Sample.pkg", switch, "-report=never.json")
        check(code == 2 and text in stderr and "nothing is written" in stderr,
              f"{label}: {switch}: exit code {code}, standard error {stderr!r}")
        check(set(os.listdir(work)) == before, f"{label}: {switch} wrote {set(os.listdir(work)) - before}")


def make_fixtures(work, mkpackage):
    shutil.copy(os.path.join(ROOT, "samples", "Sample.pkg"), work)
    shutil.copy(os.path.join(ROOT, "samples", "Legacy.pkg"), work)
    subprocess.run([mkpackage, "gallery", os.path.join(work, "Generated.pkg"), "40"], check=True,
                   capture_output=True)
    subprocess.run([mkpackage, "sample-bad-name", os.path.join(work, "Bad.pkg")], check=True,
                   capture_output=True)
    with open(os.path.join(ROOT, "samples", "Sample.pkg"), "rb") as f:
        data = f.read()
    with open(os.path.join(work, "Cut.pkg"), "wb") as f:
        f.write(data[:-64])
    with open(os.path.join(work, "Text.pkg"), "w") as f:
        f.write("not a package\n")


def without_threads(report):
    """The report as any thread count gives it."""
    report = comparable(report)
    report["options"]["threads"] = 0
    report["commandLine"] = [i for i in report["commandLine"] if not i.startswith("-threads=")]
    return report


def run_all(command, mkpackage, label):
    works = [tempfile.mkdtemp(prefix="meshtool-report-") for _ in range(2)]
    try:
        reports = []
        for work, threads in zip(works, (1, 8)):
            make_fixtures(work, mkpackage)
            reports.append(scenario_batch(Runner(command, work), work, label, threads))
        check(without_threads(reports[0]) == without_threads(reports[1]),
              f"{label}: the reports of 1 and 8 threads differ")
        runner = Runner(command, works[0])
        scenario_fatal(runner, works[0], label)
        scenario_report_errors(runner, works[0], label)
        scenario_out_errors(runner, works[0], label)
        print(f"{label}: {len(reports[1]['packages'])} packages, "
              f"{reports[1]['totals']['meshes']} meshes reported and checked")
        return reports[1]
    finally:
        for work in works:
            shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--meshtool", required=True)
    parser.add_argument("--mkpackage", required=True)
    parser.add_argument("--wine")
    parser.add_argument("--exe")
    args = parser.parse_args()
    native = run_all([os.path.abspath(args.meshtool)], os.path.abspath(args.mkpackage), "native")
    if args.wine and args.exe:
        windows = run_all([os.path.abspath(args.wine), os.path.abspath(args.exe)],
                          os.path.abspath(args.mkpackage), "win32")
        a, b = without_threads(comparable(native, True)), without_threads(comparable(windows, True))
        check(a == b, "the native and Windows reports differ beyond separators: "
              + next((f"{k}: {a[k]!r:.200} / {b[k]!r:.200}" for k in a if a[k] != b.get(k)), ""))
    for failure in failures:
        print("FAIL:", failure)
    print("report checks: " + (f"{len(failures)} failed" if failures else "all passed"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
