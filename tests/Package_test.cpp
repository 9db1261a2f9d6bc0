// The package loader: summary, tables, class names, placeholders, references,
// the package name and the package path of a command line.
#include "TestSupport.h"
#include "PackageWriter.h"
#include "UnExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{

// A failed write is only recorded and the path is returned all the same, because a gtest ASSERT
// cannot stand in a function that returns a value. The loader then reports the file on its own
// account, so a test may show both failures.
std::string SaveBytes(const std::string& Bytes, const char* Name = "Test.pkg")
{
	const std::string Path = JoinPath(MakeTempDir("pkg"), Name);
	EXPECT_TRUE(WriteFileBytes(Path, Bytes));
	return Path;
}

// The length is passed along with the pointer, since package data holds zero bytes and a string
// built from the pointer alone would end at the first of them.
std::string BytesOf(const FPackageImage& Image)
{
	return std::string((const char*)Image.Bytes.GetTypedData(), Image.Bytes.Num());
}

// Loads a package from a path or an image and keeps the log lines of that load beside the linker,
// so that a test can check both. The members' order matters: Log is constructed before the
// constructor's body makes the linker, and is destroyed after it.
struct FLoaded
{
	explicit FLoaded(const std::string& InPath, UBOOL DeferBulk = 0) : Path(InPath)
	{
		// The global warning context is exchanged for the length of the load alone and put back at
		// once, so that the code a test runs afterwards meets the context it had before.
		FFeedbackContext* OldWarn = GWarn;
		GWarn = &GQuietWarn;
		Linker.reset(new FLinkerLoad(*ToF(Path), DeferBulk));
		GWarn = OldWarn;
	}
	// An image takes the same way as a real file: it is written out first, then loaded through the
	// constructor above with DeferBulk at 0.
	explicit FLoaded(const FPackageImage& Image) : FLoaded(SaveBytes(BytesOf(Image))) {}

	FExportEntry* Export(const char* Name)
	{
		// Names compare without regard to case, as FNames do.
		for (FExportEntry& Export : Linker->ExportTable)
			if (appStricmp(*Export.ObjectName, *ToF(Name)) == 0)
				return &Export;
		// A missing name fails the test but still yields a static empty entry, so that a caller
		// may follow the pointer without a check. A test that then looks at Object sees null and
		// fails there as well.
		ADD_FAILURE() << "no export " << Name;
		static FExportEntry None = {};
		return &None;
	}
	// Compares whole lines, so the caller must give the prefix too, as in "Log: " or "Warning: ".
	// Part of a line does not match.
	bool Logged(const std::string& Line) const
	{
		return std::find(Log.Lines.begin(), Log.Lines.end(), Line) != Log.Lines.end();
	}
	std::string Path;
	FLogCapture Log;
	std::unique_ptr<FLinkerLoad> Linker;
};

// Gives null for a null pointer as well as for an object of another type, so the result tells a
// placeholder from an entry that has none.
const FTextureObjectAbstract* Placeholder(const FSerObjectBase* Object)
{
	return dynamic_cast<const FTextureObjectAbstract*>(Object);
}

TEST(PackageLoader, MissingFileKeepsThePackageName)
{
	struct FCase
	{
		const char* Path;
		const char* PackageName;
	};
	const std::string Dir = MakeTempDir("missing");
	// The expected name is the last component up to its first dot: "Meshes.tar.pkg" gives
	// "Meshes", while ".hidden.pkg", which begins with a dot, stays whole. Both kinds of slash
	// separate, dots in folder names do not count, and surrounding quotes fall away.
	const FCase Cases[] = {
		{ "C:\\Pkg\\Meshes.pkg", "Meshes" },
		{ "Meshes", "Meshes" },
		{ "Meshes.tar.pkg", "Meshes" },
		{ ".hidden.pkg", ".hidden.pkg" },
		{ "C:\\my.dir\\Meshes", "Meshes" },
		{ "dir.d/sub.x\\Meshes.pkg", "Meshes" },
		{ "\"C:\\Pkg\\Meshes.pkg\"", "Meshes" },
		{ "", "" },
		// Trailing separators and "." components do not name the file.
		{ "good.pkg\\.", "good" },
		{ "dir/good.pkg/./", "good" },
		{ "dir\\good.pkg\\", "good" },
		{ ".", "" },
		{ "a/..", ".." },
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Path);
		// Relative cases stay relative on purpose; none of them exists.
		FLoaded Package(Case.Path);
		EXPECT_EQ(ToStd(Package.Linker->PackageName), Case.PackageName);
		// The message carries the path exactly as it was given, with quotes and trailing
		// separators, although the package name was taken from a trimmed one.
		EXPECT_TRUE(Package.Logged(std::string("Log: Couldn't load or invalid file: ") + Case.Path))
		    << Package.Log.Joined();
		// After a failed open the linker is still a usable object: no reader, the failure flag set
		// and an empty export table, so code that loops over the exports simply does nothing.
		EXPECT_EQ(Package.Linker->Reader, nullptr);
		EXPECT_EQ(Package.Linker->LoadFailed, 1u);
		EXPECT_EQ(Package.Linker->ExportTable.Num(), 0);
	}
}

