// The program: bring the runtime up, export the package named on the command
// line, take the runtime down. A fatal error ends the process from inside
// GError with exit code 1; everything else ends here with 0.
#include "Core.h"
#include "UnPlatform.h"

// Room for the longest command line Windows can pass.
static TCHAR GProcessCommandLine[32768];

int main(int argc, char** argv)
{
	PlatGetCommandLine(argc, argv, GProcessCommandLine, ARRAY_COUNT(GProcessCommandLine));
	// Fixed before appInit, while the narrow system calls are still selected.
	appPackage();
	appInit(GProcessCommandLine);

	// PLACEHOLDER: the package loader (FLinkerLoad on appCmdLine), its
	// ExportAll and its destruction go here once the loader exists.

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
	return 0;
}
