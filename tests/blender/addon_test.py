# The Blender add-on as a user gets it, in one headless Blender run:
#   blender -b --factory-startup --python addon_test.py -- ZIP PACKAGES GOLDEN SCHEMA
# installs ZIP through Blender's own add-on install, enables it and imports
# the packages of the folder PACKAGES (made by scripts/test.d/80-blender.sh)
# by calling the operator as the file browser would. GOLDEN holds the OBJ
# files the sample package must give, SCHEMA the report's JSON Schema. Ends
# with "N passed, N failed" and exit code 1 when a check failed.
#
# Needs meshtool's -out= and -report=; with an older tool the checks that run
# it are skipped, with a message. MESHTOOL_ADDON_TEST_TOOL=PATH runs them with
# the preferences naming that executable instead of the zip's.
import functools
import json
import os
import re
import subprocess
import sys
import time
import tomllib
import traceback
import types

import bpy
import jsonschema

ZIP, PACKAGES, GOLDEN, SCHEMA = sys.argv[sys.argv.index("--") + 1:][:4]
ADDON = "meshtool_import"
OPERATOR = bpy.ops.import_scene.meshtool_pkg

passed = failed = skipped = 0


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def test(function):
    global passed, failed
    try:
        function()
        passed += 1
        print("ok   %s" % function.__name__)
    except Skip as why:
        global skipped
        skipped += 1
        print("skip %s: %s" % (function.__name__, why))
    except Exception:
        failed += 1
        print("FAIL %s" % function.__name__)
        traceback.print_exc()
    sys.stdout.flush()
    return function


class Skip(Exception):
    pass


def package(name):
    return os.path.join(PACKAGES, name)


def clear_scene():
    for collection in (bpy.data.objects, bpy.data.meshes, bpy.data.materials, bpy.data.collections):
        for item in list(collection):
            collection.remove(item)


def run_import(names, **options):
    """Calls the operator on the packages NAMES as the file browser does and
    returns what the add-on says it did."""
    clear_scene()
    result = OPERATOR(directory=PACKAGES + os.sep, files=[{"name": n} for n in names], **options)
    check(result == {"FINISHED"}, "the operator gave %s" % result)
    return dict(ui.last_import)


def objects_of(collection_name):
    return {o.name: o for o in bpy.data.collections[collection_name].objects}


def meshes_of(collection):
    """The mesh names of a collection's objects: object names are unique
    across the file, so a second package's Cube is Cube.001."""
    return sorted(o["meshtool_name"] for o in collection.objects)


def world_points(obj):
    return [tuple(obj.matrix_world @ v.co) for v in obj.data.vertices]


def golden_points(name, scale):
    """The OBJ file's used positions in Blender's axes (the file's Y up is
    Blender's Z up), scaled."""
    points, used = [], set()
    with open(os.path.join(GOLDEN, "Sample", name + ".obj"), encoding="latin-1") as obj:
        for line in obj:
            fields = line.split()
            if fields and fields[0] == "v":
                x, y, z = (float(p) for p in fields[1:4])
                points.append((x * scale, -z * scale, y * scale))
            elif fields and fields[0] == "f":
                used.update(int(corner.split("/")[0]) - 1 for corner in fields[1:])
    return [points[i] for i in sorted(used)]


def same_points(got, expected, tolerance=1e-4):
    """The same positions, each within TOLERANCE of one of the other's."""
    def covered(points, by):
        return all(any(all(abs(a - b) <= tolerance for a, b in zip(p, q)) for q in by) for p in points)
    return bool(got) and covered(got, expected) and covered(expected, got)


def log_materials(log_path):
    """{mesh: [material path, ...]} as the log lists them."""
    materials, current = {}, None
    with open(log_path, encoding="utf-8", errors="replace") as log:
        for line in log:
            heading = re.match(r"Log: Static Mesh (.*) materials:$", line.rstrip("\r\n"))
            entry = re.match(r"Log:  - Mat \d+ = (.*)$", line.rstrip("\r\n"))
            if heading:
                current = materials.setdefault(heading.group(1), [])
            elif entry and current is not None:
                current.append(entry.group(1))
            else:
                current = None
    return materials


