// File names as Windows compares them: the fold of single code units, and the
// whole tool keeping apart packages whose names are one folder on Windows.
#include "TestSupport.h"
#include "PackageWriter.h"
#include "UnFileName.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
TEST(FileName, FoldsEveryUnitToItsUpperCase)
{
	struct FCase
	{
		char16_t In, Out;
	};
	static const FCase Cases[] = {
		{ u'a', u'A' },
		{ u'z', u'Z' },
		{ u'A', u'A' },
		{ u'_', u'_' },
		{ u'0', u'0' },
		{ u'@', u'@' },
		{ u'`', u'`' },
		{ u'{', u'{' },
		{ u'\u00E9', u'\u00C9' }, // é
		{ u'\u00C9', u'\u00C9' },
		{ u'\u00FF', u'\u0178' }, // ÿ has its capital outside Latin-1
		{ u'\u00B5', u'\u039C' }, // micro sign: Greek capital mu
		{ u'\u00D7', u'\u00D7' }, // multiplication sign
		{ u'\u00F7', u'\u00F7' }, // division sign
		{ u'\u0436', u'\u0416' }, // ж
		{ u'\u0451', u'\u0401' }, // ё
		{ u'\u03C3', u'\u03A3' }, // σ
		{ u'\u03C2', u'\u03A3' }, // final ς
		{ u'\u0101', u'\u0100' }, // a run of pairs in alternation
		{ u'\u0100', u'\u0100' },
		{ u'\u01C6', u'\u01C4' }, // dž
		{ u'\u01C5', u'\u01C4' }, // the title case Dž
		{ u'\u0131', u'I' },      // dotless ı
		{ u'\u017F', u'S' },      // long s
		{ u'\u24D0', u'\u24B6' }, // circled a
		{ u'\u2C65', u'\u023A' }, // a capital below the lower case
		{ u'\uFF41', u'\uFF21' }, // the fullwidth letters, the last run
		{ u'\uFF5A', u'\uFF3A' },
		// Capitals that the lower-case direction would join to another letter
		// are files of their own on Windows.
		{ u'\u0130', u'\u0130' }, // İ, not "i"
		{ u'\u1E9E', u'\u1E9E' }, // ẞ, not ß
		{ u'\u00DF', u'\u00DF' }, // ß has no single capital
		{ u'\u212A', u'\u212A' }, // Kelvin sign, not "k"
		{ u'\u2126', u'\u2126' }, // ohm sign, not ω
		// Halves of a pair: a letter above U+FFFF is not folded.
		{ u'\xD801', u'\xD801' },
		{ u'\xDC28', u'\xDC28' },
		{ u'\xDBFF', u'\xDBFF' },
		{ u'\xDFFF', u'\xDFFF' },
		{ u'\uFFFF', u'\uFFFF' },
		{ u'\u0000', u'\u0000' },
		{ u'\u4E2D', u'\u4E2D' },
	};
	for (const FCase& C : Cases)
		EXPECT_EQ((int)appFoldFileChar(C.In), (int)C.Out) << std::hex << (int)C.In;
}

// Mesh names are Latin-1: among them the fold joins exactly the pairs it always
// did, so no OBJ file name and no rename warning of a package changes.
TEST(FileName, JoinsTheSameLatin1PairsAsBefore)
{
	auto Before = [](int C)
	{ return ((C >= 'A' && C <= 'Z') || (C >= 0xC0 && C <= 0xDE && C != 0xD7)) ? C + 0x20 : C; };
	for (int A = 0; A < 0x100; A++)
		for (int B = A + 1; B < 0x100; B++)
			EXPECT_EQ(appFoldFileChar((TCHAR)A) == appFoldFileChar((TCHAR)B),
			          Before(A) == Before(B))
			    << std::hex << A << " " << B;
}

TEST(FileName, TableRunsAreSortedAndApart)
{
	ASSERT_GT(GNumUpcaseRuns, 0);
	for (INT i = 0; i < GNumUpcaseRuns; i++)
	{
		const FUpcaseRun& Run = GUpcaseRuns[i];
		EXPECT_TRUE(Run.Step == 1 || Run.Step == 2) << i;
		EXPECT_LE(Run.First, Run.Last) << i;
		EXPECT_EQ((Run.Last - Run.First) % Run.Step, 0) << i;
		if (i > 0)
		{
			EXPECT_LT(GUpcaseRuns[i - 1].Last, Run.First) << i;
		}
	}
}

