// Writes packages: the summary, the name, import and export tables, and static
// mesh data in every layout the loader reads, with tagged properties of every
// size code. Tests, fuzz corpora, benchmarks and the sample package are made
// with it.
//
// Everything goes through the runtime's own saving archives and compact index,
// so a package written here is what the loader's format says, byte for byte.
// For damaged packages the writer offers raw hooks: counts written in place of
// the real ones, overridden table fields, arbitrary export bytes, and the
// offset of every table and field in the finished image so that tests can
// patch bytes after the fact.
//
// Use:
//   FPackageWriter Writer(128, 29);
//   const INT Rock = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), 0, TEXT("Rock"));
//   FMeshDesc Mesh = MakeCubeMesh(TEXT("Cube"));
//   Mesh.Materials.AddItem(FMaterialDesc(Rock));
//   Writer.AddMesh(Mesh);
//   FPackageImage Image = Writer.Build();
//   Image.Save(TEXT("Cube.pkg"));
#pragma once

#include "Core.h"
#include "UnStaticMesh.h"
#include "UnLinker.h"

/*-----------------------------------------------------------------------------
	Archives over memory.
-----------------------------------------------------------------------------*/

// A saving archive over a growable byte buffer. Seeking past the end and
// writing there grows the buffer, zero-filling the gap.
class FBufferWriter : public FArchive
{
public:
	FBufferWriter() { IsSaving = 1; }
	void Serialize(void* Data, INT Length) override;
	INT Tell() override { return Pos; }
	INT TotalSize() override { return Bytes.Num(); }
	void Seek(INT Position) override { Pos = Position < 0 ? 0 : Position; }

	TArray<BYTE> Bytes;
	INT Pos = 0;
};

// A bounded reader over bytes in memory, its window the whole buffer: a read
// past the end or a seek outside fails the read (sticky, zeros after), and so
// does a name index outside Names (where the loader would stop the run).
// ReadObject reads a reference and resolves nothing. Fuzz targets and tests
// run the record readers on it without a package file.
class FBufferReader : public FBoundedReader
{
public:
	FBufferReader(const BYTE* InData, INT InSize, INT InFileVersion = 0, INT InLicenseeVersion = 0);
	FSerObjectBase* ReadObject() override;
	FArchive& SerializeName(FName& Name) override;
	INT TotalSize() override { return Size; }

	const BYTE* Data;
	INT Size;
	INT Pos = 0;
	TArray<FName> Names;

protected:
	INT SourceTell() override { return Pos; }
	void SourceRead(void* Out, INT Length) override;
	void SourceSeek(INT Position) override { Pos = Position; }
};

/*-----------------------------------------------------------------------------
	Descriptions.
-----------------------------------------------------------------------------*/

// Where a field landed in the finished image.
struct FFieldMark
{
	FString Label;
	INT Offset = 0;
	INT Size = 0;
};

// One tagged property. By default the header carries the value's own size in
// the smallest size code that holds it, and no array index.
struct FPropertyDesc
{
	FPropertyDesc() {}
	FPropertyDesc(const TCHAR* InName, BYTE InType, const void* InValue, INT InValueBytes);

	FString Name;
	BYTE Type = NAME_IntProperty; // type code, the low four bits of the info byte
	FString StructName;           // written when Type is 10
	TArray<BYTE> Value;
	INT SizeCode = -1;      // 0x00 to 0x70; -1: the smallest code for the stated size
	UBOOL OverrideSize = 0; // state DeclaredSize instead of the value's size
	INT DeclaredSize = 0;
	INT ArrayIndex = -1;     // -1: none
	INT ArrayIndexBytes = 0; // 1, 2 or 4; 0: the shortest form for ArrayIndex
	UBOOL HighBit = 0;       // set bit 7 of the info byte without writing an index
};

FPropertyDesc IntPropertyDesc(const TCHAR* Name, INT Value);

struct FMaterialDesc
{
	FMaterialDesc(INT InReference = 0, BYTE InFlag = 1) : Reference(InReference), Flag(InFlag) {}
	INT Reference; // object reference: > 0 export, < 0 import, 0 none
	BYTE Flag;     // written as stored; the reader keeps 0 or 1
};

// The value bytes of a Materials property.
TArray<BYTE> EncodeMaterials(const TArray<FMaterialDesc>& Materials);
FPropertyDesc MaterialsPropertyDesc(const TArray<FMaterialDesc>& Materials);

struct FSectionDesc
{
	DWORD Flags = 0;      // written from V 74
	_WORD FirstIndex = 0; // written from V 92
	_WORD AuxA = 0, AuxB = 0;
	_WORD NumTriangles = 0;
	_WORD AuxC = 0;
	_WORD AuxD = 0;      // written below V 92
	INT MaterialRef = 0; // written below V 92, and from V 92 when L is below 13
	// The section's own streams of V 92 and later with L below 13, written
	// with filler bytes: vertices, two index arrays, and from V 111 the
	// coordinate count of each UV stream.
	INT BlockVertices = 0;
	INT BlockIndices = 0;
	INT BlockIndices2 = 0;
	TArray<INT> BlockUVStreams;
};

