// The program: bring the runtime up, export the packages named on the command
// line, take the runtime down. A fatal error ends the process from inside
// GError with exit code 1; everything else ends here: 0 when every mesh came
// out whole (and after the help text or the version), 2 when a package or
// something of it could not be read or written, or no package was named.
#include "Core.h"
#include "UnPlatform.h"
#include "UnOutputDevice.h"
#include "UnCmdLine.h"
#include "UnPackageRun.h"
#include "UnSwitches.h"
#include "UnExportThreads.h"
#include "UnExport.h"
#include "UnReport.h"
#include "UnProgress.h"
#include "UnCatalogue.h"
#include "UnFileSave.h"
#include "UnExportRun.h"

#include <climits>
#include <cstdlib>

// The process command line, read whole: Windows passes at most 32,767
// characters, POSIX as much as argv holds. A line that could not be held whole
// would name packages that were never asked for (a cut path) and leave out
// the rest without a word, so the run ends before anything is written; there
// is no log yet, so standard error says why.
static TCHAR* ProcessCommandLine(int argc, char** argv)
{
	int Cap = 32768;
	for (int Try = 0; Try < 2; Try++)
	{
		TCHAR* Line = static_cast<TCHAR*>(malloc(size_t(Cap) * sizeof(TCHAR)));
		const int Len = Line ? PlatGetCommandLine(argc, argv, Line, Cap) : Cap;
		if (Line && Len < Cap)
			return Line;
		free(Line);
		if (Len >= INT_MAX - 1)
			break;
		Cap = Len + 1;
	}
	static const TCHAR Message[] =
	    TEXT("The command line is too long to be read whole, so nothing is written.\n");
	PlatWriteStderr(Message, ARRAY_COUNT(Message) - 1);
	PlatExitProcess(2);
}

namespace
{
// The whole process command line, for the step that places the log.
const TCHAR* GProcessLine = nullptr;
// -out=DIR: where the folders and the log go, ending in a separator; empty:
// beside the executable.
FString GOutFolder;

// Says why -out= cannot be followed and ends the run: there is no log yet,
// and none is made anywhere, so standard error says it.
[[noreturn]] void OutFailed(const FString& Message)
{
	const FString Line = Message + TEXT(", so nothing is written.\n");
	PlatWriteStderr(*Line, Line.Len());
	PlatExitProcess(2);
}

// Before the log's first line: with -out=DIR the folder is made (with its
// parents) and must take a file, and the log goes there.
void PlaceLog()
{
	UBOOL Given = 0;
	const FString Out = appOutSwitchValue(appCmdLineRest(GProcessLine), Given);
	if (!Given)
		return;
	if (Out.IsEmpty())
		OutFailed(TEXT("-out= names no folder"));
	uint32_t Attributes = 0;
	if (PlatGetAttributes(*Out, &Attributes) && !(Attributes & PLAT_ATTR_DIRECTORY))
		OutFailed(FString::Printf(TEXT("Couldn't use -out=%ls: it names a file"), *Out));
	// Each level in turn, from the first: the file manager's tree creation
	// takes the first part of a path for a drive.
	for (INT i = 1; i <= Out.Len(); i++)
		if (i == Out.Len() || Out[i] == '/' || Out[i] == PlatPathSeparator())
		{
			const FString Level = Out.Left(i);
			if (!(PlatGetAttributes(*Level, &Attributes) && (Attributes & PLAT_ATTR_DIRECTORY)))
				GFileManager->MakeDirectory(*Level, 0);
		}
	if (!(PlatGetAttributes(*Out, &Attributes) && (Attributes & PLAT_ATTR_DIRECTORY)))
		OutFailed(FString::Printf(TEXT("Couldn't use -out=%ls: the folder could not be made (%ls)"),
		                          *Out, appSystemErrorText()));
	const TCHAR Separator[2] = { PlatPathSeparator(), 0 };
	const TCHAR Last = Out[Out.Len() - 1];
	GOutFolder = Last == '/' || Last == Separator[0] ? Out : Out + Separator;
	appSetLogFolder(*GOutFolder);
	// Where no file can be made, nothing of the run can go: a file of the
	// save's own temporary name is made and taken away again (one left by a
	// kill is a leftover that later runs remove), and the log, which another
	// run may hold, is left to its own opening.
	TCHAR ProbeName[TEMP_NAME_CHARS];
	appNextTempName(ProbeName);
	const FString Probe = GOutFolder + ProbeName;
	FArchive* const Writer = GFileManager->CreateFileWriter(*Probe, 0, GNull);
	if (!Writer)
		OutFailed(FString::Printf(TEXT("Couldn't use -out=%ls: no file can be made in it (%ls)"),
		                          *Out, appSystemErrorText()));
	delete Writer;
	GFileManager->Delete(*Probe, 0, 1);
}

// The items of the line, as the report records them.
TArray<FString> LineItems(const TCHAR* Line)
{
	TArray<FString> Items;
	appCmdLineItems(Line, Items);
	return Items;
}
} // namespace

