// Start-up of the runtime, the command line, switches and the executable's
// own name and folder.
#include "Core.h"
#include "UnPlatform.h"

TCHAR appCmdLine[4096];
FConfigCache* GConfig = nullptr;

/*-----------------------------------------------------------------------------
	Command line.
-----------------------------------------------------------------------------*/

const TCHAR* appCmdLineRest(const TCHAR* CommandLine)
{
	// The C run time's rule for the program name: a double quote opens or
	// closes a quoted part (no escapes), and the name ends at the first blank
	// or tab outside one, so that `.\"f7 x"\..\tool.exe` stays one name.
	const TCHAR* C = CommandLine ? CommandLine : TEXT("");
	UBOOL Quoted = 0;
	for (; *C && (Quoted || (*C != ' ' && *C != '\t')); C++)
		if (*C == '"')
			Quoted = !Quoted;
	while (*C == ' ' || *C == '\t')
		C++;
	return C;
}

// A longer rest than appCmdLine holds is cut at its capacity: the buffer is
// the log's and the runtime switches' view; the tool reads its packages and
// its own switches from the whole rest (appCmdLineRest). Not static so that
// tests can feed it command lines that no argument vector could produce.
void appSplitCommandLine(const TCHAR* CommandLine);
void appSplitCommandLine(const TCHAR* CommandLine)
{
	appStrncpy(appCmdLine, appCmdLineRest(CommandLine), ARRAY_COUNT(appCmdLine));
}

UBOOL appParseSwitch(const TCHAR* CmdLine, const TCHAR* Switch)
{
	// A switch never starts the line: the search begins at the second
	// character, so that there is always a character before a match.
	if (!CmdLine || !CmdLine[0])
		return 0;
	for (const TCHAR* Found = appFindToken(CmdLine + 1, Switch); Found;
	     Found = appFindToken(Found + 1, Switch))
		if (Found[-1] == '-' || Found[-1] == '/')
			return 1;
	return 0;
}

/*-----------------------------------------------------------------------------
	The executable's name and folder, fixed by the first call: they do not
	change if the file is moved or renamed during the run. The buffers hold
	the longest path the system reports (32767 characters on Windows).
-----------------------------------------------------------------------------*/

static const INT MaxExecutablePath = 32768;

// Everything the run writes goes beside the executable, so a path that could
// not be read whole would send it elsewhere (a cut path names an ancestor
// folder, an empty one the current directory). The run ends before writing
// anything instead; there is no log yet, so standard error says why.
static void ExecutablePath(TCHAR (&Path)[MaxExecutablePath])
{
	Path[0] = 0;
	if (PlatExecutablePath(Path, MaxExecutablePath) > 0)
		return;
	const DWORD Code = PlatGetLastError();
	TCHAR Reason[512];
	PlatErrorText(Code, Reason, ARRAY_COUNT(Reason));
	TCHAR Message[768];
	appFormat(Message, ARRAY_COUNT(Message) - 1,
	          TEXT("Couldn't read the executable's path, so nothing is written: %s (%i)\n"), Reason,
	          (INT)Code);
	PlatWriteStderr(Message, appStrlen(Message));
	PlatExitProcess(2);
}

const TCHAR* appPackage()
{
	static TCHAR Result[MaxExecutablePath];
	if (Result[0])
		return Result;
	static TCHAR Path[MaxExecutablePath];
	ExecutablePath(Path);
	const TCHAR* Name = Path;
	if (const TCHAR* Backslash = appStrrchr(Name, '\\'))
		Name = Backslash + 1;
	if (const TCHAR* Slash = appStrrchr(Name, '/'))
		Name = Slash + 1;
	appStrncpy(Result, Name, ARRAY_COUNT(Result));
	// tool.old.exe is "tool".
	for (TCHAR* C = Result; *C; C++)
		if (*C == '.')
		{
			*C = 0;
			break;
		}
	return Result;
}

const TCHAR* appExeDir()
{
	static TCHAR Result[MaxExecutablePath];
	if (Result[0])
		return Result;
	static TCHAR Path[MaxExecutablePath];
	ExecutablePath(Path);
	TCHAR* End = Path;
	if (const TCHAR* Backslash = appStrrchr(Path, '\\'))
		End = Path + (Backslash - Path) + 1;
	if (const TCHAR* Slash = appStrrchr(End, '/'))
		End = Path + (Slash - Path) + 1;
	*End = 0;
	appStrncpy(Result, Path, ARRAY_COUNT(Result));
	return Result;
}

/*-----------------------------------------------------------------------------
	Start-up. Each service may rely on the ones brought up before it.
-----------------------------------------------------------------------------*/

void appSetLogFolder(const TCHAR* Folder)
{
	appFormat(GLogFile.Filename, ARRAY_COUNT(GLogFile.Filename), TEXT("%s%s.log"), Folder,
	          appPackage());
}

void appInit(const TCHAR* CommandLine, void (*BeforeFirstLine)())
{
	// Chosen before anything opens a file (the log opens with the first line
	// logged): a narrow call would turn a name outside the ANSI code page,
	// such as the executable's own, into '?' and miss the file.
	GWideApi = PlatOSPlatformId() == 2;
	GFileManager = appFileManagerWindows();
	appInitCrc32Table();
	appSplitCommandLine(CommandLine);
	appStrcpy(GErrorHistory, TEXT("General protection fault!\r\n\r\nHistory: "));

	appInitMemory();
	GError = &GErrorDevice;
	GLog->AddOutputDevice(&GLogFile);
	GWarn = &GWarnConsole;
	if (appParseSwitch(appCmdLine, TEXT("WARNINGSASERRORS")))
		GWarnConsole.WarningsAsErrors = 1;

	// Nothing fills GBaseDirectory, so this fails and the current directory
	// stays the one the program was started from: relative package paths are
	// meant to be resolved against it.
	GFileManager->Init(1);
	GFileManager->SetDefaultDirectory();

	// The name table's start is the log's first line.
	if (BeforeFirstLine)
		BeforeFirstLine();
	FName::StaticInit();
	appInstallPureCallHandler();

	GLog->Logf(NAME_Init, TEXT("Command line: %s"), appCmdLine);
	GLog->Logf(NAME_Init, TEXT("Base directory: %s"), GBaseDirectory);
	GLog->Logf(NAME_Init, TEXT("Character set: %s"), TEXT("Unicode"));

	GConfig = appCreateConfigCache();
	appInitMemStack();
	appPlatformInit();
}
