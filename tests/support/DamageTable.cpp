#include "DamageTable.h"
#include "TestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string FDamageRow::Name() const
{
	if (V == 128 && L == 29)
		return Edit.What;
	return Edit.What + " (V " + std::to_string(V) + ", L " + std::to_string(L) + ")";
}

FPackageImage BuildDamageFixture(const FDamageEdit& Edit, INT V, INT L)
{
	FPackageWriter Writer(V, L);
	const INT Lib = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("Lib"));
	const INT Rock = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Lib, TEXT("Rock"));
	const INT Moss = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Lib, TEXT("Moss"));
	const INT TextureClass = Writer.AddImport(TEXT("Core"), TEXT("Class"), 0, TEXT("Texture"));

	FMeshDesc Alpha = MakeCubeMesh(TEXT("Alpha"));
	Alpha.Materials.AddItem(FMaterialDesc(Rock));
	Alpha.Materials.AddItem(FMaterialDesc(3)); // Gamma
	Alpha.Materials.AddItem(FMaterialDesc(4)); // Delta
	FPropertyDesc Tuning = IntPropertyDesc(TEXT("Tuning"), 50);
	Tuning.SizeCode = 0x70;
	Alpha.PropertiesAfter.AddItem(Tuning);
	Alpha.Chunks.AddItem(FLegacyChunkDesc(Rock, 4));
	Alpha.Nodes.AddItem(FLegacyNodeDesc(2, 0));
	Alpha.Sections[0].BlockVertices = 2;
	Alpha.Sections[0].BlockIndices = 3;
	if (Edit.EditMesh)
		Edit.EditMesh(Alpha);
	Writer.AddMesh(Alpha);

	FMeshDesc Beta = MakeWedgeMesh(TEXT("Beta"));
	Beta.Materials.AddItem(FMaterialDesc(Moss));
	Beta.Materials.AddItem(FMaterialDesc(Rock));
	Writer.AddMesh(Beta);

	FExportDesc Gamma;
	Gamma.ObjectName = TEXT("Gamma");
	Gamma.ClassIndex = TextureClass;
	Writer.AddExport(Gamma);
	FExportDesc Delta;
	Delta.ObjectName = TEXT("Delta");
	Delta.ClassIndex = TextureClass;
	Delta.Data.AddZeroFilled(9);
	Writer.AddExport(Delta);

	if (Edit.EditTables)
		Edit.EditTables(Writer);
	FPackageImage Image = Writer.Build();
	if (Edit.Patch)
		Edit.Patch(Image);
	return Image;
}

