"""The import operator, its menu entry and the add-on's preferences."""

import os
import time

import bpy
from bpy.props import BoolProperty, CollectionProperty, EnumProperty, FloatProperty, StringProperty
from bpy.types import AddonPreferences, Operator, OperatorFileListElement
from bpy_extras.io_utils import ImportHelper

from . import scene
from .run import MeshtoolError, MeshtoolRun, bundled_executable, resolve_executable

# What the last import did, for scripts that call the operator: "summary",
# "meshes", "packages", "warnings" (the lines of the Info report), "objects"
# (the names of the objects made), "cancelled".
last_import = {}

# The engine's units are small against Blender's metre: a room is hundreds of
# them across.
SCALE_PRESETS = [
    ("1", "1: engine units", "One unit is one metre: the numbers of the OBJ and GLB files as they are"),
    ("0.02", "0.02: real size", "One unit is about 2 cm: rooms and characters come out at about their real size"),
    ("0.01", "0.01: centimetres", "One unit is 1 cm, to match scenes made with tools that count units as centimetres"),
    ("CUSTOM", "Custom", "The factor below"),
]


def preferences(context):
    addon = context.preferences.addons.get(__package__)
    return addon.preferences if addon else None


class MeshtoolPreferences(AddonPreferences):
    # A 4.2+ extension is a package of another name; __package__ is right in both.
    bl_idname = __package__

    # Blender reads properties from annotations; written as a dict, their
    # string arguments are not taken for type names by the linters.
    __annotations__ = {
        "executable": StringProperty(
            name="meshtool executable",
            description="Another meshtool to run instead of the one the add-on carries (empty: its own)",
            subtype="FILE_PATH",
            default="",
        ),
    }

    def draw(self, context):
        self.layout.prop(self, "executable")
        if not self.executable:
            self.layout.label(text="Runs %s" % (bundled_executable() or "nothing: none for this system"))