// A small valid package: one mesh, one import, one texture export.
FPackageWriter MakeSmallWriter()
{
	// The two numbers are the file version and the licensee version, which SummaryValidity reads
	// back from the linker.
	FPackageWriter Writer(128, 29);
	// AddImport returns a reference and not an index: imports are negative, and entry i has the
	// reference -i - 1. The material below takes that reference as it is.
	const INT Rock = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), 0, TEXT("Rock"));
	FMeshDesc Cube = MakeCubeMesh(TEXT("Cube"));
	Cube.Materials.AddItem(FMaterialDesc(Rock));
	Writer.AddMesh(Cube);
	return Writer;
}

TEST(PackageLoader, SummaryValidity)
{
	struct FCase
	{
		const char* What;
		INT Generations; // written generation count
		INT CutTo;       // bytes kept, -1: all
		DWORD Tag;
		bool Valid;
	};
	// The limits sit between neighbouring cases: 1 and 19 generations load, 0 and 20 do not. The
	// last case keeps 56 + 16 + 4 = 76 bytes, which is two whole generation entries of 8 bytes and
	// half of the third.
	const FCase Cases[] = {
		{ "the whole package", 1, -1, 0x4B434150, true },
		{ "any tag", 1, -1, 0xDEADBEEF, true },
		{ "19 generations", 19, -1, 0x4B434150, true },
		{ "0 generations", 0, -1, 0x4B434150, false },
		{ "20 generations", 20, -1, 0x4B434150, false },
		{ "35 bytes", 1, 35, 0x4B434150, false },
		{ "36 bytes", 1, 36, 0x4B434150, false },
		{ "cut inside the generations", 3, 56 + 8 * 2 + 4, 0x4B434150, false },
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.What);
		FPackageWriter Writer = MakeSmallWriter();
		Writer.PackageTag = Case.Tag;
		for (INT i = 0; i < Case.Generations; i++)
		{
			// The second number differs for each entry, so the check of the last one below proves
			// that the list was read to its end and in order: with 19 generations it must be 100 +
			// 18 = 118.
			FGenerationEntry Generation = { i, 100 + i };
			Writer.Generations.AddItem(Generation);
		}
		FPackageImage Image = Writer.Build();
		// The count is set to 0 in the built image, so this case does not depend on what Build
		// writes for an empty list.
		if (Case.Generations == 0)
			Image.Patch32(Image.Offset(TEXT("Summary.GenerationCount")), 0);
		std::string Bytes = BytesOf(Image);
		if (Case.CutTo >= 0)
			Bytes.resize(Case.CutTo);
		FLoaded Package(SaveBytes(Bytes));
		// The comparison works both ways: a rejected file must log this line, and an accepted one
		// must not.
		EXPECT_EQ(Package.Logged("Log: Invalid file: " + Package.Path), !Case.Valid)
		    << Package.Log.Joined();
		EXPECT_EQ(Package.Linker->LoadFailed, Case.Valid ? 0u : 1u);
		// The writer adds a single export, the cube, so a valid file has one entry; a rejected one
		// must leave the table empty and not half filled.
		EXPECT_EQ(Package.Linker->ExportTable.Num(), Case.Valid ? 1 : 0);
		if (Case.Valid)
		{
			EXPECT_EQ(Package.Linker->Summary.Generations.Num(), Case.Generations);
			EXPECT_EQ(Package.Linker->Summary.Generations.Last().NameCount,
			          100 + Case.Generations - 1);
			EXPECT_EQ(Package.Linker->Summary.PackageTag, Case.Tag);
			EXPECT_EQ(Package.Linker->FileVersion, 128);
			EXPECT_EQ(Package.Linker->LicenseeVersion, 29);
		}
	}
}

TEST(PackageLoader, NameEntries)
{
	FPackageWriter Writer;
	const INT Empty = Writer.AddRawName(TEXT(""));
	const INT A = Writer.AddRawName(TEXT("a"));
	// Values above 0x7F, each to come back as one character of the same value. They are compared
	// one by one below, so that no conversion to UTF-8 can hide a change.
	const TCHAR High[] = { 0x80, 0xE9, 0xFF, 0 };
	const INT Latin = Writer.AddRawName(High, 0x12345678);
	const INT First = Writer.AddRawName(TEXT("MixedCase"));
	const INT Second = Writer.AddRawName(TEXT("MIXEDcase"));
	FString Longest;
	// 126 characters and the terminator make a stored length of 127, the most a signed byte can
	// hold.
	for (INT i = 0; i < 126; i++)
		Longest += TEXT("x");
	const INT Long = Writer.AddRawName(*Longest);
	FPackageImage Image = Writer.Build();
	// The length byte counts the terminator, so an empty name is stored with 1 and not 0.
	EXPECT_EQ(Image.Bytes[Image.NameEntryOffsets[Empty]], 1);
	EXPECT_EQ(Image.Bytes[Image.NameEntryOffsets[Long]], 127);

	FLoaded Package(Image);
	ASSERT_EQ(Package.Linker->LoadFailed, 0u) << Package.Log.Joined();
	const TArray<FName>& Names = Package.Linker->NameTable;
	ASSERT_EQ(Names.Num(), Writer.Names.Num());
	EXPECT_EQ(Names[Empty], FName(NAME_None));
	EXPECT_EQ(ToStd(*Names[A]), "a");
	const TCHAR* LatinText = *Names[Latin];
	EXPECT_EQ(LatinText[0], 0x80);
	EXPECT_EQ(LatinText[1], 0xE9);
	EXPECT_EQ(LatinText[2], 0xFF);
	EXPECT_EQ(LatinText[3], 0);
	// Names that differ only in case are one FName, and its text is the spelling that was
	// registered first. The second entry therefore reads "MixedCase", although the file holds
	// "MIXEDcase" for it.
	EXPECT_EQ(Names[First], Names[Second]);
	EXPECT_EQ(ToStd(*Names[Second]), "MixedCase");
	EXPECT_EQ(ToStd(*Names[Long]), ToStd(Longest));
}

