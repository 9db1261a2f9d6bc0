// The runtime's base header: fundamental types, the text character, checks and
// the global service pointers. Every source of the system includes it first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdarg>
#include <cstring>
#include <new>
#include <type_traits>

/*-----------------------------------------------------------------------------
	Fundamental types. Sizes are fixed: the package format and every record the
	system reads are defined in these widths, whatever the host word size.
-----------------------------------------------------------------------------*/

typedef uint8_t BYTE;
typedef uint16_t _WORD;
typedef int16_t SWORD;
typedef uint32_t DWORD;
typedef int32_t INT;
typedef uint32_t UBOOL; // 32-bit boolean, as stored in the system's records
typedef float FLOAT;
typedef double DOUBLE;
typedef uint64_t QWORD;
typedef int64_t SQWORD;
typedef char ANSICHAR;
typedef char16_t TCHAR; // one UTF-16 code unit on every platform
typedef uintptr_t PTRINT;

static_assert(sizeof(TCHAR) == 2, "TCHAR must be a 16-bit code unit");

#define TEXT_PASTE(s) u##s
#define TEXT(s) TEXT_PASTE(s)

#define ARRAY_COUNT(a) (sizeof(a) / sizeof((a)[0]))

enum
{
	INDEX_NONE = -1
};
enum ENoInit
{
	E_NoInit = 0
};

/*-----------------------------------------------------------------------------
	Checks. A failed check names the expression, a source path and a line that
	stay the same on every build, so that the log text of a failure can be
	compared across targets. The path is written in the tree's own notation,
	for example "Core\\Inc\\UnTemplate".
-----------------------------------------------------------------------------*/

[[noreturn]] void appFailAssert(const ANSICHAR* Expr, const ANSICHAR* File, INT Line);

#define checkAt(expr, File, Line) ((expr) ? (void)0 : appFailAssert(#expr, File, Line))

// For checks whose failure text is fixed to the letter: the spelling is given
// as a string, so that neither the formatter nor a rewrite of the expression
// can change what a failure logs.
#define checkText(expr, Text, File, Line) ((expr) ? (void)0 : appFailAssert(Text, File, Line))

/*-----------------------------------------------------------------------------
	Global services. Each is a pointer set by start-up (appInit).
-----------------------------------------------------------------------------*/

class FMalloc;
class FOutputDevice;
class FOutputDeviceRedirectorBase;
class FOutputDeviceError;
class FFeedbackContext;
class FFileManager;
class FConfigCache;
class FSerObjectBase;
class FArchive;
class FName;
class FString;

extern FMalloc* GMalloc;
extern FOutputDeviceRedirectorBase* GLog;
extern FOutputDevice* GNull;
extern FOutputDevice* GThrow;
extern FOutputDeviceError* GError;
extern FFeedbackContext* GWarn;
extern FFileManager* GFileManager;
extern FConfigCache* GConfig;

extern UBOOL GIsFatalError;
extern TCHAR GErrorHistory[4096];
extern UBOOL GWideApi;
extern TCHAR GBaseDirectory[256];
extern INT GPageSize;
extern DOUBLE GCycleSeconds;
extern DWORD GCrc32Table[256];

// The command line after the program name, filled once by appInit; a longer
// one is cut at 4095 characters.
extern TCHAR appCmdLine[4096];
// Where the command line's rest begins, after the program name and the blanks
// and tabs after it; the rest is kept exactly, quotes and trailing blanks
// included. The name ends at the first blank or tab outside double quotes.
const TCHAR* appCmdLineRest(const TCHAR* CommandLine);

/*-----------------------------------------------------------------------------
	Program lifecycle.
-----------------------------------------------------------------------------*/

// BeforeFirstLine, when given, runs once every service the log needs is up
// and before the log's first line: the last moment to place the log file
// elsewhere (appSetLogFolder).
void appInit(const TCHAR* CommandLine, void (*BeforeFirstLine)() = nullptr);
// The log file goes into Folder (ending in a separator) instead of beside
// the executable; only before the first line is logged.
void appSetLogFolder(const TCHAR* Folder);
void appPlatformInit();
const TCHAR* appPackage();
const TCHAR* appExeDir();
const TCHAR* appComputerName();
const TCHAR* appUserName();
void appQueryCpuid(DWORD Leaf, DWORD* A, DWORD* B, DWORD* C, DWORD* D);
// Whether the processor can run this build: SSE always (the engine's own
// requirement), and SSE2 when the build's code uses it. HasLeaf1 says whether
// the identification instruction answered leaf 1; Leaf1Edx is its EDX. Lives
// in a unit compiled without SSE2, so that it can run before anything that
// may use it (the Windows entry calls it before the C run time starts).
bool appProcessorFits(bool BuildUsesSse2, bool HasLeaf1, uint32_t Leaf1Edx);
// A switch is set when its name follows a '-' or '/' in appCmdLine.
UBOOL appParseSwitch(const TCHAR* CmdLine, const TCHAR* Switch);
[[noreturn]] void appRequestExit();
// Set once the command line is read, when the program's console is a window
// of its own that closes with it: every end then waits for a key first, a
// fatal one too.
extern UBOOL GPauseBeforeExit;
// Run once, first thing on the fatal path (the error device, the exit
// request): whoever has started threads of their own stops and joins them
// here, so that no thread is left writing while the process ends. The hook
// is an object, so that what it stops is its own state and not a global's.
// The fatal path may be taken on one of the threads the hook stops: it must
// not wait for that one. Set before the first of those threads starts; null
// when no threads run. Atomic: the fatal path may start on any thread, and
// on two at once only one of them runs the hook.
class FBeforeFatalExit
{
public:
	virtual void BeforeFatalExit() = 0;

protected:
	~FBeforeFatalExit() = default;
};
extern std::atomic<FBeforeFatalExit*> GBeforeFatalExit;
// Called once per process after a fatal error's lines are in the log and
// before the log closes, with the error's text, on the thread that raised it
// while no other thread of the run works: the run's last word (its report).
extern void (*GOnFatalError)(const TCHAR* Reason);
void appBeforeFatalExit();
const TCHAR* appSystemErrorText(DWORD Code = 0);
const TCHAR* appDateTimeString();

// Builds the CRC table behind appStrHashNoCase.
void appInitCrc32Table();
DWORD appStrHashNoCase(const TCHAR* Text);
void appMemcpy(void* Dest, const void* Src, INT Count);

/*-----------------------------------------------------------------------------
	Start-up and shut-down steps that belong to individual services.
-----------------------------------------------------------------------------*/

// Points GMalloc at the pooled allocator (built with MESHTOOL_SYSTEM_MALLOC: at
// the C library's heap, so memory tools see every block) and initialises it.
void appInitMemory();
// The memory stack: defaults at start-up, the in-use check and release at shut-down.
void appInitMemStack();
void appExitMemStack();
// The single static file manager over the host's file system.
FFileManager* appFileManagerWindows();
// Installs the handler for calls of pure virtual functions, keeping the previous one.
void appInstallPureCallHandler();
// A new, empty configuration cache.
FConfigCache* appCreateConfigCache();

/*-----------------------------------------------------------------------------
	The rest of the runtime.
-----------------------------------------------------------------------------*/

#include "FMalloc.h"
#include "UnFormat.h"
#include "UnTemplate.h"
#include "UnName.h"
#include "UnArchive.h"
#include "UnOutputDevice.h"
#include "FFileManager.h"
#include "FConfigCache.h"
