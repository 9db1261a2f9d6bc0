// Shared helpers for the test executables: the runtime brought up before the
// test framework allocates, scratch folders, raw file access and child runs.
#pragma once

#include "Core.h"
#include "UnPlatform.h"
#include "UnOutputFormat.h"

#include <string>
#include <vector>

// Picks the wide or the narrow system calls while it lives, as GWideApi does
// for the runtime; the test main starts every test with the tool's choice.
class FApiChoice
{
public:
	explicit FApiChoice(bool Wide) : Saved(GWideApi) { GWideApi = Wide; }
	~FApiChoice() { GWideApi = Saved; }
	FApiChoice(const FApiChoice&) = delete;
	FApiChoice& operator=(const FApiChoice&) = delete;

private:
	const UBOOL Saved;
};
// " (wide)" or " (narrow)", for the message of a check made under each.
inline const char* ApiName(bool Wide)
{
	return Wide ? " (wide)" : " (narrow)";
}

// UTF-8 <-> runtime text.
FString ToF(const std::string& Utf8);
std::string ToStd(const TCHAR* Text);
inline std::string ToStd(const FString& Text)
{
	return ToStd(*Text);
}

// A fresh, empty folder under the system's temporary directory, ending in a
// separator ('/' on POSIX, '\\' on Windows). Removed when the test exe exits
// successfully is not guaranteed; names are unique per process and call.
std::string MakeTempDir(const char* Hint);
// Removes every folder MakeTempDir made in this process, with what is in it
// (kept when MESHTOOL_KEEP_SCRATCH is set to anything but 0).
void RemoveTempDirs();
std::string JoinPath(const std::string& Dir, const std::string& Name);
// A path inside Dir with the system's separator throughout.
std::string NativePath(const std::string& Dir, const std::string& Relative);

// Whole files as bytes, through the C library (ASCII paths only).
bool WriteFileBytes(const std::string& Path, const std::string& Bytes);
bool ReadFileBytes(const std::string& Path, std::string& Bytes);
bool FileExists(const std::string& Path);

// Runs an executable and waits; Output receives its standard output (and
// standard error when MergeStderr). Returns the exit code, -1 if it did not start.
int RunProgram(const std::string& Exe, const std::vector<std::string>& Args, std::string* Output,
               bool MergeStderr = false);

// Makes Dir/Name a symbolic link to Target (a path relative to Dir) with the
// host's ln, and waits until the link shows. The Windows build runs under
// Wine, whose CreateSymbolicLinkW reports success and makes nothing; a Windows
// program there can still start the host's ln through drive Z:, and that child
// works in the program's current directory.
bool MakeSymbolicLink(const std::string& Dir, const std::string& Name, const std::string& Target);

// Copies an executable into Dir as BaseName (keeping an ".exe" extension).
// Returns the new path, "" on failure.
std::string CopyExecutable(const std::string& Exe, const std::string& Dir,
                           const std::string& BaseName);

// The built tool and the source tree (compile definitions of each test executable).
#if defined(MESHTOOL_EXE) && defined(MESHTOOL_SOURCE_DIR)
inline std::string MeshtoolExe()
{
	return MESHTOOL_EXE;
}
inline std::string SourceDir()
{
	return MESHTOOL_SOURCE_DIR;
}
// The Windows build: its executables end in ".exe".
inline bool WindowsBuild()
{
	const std::string Exe = MeshtoolExe();
	return Exe.size() > 4 && Exe.compare(Exe.size() - 4, 4, ".exe") == 0;
}
// The Windows build's tests run under Wine: their paths reach the host through drive Z:.
inline bool UnderWine()
{
	return SourceDir().rfind("Z:", 0) == 0;
}
// The built tool copied into Dir as BaseName (".exe" added on Windows), so that
// its log file and output folders land there. Returns its path, "" on failure.
inline std::string CopyMeshtool(const std::string& Dir, const std::string& BaseName = "meshtool")
{
	return CopyExecutable(MeshtoolExe(), Dir, BaseName);
}
#endif

// Text split into lines at LF, a CR before it dropped (console output under
// Wine arrives with CR LF); a last line without an end is kept.
std::vector<std::string> SplitLines(const std::string& Text);

// Bytes split into lines at CR LF (the line end of every file the tool
// writes); a trailing fragment without CR LF is kept.
std::vector<std::string> SplitCrLf(const std::string& Bytes);

// Whole-line patterns for lines with variable parts (timestamps, machine
// facts): '#' one digit, '%' one or more digits, '@' any run of ASCII letters
// and digits, '*' any run of characters; every other character literally.
bool Like(const char* Text, const char* Pattern);
bool Like(const std::string& Text, const std::string& Pattern);

// Collects every line GLog receives while it lives ("Event: Text" per line).
class FLogCapture : public FOutputDevice
{
public:
	FLogCapture();
	~FLogCapture();
	void Serialize(const TCHAR* Text, EName Event) override;
	std::vector<std::string> Lines;
	std::string Joined() const;
};

// A console that prints nothing: every line still reaches GLog (so an
// FLogCapture sees it), but a test that loads many damaged packages does not
// flood its output.
class FQuietWarn : public FFeedbackContext
{
public:
	void Serialize(const TCHAR* Text, EName Event) override
	{
		if (GLog)
			GLog->Serialize(Text, Event);
	}
	UBOOL AskYesNo(const TCHAR*, ...) override { return 1; }
};
extern FQuietWarn GQuietWarn;

// Sends every GLog line to standard error from now on, so that death tests can
// match the lines of a fatal error.
void EchoLogToStderr();

// The files of one scratch folder, for tests of what a save leaves behind.
struct FScratchFolder
{
	std::string Dir;
	std::string P(const std::string& Name) const { return JoinPath(Dir, Name); }
	// The folder's files and folders by name, sorted.
	std::vector<std::string> Listing() const;
	// A file's bytes, "<missing>" when it cannot be read.
	std::string Contents(const std::string& Name) const;
};

// This thread's writes fail once a number of bytes went out: a disk that
// fills up in the middle of a save.
struct FScopedWriteLimit
{
	explicit FScopedWriteLimit(int64_t Bytes) { PlatLimitWrites(Bytes); }
	~FScopedWriteLimit() { PlatLimitWrites(-1); }
	FScopedWriteLimit(const FScopedWriteLimit&) = delete;
	FScopedWriteLimit& operator=(const FScopedWriteLimit&) = delete;
};

// Every entry below Dir as paths relative to it ('/' separated) appended to
// Out after Prefix, sorted: the regular files, and with Folders also the
// folders, with a '/' at their end.
void ListTree(const std::string& Dir, const std::string& Prefix, std::vector<std::string>& Out,
              bool Folders);

// Whether the program under test is the Windows build.
inline bool OnWindows()
{
	return PlatPathSeparator() == u'\\';
}

// Lines as one text, each ended by a line feed: for messages of failed checks.
std::string Joined(const std::vector<std::string>& Lines);

// Counts the bytes a format writes, as a file save would take them.
class FCountingSink final : public FOutputSink
{
public:
	UBOOL Write(const void*, SQWORD Len) override
	{
		Bytes += Len;
		return 1;
	}
	UBOOL WriteText(const TCHAR*, INT Len) override
	{
		Bytes += Len;
		return 1;
	}
	SQWORD Bytes = 0;
};
