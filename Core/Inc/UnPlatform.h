// The one door to the operating system. Everything the runtime needs from the
// host — files, directories, virtual memory, process and machine facts, the
// console, the clock, the debugger, code-page conversion — is declared here and
// implemented once per platform, each backend split the same way by concern
// (Core/Platform/Win32/ and Core/Platform/Posix/: Common, File, Directory,
// Memory, Console, System), so that the two sides of a concern sit side by side.
//
// This header uses standard types only, so the Windows backend can include it
// next to the system headers without clashing typedefs.
//
// Conventions shared by every function:
// - Text is UTF-16 (char16_t), null-terminated. A POSIX name may hold bytes
//   that are no UTF-8 (a Latin-1 name unpacked as it was): each such byte
//   comes in as the lone surrogate U+DC00 plus the byte (U+DC80 to U+DCFF,
//   PlatEscapedByte) and goes out to the system as that byte again, so that
//   the file opens by the name the system listed.
// - Functions that fail set the thread's last error to a Windows error code
//   (PLAT_ERROR_*), readable with PlatGetLastError(); the POSIX backend maps
//   errno to the same codes so that callers and messages behave alike.
// - Where Windows has a wide and a narrow form of a call, GWideApi picks it at
//   the moment of the call, inside the Windows backend. The narrow form
//   converts text through the ANSI code page. On POSIX both forms are the same
//   UTF-8 call.
// - Paths may use '\\' or '/' as separator. The POSIX backend treats both as
//   '/', so a path built the Windows way ("dir\\file.obj") works on both.
#pragma once

#include <cstddef>
#include <cstdint>

// The runtime's switch between the wide and the narrow system calls (a 32-bit
// boolean, defined with the file manager): set, the wide calls; clear, the
// narrow ones. Start-up sets it on the NT family; tests may flip it.
extern uint32_t GWideApi;

// The byte (0x80 to 0xFF) that C carries for a POSIX name, or -1 for any
// other unit. Windows hands out no escapes: a lone U+DC80 to U+DCFF in one
// of its names (which its file systems allow) is only shown as one.
inline int PlatEscapedByte(char16_t C)
{
	return C >= 0xDC80 && C <= 0xDCFF ? int(C - 0xDC00) : -1;
}

// Windows error codes used across the runtime.
enum : uint32_t
{
	PLAT_ERROR_SUCCESS = 0,
	PLAT_ERROR_INVALID_FUNCTION = 1,
	PLAT_ERROR_FILE_NOT_FOUND = 2,
	PLAT_ERROR_PATH_NOT_FOUND = 3,
	PLAT_ERROR_TOO_MANY_OPEN = 4,
	PLAT_ERROR_ACCESS_DENIED = 5,
	PLAT_ERROR_INVALID_HANDLE = 6,
	PLAT_ERROR_NOT_ENOUGH_MEMORY = 8,
	PLAT_ERROR_NOT_SAME_DEVICE = 17,
	PLAT_ERROR_NO_MORE_FILES = 18,
	PLAT_ERROR_WRITE_FAULT = 29,
	PLAT_ERROR_READ_FAULT = 30,
	PLAT_ERROR_SHARING_VIOLATION = 32,
	PLAT_ERROR_HANDLE_EOF = 38,
	PLAT_ERROR_NOT_SUPPORTED = 50,
	PLAT_ERROR_FILE_EXISTS = 80,
	PLAT_ERROR_INVALID_PARAMETER = 87,
	PLAT_ERROR_DISK_FULL = 112,
	PLAT_ERROR_INVALID_NAME = 123,
	PLAT_ERROR_DIR_NOT_EMPTY = 145,
	PLAT_ERROR_ALREADY_EXISTS = 183,
	PLAT_ERROR_FILENAME_EXCED_RANGE = 206,
	PLAT_ERROR_FILE_TOO_LARGE = 223,
	PLAT_ERROR_DIRECTORY = 267,
};

/*-----------------------------------------------------------------------------
	Errors.
-----------------------------------------------------------------------------*/

