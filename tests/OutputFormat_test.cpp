// The seam every output format goes through: the format table, one stem for
// all the files of a mesh, names shortened to fit the file system, the byte
// sink, the tallies and the gallery's links per format.
#include "TestSupport.h"
#include "UnExportRun.h"
#include "UnGallery.h"
#include "UnMeshExport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// A format of raw bytes, every value of a byte included.
class FBytesFormat final : public FOutputFormat
{
public:
	const TCHAR* Name() const override { return TEXT("bytes"); }
	const TCHAR* Extension() const override { return TEXT(".bin"); }
	UBOOL Write(const FStaticMesh&, const FMeshFacts&, FOutputSink& Sink,
	            FFormatRoom&) const override
	{
		return Sink.Write("\x00\xFF\x7F\x80", 4);
	}
};

struct FTriangleMesh
{
	FStaticMesh Mesh;
	explicit FTriangleMesh(const FString& Name) : Mesh(FName(TEXT("StaticMesh")), FName(*Name), 0)
	{
		for (INT i = 0; i < 3; i++)
		{
			FMeshVertex& V = Mesh.VertexStream.Vertices(Mesh.VertexStream.Vertices.AddZeroFilled());
			V.Position = { (FLOAT)i, 0.f, (FLOAT)(i == 2) };
			Mesh.IndexBuffer.Indices.AddItem((_WORD)i);
		}
		FMeshSection& S = Mesh.Sections(Mesh.Sections.AddZeroFilled());
		S.NumTriangles = 1;
	}
};

bool Contains(const std::string& Text, const std::string& Part)
{
	return Text.find(Part) != std::string::npos;
}

TEST(OutputFormat, TheTableFindsFormatsByName)
{
	const FOutputFormat* Obj = appFindOutputFormat(TEXT("OBJ"));
	ASSERT_NE(Obj, nullptr);
	EXPECT_EQ(Obj, appDefaultOutputFormat());
	EXPECT_EQ(ToStd(Obj->Extension()), ".obj");
	EXPECT_EQ(appFindOutputFormat(TEXT("obj,glb")), nullptr);
	EXPECT_EQ(appFindOutputFormat(TEXT("")), nullptr);
}

// A stem is claimed with every extension of the run at once: a name taken
// by one mesh is taken for all of its formats, so the files of each mesh
// share their stem.
TEST(OutputFormat, EveryFileOfAMeshSharesItsStem)
{
	FBytesFormat Bytes;
	const FOutputFormat* Formats[] = { appDefaultOutputFormat(), &Bytes, appDefaultOutputFormat() };
	FGallery Gallery;
	FExportRun Run(Formats, 3, &Gallery);
	ASSERT_EQ(Run.NumFormats(), 2); // a format asked twice is written once
	const char* Wanted[] = { "Rock", "ROCK", "Rock_2", "rock" };
	const char* Expected[] = { "Rock", "ROCK_2", "Rock_2_2", "rock_3" };
	for (size_t i = 0; i < ARRAY_COUNT(Wanted); i++)
		EXPECT_EQ(ToStd(Run.ClaimStem(ToF(Wanted[i]))), Expected[i]) << i;

	const std::string Dir = MakeTempDir("formats");
	FTriangleMesh First(TEXT("Crate")), Second(TEXT("Crate"));
	FLogCapture Log;
	First.Mesh.Export(ToF(Dir + "/"), TEXT("Pkg"));
	Second.Mesh.Export(ToF(Dir + "/"), TEXT("Pkg"));
	std::string Obj, Bin, Obj2, Bin2;
	EXPECT_TRUE(ReadFileBytes(JoinPath(Dir, "Crate.obj"), Obj));
	EXPECT_TRUE(ReadFileBytes(JoinPath(Dir, "Crate.bin"), Bin));
	EXPECT_TRUE(ReadFileBytes(JoinPath(Dir, "Crate_2.obj"), Obj2));
	EXPECT_TRUE(ReadFileBytes(JoinPath(Dir, "Crate_2.bin"), Bin2));
	EXPECT_EQ(Bin, std::string("\x00\xFF\x7F\x80", 4));
	EXPECT_TRUE(Contains(Obj, "f 1/1/1 2/2/1 3/3/1") || Contains(Obj, "f 1//1 2//1 3//1")) << Obj;
	EXPECT_EQ(Run.FilesWritten[0], 2);
	EXPECT_EQ(Run.FilesWritten[1], 2);
	EXPECT_EQ(Run.TotalFilesWritten(), 4);
	EXPECT_FALSE(Run.Failed);
	// One rename warning per mesh, naming every file of it.
	EXPECT_TRUE(Contains(Log.Joined(), "StaticMesh Crate saved as Crate_2.obj and Crate_2.bin: its "
	                                   "file name was taken\n"))
	    << Log.Joined();
	EXPECT_EQ(std::count_if(Log.Lines.begin(), Log.Lines.end(),
	                        [](const std::string& Line) { return Contains(Line, "saved as"); }),
	          1)
	    << Log.Joined();

	// The card links every file of its mesh.
	const std::string Page = ToStd(Gallery.PageText(TEXT("Pkg")));
	EXPECT_TRUE(Contains(
	    Page, "<p><a href=\"Crate.obj\">Crate.obj</a> <a href=\"Crate.bin\">Crate.bin</a></p>"))
	    << Page;
	EXPECT_TRUE(Contains(Page, "Saved as Crate_2.obj: its file name was taken"));
	EXPECT_TRUE(Contains(Page, "Saved as Crate_2.bin: its file name was taken"));
}