class IMPORT_SCENE_OT_meshtool_pkg(Operator, ImportHelper):
    """Import the static meshes of game packages through meshtool"""

    bl_idname = "import_scene.meshtool_pkg"
    bl_label = "Import Game Package"
    bl_options = {"REGISTER", "UNDO", "PRESET"}

    filename_ext = ".pkg"
    # How long a timer event of the modal run imports before the window gets
    # its turn again.
    STEP_SECONDS = 0.1
    # Properties as a dict, as in the preferences above.
    __annotations__ = {
        "filter_glob": StringProperty(default="*.pkg", options={"HIDDEN"}),
        "files": CollectionProperty(type=OperatorFileListElement, options={"HIDDEN", "SKIP_SAVE"}),
        "directory": StringProperty(subtype="DIR_PATH", options={"HIDDEN", "SKIP_SAVE"}),
        "file_format": EnumProperty(
            name="Format",
            items=[("glb", "GLB", "glTF binary files, read by Blender's glTF importer"),
                   ("obj", "OBJ", "Wavefront OBJ files, read by Blender's OBJ importer (for comparison)")],
            default="glb",
        ),
        "name_filter": StringProperty(
            name="Only meshes",
            description="Import only the meshes whose name matches this wildcard (* and ?, any case)",
            default="*",
        ),
        "collection_per_package": BoolProperty(
            name="One collection per package",
            description="Put each package's meshes into a collection named after the package",
            default=True,
        ),
        "join_sections": BoolProperty(
            name="Join sections into one object",
            description="One object per mesh with a material slot per section; off: one object per section",
            default=True,
        ),
        "scale_preset": EnumProperty(name="Scale", items=SCALE_PRESETS, default="1"),
        "scale": FloatProperty(
            name="Factor",
            description="Blender units per engine unit",
            default=1.0, min=1e-6, max=1e6, soft_min=0.001, soft_max=10.0, precision=4,
        ),
        "keep_folder": StringProperty(
            name="Keep the exported files in",
            description="Copy meshtool's files, log and report into this folder (empty: remove them)",
            subtype="DIR_PATH",
            default="",
        ),
    }

    def draw(self, context):
        layout = self.layout
        layout.prop(self, "file_format")
        layout.prop(self, "name_filter")
        layout.prop(self, "collection_per_package")
        layout.prop(self, "join_sections")
        layout.prop(self, "scale_preset")
        if self.scale_preset == "CUSTOM":
            layout.prop(self, "scale")
        box = layout.box()
        box.label(text="1 keeps the files' numbers;")
        box.label(text="0.02 gives about real sizes")
        layout.prop(self, "keep_folder")

    def factor(self):
        return self.scale if self.scale_preset == "CUSTOM" else float(self.scale_preset)

    def packages(self):
        names = [f.name for f in self.files if f.name]
        if names:
            return [os.path.join(self.directory, name) for name in names]
        return [self.filepath] if self.filepath else []

    def execute(self, context):
        packages = self.packages()
        if not packages:
            return self.fail("No package selected")
        prefs = preferences(context)
        try:
            executable = resolve_executable(bpy.path.abspath(prefs.executable) if prefs and prefs.executable else "")
            keep = bpy.path.abspath(self.keep_folder) if self.keep_folder else ""
            self._run = MeshtoolRun(executable, packages, self.file_format, keep)
            self._run.start()
        except MeshtoolError as error:
            return self.fail(str(error))
        self._timer = None
        self._steps = None
        self._outcome = None
        last_import.clear()
        if bpy.app.background or context.window is None:
            # No event loop to drive a modal run: wait for it here.
            self._run.wait()
            return self.finish(context)
        wm = context.window_manager
        self._timer = wm.event_timer_add(0.1, window=context.window)
        wm.modal_handler_add(self)
        self.show_progress(context, "0 of %d packages done" % len(packages))
        return {"RUNNING_MODAL"}

    def modal(self, context, event):
        if event.type == "ESC":
            return self.cancel_by_user(context)
        if event.type != "TIMER":
            return {"PASS_THROUGH"}
        if self._steps is None:
            ended, done = self._run.poll()
            self.show_progress(context, "%d of %d packages done" % (done, len(self._run.packages)))
            if not ended:
                return {"PASS_THROUGH"}
            if not self.begin_import(context):
                self.stop_progress(context)
                return {"CANCELLED"}
        # The import a piece at a time, so that the window keeps answering.
        start = time.monotonic()
        try:
            for done, total in self._steps:
                if time.monotonic() - start >= self.STEP_SECONDS:
                    self.show_progress(context, "importing %d of %d meshes" % (done, total))
                    return {"PASS_THROUGH"}
        except BaseException:
            self.stop_progress(context)
            self._run.cleanup()
            raise
        self.stop_progress(context)
        return self.conclude()

    def show_progress(self, context, text):
        if context.workspace:
            context.workspace.status_text_set("meshtool: %s (Esc cancels)" % text)

    def stop_progress(self, context):
        if self._timer is not None:
            context.window_manager.event_timer_remove(self._timer)
            self._timer = None
            if context.workspace:
                context.workspace.status_text_set(None)

    def cancel(self, context):
        """Ends meshtool and removes its folder; Blender also calls this when
        it ends the operator itself."""
        self.stop_progress(context)
        if self._steps is not None:
            self._steps.close()
        self._run.cancel()
        last_import.clear()
        last_import["cancelled"] = True

    def cancel_by_user(self, context):
        imported = self._outcome.meshes if self._steps is not None else 0
        self.cancel(context)
        if imported:
            self.report({"WARNING"}, "Import cancelled after %d meshes: meshtool's files removed" % imported)
        else:
            self.report({"WARNING"}, "Import cancelled: meshtool ended, its files removed")
        return {"CANCELLED"}

    def begin_import(self, context):
        """Reads the ended run's report and readies the import of its files;
        False, with the error reported, when there is no report."""
        try:
            report = self._run.finish()
        except MeshtoolError as error:
            self._run.cleanup()
            self.fail(str(error))
            return False
        options = scene.Options(self.file_format, self.name_filter, self.collection_per_package,
                                self.join_sections, self.factor())
        self._outcome = scene.Outcome()
        self._steps = scene.place_steps(report, lambda path: self._run.file_path(report, path), options,
                                        context, self._outcome)
        return True

    def finish(self, context):
        """The whole import at once, for a run waited for."""
        if not self.begin_import(context):
            return {"CANCELLED"}
        try:
            for _ in self._steps:
                pass
        except BaseException:
            self._run.cleanup()
            raise
        return self.conclude()

    def conclude(self):
        """Removes the run's folder (kept where asked) and tells what the
        import did."""
        outcome = self._outcome
        problem = self._run.cleanup()
        if problem:
            outcome.warnings.append((None, problem))
        lines = []
        for package, text in outcome.warnings:
            lines.append("%s: %s" % (package, text) if package else text)
        for line in lines:
            self.report({"WARNING"}, line)
        summary = "%d meshes from %d packages imported, %d warnings" % (
            outcome.meshes, outcome.packages, len(lines))
        self.report({"INFO"}, summary)
        last_import.update(summary=summary, meshes=outcome.meshes, packages=outcome.packages,
                           warnings=lines, objects=[o.name for o in outcome.objects], cancelled=False)
        return {"FINISHED"}

    def fail(self, message):
        last_import.clear()
        last_import["error"] = message
        self.report({"ERROR"}, message)
        return {"CANCELLED"}


def menu_entry(self, context):
    self.layout.operator(IMPORT_SCENE_OT_meshtool_pkg.bl_idname, text="Game package (.pkg)")


CLASSES = (MeshtoolPreferences, IMPORT_SCENE_OT_meshtool_pkg)

