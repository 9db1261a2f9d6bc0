# Imports GLB files with Blender's glTF importer, all in one Blender run, and
# fails unless each import gives the mesh the file holds:
#   blender -b --factory-startup --python blender_import.py -- FOLDER...
# Blender keeps the vertices of each primitive apart and drops triangles with
# two equal corners and repeats of a triangle, so the counts expected are
# worked out from the file the same way: per primitive its distinct indices
# and its distinct triangles of three distinct corners; every material the
# file names.
import json
import os
import struct
import sys

import numpy

# The importer of Blender 3.4 still uses numpy.bool, which numpy 1.24 removed.
numpy.bool = bool

import bpy  # noqa: E402


def read_glb(path):
    with open(path, "rb") as f:
        data = f.read()
    json_length = struct.unpack_from("<I", data, 12)[0]
    doc = json.loads(data[20:20 + json_length].decode("utf-8"))
    binary = data[20 + json_length + 8:] if len(data) > 20 + json_length else b""
    return doc, binary


def expected_counts(doc, binary):
    vertices = faces = 0
    if "meshes" not in doc:
        return 0, 0, 0
    for primitive in doc["meshes"][0]["primitives"]:
        if primitive.get("mode", 4) == 0:
            vertices += doc["accessors"][primitive["attributes"]["POSITION"]]["count"]
            continue
        accessor = doc["accessors"][primitive["indices"]]
        view = doc["bufferViews"][accessor["bufferView"]]
        dtype = numpy.uint16 if accessor["componentType"] == 5123 else numpy.uint32
        start = view.get("byteOffset", 0) + accessor.get("byteOffset", 0)
        indices = numpy.frombuffer(binary, dtype=dtype, count=accessor["count"], offset=start)
        vertices += len(numpy.unique(indices))
        corners = indices.reshape(-1, 3)
        distinct = (corners[:, 0] != corners[:, 1]) & (corners[:, 1] != corners[:, 2]) & (
            corners[:, 0] != corners[:, 2])
        faces += len(numpy.unique(numpy.sort(corners[distinct], axis=1), axis=0))
    return vertices, faces, len(doc.get("materials", []))


def clear():
    for collection in (bpy.data.objects, bpy.data.meshes, bpy.data.materials):
        for item in list(collection):
            collection.remove(item)


folders = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
checked = failed = 0
for folder in folders:
    for name in sorted(n for n in os.listdir(folder) if n.endswith(".glb")):
        path = os.path.join(folder, name)
        clear()
        doc, binary = read_glb(path)
        expected = expected_counts(doc, binary)
        checked += 1
        try:
            result = bpy.ops.import_scene.gltf(filepath=path)
        except Exception as error:  # the importer reports by raising
            print("FAIL %s: import raised %s" % (path, error))
            failed += 1
            continue
        meshes = [o.data for o in bpy.data.objects if o.type == "MESH"]
        got = (sum(len(m.vertices) for m in meshes), sum(len(m.polygons) for m in meshes),
               len(bpy.data.materials))
        node_named = any(o.name == doc["nodes"][0]["name"] for o in bpy.data.objects)
        if result != {"FINISHED"} or got != expected or len(bpy.data.objects) != 1:
            print("FAIL %s: %s, %i objects; vertices, faces, materials %s, the file holds %s"
                  % (path, result, len(bpy.data.objects), got, expected))
            failed += 1
        elif not node_named and len(doc["nodes"][0]["name"]) < 60:
            print("FAIL %s: no object named %r" % (path, doc["nodes"][0]["name"]))
            failed += 1

print("%i GLB files imported by Blender, %i failed" % (checked, failed))
sys.stdout.flush()
sys.exit(1 if failed or not checked else 0)