uint32_t PlatGetLastError();
void PlatSetLastError(uint32_t Code);
// Keeps the calling thread's last error through calls that are no step of
// the caller's own (a probe, a line logged): a fatal error names the cause
// the caller's own calls left.
class FKeepLastError
{
public:
	FKeepLastError() : Code(PlatGetLastError()) {}
	~FKeepLastError() { PlatSetLastError(Code); }
	FKeepLastError(const FKeepLastError&) = delete;
	FKeepLastError& operator=(const FKeepLastError&) = delete;

private:
	const uint32_t Code;
};
// The system's message text for Code, without trailing line ends; empty when the
// code has none. Returns the number of characters written.
int PlatErrorText(uint32_t Code, char16_t* Out, int OutChars);

/*-----------------------------------------------------------------------------
	Process and machine.
-----------------------------------------------------------------------------*/

// The whole process command line, program name first. Windows asks the system;
// POSIX rebuilds it from argv: each argument after one blank, an argument that
// holds a blank or a tab (or is empty) written in double quotes, double quotes
// and the backslashes before them escaped as the Windows convention reads
// them, and the program name without double quotes of its own. With Argv null
// the POSIX backend takes the arguments from the system where it can (Linux,
// macOS), so code without argv (a test body) sees the same line. Returns the
// whole line's length; when it is OutChars or more, Out holds only its start.
int PlatGetCommandLine(int Argc, char** Argv, char16_t* Out, int OutChars);
// Full path of the running executable, from the system (not from argv[0]),
// read whole: the backend grows its own buffer as far as the system allows,
// and always uses the wide call where the system has one (whatever GWideApi
// says), so that a folder name outside the ANSI code page survives. Returns
// its length; 0 on failure: the system cannot tell it, or it does not fit
// Out (error PLAT_ERROR_FILENAME_EXCED_RANGE). A cut path is never returned.
int PlatExecutablePath(char16_t* Out, int OutChars);
// The process's own identifier.
uint32_t PlatProcessId();
// Whether a process of that identifier runs now; one the system will not
// tell about counts as running.
bool PlatProcessRuns(uint32_t Id);
// The platform identifier of the OS version query: 2 for the NT family (and POSIX).
int PlatOSPlatformId();
void PlatSystemInfo(uint32_t* PageSize, uint32_t* NumProcessors);
// The processors this process may run on, at least 1: those of its affinity
// (Windows: the process's affinity mask; Linux: sched_getaffinity, so
// `taskset` and a container's cpuset count), on Linux also bounded by a CPU
// quota of its cgroup where one is set (rounded up). PlatSystemInfo counts
// the machine's.
uint32_t PlatUsableProcessors();
// Totals in bytes: physical memory, page file (commit limit), virtual address space.
void PlatMemoryStatus(uint64_t* TotalPhys, uint64_t* TotalPageFile, uint64_t* TotalVirtual);
// Names as the system reports them; empty text when unavailable.
void PlatComputerName(char16_t* Out, int OutChars);
void PlatUserName(char16_t* Out, int OutChars);
// Local date and time.
struct FPlatTime
{
	int Year, Month, Day, Hour, Minute, Second;
};
void PlatLocalTime(FPlatTime* Time);
// Ends the process at once with Code: no static destructors, no at-exit handlers.
[[noreturn]] void PlatExitProcess(int Code);
// Whether this build's own code uses SSE2 instructions (the compiler's choice
// for the target), so that the processor must have them.
bool PlatBuildUsesSse2();
// Processor identification (sub-leaf 0); Regs receives EAX, EBX, ECX, EDX.
// False, with Regs zeroed, when the processor has no such instruction or leaf.
bool PlatCpuid(uint32_t Leaf, uint32_t Regs[4]);

