# The README's picture of an import: the add-on (installed already by
# addon_test.py into the same Blender user folders) imports packages, their
# objects are set out side by side, and Blender's workbench engine renders
# them from a three-quarter view:
#   blender -b --factory-startup --python screenshot.py -- OUT.png PACKAGE...
import math
import os
import sys

import bpy
from mathutils import Vector

out, packages = sys.argv[sys.argv.index("--") + 1], sys.argv[sys.argv.index("--") + 2:]
bpy.ops.preferences.addon_enable(module="meshtool_import")
bpy.context.preferences.addons["meshtool_import"].preferences.executable = os.environ.get(
    "MESHTOOL_ADDON_TEST_TOOL", "")
for item in list(bpy.data.objects):
    bpy.data.objects.remove(item)
folder = os.path.dirname(packages[0])
result = bpy.ops.import_scene.meshtool_pkg(
    directory=folder + os.sep, files=[{"name": os.path.basename(p)} for p in packages], scale_preset="0.02")
if result != {"FINISHED"}:
    sys.exit("the import gave %s" % result)

# One colour per material, so that the shared ones show as shared.
palette = [(0.80, 0.45, 0.30), (0.35, 0.55, 0.80), (0.55, 0.75, 0.40), (0.85, 0.75, 0.35),
           (0.65, 0.45, 0.75), (0.45, 0.70, 0.70), (0.75, 0.40, 0.50)]
for index, material in enumerate(sorted(bpy.data.materials, key=lambda m: m.name)):
    material.diffuse_color = palette[index % len(palette)] + (1.0,)

# The packages' objects in rows of at most six, the packages one after
# another, with a gap of a quarter of the largest object.
meshes = [o for o in bpy.data.objects if o.type == "MESH"]
size = max(max(o.dimensions) for o in meshes)
gap = size * 0.25
ordered = [o for c in bpy.data.collections for o in sorted(c.objects, key=lambda o: o.name) if o.type == "MESH"]
for index, obj in enumerate(ordered):
    low = Vector([min(c[i] for c in obj.bound_box) for i in range(3)])
    high = Vector([max(c[i] for c in obj.bound_box) for i in range(3)])
    centre = (low + high) / 2
    obj.location = ((index % 6) * (size + gap) - centre.x, -(index // 6) * (size + gap) - centre.y, -low.z)

scene = bpy.context.scene
scene.render.engine = "BLENDER_WORKBENCH"
scene.display.shading.light = "STUDIO"
scene.display.shading.color_type = "MATERIAL"
scene.display.shading.show_shadows = True
scene.display.shading.show_cavity = True
scene.render.resolution_x, scene.render.resolution_y = 960, 540
scene.render.resolution_percentage = 100
scene.render.film_transparent = False
world = bpy.data.worlds.get("World") or bpy.data.worlds.new("World")
scene.world = world
world.color = (0.9, 0.9, 0.92)
scene.display.shading.background_type = "WORLD"

camera = bpy.data.objects.new("Camera", bpy.data.cameras.new("Camera"))
scene.collection.objects.link(camera)
scene.camera = camera
camera.rotation_euler = (math.radians(55), 0.0, math.radians(30))
bpy.context.view_layer.update()
corners = [(o.matrix_world @ Vector(c)) for o in meshes for c in o.bound_box]
position, _ = camera.camera_fit_coords(bpy.context.evaluated_depsgraph_get(),
                                       [v for c in corners for v in c])
direction = camera.matrix_world.to_quaternion() @ Vector((0.0, 0.0, 1.0))
camera.location = position + direction * size * 0.4

scene.render.filepath = out
scene.render.image_settings.file_format = "PNG"
scene.render.image_settings.color_mode = "RGB"
scene.render.image_settings.compression = 100
bpy.ops.render.render(write_still=True)
print("rendered %s: %i objects" % (out, len(meshes)))
