// Package names at the edges of what file systems allow, through the whole
// tool: bytes that are no UTF-8 in a Linux name, and names as long as a
// file name may be, whose folders must fit as well.
#include "TestSupport.h"
#include "PackageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
bool HasLine(const std::vector<std::string>& Lines, const std::string& Line)
{
	return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// The folders and files the run left in Dir, apart from the tool and its log.
std::vector<std::string> Made(const std::string& Dir)
{
	std::vector<std::string> Out, Kept;
	ListTree(Dir, "", Out, true);
	for (const std::string& Entry : Out)
		if (Entry.compare(0, 8, "meshtool") != 0 && Entry.find(".pkg") == std::string::npos)
			Kept.push_back(Entry);
	return Kept;
}

// A Latin-1 name unpacked as it was: the bytes are no UTF-8. The shell makes
// them (printf's octal escapes), so that the tool gets them as argv holds
// them, and finds them itself behind a wildcard.
TEST(OddNames, BytesThatAreNoUtf8OpenAndShowAsEscapes)
{
	if (WindowsBuild())
		GTEST_SKIP() << "Windows names are UTF-16";
	const std::string E9 = "\xC3\xA9"; // é in UTF-8, as the folder holds it
	const struct
	{
		const char* What;
		std::string Args; // shell words after ./meshtool
		int Code;
		std::vector<std::string> Console; // lines the run shows, among others
		std::vector<std::string> Made;
	} Cases[] = {
		{ "named",
		  "\"$(printf 'caf\\351.pkg')\"",
		  0,
		  {},
		  { "caf" + E9 + "/", "caf" + E9 + "/Cube.obj" } },
		{ "by a wildcard", "'caf*.pkg'", 0, {}, { "caf" + E9 + "/", "caf" + E9 + "/Cube.obj" } },
		{ "among others",
		  "\"$(printf 'caf\\351.pkg')\" \"$(printf 'gone\\351.pkg')\" \"$(printf 'x\\200y.pkg')\"",
		  2,
		  { "Package: caf\\xE9.pkg", "Package: gone\\xE9.pkg",
		    "Couldn't load or invalid file: gone\\xE9.pkg", "Package: x\\x80y.pkg" },
		  { "caf" + E9 + "/", "caf" + E9 + "/Cube.obj", "x_y/", "x_y/Cube.obj" } },
		// Two bytes of UTF-8 for each: the folder's name is cut to fit.
		{ "long", "\"$(printf '%0200d.pkg' 0 | tr 0 '\\351')\"", 0, {}, {} },
	};
	for (const auto& C : Cases)
	{
		const std::string Dir = MakeTempDir("oddnames");
		ASSERT_FALSE(CopyMeshtool(Dir).empty());
		ASSERT_TRUE(BuildSamplePackage().Save(*ToF(JoinPath(Dir, "seed.pkg"))));
		std::string Out;
		const int Code = RunProgram(
		    "/bin/sh",
		    { "-c",
		      "cd \"$1\" && for n in \"$(printf 'caf\\351.pkg')\" \"$(printf 'x\\200y.pkg')\" "
		      "\"$(printf '%0200d.pkg' 0 | tr 0 '\\351')\"; do cp seed.pkg \"$n\"; done && exec "
		      "./meshtool "
		          + C.Args,
		      "sh", Dir },
		    &Out, true);
		EXPECT_EQ(Code, C.Code) << C.What << "\n" << Out;
		const std::vector<std::string> Lines = SplitLines(Out);
		for (const std::string& Line : C.Console)
			EXPECT_TRUE(HasLine(Lines, Line)) << C.What << ": " << Line << "\n" << Out;
		std::string Log;
		ASSERT_TRUE(ReadFileBytes(JoinPath(Dir, "meshtool.log"), Log));
		for (const std::string& Line : C.Console)
			EXPECT_TRUE(HasLine(SplitCrLf(Log), "Log: " + Line)) << C.What << ": " << Line;
		std::vector<std::string> Expected = C.Made;
		if (Expected.empty())
		{
			std::string Folder;
			for (int i = 0; i < 127; i++)
				Folder += E9;
			Expected = { Folder + "/", Folder + "/Cube.obj" };
		}
		std::vector<std::string> Got = Made(Dir);
		Got.erase(std::remove_if(Got.begin(), Got.end(),
		                         [](const std::string& E)
		                         {
			                         const size_t Slash = E.find('/');
			                         return Slash != std::string::npos && Slash + 1 < E.size()
			                                && E.compare(Slash + 1, std::string::npos, "Cube.obj")
			                                       != 0;
		                         }),
		          Got.end());
		EXPECT_EQ(Got, Expected) << C.What;
	}
}

// A folder the system cannot make says why, on the line after its warning:
// the tool sits deep enough that its package's folder passes the system's
// limit on a path (4,096 bytes), while its own path and its log stay within.
TEST(OddNames, AFolderThatCannotBeMadeSaysWhy)
{
	if (WindowsBuild())
		GTEST_SKIP() << "the POSIX limit on a path";
	char16_t Reason[512];
	ASSERT_GT(PlatErrorText(PLAT_ERROR_FILENAME_EXCED_RANGE, Reason, 512), 0);
	const std::string Dir = MakeTempDir("deep");
	ASSERT_TRUE(BuildSamplePackage().Save(*ToF(JoinPath(Dir, "seed.pkg"))));
	std::string Out;
	EXPECT_EQ(
	    RunProgram("/bin/sh",
	               { "-c",
	                 "cd \"$1\" && d=$(printf '%0200d' 0) && "
	                 "while [ $(pwd | wc -c) -lt 3900 ]; do mkdir $d && cd $d || exit 9; done "
	                 "&& cp \"$2\" meshtool && n=$(printf '%0250d.pkg' 0) && cp \"$1/seed.pkg\" "
	                 "$n && exec ./meshtool $n",
	                 "sh", Dir, MeshtoolExe() },
	               &Out, true),
	    2)
	    << Out;
	const std::vector<std::string> Lines = SplitLines(Out);
	bool Said = false;
	for (size_t i = 0; i + 1 < Lines.size(); i++)
		if (Lines[i].compare(0, 24, "Couldn't create folder: ") == 0)
		{
			EXPECT_EQ(Lines[i + 1], "  Reason: " + ToStd((const TCHAR*)Reason));
			Said = true;
		}
	EXPECT_TRUE(Said) << Out;
	RunProgram("/bin/rm", { "-rf", Dir }, nullptr);
}

// Two packages of one name as long as a file name may be (255 bytes): the
// second folder's suffix takes the place of the name's last bytes.
TEST(OddNames, TheSuffixOfALongFolderNameFits)
{
	const std::string Dir = MakeTempDir("longnames");
	const std::string Name(255, 'M');
	std::vector<std::string> Args;
	for (const char* Sub : { "a", "b" })
	{
		const std::string Folder = NativePath(Dir, Sub);
		ASSERT_TRUE(PlatCreateDirectory(*ToF(Folder)));
		Args.push_back(NativePath(Folder, Name));
		ASSERT_TRUE(BuildLegacySamplePackage().Save(*ToF(Args.back())));
	}
	const std::string Exe = CopyMeshtool(Dir);
	ASSERT_FALSE(Exe.empty());
	Args.push_back("-nopause");
	std::string Out;
	EXPECT_EQ(RunProgram(Exe, Args, &Out), 0) << Out;
	const std::string Second = std::string(253, 'M') + "_2";
	EXPECT_TRUE(HasLine(SplitLines(Out), "Package " + Args[1] + " goes into folder " + Second
	                                         + ": folder " + Name + " is taken by " + Args[0]))
	    << Out;
	std::vector<std::string> Expected = { Name + "/",   Name + "/Crate.obj",
		                                  Second + "/", Second + "/Crate.obj",
		                                  "a/",         "a/" + Name,
		                                  "b/",         "b/" + Name };
	std::sort(Expected.begin(), Expected.end());
	EXPECT_EQ(Made(Dir), Expected);
}
} // namespace