/*-----------------------------------------------------------------------------
	The process's surroundings. PlatInitProcess is the first call of the
	program, before any file is opened:
	- Standard input, output and error that were closed at start are opened
	  on the null device, so that no file the run opens takes their place.
	- A console or pipe that went away, or a file that cannot grow (a file
	  size limit), makes the write fail instead of ending the process.
	- An interruption (POSIX: SIGINT, SIGTERM, SIGHUP; Windows: the console's
	  Ctrl+C, Ctrl+Break and close events) first removes the file in flight,
	  then ends the process as it would have ended without the handler.
	  Signals the process was started to ignore stay ignored.
-----------------------------------------------------------------------------*/

void PlatInitProcess();
// A file that the interruption handler removes, one at a time, for a caller
// on one thread that makes the file itself; null for none. Set it before the
// file is created and clear it once the file has been renamed or deleted. A
// creation here is not bracketed against an interruption as
// PlatCreateFileInFlight's is, so saves (FFileSave) use that instead.
void PlatSetFileInFlight(const char16_t* Path);
// Files in flight of their own slots, until each is dropped. Returns the
// slot, or -1 when all PLAT_FILES_IN_FLIGHT are taken (the file is then not
// removed on an interruption). Any thread may call these; a slot's path is
// freed only when no reader (the handler, the check of a path) holds it.
constexpr int PLAT_FILES_IN_FLIGHT = 4096;
int PlatAddFileInFlight(const char16_t* Path);
void PlatDropFileInFlight(int Slot);

/*-----------------------------------------------------------------------------
	Debugger and console.
-----------------------------------------------------------------------------*/

bool PlatIsDebuggerPresent();
void PlatDebugBreak();
void PlatDebugOutput(const char16_t* Text);
// Fails harmlessly when there is no console window (redirected output).
void PlatSetConsoleTitle(const char16_t* Text);
// Writes Len characters to standard output (POSIX: UTF-8). On Windows a line
// feed goes out as CR LF, also when the output is redirected.
void PlatWriteStdout(const char16_t* Text, int Len);
void PlatFlushStdout();
// Writes Len characters to standard error (POSIX: UTF-8), for what must be
// said before there is a log.
void PlatWriteStderr(const char16_t* Text, int Len);
// The width in columns of the terminal (the console on Windows) that
// standard error is; 0 when it is redirected.
int PlatStderrTerminalWidth();
// Reads one line from standard input without its line end; returns its length, -1 at end of input.
int PlatReadStdinLine(char16_t* Out, int OutChars);

// The separator of paths as this system writes them: '\\' on Windows, '/' on
// POSIX. (Either one works in every path the backends are given.)
char16_t PlatPathSeparator();

// What the console a program runs in looks like, for deciding whether its
// window closes with the program: how many processes share it (0 when there
// is no console, and always on POSIX), and whether standard input and output
// are that console rather than redirected.
struct FPlatConsoleFacts
{
	int Processes;
	bool InputIsConsole;
	bool OutputIsConsole;
};
FPlatConsoleFacts PlatConsoleFacts();
// Waits until a key is pressed on the console that is standard input.
void PlatWaitForKey();

/*-----------------------------------------------------------------------------
	Code-page conversion. Both return the number of units the converted text
	needs including its terminator; with Out null (or too small) they only measure.
-----------------------------------------------------------------------------*/

int PlatWideToAnsi(const char16_t* In, char* Out, int OutBytes);
int PlatAnsiToWide(const char* In, char16_t* Out, int OutChars);

/*-----------------------------------------------------------------------------
	Virtual memory: committed, zeroed read-write regions whose start is
	aligned to 64 KB. Not for concurrent use: the allocator is their one
	caller, and it is not either.
-----------------------------------------------------------------------------*/

// Zeroed false: the caller writes whatever of the region it reads, so a
// region given back earlier may come back with what it held (a fresh one is
// still zero); the allocator's blocks, which no caller may expect zeroed.
void* PlatVirtualAlloc(size_t Size, bool Zeroed = true);
// Releases a whole region obtained from PlatVirtualAlloc; Size is the size asked
// for. False for anything else, a region given back twice included. The
// allocator gives its 64 KB pools back and takes them again many times a run,
// so a region given back may stay committed, warm for a later request, up to a
// budget of the backend's; it comes out zeroed like a fresh one.
bool PlatVirtualFree(void* Ptr, size_t Size);
// While Keep is set, regions given back stay with the process, however
// many: for a caller about to end, whose exit gives everything back at
// once, where handing back thousands of regions one by one each costs a
// call (and, with threads alive, a flush of every processor's mappings).
void PlatKeepFreedMemory(bool Keep);

