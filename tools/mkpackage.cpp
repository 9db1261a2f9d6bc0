// mkpackage: writes the sample packages and large benchmark packages.
//
//   mkpackage sample <out.pkg>          Cube, Wedge, Pillar (two sections, two
//                                       materials), Plate (no texture coordinates)
//   mkpackage sample-legacy <out.pkg>   Crate, in the layout of packages below version 92
//   mkpackage gallery <out.pkg> [N]     N (300) rocks, walls and columns, and meshes
//                                       with hostile names, for the gallery page
//   mkpackage bench <out.pkg> [--meshes N] [--seed S] [--min-vertices N]
//                   [--max-vertices N] [--max-sections N] [--skew X] [--size-mb N]
//                   [--colors 1]           both colour streams, as real packages have
//   mkpackage chain-names <out.pkg> [--count N] [--control]
//                                       a cube and N names (100000) in one chain of
//                                       the name table; --control: spread by chance
//   mkpackage export-order <out.pkg> [--count N] [--control]
//                                       a cube and N exports (50000) in the export
//                                       sort's worst order; --control: shuffled
//   mkpackage file-names <out.pkg> [--count N] [--control]
//                                       N meshes (50000) of one triangle whose file
//                                       names share one bucket chain of the run's
//                                       maps; --control: spread by chance
//
// Exit code 0 when the file was written, 1 otherwise.
#include "PackageWriter.h"
#include "CraftedPackages.h"
#include "UnPlatform.h"

#include <cstdlib>

namespace
{
// Global new routes through GMalloc, so memory must be up before anything
// else allocates.
struct FEarlyMemory
{
	FEarlyMemory() { appInitMemory(); }
};
__attribute__((init_priority(101))) FEarlyMemory GEarlyMemory;

// The command line split at blanks, with double quotes grouping.
TArray<FString> SplitCommandLine(const TCHAR* Line)
{
	TArray<FString> Words;
	const TCHAR* p = Line;
	for (;;)
	{
		while (*p == ' ' || *p == '\t')
			p++;
		if (!*p)
			break;
		FString Word;
		UBOOL Quoted = 0;
		TCHAR One[2] = { 0, 0 };
		while (*p && (Quoted || (*p != ' ' && *p != '\t')))
		{
			if (*p == '"')
				Quoted = !Quoted;
			else
			{
				One[0] = *p;
				Word += One;
			}
			p++;
		}
		Words.AddItem(Word);
	}
	return Words;
}

void Usage()
{
	GWarn->Logf(TEXT("Usage: mkpackage sample <out.pkg>"));
	GWarn->Logf(TEXT("       mkpackage sample-legacy <out.pkg>"));
	GWarn->Logf(TEXT("       mkpackage sample-bad-name <out.pkg>"));
	GWarn->Logf(TEXT("       mkpackage wide-indices <out.pkg>"));
	GWarn->Logf(TEXT("       mkpackage gallery <out.pkg> [meshes]"));
	GWarn->Logf(TEXT("       mkpackage bench <out.pkg> [--meshes N] [--seed S] [--min-vertices N] "
	                 "[--max-vertices N]"));
	GWarn->Logf(TEXT("                 [--max-sections N] [--skew X] [--size-mb N] [--colors 1]"));
	GWarn->Logf(TEXT("       mkpackage chain-names <out.pkg> [--count N] [--control]"));
	GWarn->Logf(TEXT("       mkpackage export-order <out.pkg> [--count N] [--control]"));
	GWarn->Logf(TEXT("       mkpackage file-names <out.pkg> [--count N] [--control]"));
}
} // namespace

int main(int Argc, char** Argv)
{
	GFileManager = appFileManagerWindows();
	appInitCrc32Table();
	GError = &GErrorDevice;
	GWarn = &GWarnConsole;
	FName::StaticInit();

	static TCHAR Line[8192];
	PlatGetCommandLine(Argc, Argv, Line, ARRAY_COUNT(Line));
	const TArray<FString> Words = SplitCommandLine(Line);
	if (Words.Num() < 3)
	{
		Usage();
		return 1;
	}
	const FString& Mode = Words[1];
	const FString& OutPath = Words[2];

	FPackageImage Image;
	if (Mode == TEXT("sample"))
		Image = BuildSamplePackage();
	else if (Mode == TEXT("sample-legacy"))
		Image = BuildLegacySamplePackage();
	else if (Mode == TEXT("sample-bad-name"))
	{
		// The sample whose first export names a name past the table: the
		// loader's fatal error.
		Image = BuildSamplePackage();
		Image.Patch8(Image.Offset(TEXT("Export[0].ObjectName")), 0x3F);
	}
	else if (Mode == TEXT("wide-indices"))
		Image = BuildWideIndexPackage();
	else if (Mode == TEXT("gallery"))
		Image = BuildGalleryPackage(Words.Num() > 3 ? appAtoi(*Words[3]) : 300);
	else if (Mode == TEXT("bench"))
	{
		FBenchOptions Options;
		for (INT i = 3; i < Words.Num(); i++)
		{
			if (i + 1 >= Words.Num())
			{
				Usage();
				return 1;
			}
			const FString& Option = Words[i];
			const FString& Value = Words[++i];
			if (Option == TEXT("--meshes"))
				Options.NumMeshes = appAtoi(*Value);
			else if (Option == TEXT("--seed"))
				Options.Seed = (QWORD)appAtoi(*Value);
			else if (Option == TEXT("--min-vertices"))
				Options.MinVertices = appAtoi(*Value);
			else if (Option == TEXT("--max-vertices"))
				Options.MaxVertices = appAtoi(*Value);
			else if (Option == TEXT("--max-sections"))
				Options.MaxSections = appAtoi(*Value);
			else if (Option == TEXT("--skew"))
				Options.Skew = appAtof(*Value);
			else if (Option == TEXT("--size-mb"))
				Options.TargetBytes = (SQWORD)appAtoi(*Value) * 1024 * 1024;
			else if (Option == TEXT("--colors"))
				Options.Colors = appAtoi(*Value) != 0;
			else
			{
				Usage();
				return 1;
			}
		}
		Image = BuildBenchPackage(Options);
	}
	else if (Mode == TEXT("chain-names") || Mode == TEXT("export-order")
	         || Mode == TEXT("file-names"))
	{
		const UBOOL Names = Mode == TEXT("chain-names");
		INT Count = Names ? 100000 : 50000;
		UBOOL Crafted = 1;
		for (INT i = 3; i < Words.Num(); i++)
		{
			if (Words[i] == TEXT("--control"))
				Crafted = 0;
			else if (Words[i] == TEXT("--count") && i + 1 < Words.Num())
				Count = appAtoi(*Words[++i]);
			else
			{
				Usage();
				return 1;
			}
		}
		Image = Names                        ? BuildChainNamesPackage(Count, Crafted)
		        : Mode == TEXT("file-names") ? BuildFileNameChainPackage(Count, Crafted)
		                                     : BuildExportOrderPackage(Count, Crafted);
	}
	else
	{
		Usage();
		return 1;
	}

	if (!Image.Save(*OutPath))
	{
		GWarn->Logf(TEXT("Couldn't write %s"), *OutPath);
		return 1;
	}
	GWarn->Logf(TEXT("Wrote %s: %i exports, %i bytes"), *OutPath, Image.ExportRecordOffsets.Num(),
	            Image.Bytes.Num());
	return 0;
}