struct FLegacyChunkDesc
{
	FLegacyChunkDesc(INT InRef = 0, INT InBytes = 0) : Reference(InRef), NumBytes(InBytes) {}
	INT Reference;
	INT NumBytes;
};

struct FLegacyNodeDesc
{
	FLegacyNodeDesc(INT InValues = 0, INT InRef = 0) : NumValues(InValues), Reference(InRef) {}
	INT NumValues; // 0 adds the tail whose parts depend on the file version
	INT Reference; // written in that tail from V 95
};

// A count written in place of the real one; the elements stay as described.
struct FCountOverride
{
	FString Label; // "Sections.Count", "Vertices.Count", "UVStream[0].Count", ...
	INT Value = 0;
};

// One static mesh export. The stream members mirror FStaticMesh, so that a
// test can compare what was written with what was read.
struct FMeshDesc
{
	FString Name;
	DWORD ObjectFlags = 0;
	// Written when ObjectFlags has RF_HasStreamHeader; the third only when the first is not 0.
	INT StreamHeader[3] = { 0, 0, 0 };

	TArray<FPropertyDesc> Properties; // before Materials
	UBOOL HasMaterials = 1;           // write the Materials property
	TArray<FMaterialDesc> Materials;
	UBOOL MaterialsOverrideSize = 0; // state MaterialsDeclaredSize instead of the value's size
	INT MaterialsDeclaredSize = 0;
	INT MaterialsSizeCode = -1;            // -1: the smallest
	TArray<FPropertyDesc> PropertiesAfter; // after Materials, before None

	FMeshBox BoundingBox = {};                // the first box, written from V 85
	FLOAT BoundingSphere[4] = { 0, 0, 0, 0 }; // written from V 85
	FMeshBox SecondBox = {};                  // the box after the sections (what the reader keeps)
	INT DroppedRefs[3] = { 0, 0,
		                   0 }; // two references below V 92, one more after the box below V 74

	TArray<FSectionDesc> Sections;
	TArray<FLegacyChunkDesc> Chunks; // below V 92
	TArray<FLegacyNodeDesc> Nodes;   // from V 74 with L below 13

	FMeshVertexStream VertexStream = {}; // written when L is 13 or more
	FMeshColorStream ColorStream = {};
	FMeshColorStream SecondColorStream = {};
	TArray<FMeshUVStream> UVStreams;
	FMeshIndexBuffer IndexBuffer = {};

	TArray<FCountOverride> CountOverrides;
	TArray<BYTE> TrailingBytes; // inside the export's data, after the record
};

struct FImportDesc
{
	FString ClassPackage;
	FString ClassName;
	INT PackageIndex = 0;
	FString ObjectName;
};

struct FExportDesc
{
	INT ClassIndex = 0;
	INT SuperIndex = 0;
	INT PackageIndex = 0;
	FString ObjectName;
	DWORD ObjectFlags = 0;
	TArray<BYTE> Data; // no data: SerialSize 0 and no SerialOffset
	UBOOL OverrideSerialSize = 0;
	INT SerialSize = 0; // written when OverrideSerialSize
	UBOOL OverrideSerialOffset = 0;
	INT SerialOffset = 0;         // written (when the size is positive) when OverrideSerialOffset
	TArray<FFieldMark> DataMarks; // offsets within Data
};

// The finished package and where everything in it lies. Labels of marks:
// "Summary.Tag", "Summary.Version", "Summary.NameCount", "Summary.NameOffset",
// "Summary.ExportCount", "Summary.ExportOffset", "Summary.ImportCount",
// "Summary.ImportOffset", "Summary.GenerationCount"; "Name[i]" (the length
// byte), "Import[i].PackageIndex"; "Export[i].ClassIndex", ".PackageIndex",
// ".ObjectName", ".ObjectFlags", ".SerialSize", ".SerialOffset"; and inside
// a mesh's data "<mesh name>/<field>", for example "Cube/Vertices.Count",
// "Cube/Materials.Info", "Cube/Property[0].Size", "Cube/None".
struct FPackageImage
{
	TArray<BYTE> Bytes;
	INT NameOffset = 0;
	INT ImportOffset = 0;
	INT ExportOffset = 0;
	TArray<INT> NameEntryOffsets;
	TArray<INT> ImportRecordOffsets;
	TArray<INT> ExportRecordOffsets;
	TArray<INT> ExportDataOffsets; // -1 for an export without data
	TArray<INT> ExportDataSizes;
	TArray<FFieldMark> Marks;

	// The mark with this label, or null.
	const FFieldMark* Find(const TCHAR* Label) const;
	// The offset of the mark with this label; fatal when there is none, as a
	// test that patches a field it did not write is broken.
	INT Offset(const TCHAR* Label) const;
	void Patch(INT At, const void* Data, INT Count);
	void Patch8(INT At, BYTE Value) { Patch(At, &Value, 1); }
	void Patch16(INT At, _WORD Value) { Patch(At, &Value, 2); }
	void Patch32(INT At, DWORD Value) { Patch(At, &Value, 4); }
	// Through GFileManager's file writer; false when the file could not be written whole.
	UBOOL Save(const TCHAR* Filename) const;
};