// Checks which class references make an export a mesh, and that a record is read at its right
// length whether or not it carries an offset. The class may be named by an import (negative
// reference) or by an export (positive reference), in any mix of case.
TEST(PackageLoader, ExportRecordsAndClassNames)
{
	FPackageWriter Writer;
	const INT Engine = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("Engine"));
	const INT LowerClass =
	    Writer.AddImport(TEXT("Core"), TEXT("Class"), Engine, TEXT("staticmesh"));
	// Begins with the mesh class's name but goes on after it, so a comparison of the beginning
	// alone would wrongly take this export for a mesh.
	const INT OtherClass =
	    Writer.AddImport(TEXT("Core"), TEXT("Class"), Engine, TEXT("StaticMeshActor"));

	// An export of the package itself named StaticMesh, used as a class.
	FExportDesc OwnClass;
	OwnClass.ObjectName = TEXT("StATICmesh");
	OwnClass.ClassIndex = 0;
	// Exports are referred to by their index plus one, so this first export has the reference 1.
	const INT OwnClassRef = Writer.AddExport(OwnClass);

	Writer.AddMesh(MakeCubeMesh(TEXT("ByImport")), LowerClass);
	Writer.AddMesh(MakeCubeMesh(TEXT("ByExport")), OwnClassRef);
	Writer.AddMesh(MakeCubeMesh(TEXT("NotAMesh")), OtherClass);
	// Lies past the end of the export table. The loader must treat such a class as unknown and
	// leave the export without an object.
	Writer.AddMesh(MakeCubeMesh(TEXT("OutOfRange")), 1000);

	// Records without data carry no offset: each record starts right after.
	FExportDesc NoData, Negative, After;
	NoData.ObjectName = TEXT("NoData");
	NoData.ClassIndex = 63;
	NoData.SuperIndex = 64;
	Negative.ObjectName = TEXT("Negative");
	Negative.ClassIndex = -64;
	// Makes the writer store the size given on the next line in place of the length of Data, which
	// is empty here.
	Negative.OverrideSerialSize = 1;
	Negative.SerialSize = -5;
	Negative.ObjectFlags = 0xCAFEF00D;
	After.ObjectName = TEXT("After");
	// This record follows two that have no offset. Had the loader read an offset for either of
	// them, this record's fields would come out shifted, so its checks below guard the lengths of
	// the earlier records too.
	After.PackageIndex = -1;
	After.Data.AddZeroFilled(3);
	Writer.AddExport(NoData);
	Writer.AddExport(Negative);
	Writer.AddExport(After);

	const FPackageImage Image = Writer.Build();
	// 63 takes one byte and 64 two.
	EXPECT_EQ(Image.Find(TEXT("Export[5].ClassIndex"))->Size, 1);
	EXPECT_EQ(Image.Find(TEXT("Export[5].SuperIndex"))->Size, 2);
	FLoaded Package(Image);
	// The class export, four meshes and three plain records make 8, so After has index 7, the one
	// used for its data offset below.
	ASSERT_EQ(Package.Linker->ExportTable.Num(), 8);

	EXPECT_NE(dynamic_cast<FStaticMesh*>(Package.Export("ByImport")->Object), nullptr);
	EXPECT_NE(dynamic_cast<FStaticMesh*>(Package.Export("ByExport")->Object), nullptr);
	EXPECT_EQ(Package.Export("NotAMesh")->Object, nullptr);
	EXPECT_EQ(Package.Export("OutOfRange")->Object, nullptr);
	EXPECT_EQ(Package.Export("StATICmesh")->Object, nullptr); // class 0: the class Class

	const FExportEntry* Record = Package.Export("NoData");
	EXPECT_EQ(Record->ClassIndex, 63);
	EXPECT_EQ(Record->SuperIndex, 64);
	EXPECT_EQ(Record->SerialSize, 0);
	// The loader's mark for a record without an offset. A negative size gets it as well as a size
	// of 0.
	EXPECT_EQ(Record->SerialOffset, -1);
	Record = Package.Export("Negative");
	EXPECT_EQ(Record->ClassIndex, -64);
	EXPECT_EQ(Record->SerialSize, -5);
	EXPECT_EQ(Record->SerialOffset, -1);
	EXPECT_EQ(Record->ObjectFlags, 0xCAFEF00Du);
	Record = Package.Export("After");
	EXPECT_EQ(Record->PackageIndex, -1);
	EXPECT_EQ(Record->SerialSize, 3);
	EXPECT_EQ(Record->SerialOffset, Image.ExportDataOffsets[7]);

	// Turns an import reference back into an index: the second import has the reference -2, and 2
	// - 1 is 1.
	const FImportEntry& Class = Package.Linker->ImportTable[-LowerClass - 1];
	EXPECT_EQ(ToStd(*Class.ClassPackage), "Core");
	EXPECT_EQ(ToStd(*Class.ClassName), "Class");
	EXPECT_EQ(Class.PackageIndex, Engine);

	const std::vector<std::string>& Lines = Package.Log.Lines;
	// Just ByImport and ByExport count. The other two cubes have mesh data too, but their class
	// does not make them meshes.
	EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(),
	                        [](const std::string& L)
	                        { return L.find("Found StaticMesh") != std::string::npos; }),
	          2);
}

