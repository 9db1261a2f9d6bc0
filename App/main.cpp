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

// Room for the longest command line Windows can pass.
static TCHAR GProcessCommandLine[32768];

static void ShowUsage()
{
	const TCHAR Separator[2] = { PlatPathSeparator(), 0 };
	GWarn->Logf(NAME_Log, TEXT("Usage: %s <package file> [-warningsaserrors]"), appPackage());
	GWarn->Logf(NAME_Log, TEXT("       %s <package file> <package file> ... [-nopause]"),
	            appPackage());
	GWarn->Logf(NAME_Log, TEXT("       %s <folder>%s*.pkg"), appPackage(), Separator);
	GWarn->Logf(NAME_Log,
	            TEXT("On Windows, drop package files onto %s.exe: each gets a folder of its "
	                 "own beside it."),
	            appPackage());
}

int main(int argc, char** argv)
{
	// Before any file is opened: the standard streams, signals, interruptions.
	PlatInitProcess();
	PlatGetCommandLine(argc, argv, GProcessCommandLine, ARRAY_COUNT(GProcessCommandLine));
	// Fixed before appInit, while the narrow system calls are still selected.
	appPackage();
	appInit(GProcessCommandLine);

	// The command line is also where switches live; the packages are the
	// items of it that are not switches (or the whole line, when it names a
	// file), so that a quoted path or a trailing switch still opens.
	const UBOOL NoArguments = appCmdLine[0] == 0;
	const ECmdLineRequest Request = appCmdLineRequest(appCmdLine);
	UBOOL Failed = NoArguments;
	if (Request == REQUEST_Help)
		appShowHelp();
	else if (Request == REQUEST_Version)
		appShowVersion();
	else if (NoArguments)
		ShowUsage();
	else
	{
		TArray<FString> Packages;
		UBOOL PatternFailed = 0;
		appPackagesFromCmdLine(appCmdLine, Packages, PatternFailed);
		// Only unknown switches: as good as an empty line.
		const UBOOL NoPackage = Packages.Num() == 0 && !PatternFailed;
		if (NoPackage)
			ShowUsage();
		const UBOOL Several = Packages.Num() != 1 && !NoPackage;
		FPackageRun Run(appExeDir());
		Run.Options.Threads = appExportThreads(appCmdLine);
		Run.Options.Gallery = appGalleryAsked(appCmdLine);
		for (const FString& Package : Packages)
			Run.Export(Package, Several);
		if (Several)
			GWarn->Logf(NAME_Log, TEXT("%i of %i packages read, %ls, %i warnings; folders in %ls"),
			            Run.PackagesRead, Packages.Num(), *Run.WrittenText(),
			            GWarnConsole.NumWarnings + GWarnConsole.NumErrors, appExeDir());
		// A script learns from the exit code whether every mesh came out whole.
		Failed = NoPackage || PatternFailed || Run.Failed;
	}
	// A console window that Explorer opened closes with the program, before
	// the user has read a line of it.
	if (appShouldPause(PlatConsoleFacts(), appParseSwitch(appCmdLine, TEXT("NOPAUSE"))))
	{
		GWarn->Logf(NAME_Log, TEXT("Press any key to close this window."));
		PlatWaitForKey();
	}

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
	return Failed ? 2 : 0;
}
