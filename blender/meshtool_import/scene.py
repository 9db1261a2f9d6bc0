"""What lands in the scene: each mesh file of a run's report brought in
through Blender's own glTF or OBJ importer, then named, sorted into its
package's collection, given one material slot per section and its counts.
"""

import contextlib
import fnmatch

import bpy
import bmesh
from mathutils import Matrix

from .run import package_name

# Custom properties, on objects unless said otherwise.
PROP_NAME = "meshtool_name"
PROP_PACKAGE = "meshtool_package"
PROP_VERTICES = "meshtool_vertices"
PROP_TRIANGLES = "meshtool_triangles"
PROP_SECTION = "meshtool_section"
PROP_MATERIAL_PATHS = "meshtool_material_paths"
PROP_PATH = "meshtool_path"  # on a material: the object path the log names


@contextlib.contextmanager
def numpy_bool_alias():
    """Blender 3.4's glTF importer still uses numpy.bool, which numpy 1.24
    removed (Debian 12 ships both): the alias is there while it imports, and
    gone again afterwards."""
    try:
        import numpy
    except ImportError:
        yield
        return
    # Asked of the module's own names: numpy 1.24 warns when asked for the
    # attribute itself.
    added = "bool" not in vars(numpy)
    if added:
        numpy.bool = bool
    try:
        yield
    finally:
        if added:
            del numpy.bool


def name_matches(name, pattern):
    """The filter: a wildcard (* ? [...]) over the whole name, case folded
    as meshtool folds the wildcards of its command line."""
    if not pattern or pattern == "*":
        return True
    return fnmatch.fnmatchcase(name.casefold(), pattern.casefold())


def _import_file(path, file_format):
    """Runs Blender's importer on PATH; returns the new objects."""
    before = set(bpy.data.objects)
    if file_format == "glb":
        with numpy_bool_alias():
            bpy.ops.import_scene.gltf(filepath=path)
    else:
        # The files name no objects: one object, its groups' materials as slots.
        bpy.ops.wm.obj_import(filepath=path)
    return [o for o in bpy.data.objects if o not in before]


class MaterialTable:
    """The materials of an import by shown name: one material per name,
    shared across meshes and packages, and with the materials of earlier
    imports (those that carry the path property)."""

    def __init__(self):
        self.by_name = {}

    def get(self, name, path, made):
        """The material for NAME; MADE are the materials the importer just
        made for the object, of which one of that name is taken over, so
        that it keeps what the importer set up."""
        material = self.by_name.get(name)
        if material is None:
            material = bpy.data.materials.get(name)
            if material is not None and PROP_PATH not in material:
                material = None
            if material is None:
                material = next((m for m in made if _same_material(m.name, name)
                                 and PROP_PATH not in m), None)
                if material is not None:
                    material.name = name
            if material is None:
                material = bpy.data.materials.new(name)
            if PROP_PATH not in material or (path and not material[PROP_PATH]):
                material[PROP_PATH] = path or ""
            self.by_name[name] = material
        return material


def _section_of_polygons(mesh, sections):
    """Each polygon's section number. The importer makes one slot per
    material, in the order the file names them, and keeps the polygons in the
    file's order; sections that share a material take its polygons in turn,
    by their triangle counts."""
    count = len(mesh.polygons)
    old = [0] * count
    mesh.polygons.foreach_get("material_index", old)
    slot_names = [m.name if m else None for m in mesh.materials]
    by_slot = {}
    for index, value in enumerate(old):
        by_slot.setdefault(value, []).append(index)
    result = [0] * count
    used = set()
    for slot, polygons in by_slot.items():
        name = slot_names[slot] if slot < len(slot_names) else None
        candidates = [i for i, s in enumerate(sections)
                      if s["triangles"] and i not in used and _same_material(name, s["material"])]
        if not candidates:
            candidates = [i for i, s in enumerate(sections) if s["triangles"] and i not in used]
        if not candidates:
            continue
        at = 0
        for number, section in enumerate(candidates):
            take = len(polygons) - at if number == len(candidates) - 1 else sections[section]["triangles"]
            for polygon in polygons[at:at + take]:
                result[polygon] = section
            at += take
            used.add(section)
            if at >= len(polygons):
                break
    return result


def _same_material(blender_name, shown):
    if blender_name is None:
        return False
    # The importer's copy of a name taken already ends in .001, .002, ...
    if blender_name == shown:
        return True
    head, _, tail = blender_name.rpartition(".")
    return head == shown and tail.isdigit()


def _set_sections(obj, sections, materials):
    """One slot per section, named after its material's shown name."""
    mesh = obj.data
    if sections:
        assignment = _section_of_polygons(mesh, sections)
    else:
        assignment = [0] * len(mesh.polygons)
    made = [m for m in mesh.materials if m]
    mesh.materials.clear()
    for section in sections:
        mesh.materials.append(materials.get(section["material"], section["path"], made))
    mesh.polygons.foreach_set("material_index", assignment)
    mesh.update()
    for material in made:
        if material.users == 0 and PROP_PATH not in material:
            bpy.data.materials.remove(material)
    obj[PROP_MATERIAL_PATHS] = [section["path"] or "" for section in sections]


