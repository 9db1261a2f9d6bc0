/*
 * Carries the tests' text, files and child processes between std::string and the runtime. Paths
 * and text stay UTF-8 in std::string, and ToF turns them into the runtime's UTF-16 just before a
 * platform call, while ToStd brings results back. MakeTempDir records each folder in one locked
 * list that RemoveTempDirs later empties, and RunProgram uses such a folder to collect a child's
 * output. The log helpers attach themselves to GLog, so GLog must be set before they are used.
 */
#include "TestSupport.h"

#include <chrono>
#include <thread>

#include "FFileManager.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <cstdio>
#include <cctype>
#include <cstdlib>

// The lead byte gives the sequence length, and continuation bytes add six bits each. Input is
// expected to be valid UTF-8. An embedded NUL ends the result, because the FString is built from a
// C string.
FString ToF(const std::string& Utf8)
{
	std::u16string Out;
	for (size_t i = 0; i < Utf8.size();)
	{
		unsigned char c = (unsigned char)Utf8[i];
		uint32_t cp;
		int n;
		if (c < 0x80)
		{
			cp = c;
			n = 1;
		}
		else if ((c >> 5) == 6)
		{
			cp = c & 0x1F;
			n = 2;
		}
		else if ((c >> 4) == 14)
		{
			cp = c & 0x0F;
			n = 3;
		}
		else
		{
			cp = c & 0x07;
			n = 4;
		}
		// The size check keeps a sequence cut off at the end of the text from reading past it; i
		// then passes the size and the loop ends.
		for (int k = 1; k < n && i + k < Utf8.size(); k++)
			cp = (cp << 6) | ((unsigned char)Utf8[i + k] & 0x3F);
		i += n;
		if (cp >= 0x10000)
		{
			// UTF-16 needs a surrogate pair here. U+1F600 leaves 0xF600, whose upper bits 0x3D
			// give 0xD83D and whose low ten bits 0x200 give 0xDE00.
			cp -= 0x10000;
			Out.push_back((char16_t)(0xD800 + (cp >> 10)));
			Out.push_back((char16_t)(0xDC00 + (cp & 0x3FF)));
		}
		else
			Out.push_back((char16_t)cp);
	}
	return FString(Out.c_str());
}

// Null gives an empty string, like empty text.
std::string ToStd(const TCHAR* Text)
{
	std::string Out;
	for (; Text && *Text; Text++)
	{
		uint32_t cp = *Text;
		// Text[1] is at worst the terminator, which fails the range test, so a high surrogate at
		// the end does not read further.
		if (cp >= 0xD800 && cp < 0xDC00 && Text[1] >= 0xDC00 && Text[1] < 0xE000)
		{
			cp = 0x10000 + ((cp - 0xD800) << 10) + (Text[1] - 0xDC00);
			Text++;
		}
		if (cp < 0x80)
			Out += (char)cp;
		else if (cp < 0x800)
		{
			Out += (char)(0xC0 | (cp >> 6));
			Out += (char)(0x80 | (cp & 0x3F));
		}
		else if (cp < 0x10000)
		{
			Out += (char)(0xE0 | (cp >> 12));
			Out += (char)(0x80 | ((cp >> 6) & 0x3F));
			Out += (char)(0x80 | (cp & 0x3F));
		}
		else
		{
			Out += (char)(0xF0 | (cp >> 18));
			Out += (char)(0x80 | ((cp >> 12) & 0x3F));
			Out += (char)(0x80 | ((cp >> 6) & 0x3F));
			Out += (char)(0x80 | (cp & 0x3F));
		}
	}
	return Out;
}

// Judged by the last character of the temporary folder's path: anything but a backslash, an empty
// path included, means '/'.
static char PathSeparator()
{
	char16_t Temp[1024];
	PlatTempDirectory(Temp, 1024);
	const std::string T = ToStd(Temp);
	return (!T.empty() && T.back() == '\\') ? '\\' : '/';
}

std::string JoinPath(const std::string& Dir, const std::string& Name)
{
	// An empty Dir leaves Name as it is, so a relative name stays relative instead of gaining a
	// leading separator.
	if (Dir.empty() || Dir.back() == '/' || Dir.back() == '\\')
		return Dir + Name;
	return Dir + PathSeparator() + Name;
}

