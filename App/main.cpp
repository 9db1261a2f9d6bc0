// The program: bring the runtime up, export the package named on the command
// line, take the runtime down. A fatal error ends the process from inside
// GError with exit code 1; everything else ends here: 0 when every mesh came
// out whole, 2 when the package or something of it could not be read or written.
#include "Core.h"
#include "UnPlatform.h"
#include "UnExport.h"

// Room for the longest command line Windows can pass.
static TCHAR GProcessCommandLine[32768];

int main(int argc, char** argv)
{
	// Before any file is opened: the standard streams, signals, interruptions.
	PlatInitProcess();
	PlatGetCommandLine(argc, argv, GProcessCommandLine, ARRAY_COUNT(GProcessCommandLine));
	// Fixed before appInit, while the narrow system calls are still selected.
	appPackage();
	appInit(GProcessCommandLine);

	// The command line is also where switches live; the loader gets the path
	// part of it, so that a quoted path or a trailing switch still opens.
	const UBOOL NoArguments = appCmdLine[0] == 0;
	if (NoArguments)
		GWarn->Logf(NAME_Log, TEXT("Usage: %s <package file> [-warningsaserrors]"), appPackage());
	FLinkerLoad* Linker = new FLinkerLoad(*FLinkerLoad::PackagePathFromCmdLine(appCmdLine));
	Linker->ExportAll();
	delete Linker->Reader;
	Linker->Reader = nullptr;
	// A script learns from the exit code whether every mesh came out whole.
	const UBOOL Failed = NoArguments || Linker->LoadFailed || GExportFailed;
	delete Linker;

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