std::string Repeat(const std::string& Piece, int Times)
{
	std::string Text;
	for (int i = 0; i < Times; i++)
		Text += Piece;
	return Text;
}

// One rule on both targets: the whole file name in at most 255 UTF-8 bytes
// (Linux's limit; a name within it is always within Windows' 255 UTF-16
// units), never cutting a character in half, for the longest extension.
TEST(OutputFormat, LongNamesAreShortenedUntilTheFileNameFits)
{
	const std::string E = "\xC3\xA9", Han = "\xE4\xB8\xAD", Smile = "\xF0\x9F\x98\x80";
	struct
	{
		std::string Wanted;
		std::string Stem;  // the first claim
		std::string Again; // the second claim of the same name
	} Cases[] = {
		{ Repeat("a", 251), Repeat("a", 251), Repeat("a", 249) + "_2" },
		{ Repeat("a", 252), Repeat("a", 251), Repeat("a", 249) + "_2" },
		{ Repeat(E, 126), Repeat(E, 125), Repeat(E, 124) + "_2" },
		{ Repeat(E, 125), Repeat(E, 125), Repeat(E, 124) + "_2" },
		{ Repeat(Han, 85), Repeat(Han, 83), Repeat(Han, 83) + "_2" },
		{ Repeat(Smile, 63), Repeat(Smile, 62), Repeat(Smile, 62) + "_2" },
		{ "a" + Repeat(Smile, 63), "a" + Repeat(Smile, 62),
		  Repeat("a", 1) + Repeat(Smile, 62) + "_2" },
	};
	for (const auto& C : Cases)
	{
		FExportRun Run;
		const FString Stem = Run.ClaimStem(ToF(C.Wanted));
		const FString Again = Run.ClaimStem(ToF(C.Wanted));
		EXPECT_EQ(ToStd(Stem), C.Stem) << C.Wanted.size();
		EXPECT_EQ(ToStd(Again), C.Again) << C.Wanted.size();
		for (const FString& Name : { Stem, Again })
		{
			const FString File = Name + TEXT(".obj");
			EXPECT_LE(appFileNameBytes(*File, File.Len()), FILE_NAME_MAX_BYTES);
			EXPECT_LE(File.Len(), 255);
		}
	}

	// The run writes such a mesh, under the shortened name, with a warning
	// that says why.
	const std::string Dir = MakeTempDir("long");
	FTriangleMesh Long(ToF(Repeat(E, 126)));
	FLogCapture Log;
	{
		FExportRun Run;
		Long.Mesh.Export(ToF(Dir + "/"), TEXT("Pkg"));
		EXPECT_EQ(Run.FilesWritten[0], 1);
		EXPECT_FALSE(Run.Failed);
	}
	EXPECT_TRUE(FileExists(JoinPath(Dir, Repeat(E, 125) + ".obj")));
	EXPECT_TRUE(
	    Contains(Log.Joined(), "saved as " + Repeat(E, 125) + ".obj: its file name was too long\n"))
	    << Log.Joined();
}

// Scratch sizes are worked out in 64 bits: a count whose bytes pass 32 bits
// gets no block (no picture), never a small one or a fatal error.
TEST(OutputFormat, PictureScratchSizesDoNotWrap)
{
	FPictureScratch Scratch;
	EXPECT_EQ(Scratch.Get<DOUBLE>(0, 2 * (SQWORD)0x40000000), nullptr);
	EXPECT_EQ(Scratch.Get<INT>(3, 2 * (SQWORD)0x7FFFFFFF), nullptr);
	EXPECT_NE(Scratch.Get<DOUBLE>(0, 16), nullptr);
}
} // namespace