def tool_has_report():
    executable = run_module.resolve_executable(OTHER_TOOL)
    text = subprocess.run([executable, "--help"], capture_output=True, timeout=60).stdout
    return b"-report=" in text


def needs_report(function):
    @functools.wraps(function)
    def wrapper():
        if not HAS_REPORT:
            raise Skip("meshtool --help lists no -report=: this tool cannot run the add-on")
        function()
    return wrapper


def operator_stand_in(run, **options):
    """The operator's own methods on a stand-in for its instance, with RUN
    begun as execute begins it: background mode has no window events to drive
    the modal run, so the test hands it events."""
    cls = ui.IMPORT_SCENE_OT_meshtool_pkg
    values = dict(file_format="glb", name_filter="*", collection_per_package=True, join_sections=True,
                  scale_preset="1", scale=1.0, STEP_SECONDS=cls.STEP_SECONDS)
    values.update(options)
    stand_in = types.SimpleNamespace(_run=run, _timer=None, _steps=None, _outcome=None, reports=[], **values)
    stand_in.report = lambda kinds, text: stand_in.reports.append(text)
    for name in ("modal", "cancel", "cancel_by_user", "begin_import", "finish", "conclude", "fail", "factor",
                 "show_progress", "stop_progress"):
        setattr(stand_in, name, types.MethodType(getattr(cls, name), stand_in))
    return stand_in


def temporary_folders():
    return sorted(n for n in os.listdir(os.environ["TMPDIR"]) if n.startswith("meshtool-"))


# The zip installed and enabled as a user does it.
bpy.ops.preferences.addon_install(filepath=ZIP)
bpy.ops.preferences.addon_enable(module=ADDON)
ui = sys.modules[ADDON + ".ui"]
run_module = sys.modules[ADDON + ".run"]
scene_module = sys.modules[ADDON + ".scene"]
prefs = bpy.context.preferences.addons[ADDON].preferences
OTHER_TOOL = os.environ.get("MESHTOOL_ADDON_TEST_TOOL", "")
prefs.executable = OTHER_TOOL
HAS_REPORT = tool_has_report()
with open(SCHEMA, encoding="utf-8") as schema_file:
    SCHEMA_DOC = json.load(schema_file)


@test
def installed_with_both_tools_and_the_menu_entry():
    folder = os.path.dirname(sys.modules[ADDON].__file__)
    check(os.path.isfile(os.path.join(folder, "bin", "meshtool.exe")), "no meshtool.exe in the add-on")
    # Blender unpacks the zip without the files' modes; the add-on restores it.
    linux = os.path.join(folder, "bin", "meshtool")
    check(run_module.resolve_executable("") == linux and os.access(linux, os.X_OK), "the Linux meshtool cannot run")
    check(ui.menu_entry in bpy.types.TOPBAR_MT_file_import.draw._draw_funcs, "no entry in File > Import")
    info = sys.modules[ADDON].bl_info
    with open(os.path.join(folder, "blender_manifest.toml"), "rb") as f:
        manifest = tomllib.load(f)
    check(info["blender"] == (3, 3, 0), "bl_info does not name Blender 3.3")
    check(manifest["id"] == ADDON and manifest["type"] == "add-on" and manifest["blender_version_min"] == "4.2.0"
          and manifest["version"] == "%d.%d.%d" % info["version"], "the extension manifest: %s" % manifest)


