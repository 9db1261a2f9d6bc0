// Damaged packages in process: every cut of a valid package, and the patched
// fields of the damage table (shared with DamagedRun_test, which gives the
// same packages to the tool), each with its one defined outcome — the file is
// invalid, one mesh is not read, the package reads fine, or the fatal name
// error — and never a crash, a failed check, an endless loop or an
// allocation the file cannot justify. Every mesh that loads also goes through
// every output format, as the export would write it.
#include "DamageTable.h"
#include "TestSupport.h"
#include "PackageWriter.h"
#include "../fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace
{

struct FLoadResult
{
	std::vector<std::string> Lines;
	bool LoadFailed = false;
	INT NumExports = 0;
	INT NumNames = 0;
	std::vector<std::string> Meshes; // exports holding a mesh after the load
	std::vector<INT> MeshVertexCounts;
	DWORD LargestRequest = 0;
	INT NameErrors = 0;    // the fatal name errors that were let return
	std::string Unwritten; // the first mesh an output format failed on, and how

	bool Logged(const std::string& Line) const
	{
		return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
	}
	INT Count(const std::string& Part) const
	{
		return (INT)std::count_if(Lines.begin(), Lines.end(),
		                          [&](const std::string& L)
		                          { return L.find(Part) != std::string::npos; });
	}
	std::string Joined() const
	{
		std::string Out;
		for (const std::string& L : Lines)
			Out += L + "\n";
		return Out;
	}
};

// Every format of the table writes the mesh whole, within its own size.
std::string WriteEveryFormat(const FStaticMesh& Mesh)
{
	FMeshFacts Facts;
	if (!appMeshFacts(Mesh, Facts))
		return "";
	INT Num = 0;
	const FOutputFormat* const* Formats = appOutputFormats(Num);
	for (INT i = 0; i < Num; i++)
	{
		FFormatRoom Room;
		FCountingSink Sink;
		const UBOOL Written = Formats[i]->Write(Mesh, Facts, Sink, Room);
		if (!Written)
			return ToStd(*Mesh.Name) + " as " + ToStd(Formats[i]->Name()) + ": not written";
	}
	return "";
}

// Loads the file through the loader with the console quiet and the
// allocator watched, and describes what came of it. NameErrorsReturn lets the
// fatal name error return as the fuzz programs do (the name reads as None), so
// that a package which may end in it can be loaded here; any other fatal
// error still ends the program.
FLoadResult Load(const std::string& Path, bool NameErrorsReturn = false)
{
	FLoadResult Result;
	FLogCapture Log;
	FFeedbackContext* OldWarn = GWarn;
	GWarn = &GQuietWarn;
	FOutputDeviceError* OldError = GError;
	FFuzzErrorDevice NameErrors;
	if (NameErrorsReturn)
		GError = &NameErrors;
	// Remembers the largest single request; no limit is set.
	FTrackingMalloc Tracking;
	Tracking.Inner = GMalloc;
	GMalloc = &Tracking;
	{
		FLinkerLoad Linker(*ToF(Path));
		Result.LoadFailed = Linker.LoadFailed != 0;
		Result.NumExports = Linker.ExportTable.Num();
		Result.NumNames = Linker.NameTable.Num();
		for (const FExportEntry& Export : Linker.ExportTable)
			if (const FStaticMesh* Mesh = dynamic_cast<const FStaticMesh*>(Export.Object))
			{
				Result.Meshes.push_back(ToStd(*Export.ObjectName));
				Result.MeshVertexCounts.push_back(Mesh->VertexStream.Vertices.Num());
				if (Result.Unwritten.empty())
					Result.Unwritten = WriteEveryFormat(*Mesh);
			}
	}
	GMalloc = Tracking.Inner;
	GError = OldError;
	GWarn = OldWarn;
	Result.NameErrors = NameErrors.NumNameErrors;
	Result.LargestRequest = (DWORD)Tracking.Largest;
	Result.Lines = Log.Lines;
	return Result;
}

std::string BytesOf(const FPackageImage& Image)
{
	return std::string((const char*)Image.Bytes.GetTypedData(), Image.Bytes.Num());
}

// Tables are at most a few times the size of their records in the file.
void ExpectBoundedMemory(const FLoadResult& Result, size_t FileBytes)
{
	EXPECT_LE(Result.LargestRequest, 4 * FileBytes + 65536)
	    << "largest request for a file of " << FileBytes << " bytes";
}

/*-----------------------------------------------------------------------------
	Every cut.
-----------------------------------------------------------------------------*/

struct FCutPackage
{
	const char* What;
	FPackageImage Image;
	std::vector<std::string> MeshNames; // in data order
};

// Package data lies after the tables (the writer's default), so a cut before
// the first data byte loses a table and makes the file invalid, and a later
// cut loses exactly the meshes whose data it reaches into.
void CheckEveryCut(const FCutPackage& Package)
{
	SCOPED_TRACE(Package.What);
	const FPackageImage& Image = Package.Image;
	const std::string Bytes = BytesOf(Image);
	const std::string Dir = MakeTempDir("cut");
	INT DataStart = (INT)Bytes.size();
	for (INT Offset : Image.ExportDataOffsets)
		if (Offset >= 0)
			DataStart = std::min(DataStart, Offset);

	for (size_t Length = 0; Length < Bytes.size(); Length++)
	{
		SCOPED_TRACE(testing::Message()
		             << "cut to " << Length << " of " << Bytes.size() << " bytes");
		char Name[64];
		snprintf(Name, sizeof(Name), "cut-%zu.pkg", Length);
		const std::string Path = JoinPath(Dir, Name);
		ASSERT_TRUE(WriteFileBytes(Path, Bytes.substr(0, Length)));
		const FLoadResult Result = Load(Path);
		std::remove(Path.c_str());
		ExpectBoundedMemory(Result, Length);
		EXPECT_EQ(Result.Unwritten, "");
		if ((INT)Length < DataStart)
		{
			ASSERT_TRUE(Result.Logged("Log: Invalid file: " + Path)) << Result.Joined();
			EXPECT_TRUE(Result.LoadFailed);
			EXPECT_EQ(Result.NumExports, 0);
			EXPECT_EQ(Result.Count("Found StaticMesh"), 0);
			continue;
		}
		EXPECT_EQ(Result.Count("Invalid file"), 0) << Result.Joined();
		std::vector<std::string> Readable;
		for (size_t i = 0; i < Package.MeshNames.size(); i++)
		{
			const FFieldMark* End = Image.Find(*ToF(Package.MeshNames[i] + "/End"));
			ASSERT_NE(End, nullptr);
			const bool Fits = End->Offset <= (INT)Length;
			const std::string Warning = "Warning: StaticMesh " + Package.MeshNames[i]
			                            + " could not be read: its data lies outside the file";
			EXPECT_EQ(Result.Logged(Warning), !Fits) << Result.Joined();
			if (Fits)
				Readable.push_back(Package.MeshNames[i]);
		}
		EXPECT_EQ(Result.Meshes, Readable);
		EXPECT_EQ(Result.LoadFailed, Readable.size() < Package.MeshNames.size());
	}
}

std::vector<std::string> MeshNamesOf(const FPackageImage& Image)
{
	std::vector<std::string> Names;
	for (const FFieldMark& Mark : Image.Marks)
	{
		const std::string Label = ToStd(Mark.Label);
		const size_t Slash = Label.find('/');
		if (Slash != std::string::npos && Label.substr(Slash) == "/End")
			Names.push_back(Label.substr(0, Slash));
	}
	return Names;
}

TEST(DamagedPackage, EveryCutOfTheSample)
{
	const FPackageImage Image = BuildSamplePackage();
	CheckEveryCut({ "sample", Image, MeshNamesOf(Image) });
}

TEST(DamagedPackage, EveryCutOfOlderLayouts)
{
	const FPackageImage Legacy = BuildLegacySamplePackage();
	CheckEveryCut({ "V 91", Legacy, MeshNamesOf(Legacy) });

	// Per-section streams, nodes and UV streams of a licensee version below 13.
	FPackageWriter Writer(128, 12);
	FMeshDesc Mesh = MakeTwoSectionMesh(TEXT("Blocky"));
	for (FSectionDesc& Section : Mesh.Sections)
	{
		Section.BlockVertices = 3;
		Section.BlockIndices = 6;
		Section.BlockIndices2 = 2;
		Section.BlockUVStreams.AddItem(3);
	}
	Mesh.Nodes.AddItem(FLegacyNodeDesc(2, 0));
	Mesh.Nodes.AddItem(FLegacyNodeDesc(0, 0));
	Writer.AddMesh(Mesh);
	const FPackageImage Old = Writer.Build();
	CheckEveryCut({ "V 128 L 12", Old, MeshNamesOf(Old) });
}

TEST(DamagedPackage, EveryCutWithTheExportTableLast)
{
	FPackageWriter Writer(128, 29);
	Writer.AddMesh(MakeWedgeMesh(TEXT("Wedge")));
	Writer.DataLast = 0;
	const FPackageImage Image = Writer.Build();
	const std::string Bytes = BytesOf(Image);
	const std::string Dir = MakeTempDir("cutlast");
	for (size_t Length = 0; Length < Bytes.size(); Length++)
	{
		const std::string Path = JoinPath(Dir, "cut.pkg");
		ASSERT_TRUE(WriteFileBytes(Path, Bytes.substr(0, Length)));
		const FLoadResult Result = Load(Path);
		ASSERT_TRUE(Result.Logged("Log: Invalid file: " + Path)) << Length << "\n"
		                                                         << Result.Joined();
		EXPECT_EQ(Result.NumExports, 0);
	}
}

/*-----------------------------------------------------------------------------
	Patched fields.
-----------------------------------------------------------------------------*/

// What the loader made of a row's package; DamagedRun_test checks the same
// rows against the tool's exit code.
void CheckOutcome(const FDamageRow& Row, const FLoadResult& Result, const std::string& Path)
{
	const INT Warnings = Result.Count("could not be read");
	if (Row.Outcome != OUT_Any && Row.Outcome != OUT_BetaFine)
	{
		EXPECT_EQ(Result.NameErrors, 0) << Result.Joined();
	}
	const bool HasBeta =
	    std::find(Result.Meshes.begin(), Result.Meshes.end(), "Beta") != Result.Meshes.end();
	switch (Row.Outcome)
	{
	case OUT_Invalid:
		EXPECT_TRUE(Result.Logged("Log: Invalid file: " + Path)) << Result.Joined();
		EXPECT_TRUE(Result.LoadFailed);
		EXPECT_EQ(Result.NumExports, 0);
		EXPECT_EQ(Result.NumNames, 0);
		EXPECT_EQ(Result.Count("Found StaticMesh"), 0);
		break;
	case OUT_AlphaFails:
		EXPECT_TRUE(Result.Logged(std::string("Warning: StaticMesh Alpha could not be read: ")
		                          + Row.Reason))
		    << Result.Joined();
		EXPECT_EQ(Warnings, 1) << Result.Joined();
		EXPECT_TRUE(Result.LoadFailed);
		EXPECT_EQ(Result.Meshes, std::vector<std::string>{ "Beta" });
		break;
	case OUT_Fine:
	case OUT_NoAlpha:
	case OUT_NoMeshes:
	{
		EXPECT_EQ(Warnings, 0) << Result.Joined();
		EXPECT_FALSE(Result.LoadFailed) << Result.Joined();
		EXPECT_EQ(Result.Count("Invalid file"), 0);
		std::vector<std::string> Meshes;
		if (Row.Outcome == OUT_Fine)
			Meshes = { "Alpha", "Beta" };
		else if (Row.Outcome == OUT_NoAlpha)
			Meshes = { "Beta" };
		EXPECT_EQ(Result.Meshes, Meshes);
		break;
	}
	case OUT_BetaFine:
		// After the fatal error the tool would not have gone on.
		if (Result.NameErrors)
			break;
		EXPECT_TRUE(HasBeta) << Result.Joined();
		EXPECT_EQ(Result.Count("Invalid file"), 0);
		EXPECT_EQ(Result.Count("StaticMesh Beta could not be read"), 0) << Result.Joined();
		EXPECT_LE(Warnings, 1) << Result.Joined();
		break;
	case OUT_Fatal:
	case OUT_Any:
		break;
	}
	// Beta is never touched by Alpha's damage.
	for (size_t i = 0; i < Result.Meshes.size(); i++)
	{
		if (Result.Meshes[i] == "Beta")
		{
			EXPECT_EQ(Result.MeshVertexCounts[i], Row.L >= 13 ? 6 : 0);
		}
	}
}

TEST(DamagedPackage, PatchedFieldsEndInTheirOutcome)
{
	const std::string Dir = MakeTempDir("patched");
	INT Number = 0;
	for (const FDamageRow& Row : DamageTable())
	{
		if (Row.Outcome == OUT_Fatal)
			continue;
		SCOPED_TRACE(Row.Name());
		const FPackageImage Image = BuildDamageFixture(Row);
		const std::string Path = JoinPath(Dir, "case" + std::to_string(Number++) + ".pkg");
		ASSERT_TRUE(WriteFileBytes(Path, BytesOf(Image)));
		const FLoadResult Result = Load(Path, true);
		ExpectBoundedMemory(Result, Image.Bytes.Num());
		EXPECT_EQ(Result.Unwritten, "");
		CheckOutcome(Row, Result, Path);
	}
}

TEST(DamagedPackageDeathTest, BadNameReferencesStayFatal)
{
	const std::string Dir = MakeTempDir("fatal");
	INT Number = 0;
	for (const FDamageRow& Row : DamageTable())
	{
		if (Row.Outcome != OUT_Fatal)
			continue;
		SCOPED_TRACE(Row.Name());
		const FPackageImage Image = BuildDamageFixture(Row);
		const std::string Path = JoinPath(Dir, "fatal" + std::to_string(Number++) + ".pkg");
		ASSERT_TRUE(WriteFileBytes(Path, BytesOf(Image)));
		EXPECT_EXIT(
		    {
			    EchoLogToStderr();
			    GWarn = &GQuietWarn;
			    FLinkerLoad Linker(*ToF(Path));
		    },
		    testing::ExitedWithCode(1), Row.Reason);
	}
}
} // namespace