TEST(PackageLoader, MeshesAreAnnouncedBeforeAnyReads)
{
	FPackageWriter Writer;
	for (const TCHAR* Name : { TEXT("One"), TEXT("Two") })
	{
		FMeshDesc Mesh = MakeCubeMesh(Name);
		// A value 3 bytes longer than the list makes each read warn.
		FPropertyDesc Padded = MaterialsPropertyDesc(Mesh.Materials);
		Padded.Value.AddZeroFilled(3);
		// Turns off the writer's own Materials property, so that the padded one added next takes
		// its place.
		Mesh.HasMaterials = 0;
		Mesh.Properties.AddItem(Padded);
		Writer.AddMesh(Mesh);
	}
	FLoaded Package(Writer.Build());
	std::vector<std::string> Lines;
	for (const std::string& Line : Package.Log.Lines)
		if (Line.find("StaticMesh") != std::string::npos
		    || Line.find("mismatch") != std::string::npos)
			Lines.push_back(Line);
	// Both announcements stand before the first mismatch, which a loader reading each mesh as it
	// found it would not produce. The empty list is a single byte, its count, and with 3 bytes of
	// padding the value is 4 long: hence got 1, expected 4.
	const std::vector<std::string> Expected = {
		"Log: Found StaticMesh: One",
		"Log: Found StaticMesh: Two",
		"Warning: SerializeProperty 'Materials' size mismatch (got 1 expected 4 bytes)",
		"Warning: SerializeProperty 'Materials' size mismatch (got 1 expected 4 bytes)",
	};
	EXPECT_EQ(Lines, Expected);
}

TEST(PackageLoader, PlaceholdersAndReferences)
{
	FPackageWriter Writer;
	const INT Pkg = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("Pkg"));
	const INT Group = Writer.AddImport(TEXT("Core"), TEXT("Package"), Pkg, TEXT("Group"));
	const INT Material =
	    Writer.AddImport(TEXT("Engine"), TEXT("Material"), Group, TEXT("Material"));
	// No mesh refers to this import. At the end of the test it must still have no object, which
	// shows that placeholders are made on reference and not for the whole table.
	const INT Unused = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Group, TEXT("Unused"));

	// A later export referred to as a material: it has no data, so its
	// placeholder is never sought.
	FExportDesc Skin;
	Skin.ObjectName = TEXT("Skin");
	Skin.ObjectFlags = 0x00040001;
	Skin.PackageIndex = Group;
	Skin.ClassIndex = Writer.AddImport(TEXT("Core"), TEXT("Class"), 0, TEXT("Shader"));
	FMeshDesc First = MakeCubeMesh(TEXT("First"));
	First.Materials.AddItem(FMaterialDesc(Material));
	// The references are worked out before the exports exist: with none added yet, First becomes
	// 1, Second 2 and Skin 3. The assertion on SkinRef below catches a change in the order of
	// adding.
	First.Materials.AddItem(FMaterialDesc(Writer.Exports.Num() + 3)); // Skin, added below
	First.Materials.AddItem(FMaterialDesc(Writer.Exports.Num() + 2)); // Second, a mesh
	const INT FirstRef = Writer.AddMesh(First);
	FMeshDesc Second = MakeWedgeMesh(TEXT("Second"));
	Second.Materials.AddItem(FMaterialDesc(Material));
	Second.Materials.AddItem(FMaterialDesc(FirstRef));
	Writer.AddMesh(Second);
	const INT SkinRef = Writer.AddExport(Skin);
	ASSERT_EQ(SkinRef, FirstRef + 2);
	const FPackageImage Image = Writer.Build();

	FLoaded Package(Image);
	FLinkerLoad& Linker = *Package.Linker;
	ASSERT_EQ(Linker.LoadFailed, 0u) << Package.Log.Joined();
	FStaticMesh* MeshFirst = dynamic_cast<FStaticMesh*>(Package.Export("First")->Object);
	FStaticMesh* MeshSecond = dynamic_cast<FStaticMesh*>(Package.Export("Second")->Object);
	ASSERT_NE(MeshFirst, nullptr);
	ASSERT_NE(MeshSecond, nullptr);
	ASSERT_EQ(MeshFirst->Materials.Num(), 3);

	const FTextureObjectAbstract* ForImport = Placeholder(MeshFirst->Materials[0].Material);
	ASSERT_NE(ForImport, nullptr);
	// The placeholder's class is Texture, although the import's own class is Material.
	EXPECT_EQ(ForImport->ClassName, FName(NAME_Texture));
	EXPECT_EQ(ToStd(*ForImport->Name), "Material");
	// An import placeholder has no flags, whereas the one made for an export below takes over the
	// flags of its record.
	EXPECT_EQ(ForImport->ObjectFlags, 0u);
	EXPECT_EQ(ToStd(ForImport->PathName), "Pkg.Group.Material");
	// Both meshes refer to the same import and must share one placeholder, which the import table
	// holds as well.
	EXPECT_EQ(MeshSecond->Materials[0].Material, ForImport);
	EXPECT_EQ(Linker.ImportTable[-Material - 1].Object, ForImport);

	const FTextureObjectAbstract* ForExport = Placeholder(MeshFirst->Materials[1].Material);
	ASSERT_NE(ForExport, nullptr);
	EXPECT_EQ(ToStd(*ForExport->Name), "Skin");
	EXPECT_EQ(ForExport->ObjectFlags, 0x00040001u);
	EXPECT_EQ(ToStd(ForExport->PathName), "Pkg.Group.Skin");
	EXPECT_EQ(Package.Export("Skin")->Object, ForExport);

	// A reference to an export that holds a mesh yields the mesh.
	EXPECT_EQ(MeshFirst->Materials[2].Material, MeshSecond);
	// First was loaded before Second and each refers to the other. Both directions give a mesh
	// only if the mesh objects exist before any material list is read.
	EXPECT_EQ(MeshSecond->Materials[1].Material, MeshFirst);

	// With the switch clear a reference to an entry without an object makes
	// nothing; with it set, one placeholder, returned again on the next read.
	// The class reference stored in the first export record serves as input.
	EXPECT_EQ(GCreatePlaceholders, 0u);
	const INT ClassAt = Image.Offset(TEXT("Export[0].ClassIndex"));
	const INT ClassImport = -Linker.ExportTable[0].ClassIndex - 1;
	// Loading used this import to find the class, yet gave it no object. The checks that follow
	// need it to start out empty.
	ASSERT_EQ(Linker.ImportTable[ClassImport].Object, nullptr);
	// ReadObject moves the position past the index it reads, so each read of the same reference
	// needs a seek of its own.
	Linker.Seek(ClassAt);
	EXPECT_EQ(Linker.ReadObject(), nullptr);
	EXPECT_EQ(Linker.ImportTable[ClassImport].Object, nullptr);
	GCreatePlaceholders = 1;
	Linker.Seek(ClassAt);
	FSerObjectBase* Made = Linker.ReadObject();
	Linker.Seek(ClassAt);
	FSerObjectBase* Again = Linker.ReadObject();
	// The switch is global. It is cleared before the assertion below, which may leave the test
	// early and would otherwise leave it set for the tests that follow.
	GCreatePlaceholders = 0;
	ASSERT_NE(Made, nullptr);
	EXPECT_EQ(Made, Again);
	EXPECT_EQ(Linker.ImportTable[ClassImport].Object, Made);
	EXPECT_EQ(ToStd(Placeholder(Made)->PathName), "Engine.StaticMesh");
	EXPECT_EQ(Linker.ImportTable[-Unused - 1].Object, nullptr);
}