@test
@needs_report
def sample_packages_named_counted_and_placed():
    keep = os.path.join(os.environ["TMPDIR"], "kept")
    before = temporary_folders()
    said = run_import(["Sample.pkg", "Legacy.pkg"], keep_folder=keep)
    check(said["summary"] == "5 meshes from 2 packages imported, 0 warnings", said["summary"])
    check(temporary_folders() == before, "temporary folders left: %s" % temporary_folders())
    with open(os.path.join(keep, "report.json"), encoding="utf-8") as f:
        report = json.load(f)
    jsonschema.validate(report, SCHEMA_DOC)
    logged = log_materials(os.path.join(keep, "out", "meshtool.log"))
    sample, legacy = objects_of("Sample"), objects_of("Legacy")
    check(sorted(sample) == ["Cube", "Pillar", "Plate", "Wedge"], "Sample's objects %s" % sorted(sample))
    check(sorted(legacy) == ["Crate"], "Legacy's objects %s" % sorted(legacy))
    for entry in report["packages"]:
        placed = sample if entry["path"].endswith("Sample.pkg") else legacy
        for mesh in entry["meshes"]:
            obj = placed[mesh["name"]]
            check(obj["meshtool_vertices"] == mesh["vertices"] and obj["meshtool_triangles"] == mesh["triangles"],
                  "%s: counts differ from the report's" % mesh["name"])
            check(len(obj.data.polygons) == mesh["triangles"], "%s: %i polygons" % (mesh["name"], len(obj.data.polygons)))
            paths = logged[mesh["name"]]
            slots = [s.material for s in obj.material_slots]
            check([m.name for m in slots] == [p.rsplit(".", 1)[-1] for p in paths],
                  "%s: slots %s, the log names %s" % (mesh["name"], [m.name for m in slots], paths))
            check(list(obj["meshtool_material_paths"]) == paths, "%s: material paths" % mesh["name"])
    for name in ("Cube", "Wedge", "Pillar", "Plate"):
        check(same_points(world_points(sample[name]), golden_points(name, 1.0)),
              "%s: positions are not the OBJ file's" % name)
    # One material per name, shared by every mesh that names it.
    check(sample["Cube"].material_slots[0].material == sample["Pillar"].material_slots[0].material,
          "Granite is not shared")
    check(sample["Wedge"].material_slots[0].material == sample["Plate"].material_slots[0].material,
          "Moss is not shared")
    check(sorted(m.name for m in bpy.data.materials if not m.name.startswith("Dots Stroke"))
          == sorted({p.rsplit(".", 1)[-1] for paths in logged.values() for p in paths}),
          "materials %s" % sorted(m.name for m in bpy.data.materials))
    check(bpy.data.materials["Granite"]["meshtool_path"] == "SampleTextures.Stone.Granite", "Granite's path")
    check(os.path.isfile(os.path.join(keep, "out", "Sample", "Cube.glb")), "kept folder has no Cube.glb")


@test
@needs_report
def formats_join_modes_and_scales():
    # format, join, scale preset or factor: the objects and their positions.
    cases = [
        ("glb", True, "0.02", None),
        ("obj", True, "1", None),
        ("obj", False, "0.01", None),
        ("glb", False, "CUSTOM", 2.5),
    ]
    for file_format, join, preset, factor in cases:
        options = dict(file_format=file_format, join_sections=join, scale_preset=preset)
        if factor is not None:
            options["scale"] = factor
        scale = factor if factor is not None else float(preset)
        said = run_import(["Sample.pkg"], **options)
        case = "%s join=%s scale=%s" % (file_format, join, scale)
        check(said["meshes"] == 4, "%s: %s" % (case, said["summary"]))
        placed = objects_of("Sample")
        pillars = ["Pillar"] if join else ["Pillar [0]", "Pillar [1]"]
        check(sorted(placed) == sorted(["Cube", "Plate", "Wedge"] + pillars), "%s: objects %s" % (case, sorted(placed)))
        for name in ("Cube", "Wedge", "Plate"):
            check(same_points(world_points(placed[name]), golden_points(name, scale)),
                  "%s: %s is not where the OBJ file puts it" % (case, name))
        points = [p for name in pillars for p in world_points(placed[name])]
        check(same_points(points, golden_points("Pillar", scale)), "%s: Pillar's positions" % case)
        slots = [[s.material.name for s in placed[name].material_slots] for name in pillars]
        check(slots == ([["Granite", "Brass"]] if join else [["Granite"], ["Brass"]]), "%s: slots %s" % (case, slots))
        polygons = [len(placed[name].data.polygons) for name in pillars]
        check(polygons == ([3] if join else [2, 1]), "%s: Pillar's polygons %s" % (case, polygons))


