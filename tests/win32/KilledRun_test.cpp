// A run of the Windows build ended hard, as Task Manager's End process does
// (TerminateProcess: no handler of the program runs), while its saves are
// pending: no temporary file of it may outlive it.
//
// The system's headers and the runtime's disagree on its basic types, so this
// test sees only the system.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
typedef std::wstring FPath;

FPath Widen(const char* Text)
{
	FPath Out;
	for (; *Text; Text++)
		Out += wchar_t((unsigned char)*Text);
	return Out;
}

FPath Folder(const FPath& Path)
{
	return Path.substr(0, Path.find_last_of(L"\\/") + 1);
}

// A folder of its own beside the test program.
FPath ScratchFolder()
{
	wchar_t Exe[MAX_PATH + 1];
	const DWORD Len = GetModuleFileNameW(nullptr, Exe, MAX_PATH + 1);
	EXPECT_TRUE(Len > 0 && Len <= MAX_PATH);
	const FPath Dir =
	    Folder(FPath(Exe, Len)) + L"killed-run-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
	CreateDirectoryW(Dir.c_str(), nullptr);
	return Dir;
}

// The names in Dir that match Pattern.
std::vector<FPath> Matching(const FPath& Dir, const wchar_t* Pattern)
{
	std::vector<FPath> Names;
	WIN32_FIND_DATAW Data;
	const HANDLE Find = FindFirstFileW((Dir + Pattern).c_str(), &Data);
	if (Find == INVALID_HANDLE_VALUE)
		return Names;
	do
		Names.push_back(Data.cFileName);
	while (FindNextFileW(Find, &Data));
	FindClose(Find);
	return Names;
}

HANDLE Start(const FPath& Exe, const FPath& Args)
{
	FPath Line = L"\"" + Exe + L"\" " + Args;
	STARTUPINFOW Startup = {};
	Startup.cb = sizeof(Startup);
	Startup.dwFlags = STARTF_USESTDHANDLES;
	SECURITY_ATTRIBUTES Inherit = { sizeof(Inherit), nullptr, TRUE };
	const HANDLE Null = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
	                                &Inherit, OPEN_EXISTING, 0, nullptr);
	Startup.hStdOutput = Startup.hStdError = Null;
	Startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	PROCESS_INFORMATION Process = {};
	const BOOL Started = CreateProcessW(Exe.c_str(), &Line[0], nullptr, nullptr, TRUE, 0, nullptr,
	                                    nullptr, &Startup, &Process);
	CloseHandle(Null);
	if (!Started)
		return nullptr;
	CloseHandle(Process.hThread);
	return Process.hProcess;
}

DWORD RunToEnd(const FPath& Exe, const FPath& Args)
{
	const HANDLE Process = Start(Exe, Args);
	if (!Process)
		return DWORD(-1);
	WaitForSingleObject(Process, INFINITE);
	DWORD Code = DWORD(-1);
	GetExitCodeProcess(Process, &Code);
	CloseHandle(Process);
	return Code;
}

void RemoveTree(const FPath& Dir)
{
	for (const FPath& Name : Matching(Dir, L"*"))
	{
		if (Name == L"." || Name == L"..")
			continue;
		const FPath Path = Dir + Name;
		if (GetFileAttributesW(Path.c_str()) & FILE_ATTRIBUTE_DIRECTORY)
			RemoveTree(Path + L"\\");
		else
			DeleteFileW(Path.c_str());
	}
	RemoveDirectoryW(Dir.c_str());
}
} // namespace

// The package's files stand from a first run, so every save of the second
// makes a temporary file that waits beside its target for the finish. The
// run is ended the moment such files show. Each save is marked for deletion
// until it is put in place: the ones being made or renamed as the run ends
// may stay, and the next run removes them.
TEST(KilledRun, LeavesNoTemporaryFile)
{
	const FPath Dir = ScratchFolder();
	const FPath Built = Widen(MESHTOOL_EXE);
	const FPath Exe = Dir + L"meshtool.exe";
	ASSERT_TRUE(CopyFileW(Built.c_str(), Exe.c_str(), FALSE));
	const FPath Package = Dir + L"Crowd.pkg";
	ASSERT_EQ(RunToEnd(Folder(Built) + L"mkpackage.exe",
	                   L"bench \"" + Package + L"\" --meshes 600 --size-mb 24"),
	          0u);
	const FPath Args = L"\"" + Package + L"\" -threads=4 -nopause";
	ASSERT_EQ(RunToEnd(Exe, Args), 0u);
	const FPath Out = Dir + L"Crowd\\";
	ASSERT_GT(Matching(Out, L"*.obj").size(), 300u);
	for (int Trial = 0; Trial < 3; Trial++)
	{
		SCOPED_TRACE(Trial);
		const HANDLE Process = Start(Exe, Args);
		ASSERT_NE(Process, nullptr);
		bool Seen = false;
		for (const ULONGLONG Begin = GetTickCount64(); !Seen && GetTickCount64() - Begin < 20000;)
			Seen = !Matching(Out, L"~meshtool*.tmp").empty();
		TerminateProcess(Process, 9);
		WaitForSingleObject(Process, INFINITE);
		CloseHandle(Process);
		EXPECT_TRUE(Seen) << "the run ended before a save was pending";
		// The system lets a dead process's files go as it ends; Wine's server
		// may take a moment more.
		std::vector<FPath> Left = Matching(Out, L"~meshtool*.tmp");
		for (int Wait = 0; Wait < 100 && !Left.empty(); Wait++)
		{
			Sleep(20);
			Left = Matching(Out, L"~meshtool*.tmp");
		}
		// A kill can still land between a file's making and its mark (each of
		// the four workers may be there), or between the mark's clearing and
		// the rename: a few files at the most, never the run's backlog, and
		// the next run removes them.
		EXPECT_LE(Left.size(), 5u);
	}
	ASSERT_EQ(RunToEnd(Exe, Args), 0u);
	EXPECT_TRUE(Matching(Out, L"~meshtool*.tmp").empty());
	RemoveTree(Dir);
}