TEST(PackageLoader, ObjectPaths)
{
	FPackageWriter Writer;
	const INT Top = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("Top"));
	const INT Mid = Writer.AddImport(TEXT("Core"), TEXT("Package"), Top, TEXT("Mid"));
	const INT Leaf = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Mid, TEXT("Leaf"));
	const INT Self = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), 0, TEXT("Self"));
	// An entry's own reference is known only after it was added, so the outer is set afterwards.
	// This import is its own outer.
	Writer.Imports.Last().PackageIndex = Self;
	const INT LoopA = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), 0, TEXT("LoopA"));
	const INT LoopB = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), LoopA, TEXT("LoopB"));
	// Closes the ring: LoopA lies in LoopB, and LoopB in LoopA.
	Writer.Imports[-LoopA - 1].PackageIndex = LoopB;
	const INT Lost = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), 0x7FFFFFFF, TEXT("Lost"));
	// The lowest INT has no positive counterpart, so negating it to get an index would overflow.
	const INT LostLow =
	    Writer.AddImport(TEXT("Engine"), TEXT("Texture"), (INT)0x80000000, TEXT("LostLow"));
	FExportDesc InImport;
	InImport.ObjectName = TEXT("Inner");
	// An export whose outer is an import: the path has to cross from one table into the other.
	InImport.PackageIndex = Mid;
	const INT Inner = Writer.AddExport(InImport);
	FLoaded Package(Writer.Build());
	FLinkerLoad& Linker = *Package.Linker;

	// Walking the outers stops after 64 entries, so an endless chain gives a path of 64 names and
	// neither hangs nor fails.
	std::string SixtyFourSelves, SixtyFourLoop;
	for (INT i = 0; i < 64; i++)
	{
		SixtyFourSelves += std::string(i ? "." : "") + "Self";
		// Outermost first: the 64th entry from LoopB is LoopA.
		SixtyFourLoop += std::string(i ? "." : "") + ((i % 2) ? "LoopB" : "LoopA");
	}
	struct FCase
	{
		INT Reference;
		std::string Path;
	};
	// A bad reference and a bad outer differ: 1000 names no entry and gives an empty path, while
	// Lost is a real entry whose outer lies outside the tables, so its own name remains.
	const FCase Cases[] = {
		{ 0, "" },
		{ Top, "Top" },
		{ Leaf, "Top.Mid.Leaf" },
		{ Inner, "Top.Mid.Inner" },
		{ Self, SixtyFourSelves },
		{ LoopB, SixtyFourLoop },
		{ Lost, "Lost" },
		{ LostLow, "LostLow" },
		{ 1000, "" },
		{ -1000, "" },
		{ (INT)0x80000000, "" },
		{ 0x7FFFFFFF, "" },
	};
	for (const FCase& Case : Cases)
		EXPECT_EQ(ToStd(Linker.GetObjectPath(Case.Reference)), Case.Path) << Case.Reference;
}

