"""Imports game packages (.pkg) into Blender through meshtool: File > Import
> Game package (.pkg). meshtool writes each mesh as a GLB (or OBJ) file in a
temporary folder, with a report of the run; the add-on brings those files in
through Blender's own importer and names what it made after the report.
"""

bl_info = {
    "name": "meshtool: game packages",
    "author": "the meshtool developers",
    "version": (1, 0, 0),
    "blender": (3, 3, 0),
    "location": "File > Import > Game package (.pkg)",
    "description": "Imports the static meshes of game packages through meshtool",
    "category": "Import-Export",
}

import bpy

from . import ui


def register():
    for cls in ui.CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.TOPBAR_MT_file_import.append(ui.menu_entry)


def unregister():
    bpy.types.TOPBAR_MT_file_import.remove(ui.menu_entry)
    for cls in reversed(ui.CLASSES):
        bpy.utils.unregister_class(cls)
