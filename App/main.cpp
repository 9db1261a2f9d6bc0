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

int main(int argc, char** argv)
{
	// Before any file is opened: the standard streams, signals, interruptions.
	PlatInitProcess();
	TCHAR* CommandLine = ProcessCommandLine(argc, argv);
	// Fixed before appInit, while the narrow system calls are still selected.
	appPackage();
	// The log opens with appInit's first line: a second run beside the same
	// executable waits there, before it truncates the log or writes anything.
	GLogFile.WaitWhileInUse = 1;
	appInit(CommandLine);

	// The one reading of the command line: packages, switches and their
	// values. (appCmdLine, cut at its capacity, is the log's and the runtime's
	// switches' view only.)
	FCmdLine Cmd;
	appReadCmdLine(appCmdLineRest(CommandLine), Cmd);
	// Known from here on, so that a fatal error waits for a key as well.
	GPauseBeforeExit = appShouldPause(PlatConsoleFacts(), Cmd.NoPause);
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
		FPackageRun Run(appExeDir());
		Run.Options = Cmd.Export;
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