// A package whose last export's data is a probe of compact indices for the
// archive operations: [N-1] [N] [a two-byte value].
struct FProbe
{
	FProbe()
	{
		FPackageWriter Writer = MakeSmallWriter();
		FExportDesc Probe;
		Probe.ObjectName = TEXT("Probe");
		Probe.Data.AddZeroFilled(4);
		Writer.AddExport(Probe);
		FPackageImage Image = Writer.Build();
		// Taken after Build and written into the finished image, so that names Build itself may
		// add are counted too.
		NameCount = Writer.Names.Num();
		At = Image.ExportDataOffsets.Last();
		Image.Patch8(At, (BYTE)(NameCount - 1));
		// One past the last valid index, for the death test. The byte means this number only while
		// the count is below 64; above that a compact index needs a second byte.
		Image.Patch8(At + 1, (BYTE)NameCount);
		// The bit 0x40 says that another byte follows and the low six bits hold 5. The next byte
		// adds 64, so the value is 69.
		Image.Patch8(At + 2, 0x45); // 5 + 1 * 64
		Image.Patch8(At + 3, 0x01);
		Path = SaveBytes(BytesOf(Image));
	}
	INT NameCount;
	INT At;
	std::string Path;
};

TEST(PackageLoader, NameReferencesAndSerializeObject)
{
	FProbe Probe;
	ASSERT_LT(Probe.NameCount, 64);
	FLoaded Package(Probe.Path);
	FLinkerLoad& Linker = *Package.Linker;
	ASSERT_EQ(Linker.NameTable.Num(), Probe.NameCount);

	Linker.Seek(Probe.At);
	FName Name;
	Linker.SerializeName(Name);
	EXPECT_EQ(Name, Linker.NameTable.Last());
	EXPECT_EQ(Linker.Tell(), Probe.At + 1);

	// SerializeObject consumes exactly one compact index and leaves the pointer.
	Linker.Seek(Probe.At + 2);
	// An address that is neither null nor an object of the package, so any write to the pointer
	// would show. It is compared only and never followed.
	FSerObjectBase* Untouched = reinterpret_cast<FSerObjectBase*>(&Linker);
	Linker.SerializeObject(Untouched);
	EXPECT_EQ(Linker.Tell(), Probe.At + 4);
	EXPECT_EQ(Untouched, reinterpret_cast<FSerObjectBase*>(&Linker));
}

TEST(PackageLoaderDeathTest, NameIndexEqualToTheCountIsFatal)
{
	FProbe Probe;
	const std::string Expected =
	    "Bad name index " + std::to_string(Probe.NameCount) + "/" + std::to_string(Probe.NameCount);
	// The statement runs in a child process, which must end with code 1 and whose error stream is
	// searched for the expected text. The log is therefore sent to that stream before the package
	// is loaded.
	EXPECT_EXIT(
	    {
		    EchoLogToStderr();
		    FLoaded Package(Probe.Path);
		    Package.Linker->Seek(Probe.At + 1);
		    FName Name;
		    Package.Linker->SerializeName(Name);
	    },
	    testing::ExitedWithCode(1), Expected);
}

// The bytes of a mesh's arrays, which the deferred reads must end up with.
std::string ArrayBytes(const FStaticMesh& Mesh)
{
	// GetData is asked at the time of the call, so this sees a view of the file or the array's own
	// storage, whichever the mesh holds then. Before a deferred mesh is fetched the bytes do not
	// count yet.
	std::string Bytes((const char*)Mesh.VertexStream.Vertices.GetData(),
	                  Mesh.VertexStream.Vertices.Num() * sizeof(FMeshVertex));
	for (const FMeshUVStream& Stream : Mesh.UVStreams)
		Bytes.append((const char*)Stream.UVs.GetData(), Stream.UVs.Num() * sizeof(FMeshUV));
	Bytes.append((const char*)Mesh.IndexBuffer.Indices.GetData(),
	             Mesh.IndexBuffer.Indices.Num() * sizeof(_WORD));
	for (const FMeshColorStream* Stream : { &Mesh.ColorStream, &Mesh.SecondColorStream })
		Bytes.append((const char*)Stream->Colors.GetData(),
		             Stream->Colors.Num() * sizeof(FMeshColor));
	return Bytes;
}

// The two tests that use this package need meshes on both sides of the limit: some with arrays
// left in the file, and for the comparison some that were read at once.
FPackageImage LargeArraysPackage()
{
	// Vertex, coordinate and index arrays from 1 KB to over 64 KB, around
	// the size from which they are left in the file (4 KB).
	FBenchOptions Options;
	Options.NumMeshes = 12;
	Options.MinVertices = 100;
	Options.MaxVertices = 9000;
	Options.Skew = 1.0;
	Options.Seed = 5;
	Options.Colors = 1;
	return BuildBenchPackage(Options);
}