int main(int argc, char** argv)
{
	// Before any file is opened: the standard streams, signals, interruptions.
	PlatInitProcess();
	TCHAR* CommandLine = ProcessCommandLine(argc, argv);
	// Fixed before appInit, while the narrow system calls are still selected.
	appPackage();
	GProcessLine = CommandLine;
	// The log opens with appInit's first line: a second run into the same
	// place waits there, before it truncates the log or writes anything.
	GLogFile.WaitWhileInUse = 1;
	appInit(CommandLine, PlaceLog);

	// The one reading of the command line: packages, switches and their
	// values. (appCmdLine, cut at its capacity, is the log's and the runtime's
	// switches' view only.)
	FCmdLine Cmd;
	// The reading's warnings reach the report, which the reading asks for.
	struct FHeldWarnings final : FWarningSink
	{
		void Warning(const FWarning& Warning) override { Warnings.AddItem(Warning); }
		TArray<FWarning> Warnings;
	} Held;
	GWarningSink = &Held;
	appReadCmdLine(appCmdLineRest(CommandLine), Cmd);
	// Known from here on, so that a fatal error waits for a key as well.
	GPauseBeforeExit = appShouldPause(PlatConsoleFacts(), Cmd.NoPause);
	GWarningSink = nullptr;
	const FString Root = GOutFolder.IsEmpty() ? FString(appExeDir()) : GOutFolder;
	// The run's formats, as the outputs that name them take them.
	const FOutputFormat* Formats[OUTPUT_FORMATS_MAX];
	INT NumFormats = 0;
	for (const FOutputFormat* Format : Cmd.Export.Formats)
		if (NumFormats < OUTPUT_FORMATS_MAX)
			Formats[NumFormats++] = Format;
	if (!NumFormats)
		Formats[NumFormats++] = appDefaultOutputFormat();
	FReportOutput* Report = nullptr;
	// The report never replaces the log, which stays open until the end.
	if (!Cmd.Report.IsEmpty()
	    && appFoldFileName(appAbsolutePath(Cmd.Report))
	           == appFoldFileName(appAbsolutePath(GLogFile.Path())))
	{
		appWarn(EWarningKind::BadSwitch,
		        { { "switch", TEXT("-report=") }, { "value", Cmd.Report } },
		        TEXT("-report=%ls names the log file; the report goes elsewhere"), *Cmd.Report);
		Cmd.BadSwitch = 1;
		Cmd.Report = FString();
	}
	if (!Cmd.Report.IsEmpty() && Cmd.Request == REQUEST_Run)
	{
		FReportSetup Setup;
		Setup.Path = Cmd.Report;
		Setup.CommandLine = LineItems(appCmdLineRest(CommandLine));
		for (INT i = 0; i < NumFormats; i++)
			Setup.Formats[Setup.NumFormats++] = Formats[i];
		Setup.Threads = Cmd.Export.Threads;
		Setup.Gallery = Cmd.Export.Gallery;
		Setup.Out = Cmd.Out;
		Setup.OutputFolder = Root;
		Report = new FReportOutput(Setup);
		appAddRunOutput(Report);
		for (const FWarning& Warning : Held.Warnings)
			Report->Warning(Warning);
	}
	// Only where a person watches a terminal, and never in the log.
	FProgressOutput* Progress = nullptr;
	const INT TerminalWidth = PlatStderrTerminalWidth();
	if (Cmd.Request == REQUEST_Run && !Cmd.NoProgress && TerminalWidth > 0)
	{
		Progress = new FProgressOutput(Cmd.Packages.Num(), TerminalWidth, Cmd.ProgressAfterMs);
		appAddRunOutput(Progress);
	}
	// With -gallery, the catalogue of the run above the package folders.
	FCatalogueOutput* Catalogue = nullptr;
	if (Cmd.Request == REQUEST_Run && Cmd.Export.Gallery && Cmd.Packages.Num() > 0
	    && !Cmd.BadSwitch)
	{
		Catalogue = new FCatalogueOutput(Root, Formats, NumFormats);
		appAddRunOutput(Catalogue);
	}
	UBOOL Failed = 0;
	if (Cmd.Request == REQUEST_Help)
		appShowHelp();
	else if (Cmd.Request == REQUEST_Version)
		appShowVersion();
	else
	{
		// Only switches: as good as an empty line.
		const UBOOL NoPackage = Cmd.Packages.Num() == 0 && !Cmd.PatternFailed;
		if (NoPackage)
			appShowUsage();
		const UBOOL Several = Cmd.Packages.Num() != 1 && !NoPackage;
		FPackageRun Run(Root);
		Run.Options = Cmd.Export;
		Run.Options.OutGiven = !GOutFolder.IsEmpty();
		Run.Options.Catalogue = Catalogue != nullptr;
		Run.Subfolders = Cmd.Subfolders;
		// A switch the run cannot follow ends it before anything is written.
		if (!Cmd.BadSwitch)
		{
			Run.ExportAll(Cmd.Packages, Several);
			if (Several)
				GWarn->Logf(NAME_Log, TEXT("%ls"),
				            *Run.SummaryText(Cmd.Packages.Num(),
				                             GWarnConsole.NumWarnings + GWarnConsole.NumErrors));
		}
		// A script learns from the exit code whether every mesh came out whole.
		Failed = NoPackage || Cmd.PatternFailed || Cmd.BadSwitch || Run.Failed;
	}
	// The catalogue first: its failure is the run's, which the report says.
	if (Catalogue)
	{
		Catalogue->RunFinished(FRunOutcome());
		if (Catalogue->SaveFailed())
		{
			const FString Page = Root + TEXT("index.html");
			appWarn(EWarningKind::CannotSave, { { "path", Page } }, TEXT("Couldn't save file: %ls"),
			        *Page);
			Failed = 1;
		}
	}
	if (appHasRunOutputs())
	{
		FRunOutcome Outcome;
		Outcome.ExitCode = Failed ? 2 : 0;
		appRunFinished(Outcome);
	}
	appRemoveRunOutputs();
	delete Progress;
	delete Catalogue;
	if (Report)
	{
		if (Report->Collides())
		{
			GWarn->Logf(NAME_Warning,
			            TEXT("-report=%ls names a file the run wrote; the report is not saved"),
			            *Cmd.Report);
			Failed = 1;
		}
		else if (!Report->Saved())
		{
			GWarn->Logf(NAME_Warning, TEXT("Couldn't save report: %ls"), *Cmd.Report);
			GWarn->Logf(NAME_Warning, TEXT("%ls"), appSystemErrorText());
			Failed = 1;
		}
		delete Report;
	}
	// A console window that Explorer opened closes with the program, before
	// the user has read a line of it.
	if (GPauseBeforeExit)
	{
		GWarn->Logf(NAME_Log, TEXT("Press any key to close this window."));
		PlatWaitForKey();
	}

	appEndIdleThreads();
	GLog->Logf(NAME_Exit, TEXT("Preparing to exit."));
	appExitMemStack();
	GLog->Logf(NAME_Exit, TEXT("Exiting."));
	if (GConfig)
	{
		GConfig->Exit();
		delete GConfig;
		GConfig = nullptr;
	}
	FName::StaticExit();
	GLog->TearDown();
	GLog = nullptr;
	free(CommandLine);
	return Failed ? 2 : 0;
}