def _split_sections(obj, sections, name):
    """The object cut into one object per section that has faces."""
    pieces = []
    for index, section in enumerate(sections):
        if not section["triangles"]:
            continue
        piece = obj.copy()
        piece.data = obj.data.copy()
        editor = bmesh.new()
        editor.from_mesh(piece.data)
        others = [face for face in editor.faces if face.material_index != index]
        bmesh.ops.delete(editor, geom=others, context="FACES")
        for face in editor.faces:
            face.material_index = 0
        editor.to_mesh(piece.data)
        editor.free()
        material = piece.data.materials[index]
        piece.data.materials.clear()
        piece.data.materials.append(material)
        piece.name = "%s [%d]" % (name, index)
        piece.data.name = piece.name
        piece[PROP_SECTION] = index
        piece[PROP_MATERIAL_PATHS] = [section["path"] or ""]
        for collection in obj.users_collection:
            collection.objects.link(piece)
        pieces.append(piece)
    mesh = obj.data
    bpy.data.objects.remove(obj)
    if mesh.users == 0:
        bpy.data.meshes.remove(mesh)
    return pieces


class Options:
    def __init__(self, file_format="glb", name_filter="", collection_per_package=True,
                 join_sections=True, scale=1.0):
        self.file_format = file_format
        self.name_filter = name_filter
        self.collection_per_package = collection_per_package
        self.join_sections = join_sections
        self.scale = scale


class Outcome:
    """What an import brought in and what it has to tell."""

    def __init__(self):
        self.objects = []
        self.meshes = 0
        self.packages = 0
        self.warnings = []  # (package name or None, text)


def _warning_texts(warnings):
    return [w.get("text") or w.get("kind", "warning") for w in warnings]


def place(report, file_path, options, context):
    """Brings the files of REPORT into the scene; FILE_PATH turns a file's
    report path into one on disk. Returns an Outcome."""
    outcome = Outcome()
    for _ in place_steps(report, file_path, options, context, outcome):
        pass
    return outcome


def place_steps(report, file_path, options, context, outcome):
    """place() a file at a time, for a modal run that keeps the window
    responsive: yields (files imported, files in all) after each, OUTCOME
    telling what was made so far."""
    materials = MaterialTable()
    target = context.collection or context.scene.collection
    for text in _warning_texts(report.get("warnings", [])):
        outcome.warnings.append((None, text))
    if report.get("fatal"):
        outcome.warnings.append((None, "meshtool ended on a fatal error: %s" % report["fatal"].get("reason")))
    plan = []
    for package in report.get("packages", []):
        name = package_name(package.get("path") or "")
        for text in _warning_texts(package.get("warnings", [])):
            outcome.warnings.append((name, text))
        if package.get("outcome") != "exported" and not package.get("warnings"):
            outcome.warnings.append((name, package.get("reason") or package.get("outcome")))
        meshes = [m for m in package.get("meshes", []) if name_matches(m["name"], options.name_filter)]
        for mesh in meshes:
            for text in _warning_texts(mesh.get("warnings", [])):
                outcome.warnings.append((name, text))
        files = [(m, f) for m in meshes for f in m.get("files", [])
                 if f.get("format") == options.file_format and f.get("saved")]
        if package.get("outcome") == "exported" or files:
            outcome.packages += 1
        if files:
            plan.append((package, name, files))
    total = sum(len(files) for _, _, files in plan)
    done = 0
    for package, name, files in plan:
        collection = target
        if options.collection_per_package:
            collection = bpy.data.collections.new(name)
            target.children.link(collection)
            collection[PROP_PACKAGE] = package.get("path") or ""
        for mesh, entry in files:
            _place_file(mesh, entry, package, name, collection, file_path, options, materials, outcome)
            done += 1
            yield done, total


def _place_file(mesh, entry, package, name, collection, file_path, options, materials, outcome):
    """One mesh's file: imported, named, moved into COLLECTION and given its
    slots and properties."""
    try:
        objects = _import_file(file_path(entry["path"]), options.file_format)
    except RuntimeError as error:  # how an importer reports a file it cannot read
        outcome.warnings.append((name, "%s: Blender's importer could not read %s: %s"
                                 % (mesh["name"], entry["path"], str(error).strip())))
        return
    meshes_made = [o for o in objects if o.type == "MESH"]
    for other in objects:
        if other.type != "MESH":
            bpy.data.objects.remove(other)
    if not meshes_made:
        outcome.warnings.append((name, "%s: the importer made no object of %s"
                                 % (mesh["name"], entry["path"])))
        return
    obj = meshes_made[0]
    for extra in meshes_made[1:]:
        bpy.data.objects.remove(extra)
    for owner in list(obj.users_collection):
        owner.objects.unlink(obj)
    collection.objects.link(obj)
    obj.name = mesh["name"]
    obj.data.name = mesh["name"]
    if options.scale != 1.0:
        obj.data.transform(Matrix.Scale(options.scale, 4))
    obj[PROP_NAME] = mesh["name"]
    obj[PROP_PACKAGE] = package.get("path") or ""
    obj[PROP_VERTICES] = mesh["vertices"]
    obj[PROP_TRIANGLES] = mesh["triangles"]
    _set_sections(obj, mesh.get("sections", []), materials)
    if options.join_sections or len([s for s in mesh.get("sections", []) if s["triangles"]]) < 2:
        outcome.objects.append(obj)
    else:
        outcome.objects.extend(_split_sections(obj, mesh["sections"], mesh["name"]))
    outcome.meshes += 1