/*-----------------------------------------------------------------------------
	The writer.
-----------------------------------------------------------------------------*/

class FPackageWriter
{
public:
	FPackageWriter(INT InFileVersion = 128, INT InLicenseeVersion = 29);

	// Index of a name entry; an exactly equal text is shared. The first entry
	// of every package is None.
	INT AddName(const TCHAR* Text);
	// A new entry even when the text exists, with its flags.
	INT AddRawName(const TCHAR* Text, DWORD Flags = 0);
	// Return the object reference of the new record: -(i+1) for import i,
	// i+1 for export i.
	INT AddImport(const TCHAR* ClassPackage, const TCHAR* ClassName, INT PackageIndex,
	              const TCHAR* ObjectName);
	INT AddExport(const FExportDesc& Export);
	// The import of the class StaticMesh (made once, inside a package import).
	INT StaticMeshClass();
	// A mesh export encoded in this package's versions. ClassRef 0 uses StaticMeshClass().
	INT AddMesh(const FMeshDesc& Mesh, INT ClassRef = 0);
	// A mesh's export data alone, with the marks of its fields (relative to
	// the data's start, labelled "<name>/<field>").
	TArray<BYTE> EncodeMesh(const FMeshDesc& Mesh, TArray<FFieldMark>* Marks = nullptr);
	FPackageImage Build();

	INT FileVersion;
	INT LicenseeVersion;
	DWORD PackageTag = 0x4B434150;
	DWORD PackageFlags = 1;
	DWORD Guid[4];
	// Empty: one generation holding the export and name counts.
	TArray<FGenerationEntry> Generations;
	// Tables right after the summary and the export data after them (the
	// default), or the export data first and the export table last.
	UBOOL DataLast = 1;
	// Appended after everything else.
	TArray<BYTE> TrailingBytes;

	TArray<FString> Names;
	TArray<DWORD> NameFlags;
	TArray<FImportDesc> Imports;
	TArray<FExportDesc> Exports;

private:
	INT MeshClassRef = 0;
};

/*-----------------------------------------------------------------------------
	Ready-made meshes and packages.
-----------------------------------------------------------------------------*/

// Distinct values in every field, so that a reader that drifts by a byte reads
// something else. The meshes have one UV stream unless said otherwise.
FMeshDesc MakeCubeMesh(const TCHAR* Name);       // 8 vertices, 12 triangles, one section
FMeshDesc MakeWedgeMesh(const TCHAR* Name);      // 6 vertices, 8 triangles, one section
FMeshDesc MakeTwoSectionMesh(const TCHAR* Name); // a quad and a triangle in two sections
// The sample: Cube, Wedge, Pillar (two sections, two materials) and Plate
// (no texture coordinates), in versions V 128, L 29.
FPackageImage BuildSamplePackage();
// One mesh, Crate, in the layout below V 92 (V 91, L 29): no first index per
// section, the legacy chunks, two materials.
FPackageImage BuildLegacySamplePackage();
// Two meshes that use every one of their 65535 and 65536 vertices (Strip65535,
// Strip65536), one section each: the last vertex number is 65534, below the
// restart value of 16-bit indices, and 65535, the restart value itself.
FPackageImage BuildWideIndexPackage();

// Large packages for benchmarks. Meshes get MinVertices to MaxVertices
// vertices, Min * (Max / Min)^(u^Skew) for u uniform in [0, 1): Skew 1 spreads
// them evenly on a logarithmic scale, the default 8 gives a mean of about 1500
// for 100 to 60000, so 2000 meshes hold about 3 million vertices. About 1.7 triangles per
// vertex, one UV stream and 1 to MaxSections sections, every index position
// below 65536. Stops after NumMeshes meshes, or once the data reaches
// TargetBytes when that is positive.
struct FBenchOptions
{
	INT NumMeshes = 2000;
	QWORD Seed = 1;
	INT MinVertices = 100;
	INT MaxVertices = 60000;
	INT MaxSections = 4;
	DOUBLE Skew = 8.0;
	SQWORD TargetBytes = 0;
	// Both colour streams, one colour per vertex whose red and blue differ
	// (made without drawing numbers: the rest of the package stays the same).
	UBOOL Colors = 0;
};
FPackageImage BuildBenchPackage(const FBenchOptions& Options);

// For the gallery page: NumMeshes rocks, walls and columns (SM_Rock_000,
// SM_Wall_000, SM_Column_000, ...), then meshes whose names and one
// material's name are markup, quotes, '&', '%', '#', Latin-1, a path and a
// device name, a case twin of SM_Rock_000, an empty mesh, one with a face
// outside its vertices and one whose sections repeat its faces.
FPackageImage BuildGalleryPackage(INT NumMeshes = 300);