namespace
{
// The scratch folders this process made, removed when its tests end: a test
// run would otherwise leave thousands of them, and hundreds of megabytes.
struct FScratchFolders
{
	std::mutex Lock;
	std::vector<std::string> Made;
	// Id of the process that last added a folder. A forked child inherits the parent's id here,
	// which no longer equals its own.
	uint32_t Process = 0;
};
FScratchFolders& ScratchFolders()
{
	// Never deleted, so the list stays usable while other static objects are destroyed at exit.
	static FScratchFolders* Folders = new FScratchFolders;
	return *Folders;
}
} // namespace

void RemoveTempDirs()
{
	FScratchFolders& Folders = ScratchFolders();
	const char* Keep = getenv("MESHTOOL_KEEP_SCRATCH");
	std::lock_guard<std::mutex> Guard(Folders.Lock);
	// A child of a death test inherits the list but not the folders' fate.
	if ((Keep && *Keep && strcmp(Keep, "0") != 0) || Folders.Process != PlatProcessId())
		return;
	for (const std::string& Dir : Folders.Made)
		GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
	Folders.Made.clear();
}

// Creating the folder is the test of uniqueness: if the name is taken, the next attempt has a new
// counter value. Gives "" after 1000 failures.
std::string MakeTempDir(const char* Hint)
{
	static int Counter = 0;
	char16_t Temp[1024];
	PlatTempDirectory(Temp, 1024);
	const std::string Base = ToStd(Temp);
	for (int Attempt = 0; Attempt < 1000; Attempt++)
	{
		char Name[128];
		snprintf(Name, sizeof(Name), "meshtool-%s-%llu-%d", Hint,
		         (unsigned long long)PlatMilliseconds(), Counter++);
		// No separator is inserted, so this relies on the temporary path ending in one.
		const std::string Dir = Base + Name;
		if (PlatCreateDirectory(*ToF(Dir)))
		{
			FScratchFolders& Folders = ScratchFolders();
			std::lock_guard<std::mutex> Guard(Folders.Lock);
			Folders.Process = PlatProcessId();
			Folders.Made.push_back(Dir);
			return Dir + PathSeparator();
		}
	}
	return std::string();
}

bool WriteFileBytes(const std::string& Path, const std::string& Bytes)
{
	FILE* F = fopen(Path.c_str(), "wb");
	if (!F)
		return false;
	const bool Ok = fwrite(Bytes.data(), 1, Bytes.size(), F) == Bytes.size();
	// fclose comes first in the condition so that the file is closed even after a short write, and
	// a failure to flush counts as a failed write.
	return fclose(F) == 0 && Ok;
}

bool ReadFileBytes(const std::string& Path, std::string& Bytes)
{
	FILE* F = fopen(Path.c_str(), "rb");
	if (!F)
		return false;
	Bytes.clear();
	char Buffer[65536];
	size_t Got;
	while ((Got = fread(Buffer, 1, sizeof(Buffer), F)) > 0)
		Bytes.append(Buffer, Got);
	fclose(F);
	return true;
}

bool FileExists(const std::string& Path)
{
	uint32_t Attributes;
	return PlatGetAttributes(*ToF(Path), &Attributes);
}

bool MakeSymbolicLink(const std::string& Dir, const std::string& Name, const std::string& Target)
{
	const FString Link = ToF(JoinPath(Dir, Name));
	auto Shows = [&Link]()
	{
		uint32_t Attributes;
		return PlatIsLink(*Link) || PlatGetAttributes(*Link, &Attributes);
	};
	// The link is created by a name relative to the current directory, which belongs to the whole
	// process; it is put back before returning, whether or not the link appeared.
	char16_t Saved[1024];
	if (PlatGetCurrentDirectory(Saved, 1024) <= 0 || !PlatSetCurrentDirectory(*ToF(Dir)))
		return false;
	// The Windows build reaches the host's programs through drive Z:.
	char16_t Temp[1024];
	const int TempLen = PlatTempDirectory(Temp, 1024);
	const bool Windows = TempLen > 0 && Temp[TempLen - 1] == '\\';
	RunProgram(Windows ? "Z:\\bin\\ln" : "/bin/ln", { "-s", Target, Name }, nullptr);
	// Wine may report the host's child as ended before its work shows, and its
	// exit code as anything.
	bool Made = false;
	// Polls without sleeping, for at most five seconds, and stops as soon as the link shows.
	for (const uint64_t Start = PlatMilliseconds(); !Made && PlatMilliseconds() - Start < 5000;)
		Made = Shows();
	PlatSetCurrentDirectory(Saved);
	return Made;
}

