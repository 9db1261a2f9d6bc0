// The place a run writes into, through the real program: links standing in
// it, and two runs beside one executable at once.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
class OutputPlaceRun : public ::testing::Test, public FScratchFolder
{
protected:
	void SetUp() override
	{
		Dir = MakeTempDir("output-place");
		ASSERT_FALSE(Dir.empty());
		Exe = CopyMeshtool(Dir);
		ASSERT_FALSE(Exe.empty());
		std::string Package;
		ASSERT_TRUE(ReadFileBytes(SourceDir() + "/samples/Sample.pkg", Package));
		ASSERT_TRUE(WriteFileBytes(P("Sample.pkg"), Package));
		ASSERT_TRUE(PlatCreateDirectory(*ToF(P("outside"))));
	}
	// The files and folders of one folder, sorted.
	std::vector<std::string> In(const std::string& Folder) const
	{
		TArray<FString> List;
		GFileManager->FindFiles(List, *ToF(JoinPath(P(Folder), "*")), 1, 1);
		std::vector<std::string> Names;
		for (const FString& Name : List)
			Names.push_back(ToStd(Name));
		std::sort(Names.begin(), Names.end());
		return Names;
	}
	std::string Exe;
};

const std::vector<std::string> SampleObjs = { "Cube.obj", "Pillar.obj", "Plate.obj", "Wedge.obj" };
} // namespace

// Links to files outside the package folder, in place of the page and of a
// mesh's file: each is replaced by what the run writes, and the files they
// led to keep what they held.
TEST_F(OutputPlaceRun, ALinkInThePackageFolderIsReplacedNeverWrittenThrough)
{
	ASSERT_TRUE(PlatCreateDirectory(*ToF(P("Sample"))));
	ASSERT_TRUE(WriteFileBytes(P("outside/page.html"), "victim"));
	ASSERT_TRUE(WriteFileBytes(P("outside/cube.obj"), "victim"));
	ASSERT_TRUE(MakeSymbolicLink(P("Sample"), "index.html", "../outside/page.html"));
	ASSERT_TRUE(MakeSymbolicLink(P("Sample"), "Cube.obj", "../outside/cube.obj"));
	std::string Console;
	EXPECT_EQ(RunProgram(Exe, { P("Sample.pkg"), "-gallery", "-nopause" }, &Console, true), 0)
	    << Console;
	EXPECT_EQ(Contents("outside/page.html"), "victim");
	EXPECT_EQ(Contents("outside/cube.obj"), "victim");
	EXPECT_EQ(In("outside"), (std::vector<std::string>{ "cube.obj", "page.html" }));
	std::vector<std::string> Expected = SampleObjs;
	Expected.push_back("index.html");
	std::sort(Expected.begin(), Expected.end());
	EXPECT_EQ(In("Sample"), Expected);
	EXPECT_FALSE(PlatIsLink(*ToF(P("Sample/index.html"))));
	EXPECT_FALSE(PlatIsLink(*ToF(P("Sample/Cube.obj"))));
	EXPECT_EQ(Contents("Sample/index.html").rfind("<!DOCTYPE html>", 0), 0u);
	EXPECT_EQ(Contents("Sample/Cube.obj").rfind("# Generated", 0), 0u);
}

// A link in place of the package folder: the run makes a folder of its own
// there, and the folder the link led to stays as it was. Where the system
// will not remove the link (Wine, for a host's link), the package writes
// nothing and says it has no folder.
TEST_F(OutputPlaceRun, ALinkInPlaceOfThePackageFolderIsNeverWrittenThrough)
{
	ASSERT_TRUE(WriteFileBytes(P("outside/keep.txt"), "kept"));
	ASSERT_TRUE(MakeSymbolicLink(Dir, "Sample", "outside"));
	std::string Console;
	const int Code = RunProgram(Exe, { P("Sample.pkg"), "-gallery", "-nopause" }, &Console, true);
	EXPECT_EQ(In("outside"), std::vector<std::string>{ "keep.txt" }) << Console;
	EXPECT_EQ(Contents("outside/keep.txt"), "kept");
	if (UnderWine() && PlatIsLink(*ToF(P("Sample"))))
	{
		EXPECT_EQ(Code, 2);
		EXPECT_NE(Console.find("Couldn't create folder: " + NativePath(Dir, "Sample")),
		          std::string::npos)
		    << Console;
		return;
	}
	EXPECT_EQ(Code, 0) << Console;
	EXPECT_FALSE(PlatIsLink(*ToF(P("Sample"))));
	std::vector<std::string> Expected = SampleObjs;
	Expected.push_back("index.html");
	std::sort(Expected.begin(), Expected.end());
	EXPECT_EQ(In("Sample"), Expected);
}