@test
@needs_report
def name_filter_and_collections():
    said = run_import(["Sample.pkg", "Legacy.pkg"], name_filter="p*")
    check(sorted(objects_of("Sample")) == ["Pillar", "Plate"], "filter p*: %s" % sorted(objects_of("Sample")))
    check("Legacy" not in bpy.data.collections or not objects_of("Legacy"), "Crate passed the filter")
    check(said["meshes"] == 2, said["summary"])
    said = run_import(["Sample.pkg"], name_filter="[CW]?*e", collection_per_package=False)
    top = {o.name for o in bpy.context.scene.collection.objects}
    check(top == {"Cube", "Wedge"}, "no collection: objects at the top %s" % sorted(top))
    check(not bpy.data.collections, "collections made: %s" % list(bpy.data.collections.keys()))


@test
@needs_report
def a_folder_to_keep_that_cannot_be_made_is_a_warning():
    blocker = os.path.join(os.environ["TMPDIR"], "a file")
    with open(blocker, "w") as f:
        f.write("in the way\n")
    before = temporary_folders()
    said = run_import(["Legacy.pkg"], keep_folder=os.path.join(blocker, "kept"))
    os.remove(blocker)
    check(said["meshes"] == 1 and len(said["warnings"]) == 1
          and said["warnings"][0].startswith("The exported files could not be kept in "), said["warnings"])
    check(temporary_folders() == before, "temporary folder left: %s" % temporary_folders())


@test
@needs_report
def hostile_names_arrive_as_they_are():
    odd = "Odd\u0085\ufffe\u0001 name"
    said = run_import(["Hostile.pkg", odd + ".pkg"], keep_folder=os.path.join(os.environ["TMPDIR"], "hostile"))
    with open(os.path.join(os.environ["TMPDIR"], "hostile", "report.json"), encoding="utf-8") as f:
        report = json.load(f)
    jsonschema.validate(report, SCHEMA_DOC)
    hostile = report["packages"][0]
    written = [m for m in hostile["meshes"] if any(f["saved"] for f in m["files"])]
    placed = list(bpy.data.collections["Hostile"].objects)
    check(len(placed) == len(written), "%i objects for %i meshes written" % (len(placed), len(written)))
    check(sorted(o["meshtool_name"] for o in placed) == sorted(m["name"] for m in written),
          "the objects' names are not the report's")
    for obj in placed:
        check(obj.name == obj["meshtool_name"] or re.fullmatch(re.escape(obj["meshtool_name"]) + r"\.\d{3}", obj.name),
              "object %r for mesh %r" % (obj.name, obj["meshtool_name"]))
    names = {o.name for o in placed}
    for wanted in ("Controls \x01\x1b\x7f and \x80\x85\x9f", "Caf\u00e9 \u00dcn\u00efcode", "../../escape", "CON"):
        check(wanted in names, "no object named %r" % wanted)
    # Two meshes whose names fold to one file name are two objects.
    rocks = [o for o in placed if o["meshtool_name"].casefold() == "sm_rock_000"]
    check(len(rocks) == 2 and rocks[0] != rocks[1], "SM_Rock_000 and its twin: %s" % [o.name for o in rocks])
    # Blender's names cannot hold a noncharacter (it drops U+FFFE); the
    # package's property keeps its path whole.
    odd_collections = [c for c in bpy.data.collections if c["meshtool_package"].endswith(os.sep + odd + ".pkg")]
    check(len(odd_collections) == 1 and odd_collections[0].name == odd.replace("\ufffe", ""),
          "the odd package's collection: %r" % [c.name for c in bpy.data.collections])
    check(meshes_of(odd_collections[0]) == ["Cube", "Pillar", "Plate", "Wedge"], "the odd package's meshes")
    warnings = said["warnings"]
    for needle in ("Broken", "Empty", "Repeated", "SM_Rock_000_2"):
        check(any(w.startswith("Hostile: ") and needle in w for w in warnings), "no warning about %s: %s" % (needle, warnings))
    check(said["summary"].endswith(", %i warnings" % len(warnings)), said["summary"])