int RunProgram(const std::string& Exe, const std::vector<std::string>& Args, std::string* Output,
               bool MergeStderr)
{
	std::vector<FString> WideArgs;
	for (const std::string& A : Args)
		WideArgs.push_back(ToF(A));
	// Pointers are taken only once WideArgs is complete, since growing the vector could move the
	// strings they point to. WideArgs must outlive the call below.
	std::vector<const char16_t*> ArgPtrs;
	for (const FString& A : WideArgs)
		ArgPtrs.push_back(*A);
	// A folder of its own per run: test programs run in parallel, and only a
	// directory creation tells them apart reliably.
	std::string OutDir, OutPath;
	if (Output)
	{
		OutDir = MakeTempDir("run");
		OutPath = JoinPath(OutDir, "stdout.txt");
	}
	const int Code =
	    PlatRunProcess(*ToF(Exe), ArgPtrs.empty() ? nullptr : ArgPtrs.data(), (int)ArgPtrs.size(),
	                   Output ? *ToF(OutPath) : nullptr, MergeStderr);
	if (Output)
	{
		// Cleared first, because ReadFileBytes leaves its argument untouched when the file cannot
		// be opened, and old text would pass for output.
		Output->clear();
		ReadFileBytes(OutPath, *Output);
		std::remove(OutPath.c_str());
		PlatRemoveDirectory(*ToF(OutDir));
	}
	return Code;
}