bool FolderHolds(const std::string& Folder, const char* File)
{
	const FString Path = ToF(JoinPath(Folder, File));
	const PlatFile Handle = PlatOpenRead(*Path);
	if (!Handle)
		return false;
	PlatClose(Handle);
	return true;
}

bool HasLine(const std::string& Text, const std::string& Line)
{
	const std::vector<std::string> Lines = SplitLines(Text);
	return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// Packages of names that differ only in case: each after the first of its
// group goes into Name_2, Name_3 with the warning; names that Windows keeps
// apart keep folders of their own, without a word.
TEST(FileName, PackagesOfOneFolderNameInAnyScript)
{
	struct FGroup
	{
		std::vector<const char16_t*> Names; // the first takes the folder
	};
	static const FGroup Together[] = {
		{ { u"\u0416\u0443\u043A", u"\u0436\u0443\u043A" } }, // Жук, жук
		{ { u"\u03A3\u03BF\u03C6", u"\u03C3\u03BF\u03C6", u"\u03C2\u03BF\u03C6" } }, // Σ, σ, ς
		{ { u"\u00FFa", u"\u0178a" } },                                              // ÿ, Ÿ
		{ { u"\u00C9t\u00E9", u"\u00E9T\u00C9" } },                                  // Été, éTÉ
	};
	static const char16_t* const Apart[] = {
		u"i",          u"\u0130",     // İ
		u"\u00DF",     u"\u1E9E",     // ß, ẞ
		u"k",          u"\u212A",     // Kelvin sign
		u"\U00010400", u"\U00010428", // a pair above U+FFFF and its lower case
	};

	const std::string Dir = MakeTempDir("case");
	std::vector<std::string> Args, Expected;
	std::vector<std::string> Warnings;
	int Sub = 0;
	auto Add = [&](const char16_t* Name)
	{
		const std::string Folder = JoinPath(Dir, "p" + std::to_string(Sub++));
		EXPECT_TRUE(PlatCreateDirectory(*ToF(Folder)));
		const std::string Path = JoinPath(Folder, ToStd(Name) + ".pkg");
		EXPECT_TRUE(BuildLegacySamplePackage().Save(*ToF(Path)));
		Args.push_back(Path);
		return Path;
	};
	for (const FGroup& Group : Together)
	{
		const std::string First = Add(Group.Names[0]);
		Expected.push_back(ToStd(Group.Names[0]));
		for (size_t i = 1; i < Group.Names.size(); i++)
		{
			const std::string Name = ToStd(Group.Names[i]);
			const std::string Folder = Name + "_" + std::to_string(i + 1);
			Warnings.push_back("Package " + Add(Group.Names[i]) + " goes into folder " + Folder
			                   + ": folder " + Name + " is taken by " + First);
			Expected.push_back(Folder);
		}
	}
	for (const char16_t* Name : Apart)
	{
		Add(Name);
		Expected.push_back(ToStd(Name));
	}
	const std::string Exe = CopyMeshtool(Dir);
	ASSERT_FALSE(Exe.empty());
	Args.push_back("-nopause");
	std::string Console;
	EXPECT_EQ(RunProgram(Exe, Args, &Console), 0) << Console;

	for (const std::string& Warning : Warnings)
		EXPECT_TRUE(HasLine(Console, Warning)) << Warning << "\n" << Console;
	for (const std::string& Folder : Expected)
		EXPECT_TRUE(FolderHolds(JoinPath(Dir, Folder), "Crate.obj")) << Folder;
	const std::string Packages = std::to_string(Args.size() - 1);
	EXPECT_TRUE(HasLine(Console, Packages + " of " + Packages + " packages read, " + Packages
	                                 + " meshes written, " + std::to_string(Warnings.size())
	                                 + (Warnings.size() == 1 ? " warning" : " warnings")
	                                 + "; folders in " + Dir))
	    << Console;
}
} // namespace