/*-----------------------------------------------------------------------------
	Files. Handles are opaque; null is "no handle".
-----------------------------------------------------------------------------*/

typedef void* PlatFile;

enum EPlatCreate
{
	PLAT_CREATE_ALWAYS, // create, truncating an existing file
	PLAT_CREATE_NEW,    // create; fail with PLAT_ERROR_FILE_EXISTS when it exists
	PLAT_OPEN_ALWAYS,   // open an existing file or create it
};

// Opens an existing regular file for reading, shared with other readers only.
// A directory, device or anything else that is not a regular file fails.
PlatFile PlatOpenRead(const char16_t* Path);
// Opens for writing. AllowRead lets other handles read the file meanwhile.
PlatFile PlatOpenWrite(const char16_t* Path, EPlatCreate Mode, bool AllowRead);
// Creates Path for writing (it must not exist yet: else null with
// PLAT_ERROR_FILE_EXISTS) as a file in flight of its own slot, *Slot, to be
// dropped once the file is renamed or deleted. Any thread may call it. An
// interruption waits for the creations under way before it removes the files
// in flight, and none starts after it: no file is made that it would miss.
// Nor is one made while every slot is taken (null with PLAT_ERROR_TOO_MANY_OPEN).
PlatFile PlatCreateFileInFlight(const char16_t* Path, int* Slot);
// Whether the file in flight File (made by PlatCreateFileInFlight) goes when
// its handle closes, by any end of the process too, a kill included:
// Windows marks it for deletion, so that a hard end leaves no temporary file;
// while marked, it can be neither opened again nor renamed, and a close
// deletes it. False, with PLAT_ERROR_NOT_SUPPORTED, where the system has no
// such mark (POSIX, whose saves use unnamed files for it).
bool PlatDeleteOnClose(PlatFile File, bool Delete);
// A file for writing that has no name yet, in the folder that holds Beside
// (a path in it): no other program sees it, and nothing of it is left when
// it is closed or the process ends before it is named. Null (with
// PLAT_ERROR_NOT_SUPPORTED where the system has none) means a named
// temporary file is the way.
PlatFile PlatCreateUnnamedFile(const char16_t* Beside);
// Gives an unnamed file the name Path, only where nothing stands there yet
// (else false with PLAT_ERROR_ALREADY_EXISTS or the cause). The file stays
// open. With Slot, the name is a file in flight of its own slot, as
// PlatCreateFileInFlight makes one.
bool PlatNameUnnamedFile(PlatFile File, const char16_t* Path, int* Slot);
bool PlatRead(PlatFile File, void* Data, int32_t Length, int32_t* BytesRead);
bool PlatWrite(PlatFile File, const void* Data, int32_t Length, int32_t* BytesWritten);
// Reads Length bytes at Offset, from any thread, several at once on one file;
// short only at the end of the file. Where the file's position stands
// afterwards is the system's business: no PlatRead or PlatSeek on the file
// may run beside it.
bool PlatReadAt(PlatFile File, int64_t Offset, void* Data, int32_t Length, int32_t* BytesRead);
// Asks the system to have Length bytes at Offset of a file open for reading
// in its cache soon, so that a later read of them finds them there: the
// POSIX backend hands the request to the system and returns (a cached page
// costs nothing); the Windows one reads the bytes into Scratch (ScratchBytes,
// the caller's), one piece after another. Any thread may call it. Returns the
// bytes asked for, fewer at the end of the file, 0 when it could not ask.
int64_t PlatReadAhead(PlatFile File, int64_t Offset, int64_t Length, void* Scratch,
                      int32_t ScratchBytes);