std::string CopyExecutable(const std::string& Exe, const std::string& Dir,
                           const std::string& BaseName)
{
	const bool IsExe = Exe.size() > 4 && Exe.compare(Exe.size() - 4, 4, ".exe") == 0;
	const std::string Dest = JoinPath(Dir, BaseName + (IsExe ? ".exe" : ""));
	// A program that has just ended may still hold its file for a moment
	// (the system lets its memory go after the exit is reported), and a
	// copy over it fails until then.
	for (int Try = 0; Try < 200; Try++)
	{
		if (PlatCopyFile(*ToF(Dest), *ToF(Exe), false))
			return Dest;
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	return std::string();
}

// "a\r\n\nb" gives "a", "" and "b". A line feed at the very end adds no empty line.
std::vector<std::string> SplitLines(const std::string& Text)
{
	std::vector<std::string> Lines;
	size_t Start = 0;
	while (Start < Text.size())
	{
		size_t End = Text.find('\n', Start);
		if (End == std::string::npos)
			End = Text.size();
		std::string Line = Text.substr(Start, End - Start);
		if (!Line.empty() && Line.back() == '\r')
			Line.pop_back();
		Lines.push_back(Line);
		Start = End + 1;
	}
	return Lines;
}

FQuietWarn GQuietWarn;

FLogCapture::FLogCapture()
{
	GLog->AddOutputDevice(this);
}

FLogCapture::~FLogCapture()
{
	// GLog may already have been cleared when a capture is destroyed late.
	if (GLog)
		GLog->RemoveOutputDevice(this);
}

void FLogCapture::Serialize(const TCHAR* Text, EName Event)
{
	// Event names come from the name table, so lines logged before it is initialised get a fixed
	// word instead.
	const TCHAR* EventText = FName::GetInitialized() ? *FName(Event) : TEXT("Uninitialized");
	Lines.push_back(ToStd(EventText) + ": " + ToStd(Text));
}

std::string FLogCapture::Joined() const
{
	std::string Out;
	for (const std::string& L : Lines)
		Out += L + "\n";
	return Out;
}

namespace
{
class FStderrEcho : public FOutputDevice
{
public:
	void Serialize(const TCHAR* Text, EName Event) override
	{
		const TCHAR* EventText = FName::GetInitialized() ? *FName(Event) : TEXT("Uninitialized");
		fprintf(stderr, "%s: %s\n", ToStd(EventText).c_str(), ToStd(Text).c_str());
		fflush(stderr);
	}
};
// Static because EchoLogToStderr never unregisters it: GLog keeps the pointer.
FStderrEcho GStderrEcho;
} // namespace

void EchoLogToStderr()
{
	GLog->AddOutputDevice(&GStderrEcho);
}

// A lone CR or LF stays inside its line, unlike in SplitLines: "a\nb\r\nc" gives "a\nb" and "c".
std::vector<std::string> SplitCrLf(const std::string& Bytes)
{
	std::vector<std::string> Lines;
	size_t Start = 0;
	for (size_t End; (End = Bytes.find("\r\n", Start)) != std::string::npos; Start = End + 2)
		Lines.push_back(Bytes.substr(Start, End - Start));
	if (Start < Bytes.size())
		Lines.push_back(Bytes.substr(Start));
	return Lines;
}

// Matches by recursion on the rest of both strings. Wildcards try the shortest run first and
// lengthen it until the rest fits. For "ab12" against "@%", '@' grows to "ab", then '%' takes "1"
// and, as "2" is left over, "12".
bool Like(const char* Text, const char* Pattern)
{
	switch (*Pattern)
	{
	case 0:
		return *Text == 0;
	case '*':
		for (const char* T = Text;; T++)
		{
			if (Like(T, Pattern + 1))
				return true;
			if (!*T)
				return false;
		}
	case '@':
		// The run may be empty. The terminator is not alphanumeric, so it also ends the search.
		for (const char* T = Text;; T++)
		{
			if (Like(T, Pattern + 1))
				return true;
			if (!isalnum((unsigned char)*T))
				return false;
		}
	case '%':
		if (!isdigit((unsigned char)*Text))
			return false;
		for (const char* T = Text + 1;; T++)
		{
			if (Like(T, Pattern + 1))
				return true;
			if (!isdigit((unsigned char)*T))
				return false;
		}
	case '#':
		return isdigit((unsigned char)*Text) && Like(Text + 1, Pattern + 1);
	default:
		// At the end of Text the comparison fails before the recursion, so Text is not read beyond
		// its terminator.
		return *Text == *Pattern && Like(Text + 1, Pattern + 1);
	}
}
bool Like(const std::string& Text, const std::string& Pattern)
{
	return Like(Text.c_str(), Pattern.c_str());
}

std::vector<std::string> FScratchFolder::Listing() const
{
	TArray<FString> List;
	GFileManager->FindFiles(List, *ToF(JoinPath(Dir, "*")), 1, 1);
	std::vector<std::string> Out;
	for (INT i = 0; i < List.Num(); i++)
		Out.push_back(ToStd(List[i]));
	// Sorted because the order in which a file system lists entries is not fixed.
	std::sort(Out.begin(), Out.end());
	return Out;
}

// The marker tells an unreadable file from an empty one, which gives "".
std::string FScratchFolder::Contents(const std::string& Name) const
{
	std::string Bytes;
	return ReadFileBytes(P(Name), Bytes) ? Bytes : std::string("<missing>");
}

// Each level has its own name buffer and find handle, so recursing in the middle of a search does
// not disturb the caller's. A folder that cannot be searched adds nothing.
void ListTree(const std::string& Dir, const std::string& Prefix, std::vector<std::string>& Out,
              bool Folders)
{
	char16_t Name[1024];
	bool IsDir = false;
	PlatFind Find = PlatFindFirst(*ToF(JoinPath(Dir, "*")), Name, 1024, &IsDir);
	if (!Find)
		return;
	do
	{
		const std::string N = ToStd(Name);
		// In a do-while loop, continue still runs the condition, so the search moves on to the
		// next entry.
		if (N == "." || N == "..")
			continue;
		if (!IsDir || Folders)
			Out.push_back(Prefix + N + (IsDir ? "/" : ""));
		if (IsDir)
			ListTree(JoinPath(Dir, N), Prefix + N + "/", Out, Folders);
	} while (PlatFindNext(Find, Name, 1024, &IsDir));
	PlatFindClose(Find);
	// Sorts all of Out, including what the caller had put there before; the outermost call settles
	// the final order.
	std::sort(Out.begin(), Out.end());
}

std::string Joined(const std::vector<std::string>& Lines)
{
	std::string Out;
	for (const std::string& L : Lines)
		Out += L + "\n";
	return Out;
}

std::string NativePath(const std::string& Dir, const std::string& Relative)
{
	std::string Path = JoinPath(Dir, Relative);
	// Separators in Dir are converted as well as those in Relative: on Windows "C:/t" and "a/b"
	// give "C:\t\a\b".
	for (char& C : Path)
		if (C == '/' || C == '\\')
			C = (char)PlatPathSeparator();
	return Path;
}
