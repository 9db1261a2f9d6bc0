// Replays every input a fuzz program ever failed on (tests/fuzz-regressions/
// <program>/) and every seed it starts from (fuzz/corpus/<program>/) through
// the entry points the fuzz programs use, on every build of the tree. A crash
// or sanitizer report ends the test program; a broken promise (a failure
// without a warning, a file outside the output folder, an allocation larger
// than the input justifies, a value that does not read back) fails the case
// and names the input.
#include "TestSupport.h"
#include "../fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

namespace
{
// The inputs kept under Folder (relative to the source tree).
std::vector<std::string> Inputs(const std::string& Folder)
{
	const std::string Dir = SourceDir() + "/" + Folder + "/";
	TArray<FString> Files;
	GFileManager->FindFiles(Files, *ToF(Dir + "*"), 1, 0);
	std::vector<std::string> Paths;
	for (const FString& File : Files)
		if (File[0] != '.')
			Paths.push_back(Dir + ToStd(File));
	return Paths;
}

typedef FString (*FEntry)(const std::string& Bytes, const FString& Scratch);

FString RunPackage(const std::string& Bytes, const FString& Scratch)
{
	return FuzzPackage((const BYTE*)Bytes.data(), (INT)Bytes.size(), Scratch);
}
FString RunCompactIndex(const std::string& Bytes, const FString&)
{
	return FuzzCompactIndex((const BYTE*)Bytes.data(), (INT)Bytes.size());
}
FString RunProperty(const std::string& Bytes, const FString&)
{
	return FuzzProperties((const BYTE*)Bytes.data(), (INT)Bytes.size());
}
FString RunIni(const std::string& Bytes, const FString& Scratch)
{
	return FuzzIni((const BYTE*)Bytes.data(), (INT)Bytes.size(), Scratch);
}

// Returns how many inputs ran.
size_t Replay(const std::string& Folder, FEntry Entry)
{
	const FString Scratch = FuzzMakeScratchDir(TEXT("fuzz-replay"));
	EXPECT_FALSE(Scratch.IsEmpty());
	const std::vector<std::string> Paths = Inputs(Folder);
	for (const std::string& Path : Paths)
	{
		std::string Bytes;
		if (!ReadFileBytes(Path, Bytes))
		{
			ADD_FAILURE() << "cannot read " << Path;
			continue;
		}
		EXPECT_EQ("", ToStd(Entry(Bytes, Scratch))) << Path;
	}
	GFileManager->DeleteDirectory(*Scratch, 0, 1);
	return Paths.size();
}

struct FProgram
{
	const char* Name;
	FEntry Entry;
};
const FProgram GPrograms[] = {
	{ "Package", RunPackage },
	{ "CompactIndex", RunCompactIndex },
	{ "Property", RunProperty },
	{ "Ini", RunIni },
};

TEST(FuzzRegression, EveryKeptInputStaysFixed)
{
	size_t Total = 0;
	for (const FProgram& Program : GPrograms)
		Total += Replay(std::string("tests/fuzz-regressions/") + Program.Name, Program.Entry);
	RecordProperty("inputs", (int)Total);
	if (Total == 0)
		GTEST_SKIP() << "no fuzz finding is kept yet";
}

// The seeds are sound inputs in every layout: every promise holds for them,
// and each program has some.
TEST(FuzzRegression, EverySeedKeepsThePromises)
{
	for (const FProgram& Program : GPrograms)
		EXPECT_GT(Replay(std::string("fuzz/corpus/") + Program.Name, Program.Entry), 0u)
		    << Program.Name;
}
} // namespace