@test
@needs_report
def damaged_package_beside_good_ones():
    said = run_import(["Bad.pkg", "Cut.pkg", "Sample.pkg"])
    check(sorted(objects_of("Sample")) == ["Cube", "Pillar", "Plate", "Wedge"], "the good package")
    check(meshes_of(bpy.data.collections["Cut"]) == ["Cube", "Wedge"], "what the cut package still holds")
    warnings = said["warnings"]
    check(any(w.startswith("Bad: ") for w in warnings), "no warning for Bad: %s" % warnings)
    check(any(w.startswith("Cut: ") and "Pillar" in w for w in warnings), "no warning for Cut's Pillar: %s" % warnings)
    check(said["summary"] == "6 meshes from 2 packages imported, %i warnings" % len(warnings), said["summary"])


@test
def missing_or_unrunnable_executable_is_one_error():
    text = os.path.join(os.environ["TMPDIR"], "tool-text")
    with open(text, "w") as f:
        f.write("not a program\n")
    script = os.path.join(os.environ["TMPDIR"], "tool-garbage")
    with open(script, "wb") as f:
        f.write(b"\x00\x01garbage")
    os.chmod(script, 0o755)
    cases = [
        (os.path.join(PACKAGES, "no such folder", "meshtool"), "meshtool executable not found"),
        (text, "cannot be run"),
        (script, "could not be started"),
    ]
    try:
        for executable, wanted in cases:
            prefs.executable = executable
            try:
                OPERATOR(directory=PACKAGES + os.sep, files=[{"name": "Sample.pkg"}])
            except RuntimeError as error:
                lines = [line for line in str(error).splitlines() if line.strip()]
                check(len(lines) == 1 and lines[0].startswith("Error: ") and wanted in lines[0],
                      "%s: %r" % (executable, str(error)))
            else:
                raise AssertionError("%s: no error" % executable)
            check(not temporary_folders(), "a temporary folder left: %s" % temporary_folders())
    finally:
        prefs.executable = OTHER_TOOL


@test
@needs_report
def preferences_name_another_executable():
    # A wrapper that leaves a mark and runs the zip's tool: the import runs
    # what the preferences name.
    mark = os.path.join(os.environ["TMPDIR"], "wrapper-ran")
    wrapper = os.path.join(os.environ["TMPDIR"], "other meshtool")
    with open(wrapper, "w") as f:
        f.write('#!/bin/sh\necho "$@" >"%s"\nexec "%s" "$@"\n' % (mark, run_module.resolve_executable(OTHER_TOOL)))
    os.chmod(wrapper, 0o755)
    try:
        prefs.executable = wrapper
        said = run_import(["Sample.pkg"])
    finally:
        prefs.executable = OTHER_TOOL
    check(said["meshes"] == 4, said.get("summary"))
    with open(mark) as f:
        check("-report=" in f.read(), "the wrapper did not run")
    os.remove(mark)
    os.remove(wrapper)