// A read-only view of Length bytes at Offset of a file open for reading:
// their memory is the system's cache of the file, so reading them copies
// nothing and takes no fresh memory. Only within the file's present size;
// false where the system gives no view (no room, no support), and the
// caller reads the bytes instead. The view outlives the handle; any thread
// may read it, and unmap it once no thread does.
struct PlatView
{
	const void* Data = nullptr; // the first of the bytes asked for
	void* Base = nullptr;       // the system's view, from a boundary it sets
	size_t Bytes = 0;           // of the system's view
};
bool PlatMapView(PlatFile File, int64_t Offset, int64_t Length, PlatView* View);
// Whether every byte read from the view so far was the file's. Windows
// refuses to cut a file short while a view of it is open; where a system
// lets another program do it, a read of a byte the file lost reads zero
// instead of ending the process, and the view says so here from then on.
bool PlatViewIntact(const PlatView& View);
// Lets the system take back the memory behind Length bytes from Offset of
// the bytes asked for; they read the same if read again. Several threads may
// drop pieces side by side, and what they dropped costs PlatUnmapView
// nothing: a large view goes faster that way than by one unmap.
void PlatDropViewPages(const PlatView& View, int64_t Offset, int64_t Length);
void PlatUnmapView(PlatView* View);
// Origin 0: from the start, 2: from the end. NewPos may be null.
bool PlatSeek(PlatFile File, int64_t Offset, int Origin, int64_t* NewPos);
int64_t PlatFileSize(PlatFile File); // -1 on failure
// For tests of what a full disk does: from now on this thread's PlatWrite
// calls put at most Bytes more bytes into files; a write past them puts out
// what fits and fails with PLAT_ERROR_DISK_FULL. A negative Bytes lifts the
// limit (the state of every thread at its start).
void PlatLimitWrites(int64_t Bytes);
bool PlatClose(PlatFile File);

enum : uint32_t
{
	PLAT_ATTR_READONLY = 0x01,
	PLAT_ATTR_DIRECTORY = 0x10,
	PLAT_ATTR_NORMAL = 0x80,
};
// False when the path does not exist or cannot be examined. Test single bits:
// Windows reports others too (archive, hidden, ...).
bool PlatGetAttributes(const char16_t* Path, uint32_t* Attributes);
// Clears every attribute, read-only included (POSIX: adds the owner's write permission).
bool PlatClearAttributes(const char16_t* Path);
// Sets the read-only attribute (POSIX: removes every write permission), for
// tests and tools that need a file the runtime must refuse to overwrite.
bool PlatMakeReadOnly(const char16_t* Path);

bool PlatDeleteFile(const char16_t* Path);
// Whether Path itself leads elsewhere: a symbolic link (POSIX), a symbolic
// link, junction or other reparse point (Windows). Never follows the link; a
// trailing separator does not make the path name what the link points to.
bool PlatIsLink(const char16_t* Path);
// Removes the link Path itself, never what it points to. Fails (error 87 for
// anything that is not a link, 5 when the system would only reach the link's
// target) without touching either.
bool PlatRemoveLink(const char16_t* Path);
bool PlatCopyFile(const char16_t* Dest, const char16_t* Src, bool FailIfExists);
bool PlatMoveFile(const char16_t* Dest, const char16_t* Src);
// Atomically replaces Dest (existing or not) by Src. An existing Dest must be a
// regular file (else error 5) and passes its permission bits on to Src (POSIX:
// the mode; Windows: the attributes), so the new file is what the old one was.
// A link at Dest (a symbolic link, a junction, any reparse point) is replaced
// itself, whatever it leads to, and passes nothing on; where the system will
// not rename over such a link, it is removed first.
bool PlatReplaceFile(const char16_t* Dest, const char16_t* Src);
// The file a save to Path has to replace: always Path itself, never what a
// link there leads to, which may lie outside the folder the caller writes
// into. Writes it to Out and returns its length. Returns 0 when Path exists
// and is neither a regular file nor a link (a folder, device, pipe: error 5)
// or does not fit in Out.
int PlatSaveTarget(const char16_t* Path, char16_t* Out, int OutChars);
bool PlatCreateDirectory(const char16_t* Path);
bool PlatRemoveDirectory(const char16_t* Path);