TEST(PackageLoader, LargeArraysLeftInTheFileReadLaterAsTheyStand)
{
	const std::string Path = SaveBytes(BytesOf(LargeArraysPackage()));
	// The same file loaded twice: Plain reads everything while loading and so gives the bytes that
	// Deferred must arrive at later.
	FLoaded Plain(Path), Deferred(Path, 1);
	ASSERT_EQ(Plain.Linker->LoadFailed, 0u);
	ASSERT_EQ(Deferred.Linker->LoadFailed, 0u);
	ASSERT_EQ(Plain.Linker->ExportTable.Num(), Deferred.Linker->ExportTable.Num());
	INT Left = 0, Kept = 0;
	for (INT i = 0; i < Plain.Linker->ExportTable.Num(); i++)
	{
		const FStaticMesh* A = dynamic_cast<FStaticMesh*>(Plain.Linker->ExportTable[i].Object);
		const FStaticMesh* B = dynamic_cast<FStaticMesh*>(Deferred.Linker->ExportTable[i].Object);
		ASSERT_TRUE(A && B);
		EXPECT_EQ(A->DeferredReads.Num(), 0);
		Left += B->DeferredReads.Num();
		Kept += B->DeferredReads.Num() == 0;
		// Everything but the large arrays' bytes is there at once.
		EXPECT_EQ(A->VertexStream.Vertices.Num(), B->VertexStream.Vertices.Num());
		EXPECT_EQ(A->IndexBuffer.Indices.Num(), B->IndexBuffer.Indices.Num());
		EXPECT_EQ(A->Sections.Num(), B->Sections.Num());
		EXPECT_TRUE(appFetchMeshData(*B));
		EXPECT_EQ(ArrayBytes(*A), ArrayBytes(*B)) << "mesh " << i;
		// Read again, the same.
		EXPECT_TRUE(appFetchMeshData(*B));
		EXPECT_EQ(ArrayBytes(*A), ArrayBytes(*B)) << "mesh " << i;
	}
	// These two keep the test honest: at least one array was left in the file, and at least one
	// mesh had none left. Otherwise the comparisons above would pass without trying both ways.
	EXPECT_GT(Left, 0);
	EXPECT_GT(Kept, 0);
}

TEST(PackageLoader, AHugeMeshsArraysReadInPiecesOnHelpersAsOnOneThread)
{
	// One mesh of more than FETCH_SPLIT_LEAST bytes in the file: its vertex
	// and coordinate arrays a view of the file, the rest read in pieces
	// side by side, whole; released, the arrays hold their own storage
	// again. From a file that ends inside its vertex array: no view, the
	// pieces before the end as they stand, zeros from there on, and false.
	FBenchOptions Options;
	Options.NumMeshes = 1;
	Options.MinVertices = Options.MaxVertices = 800000;
	Options.Seed = 9;
	const std::string Bytes = BytesOf(BuildBenchPackage(Options));
	const std::string Path = SaveBytes(Bytes);
	FLoaded Plain(Path), Deferred(Path, 1);
	const FStaticMesh* A = nullptr;
	FStaticMesh* B = nullptr;
	for (INT i = 0; i < Plain.Linker->ExportTable.Num(); i++)
		if (dynamic_cast<FStaticMesh*>(Plain.Linker->ExportTable[i].Object))
		{
			A = dynamic_cast<FStaticMesh*>(Plain.Linker->ExportTable[i].Object);
			B = dynamic_cast<FStaticMesh*>(Deferred.Linker->ExportTable[i].Object);
		}
	ASSERT_TRUE(A && B);
	// Below this size the arrays would not be read in pieces, and the rest of the test would prove
	// nothing about that path.
	ASSERT_GE(appFetchBytes(*B), FETCH_SPLIT_LEAST);
	const FStaticMesh::FDeferredRead* Vertices = nullptr;
	for (const FStaticMesh::FDeferredRead& Read : B->DeferredReads)
		if (Read.Data == B->VertexStream.Vertices.GetData())
			Vertices = &Read;
	ASSERT_TRUE(Vertices);
	ASSERT_EQ(B->UVStreams.Num(), 1);
	const void* const OwnUVs = B->UVStreams(0).UVs.GetData();
	// 0 leaves all the work to the calling thread. The result must not depend on the number of
	// helpers.
	for (const INT Helpers : { 0, 2, 7 })
	{
		EXPECT_TRUE(appFetchMeshData(*B, Helpers));
		EXPECT_EQ(ArrayBytes(*A), ArrayBytes(*B)) << Helpers << " helpers";
		EXPECT_NE(B->VertexStream.Vertices.GetData(), Vertices->Data) << "a view";
		EXPECT_NE(B->UVStreams(0).UVs.GetData(), OwnUVs) << "a view";
		appReleaseMeshData(*B, Helpers);
		EXPECT_EQ(B->VertexStream.Vertices.GetData(), Vertices->Data);
		EXPECT_EQ(B->UVStreams(0).UVs.GetData(), OwnUVs);
	}
	// Fetched again without a release between: the same bytes.
	EXPECT_TRUE(appFetchMeshData(*B, 2));
	EXPECT_TRUE(appFetchMeshData(*B, 2));
	EXPECT_EQ(ArrayBytes(*A), ArrayBytes(*B));

	// With an offset of 1000 and a length of 400 the file would end at 1203, so 203 bytes of the
	// array are there and 197 are missing.
	const INT Cut = Vertices->Offset + Vertices->Length / 2 + 3;
	const std::string ShortPath = SaveBytes(Bytes.substr(0, (size_t)Cut));
	PlatFile ShortFile = PlatOpenRead(*ToF(ShortPath));
	ASSERT_TRUE(ShortFile);
	const PlatFile WholeFile = B->DeferredFile;
	B->DeferredFile = ShortFile;
	EXPECT_FALSE(appFetchMeshData(*B, 7));
	// The whole file is put back before the short one is closed, so that the mesh never holds a
	// closed handle and the last fetch of the test can succeed.
	B->DeferredFile = WholeFile;
	PlatClose(ShortFile);
	EXPECT_EQ(B->VertexStream.Vertices.GetData(), Vertices->Data) << "no view";
	// Read from the read's own target and not through a view, since a fetch that fails has to
	// leave its bytes there.
	const std::string Got((const char*)Vertices->Data, (size_t)Vertices->Length);
	const std::string Want((const char*)A->VertexStream.Vertices.GetData(),
	                       (size_t)Vertices->Length);
	const size_t Came = (size_t)(Cut - Vertices->Offset);
	EXPECT_EQ(Got.substr(0, Came), Want.substr(0, Came));
	EXPECT_EQ(Got.substr(Came), std::string(Got.size() - Came, '\0'));
	// A view still held when the mesh goes: the arrays free their own.
	EXPECT_TRUE(appFetchMeshData(*B, 0));
}