@test
@needs_report
def cancel_ends_meshtool_and_removes_its_folder():
    # The modal run cannot be driven without a window's events: the
    # operator's Escape path is called on a run that is still going.
    executable = run_module.resolve_executable(OTHER_TOOL)
    bigs = [package("Big%i.pkg" % i) for i in range(3)]
    run = run_module.MeshtoolRun(executable, bigs)
    run.start()
    folder = run.folder
    check(run.process.poll() is None, "meshtool ended before the cancel")
    operator = operator_stand_in(run)
    result = operator.modal(bpy.context, types.SimpleNamespace(type="TIMER"))
    check(result == {"PASS_THROUGH"}, "a timer event while meshtool runs gave %s" % result)
    result = operator.modal(bpy.context, types.SimpleNamespace(type="ESC"))
    check(result == {"CANCELLED"}, "Escape gave %s" % result)
    check(run.process.returncode is not None, "meshtool still runs")
    try:
        os.kill(run.process.pid, 0)
        raise AssertionError("process %i still there" % run.process.pid)
    except ProcessLookupError:
        pass
    check(not os.path.exists(folder) and not temporary_folders(), "temporary folder left: %s" % folder)
    check(ui.last_import.get("cancelled") is True, "the cancel is not recorded")


@test
@needs_report
def modal_run_finishes_on_timer_events():
    clear_scene()
    before = temporary_folders()
    run = run_module.MeshtoolRun(run_module.resolve_executable(OTHER_TOOL),
                                 [package("Sample.pkg"), package("Legacy.pkg")])
    run.start()
    operator = operator_stand_in(run)
    results = []
    while not results or results[-1] == {"PASS_THROUGH"}:
        results.append(operator.modal(bpy.context, types.SimpleNamespace(type="TIMER")))
        time.sleep(0.01)
    check(results[-1] == {"FINISHED"}, "the modal run gave %s" % results[-1])
    check(operator.reports[-1] == "5 meshes from 2 packages imported, 0 warnings", operator.reports)
    check(meshes_of(bpy.data.collections["Sample"]) == ["Cube", "Pillar", "Plate", "Wedge"], "Sample's meshes")
    check(temporary_folders() == before, "temporary folder left")


@test
@needs_report
def escape_while_importing_keeps_what_came_in():
    # One file a timer event: Escape comes after the first mesh is in.
    clear_scene()
    run = run_module.MeshtoolRun(run_module.resolve_executable(OTHER_TOOL), [package("Hostile.pkg")])
    run.start()
    folder = run.folder
    operator = operator_stand_in(run, STEP_SECONDS=0.0)
    while operator._outcome is None or not operator._outcome.meshes:
        check(operator.modal(bpy.context, types.SimpleNamespace(type="TIMER")) == {"PASS_THROUGH"},
              "the run ended before Escape")
        time.sleep(0.01)
    result = operator.modal(bpy.context, types.SimpleNamespace(type="ESC"))
    check(result == {"CANCELLED"}, "Escape gave %s" % result)
    check(operator.reports == ["Import cancelled after 1 meshes: meshtool's files removed"], operator.reports)
    check(len(bpy.data.collections["Hostile"].objects) == 1, "objects after the cancel")
    check(not os.path.exists(folder), "temporary folder left: %s" % folder)


@test
@needs_report
def progress_counts_packages_done():
    # A package is done once the next one starts; all are once the run ends.
    run = run_module.MeshtoolRun(run_module.resolve_executable(OTHER_TOOL), [package("Big%i.pkg" % i) for i in range(3)])
    run.start()
    seen = []
    while True:
        ended, done = run.poll()
        seen.append(done)
        if ended:
            break
        time.sleep(0.005)
    check(seen[-1] == 3 and seen == sorted(seen) and max(seen[:-1] or [0]) < 3, "progress %s" % seen)
    run.remove_folder()


print("%i passed, %i failed, %i skipped" % (passed, failed, skipped))
sys.stdout.flush()
sys.exit(1 if failed or not passed else 0)