// Enumerates a pattern that may end in wildcards (* and ?), "." and ".." included
// as the system reports them. Returns null when nothing matches.
typedef void* PlatFind;
PlatFind PlatFindFirst(const char16_t* Pattern, char16_t* Name, int NameChars, bool* IsDirectory);
bool PlatFindNext(PlatFind Find, char16_t* Name, int NameChars, bool* IsDirectory);
void PlatFindClose(PlatFind Find);

bool PlatSetCurrentDirectory(const char16_t* Path);
// Returns the length; 0 on failure, also when the directory does not fit
// (error PLAT_ERROR_FILENAME_EXCED_RANGE).
int PlatGetCurrentDirectory(char16_t* Out, int OutChars);

/*-----------------------------------------------------------------------------
	For tests and tools: child processes and scratch space.
-----------------------------------------------------------------------------*/

// Runs Exe with the given arguments (argv[1..]) and waits. StdoutPath, when not
// null, receives the child's standard output (and standard error when
// MergeStderr). Returns the exit code, or -1 when the child could not start.
int PlatRunProcess(const char16_t* Exe, const char16_t* const* Args, int NumArgs,
                   const char16_t* StdoutPath, bool MergeStderr);
// The directory for temporary files, ending in a separator.
int PlatTempDirectory(char16_t* Out, int OutChars);
// Interrupts this process as Ctrl+C would, for tests of what an interruption
// leaves: POSIX sends SIGINT to the process (the handler then runs on the main
// thread); Windows calls the console handler of PlatInitProcess on the
// calling thread, as the system calls it on a thread of its own. Returns only
// where the interruption does not end the process (POSIX: a process started
// with SIGINT ignored).
void PlatInterruptProcess();
// Milliseconds of a monotonic clock.
uint64_t PlatMilliseconds();
// Gives the processor away for about Milliseconds.
void PlatSleep(uint32_t Milliseconds);

/*-----------------------------------------------------------------------------
	Threads, for work that touches nothing of the runtime (its allocator, its
	log, its names): the runtime itself stays on the thread that runs main.
	Handles are opaque and made with the C library heap, never with the
	runtime's allocator; null is "no handle".
-----------------------------------------------------------------------------*/

typedef void* PlatThread;
typedef void (*PlatThreadEntry)(void* Arg);
// Starts Entry(Arg) on a thread of its own; null when the system refuses.
PlatThread PlatStartThread(PlatThreadEntry Entry, void* Arg);
// Waits until the thread's entry has returned, then frees the handle.
void PlatJoinThread(PlatThread Thread);
// Whether the calling thread is Thread: a thread must never join itself.
bool PlatIsCurrentThread(PlatThread Thread);

// A lock that is not recursive; one thread at a time holds it.
typedef void* PlatMutex;
PlatMutex PlatCreateMutex();
void PlatDestroyMutex(PlatMutex Mutex);
void PlatLockMutex(PlatMutex Mutex);
void PlatUnlockMutex(PlatMutex Mutex);
// Holds Mutex for as long as it lives, so that no lock outlives the scope
// that took it; a condition wait inside the scope releases and retakes it.
class FScopeLock
{
public:
	explicit FScopeLock(PlatMutex InMutex) : Mutex(InMutex) { PlatLockMutex(Mutex); }
	~FScopeLock() { PlatUnlockMutex(Mutex); }
	FScopeLock(const FScopeLock&) = delete;
	FScopeLock& operator=(const FScopeLock&) = delete;

private:
	const PlatMutex Mutex;
};

// A condition to wait on with a locked mutex; a wait may also end without a
// wake, so every waiter checks its condition again.
typedef void* PlatCondition;
PlatCondition PlatCreateCondition();
void PlatDestroyCondition(PlatCondition Condition);
// Releases Mutex while it waits and holds it again when it returns.
void PlatWaitCondition(PlatCondition Condition, PlatMutex Mutex);
void PlatWakeAll(PlatCondition Condition);