namespace
{
/*-----------------------------------------------------------------------------
	Edits.
-----------------------------------------------------------------------------*/

std::string Signed(INT Value)
{
	return std::to_string(Value);
}

// Decimal, and the bytes as written when that is not plain.
std::string Written(DWORD Value)
{
	char Hex[16];
	snprintf(Hex, sizeof(Hex), "0x%X", Value);
	return (INT)Value >= -9 && (INT)Value <= 9 ? Signed((INT)Value)
	                                           : Signed((INT)Value) + " (" + Hex + ")";
}

// Where the writer put the field.
const FFieldMark& FieldOf(const FPackageImage& Image, const char* Field)
{
	const FFieldMark* Mark = Image.Find(*ToF(Field));
	if (!Mark)
		Image.Offset(*ToF(Field)); // fatal: the row names a field the writer did not write
	return *Mark;
}

// Into as many of the field's bytes as the writer marked, at most four: a
// compact index keeps its length, so a value with bit 6 or 7 set reads on
// into the next field.
void PatchField(FPackageImage& Image, const char* Field, DWORD Value)
{
	const FFieldMark& Mark = FieldOf(Image, Field);
	Image.Patch(Mark.Offset, &Value, Mark.Size < 4 ? Mark.Size : 4);
}

FDamageEdit Set(const char* Field, DWORD Value)
{
	return { std::string(Field) + " = " + Written(Value), nullptr, nullptr,
		     [=](FPackageImage& Image) { PatchField(Image, Field, Value); } };
}

// The field's current value plus Delta.
FDamageEdit By(const char* Field, INT Delta)
{
	return { std::string(Field) + (Delta < 0 ? " - " : " + ") + Signed(Delta < 0 ? -Delta : Delta),
		     nullptr, nullptr,
		     [=](FPackageImage& Image)
		     {
		         const FFieldMark& Mark = FieldOf(Image, Field);
		         DWORD Old = 0;
		         memcpy(&Old, Image.Bytes.GetTypedData() + Mark.Offset,
		                Mark.Size < 4 ? Mark.Size : 4);
		         PatchField(Image, Field, Old + (DWORD)Delta);
		     } };
}

// The file's size plus Delta: an offset at or past the end.
FDamageEdit FileSizePlus(const char* Field, INT Delta)
{
	return { std::string(Field) + " = file size + " + Signed(Delta), nullptr, nullptr,
		     [=](FPackageImage& Image)
		     { PatchField(Image, Field, (DWORD)(Image.Bytes.Num() + Delta)); } };
}

// The number of Alpha's data bytes after the field, plus Delta: a property's
// size against the data left for it.
FDamageEdit RestOfAlphaPlus(const char* Field, INT Delta)
{
	return { std::string(Field) + " = rest of Alpha + " + Signed(Delta), nullptr, nullptr,
		     [=](FPackageImage& Image)
		     {
		         const FFieldMark& Mark = FieldOf(Image, Field);
		         const INT Rest = Image.Offset(TEXT("Alpha/End")) - (Mark.Offset + Mark.Size);
		         PatchField(Image, Field, (DWORD)(Rest + Delta));
		     } };
}

// One byte, Skip bytes into the field.
FDamageEdit SetByte(const char* Field, INT Skip, BYTE Value)
{
	return { std::string(Field) + " byte " + Signed(Skip) + " = " + Written(Value), nullptr,
		     nullptr, [=](FPackageImage& Image) {
		         Image.Patch8(FieldOf(Image, Field).Offset + Skip, Value);
		     } };
}

// The length byte of the last name entry.
FDamageEdit LastNameLength(BYTE Value)
{
	return { "last Name = " + Signed(Value), nullptr, nullptr,
		     [=](FPackageImage& Image) { Image.Patch8(Image.NameEntryOffsets.Last(), Value); } };
}

// Two edits in one package.
FDamageEdit Both(const FDamageEdit& First, const FDamageEdit& Second)
{
	FDamageEdit Edit;
	Edit.What = First.What + ", " + Second.What;
	Edit.EditMesh = [=](FMeshDesc& Mesh)
	{
		for (const FDamageEdit* E : { &First, &Second })
			if (E->EditMesh)
				E->EditMesh(Mesh);
	};
	Edit.EditTables = [=](FPackageWriter& Writer)
	{
		for (const FDamageEdit* E : { &First, &Second })
			if (E->EditTables)
				E->EditTables(Writer);
	};
	Edit.Patch = [=](FPackageImage& Image)
	{
		for (const FDamageEdit* E : { &First, &Second })
			if (E->Patch)
				E->Patch(Image);
	};
	return Edit;
}

// A count of Alpha's data written as Value; the elements stay as they are.
// The counts are compact indices, so the writer writes them.
FDamageEdit Count(const char* Label, INT Value)
{
	return { std::string("Alpha/") + Label + " = " + Signed(Value),
		     [=](FMeshDesc& Mesh) {
		         Mesh.CountOverrides.AddItem(FCountOverride{ ToF(Label), Value });
		     },
		     nullptr, nullptr };
}

// A field of an export record ("Export[0].SerialSize", ".SerialOffset",
// ".ClassIndex") written by the writer, as it is a compact index whose length
// follows its value. Relative: the record's SerialSize set to the size of its
// data plus Value.
FDamageEdit Record(const char* Field, INT Value, bool Relative = false)
{
	INT Index = 0;
	char Member[32] = {};
	const bool Parsed = sscanf(Field, "Export[%d].%31s", &Index, Member) == 2;
	const std::string Name = Member;
	if (!Parsed || (Name != "SerialSize" && Name != "SerialOffset" && Name != "ClassIndex")
	    || (Relative && Name != "SerialSize"))
	{
		// A broken table, not a finding.
		fprintf(stderr, "the writer cannot set the export record field %s\n", Field);
		abort();
	}
	const std::string What = Relative
	                             ? std::string(Field) + " = data size " + (Value < 0 ? "- " : "+ ")
	                                   + Signed(Value < 0 ? -Value : Value)
	                             : std::string(Field) + " = " + Signed(Value);
	return { What, nullptr,
		     [=](FPackageWriter& Writer)
		     {
		         FExportDesc& Export = Writer.Exports[Index];
		         if (Name == "SerialSize")
		         {
			         Export.OverrideSerialSize = 1;
			         Export.SerialSize = Relative ? Export.Data.Num() + Value : Value;
		         }
		         else if (Name == "SerialOffset")
		         {
			         Export.OverrideSerialOffset = 1;
			         Export.SerialOffset = Value;
		         }
		         else
			         Export.ClassIndex = Value;
		     },
		     nullptr };
}

// The size Alpha's Materials property states, in a four-byte size field.
FDamageEdit MaterialsSize(INT Value)
{
	return { "Alpha/Materials.Size = " + Signed(Value),
		     [=](FMeshDesc& Mesh)
		     {
		         Mesh.MaterialsOverrideSize = 1;
		         Mesh.MaterialsDeclaredSize = Value;
		         Mesh.MaterialsSizeCode = 0x70;
		     },
		     nullptr, nullptr };
}

// Material references that point nowhere in either table.
FDamageEdit MaterialsOutOfRange()
{
	return { "Alpha's materials 0x7FFFFFFF, most negative, -1000",
		     [](FMeshDesc& Mesh)
		     {
		         Mesh.Materials.AddItem(FMaterialDesc(0x7FFFFFFF));
		         Mesh.Materials.AddItem(FMaterialDesc((INT)0x80000000));
		         Mesh.Materials.AddItem(FMaterialDesc(-1000));
		     },
		     nullptr, nullptr };
}

const FDamageEdit Undamaged = { "undamaged", nullptr, nullptr, nullptr };

/*-----------------------------------------------------------------------------
	The table.
-----------------------------------------------------------------------------*/

const char* const NEGATIVE = "a count is negative";
const char* const TOO_LARGE = "a count is larger than its data could hold";
const char* const PAST_END = "reading runs past the end of its data";
const char* const OUTSIDE = "its data lies outside the file";
const char* const NO_DATA = "it has no data";
const char* const SIZE_NEGATIVE = "a property size is negative";
const char* const PROPERTY_PAST_END = "a property runs past the end of its data";

const DWORD MOST_NEGATIVE = 0x80000000;

std::vector<FDamageRow> MakeDamageTable()
{
	return {
		// The fixture itself, in every version pair the rows use.
		{ Undamaged, OUT_Fine, "", 0 },
		{ Undamaged, OUT_Fine, "", 0, 91, 29 },
		{ Undamaged, OUT_Fine, "", 0, 91, 12 },
		{ Undamaged, OUT_Fine, "", 0, 128, 12 },
		{ Undamaged, OUT_Fine, "", 0, 111, 12 },

		// The summary's counts and offsets.
		{ Set("Summary.NameCount", 0xFFFFFFFF), OUT_Invalid, "", 2 },
		{ Set("Summary.NameCount", 0x7FFFFFFF), OUT_Invalid, "", 2 },
		{ Set("Summary.NameCount", MOST_NEGATIVE), OUT_Invalid, "", 2 },
		{ Set("Summary.NameCount", 0x100000), OUT_Invalid, "", 2 },
		{ By("Summary.NameCount", -1), OUT_Fatal, "Bad name index", 1 },
		{ By("Summary.NameCount", 1), OUT_Any, "", -1 },
		{ Set("Summary.NameOffset", 0xFFFFFFFF), OUT_Invalid, "", 2 },
		{ Set("Summary.NameOffset", 0x7FFFFFFF), OUT_Invalid, "", 2 },
		{ FileSizePlus("Summary.NameOffset", 0), OUT_Invalid, "", 2 },
		{ By("Summary.NameOffset", 1), OUT_Any, "", -1 },
		{ Set("Summary.ImportCount", 0xFFFFFFFF), OUT_Invalid, "", 2 },
		{ Set("Summary.ImportCount", 0x7FFFFFFF), OUT_Invalid, "", 2 },
		{ Set("Summary.ImportCount", 0), OUT_NoMeshes, "", 0 },
		{ By("Summary.ImportCount", 1), OUT_Any, "", -1 },
		{ Set("Summary.ImportOffset", 0xFFFFFFFB), OUT_Invalid, "", 2 },
		{ Set("Summary.ImportOffset", MOST_NEGATIVE), OUT_Invalid, "", 2 },
		{ FileSizePlus("Summary.ImportOffset", 1), OUT_Invalid, "", 2 },
		{ By("Summary.ImportOffset", -1), OUT_Any, "", -1 },
		{ Set("Summary.ExportCount", 0xFFFFFFFF), OUT_Invalid, "", 2 },
		{ Set("Summary.ExportCount", 0x7FFFFFFF), OUT_Invalid, "", 2 },
		{ Set("Summary.ExportCount", 0x40000000), OUT_Invalid, "", 2 },
		{ Set("Summary.ExportCount", 0), OUT_NoMeshes, "", 0 },
		{ By("Summary.ExportCount", -1), OUT_Fine, "", 0 },
		{ By("Summary.ExportCount", 1), OUT_Any, "", -1 },
		{ Set("Summary.ExportOffset", 0xFFFFFFFF), OUT_Invalid, "", 2 },
		{ Set("Summary.ExportOffset", 0x7FFFFFFF), OUT_Invalid, "", 2 },
		{ Set("Summary.ExportOffset", MOST_NEGATIVE), OUT_Invalid, "", 2 },
		{ By("Summary.ExportOffset", 1), OUT_Any, "", -1 },
		{ Set("Summary.GenerationCount", 0), OUT_Invalid, "", 2 },
		{ Set("Summary.GenerationCount", 20), OUT_Invalid, "", 2 },
		{ Set("Summary.GenerationCount", 0xFFFFFFFF), OUT_Invalid, "", 2 },
		{ Set("Summary.GenerationCount", 0x7FFFFFFF), OUT_Invalid, "", 2 },

		// Name entries: the length byte (None's is 5) and the closing zero.
		{ Set("Name[0]", 0), OUT_Invalid, "", 2 },
		{ Set("Name[0]", 128), OUT_Invalid, "", 2 },
		{ Set("Name[0]", 255), OUT_Invalid, "", 2 },
		{ Set("Name[0]", 4), OUT_Invalid, "", 2 },
		{ SetByte("Name[0]", 5, 'x'), OUT_Invalid, "", 2 },
		{ Set("Name[1]", 0), OUT_Invalid, "", 2 },
		{ Set("Name[1]", 0x80), OUT_Invalid, "", 2 },
		{ Set("Name[1]", 0xFF), OUT_Invalid, "", 2 },
		{ By("Name[1]", -1), OUT_Invalid, "", 2 },
		{ By("Name[1]", 1), OUT_Any, "", -1 },
		{ LastNameLength(0), OUT_Invalid, "", 2 },

		// Name references: one outside the table is the one fatal error.
		{ Set("Import[0].ObjectName", 0x3F), OUT_Fatal, "Bad name index 63/", 1 },
		{ Set("Export[0].ObjectName", 0x3F), OUT_Fatal, "Bad name index 63/", 1 },
		// Bit 6 asks for more bytes: the index grows far beyond the table.
		{ Set("Export[0].ObjectName", 0x7F), OUT_Fatal, "Bad name index ", 1 },
		// Negative zero reads as 0, the name None.
		{ Set("Export[0].ObjectName", 0x80), OUT_BetaFine, "", 0 },
		{ Set("Alpha/None", 0x3F), OUT_Fatal, "Bad name index 63/", 1 },
		{ Set("Alpha/None", 0x81), OUT_Fatal, "Bad name index -1/", 1 },

		// Object references in the tables.
		{ Record("Export[0].ClassIndex", 0x7FFFFFFF), OUT_NoAlpha, "", 0 },
		{ Record("Export[0].ClassIndex", (INT)MOST_NEGATIVE), OUT_NoAlpha, "", 0 },
		{ Record("Export[0].ClassIndex", 1), OUT_NoAlpha, "", 0 }, // itself
		{ Set("Export[0].ClassIndex", 0x3F), OUT_NoAlpha, "", 0 },
		{ Set("Export[0].ClassIndex", 0xBF), OUT_NoAlpha, "", 0 },
		{ Set("Export[1].PackageIndex", 0x7FFFFFFF), OUT_Fine, "", 0 },
		// The stream header flag on Beta: it reads its first bytes as the header.
		{ Set("Export[1].ObjectFlags", 0x02000000), OUT_Any, "", -1 },
		// Rock's outer is itself, then Lib's outer is Rock.
		{ Set("Import[1].PackageIndex", (DWORD)-2), OUT_Fine, "", 0 },
		{ Set("Import[0].PackageIndex", (DWORD)-2), OUT_Fine, "", 0 },
		{ Set("Import[1].PackageIndex", MOST_NEGATIVE), OUT_Fine, "", 0 },
		{ Both(Set("Import[1].PackageIndex", MOST_NEGATIVE),
		       Set("Import[2].PackageIndex", 0x7FFFFFFF)),
		  OUT_Fine, "", 0 },
		{ MaterialsOutOfRange(), OUT_Fine, "", 0 },
		// Delta, a placeholder, whose data lies outside: nothing reads it.
		{ Record("Export[3].SerialOffset", 0x7FFFFFF0), OUT_Fine, "", 0 },

		// Alpha's record in the export table.
		{ Record("Export[0].SerialSize", 0), OUT_AlphaFails, NO_DATA, 2 },
		{ Record("Export[0].SerialSize", -1), OUT_AlphaFails, NO_DATA, 2 },
		{ Record("Export[0].SerialSize", -4), OUT_AlphaFails, NO_DATA, 2 },
		{ Record("Export[0].SerialSize", -1000), OUT_AlphaFails, NO_DATA, 2 },
		{ Record("Export[0].SerialSize", -1, true), OUT_AlphaFails, PAST_END, 2 },
		{ Record("Export[0].SerialSize", 1, true), OUT_Fine, "", 0 },
		{ Record("Export[0].SerialSize", 0x7FFFFFFF), OUT_AlphaFails, OUTSIDE, 2 },
		{ Record("Export[0].SerialOffset", -1), OUT_AlphaFails, OUTSIDE, 2 },
		{ Record("Export[0].SerialOffset", (INT)MOST_NEGATIVE), OUT_AlphaFails, OUTSIDE, 2 },
		{ Record("Export[0].SerialOffset", 0x7FFFFFF0), OUT_AlphaFails, OUTSIDE, 2 },
		{ Record("Export[0].SerialOffset", 3), OUT_BetaFine, "", -1 },

		// Property sizes.
		{ Set("Alpha/PropertyAfter[0].Size", (DWORD)-5), OUT_AlphaFails, SIZE_NEGATIVE, 2 },
		{ Set("Alpha/PropertyAfter[0].Size", MOST_NEGATIVE), OUT_AlphaFails, SIZE_NEGATIVE, 2 },
		{ Set("Alpha/PropertyAfter[0].Size", 0x7FFFFFFF), OUT_AlphaFails, PROPERTY_PAST_END, 2 },
		{ RestOfAlphaPlus("Alpha/PropertyAfter[0].Size", 1), OUT_AlphaFails, PROPERTY_PAST_END, 2 },
		{ RestOfAlphaPlus("Alpha/PropertyAfter[0].Size", 0), OUT_AlphaFails, PAST_END, 2 },
		{ MaterialsSize(-1), OUT_AlphaFails, SIZE_NEGATIVE, 2 },
		{ MaterialsSize(0x7FFFFFFF), OUT_AlphaFails, PROPERTY_PAST_END, 2 },
		// The loop goes back to where the stated size ends, into the value.
		{ MaterialsSize(2), OUT_BetaFine, "", -1 },
		// Materials' size byte, count, first flag and first reference (-2, the
		// byte 0x82) become a four-byte size: negative.
		{ Set("Alpha/Materials.Info", 0x79), OUT_AlphaFails, SIZE_NEGATIVE, 2 },
		// Tuning's size field is taken for its value, and its value, 50, for
		// the next name.
		{ Set("Alpha/PropertyAfter[0].Info", 0x22), OUT_Fatal, "Bad name index 50/", 1 },
		{ Set("Alpha/Vertices.Count", 0x88), OUT_AlphaFails, NEGATIVE, 2 },

		// Counts in Alpha's data.
		{ Count("Materials.Count", -1), OUT_AlphaFails, NEGATIVE, 2 },
		{ Count("Materials.Count", -5), OUT_AlphaFails, NEGATIVE, 2 },
		{ Count("Materials.Count", 100000), OUT_AlphaFails, TOO_LARGE, 2 },
		{ Count("Materials.Count", 0x7FFFFFFF), OUT_AlphaFails, TOO_LARGE, 2 },
		{ Count("Sections.Count", -1), OUT_AlphaFails, NEGATIVE, 2 },
		{ Count("Sections.Count", 0x7FFFFFFF), OUT_AlphaFails, TOO_LARGE, 2 },
		{ Count("Sections.Count", (INT)MOST_NEGATIVE), OUT_AlphaFails, NEGATIVE, 2 },
		{ Count("Sections.Count", 2), OUT_BetaFine, "", -1 },
		{ Count("Vertices.Count", -1), OUT_AlphaFails, NEGATIVE, 2 },
		{ Count("Vertices.Count", (INT)MOST_NEGATIVE), OUT_AlphaFails, NEGATIVE, 2 },
		{ Count("Vertices.Count", 0x20000000), OUT_AlphaFails, TOO_LARGE, 2 },
		// Times the 24 bytes of a vertex, more than 32 bits hold.
		{ Count("Vertices.Count", 0x0AAAAAAB), OUT_AlphaFails, TOO_LARGE, 2 },
		{ Count("Vertices.Count", 9), OUT_BetaFine, "", -1 },
		{ Count("Vertices.Count", 7), OUT_BetaFine, "", -1 },
		{ Count("Colors.Count", 0x40000000), OUT_AlphaFails, TOO_LARGE, 2 },
		{ Count("Colors2.Count", -7), OUT_AlphaFails, NEGATIVE, 2 },
		{ Count("UVStreams.Count", 0x7FFFFFFF), OUT_AlphaFails, TOO_LARGE, 2 },
		{ Count("UVStreams.Count", 0x1C71C71C), OUT_AlphaFails, TOO_LARGE, 2 },
		{ Count("UVStreams.Count", 2), OUT_BetaFine, "", -1 },
		{ Count("UVStream[0].Count", -1), OUT_AlphaFails, NEGATIVE, 2 },
		{ Count("UVStream[0].Count", -2), OUT_AlphaFails, NEGATIVE, 2 },
		{ Count("Indices.Count", 0x7FFFFFFF), OUT_AlphaFails, TOO_LARGE, 2 },
		{ Count("Indices.Count", 37), OUT_AlphaFails, PAST_END, 2 },
		{ Count("Indices.Count", 39), OUT_AlphaFails, TOO_LARGE, 2 },
		// Read whole, but the section's last triangle lacks an index.
		{ Count("Indices.Count", 35), OUT_Fine, "", 2 },

		// Counts of the older layouts.
		{ Count("Chunks.Count", -1), OUT_AlphaFails, NEGATIVE, 2, 91, 29 },
		{ Count("Chunk[0].Count", 0x7FFFFFFF), OUT_AlphaFails, TOO_LARGE, 2, 91, 29 },
		{ Count("Nodes.Count", 0x1000000), OUT_AlphaFails, TOO_LARGE, 2, 91, 12 },
		{ Count("Node[0].Count", -1), OUT_AlphaFails, NEGATIVE, 2, 128, 12 },
		{ Count("Section[0].BlockVertices", 0x7FFFFFFF), OUT_AlphaFails, TOO_LARGE, 2, 128, 12 },
		{ Count("Section[0].BlockUVStreams", -3), OUT_AlphaFails, NEGATIVE, 2, 111, 12 },
	};
}
} // namespace

const std::vector<FDamageRow>& DamageTable()
{
	static const std::vector<FDamageRow> Table = MakeDamageTable();
	return Table;
}