TEST(PackageLoader, ArraysThatCannotBeReadLaterFailTheirMeshAlone)
{
	// What a package cut short or a failing disk does to a mesh whose
	// arrays were left in the file: its export says so and writes nothing,
	// the others are written, and its gallery card gives the reason.
	const std::string Dir = MakeTempDir("deferred");
	const std::string Path = JoinPath(Dir, "Whole.pkg");
	ASSERT_TRUE(WriteFileBytes(Path, BytesOf(LargeArraysPackage())));
	const std::string Short = JoinPath(Dir, "Short.bin");
	ASSERT_TRUE(WriteFileBytes(Short, std::string(100, 'x')));
	FLoaded Package(Path, 1);
	FStaticMesh* Victim = nullptr;
	INT Meshes = 0;
	for (FExportEntry& Export : Package.Linker->ExportTable)
		if (FStaticMesh* Mesh = dynamic_cast<FStaticMesh*>(Export.Object))
		{
			Meshes++;
			// The first mesh with arrays left in the file. One that was read whole at load would
			// not notice the change of file below.
			if (!Victim && Mesh->DeferredReads.Num())
				Victim = Mesh;
		}
	ASSERT_TRUE(Victim);
	// The file it reads from now ends long before its arrays.
	PlatFile ShortFile = PlatOpenRead(*ToF(Short));
	ASSERT_TRUE(ShortFile);
	Victim->DeferredFile = ShortFile;
	EXPECT_FALSE(appFetchMeshData(*Victim));
	// The bytes must be zeros throughout, so a failed read leaves neither old nor random data in
	// the array.
	const FStaticMesh::FDeferredRead& First = Victim->DeferredReads(0);
	EXPECT_EQ(std::count((const char*)First.Data, (const char*)First.Data + First.Length, 0),
	          First.Length);

	// A second capture, for the lines of the export run. Package.Log belongs to the load.
	FLogCapture Log;
	FFeedbackContext* OldWarn = GWarn;
	GWarn = &GQuietWarn;
	const std::string Out = JoinPath(Dir, "Out");
	FExportOptions Options;
	Options.Gallery = 1;
	const FExportResult Result =
	    appExportRun(Package.Linker->ExportTable, ToF(Out), *Package.Linker->PackageName, Options);
	GWarn = OldWarn;
	EXPECT_TRUE(Result.Failed);
	EXPECT_TRUE(Result.ReadFailed);
	// The run writes one format, so each mesh that could be read gives one file.
	EXPECT_EQ(Result.FilesWritten, Meshes - 1);
	EXPECT_NE(std::find(Log.Lines.begin(), Log.Lines.end(),
	                    "Warning: StaticMesh " + ToStd(*Victim->Name)
	                        + " could not be read: the file could not be read"),
	          Log.Lines.end())
	    << Log.Joined();
	EXPECT_FALSE(FileExists(JoinPath(Out, ToStd(*Victim->Name) + ".obj")));
	std::string Page;
	ASSERT_TRUE(ReadFileBytes(JoinPath(Out, "index.html"), Page));
	EXPECT_NE(Page.find("<h2>" + ToStd(*Victim->Name)
	                    + "</h2><ul class=\"notes\"><li>Could not be read: the file could not "
	                      "be read; no file written</li>"),
	          std::string::npos)
	    << Page;
	// The page's total still includes the mesh that failed, as its card stands there with the
	// reason.
	EXPECT_NE(Page.find("</span> of " + std::to_string(Meshes) + " meshes</span>"),
	          std::string::npos);
	PlatClose(ShortFile);
	GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
}

TEST(PackageLoader, OwnsAndReleasesWhatItMade)
{
	// Under the sanitizers a leak of any placeholder's path or mesh array
	// fails this test; natively it checks the reader can be released early.
	FLoaded Package(BuildSamplePackage());
	ASSERT_EQ(Package.Linker->LoadFailed, 0u) << Package.Log.Joined();
	INT Meshes = 0, Placeholders = 0;
	for (const FExportEntry& Export : Package.Linker->ExportTable)
		Meshes += dynamic_cast<FStaticMesh*>(Export.Object) != nullptr;
	// An import without an object gives null and adds 0, so just the imports that a mesh referred
	// to are counted.
	for (const FImportEntry& Import : Package.Linker->ImportTable)
		Placeholders += Placeholder(Import.Object) != nullptr;
	EXPECT_EQ(Meshes, 4);
	EXPECT_EQ(Placeholders, 3);
	delete Package.Linker->Reader;
	// The linker lives on until the end of the test, so the pointer is cleared to keep its
	// destructor from meeting a reader that is already gone.
	Package.Linker->Reader = nullptr;
}
} // namespace
