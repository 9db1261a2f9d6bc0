// The tool started with command lines exactly as cmd.exe, a shortcut or
// another program may hand them over: the system passes the text unsplit,
// and the program splits it as the C run time would. The child is started
// here with the system's own call, because the test support's runner quotes
// every argument with a blank and so can never produce these lines.
//
// The system's headers and the runtime's disagree on its basic types, so this
// test sees only the system.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
typedef std::wstring FPath;

FPath Widen(const std::string& Text)
{
	return FPath(Text.begin(), Text.end());
}

bool Exists(const FPath& Path)
{
	return GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveTree(const FPath& Dir)
{
	WIN32_FIND_DATAW Found;
	const HANDLE Find = FindFirstFileW((Dir + L"\\*").c_str(), &Found);
	if (Find != INVALID_HANDLE_VALUE)
	{
		do
		{
			const FPath Name = Found.cFileName;
			if (Name == L"." || Name == L"..")
				continue;
			if (Found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
				RemoveTree(Dir + L"\\" + Name);
			else
				DeleteFileW((Dir + L"\\" + Name).c_str());
		} while (FindNextFileW(Find, &Found));
		FindClose(Find);
	}
	RemoveDirectoryW(Dir.c_str());
}

// A folder of its own beside the test program, with the tool and the sample
// package in it, and the package once more in "a b".
struct FRawRun : public ::testing::Test
{
	FPath Dir, Exe;

	void SetUp() override
	{
		wchar_t Module[MAX_PATH + 1];
		const DWORD Len = GetModuleFileNameW(nullptr, Module, MAX_PATH + 1);
		ASSERT_TRUE(Len > 0 && Len <= MAX_PATH);
		Dir.assign(Module, Len);
		Dir.erase(Dir.find_last_of(L"\\/") + 1);
		Dir += L"rawline-" + std::to_wstring(GetCurrentProcessId()) + L"-"
		       + Widen(::testing::UnitTest::GetInstance()->current_test_info()->name());
		RemoveTree(Dir);
		ASSERT_TRUE(CreateDirectoryW(Dir.c_str(), nullptr));
		ASSERT_TRUE(CreateDirectoryW((Dir + L"\\a b").c_str(), nullptr));
		Exe = Dir + L"\\meshtool.exe";
		ASSERT_TRUE(CopyFileW(Widen(MESHTOOL_EXE).c_str(), Exe.c_str(), FALSE));
		const FPath Sample = Widen(MESHTOOL_SOURCE_DIR "/samples/Sample.pkg");
		for (const wchar_t* Copy :
		     { L"\\Sample.pkg", L"\\a b\\Sample.pkg", L"\\a b\\Sample-x.pkg" })
			ASSERT_TRUE(CopyFileW(Sample.c_str(), (Dir + Copy).c_str(), FALSE)) << Copy;
	}

	void TearDown() override { RemoveTree(Dir); }

	// Runs the tool with Line as its whole command line; Output receives its
	// standard output. Returns the exit code, -1 when it did not start.
	int Run(const FPath& Line, std::string& Output)
	{
		const FPath OutPath = Dir + L"\\stdout.txt";
		SECURITY_ATTRIBUTES Inherit = { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
		const HANDLE Out = CreateFileW(OutPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &Inherit,
		                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (Out == INVALID_HANDLE_VALUE)
			return -1;
		STARTUPINFOW Startup;
		memset(&Startup, 0, sizeof(Startup));
		Startup.cb = sizeof(Startup);
		Startup.dwFlags = STARTF_USESTDHANDLES;
		Startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
		Startup.hStdOutput = Out;
		Startup.hStdError = Out;
		PROCESS_INFORMATION Process;
		FPath Writable = Line;
		DWORD Code = (DWORD)-1;
		if (CreateProcessW(Exe.c_str(), &Writable[0], nullptr, nullptr, TRUE, 0, nullptr,
		                   Dir.c_str(), &Startup, &Process))
		{
			WaitForSingleObject(Process.hProcess, INFINITE);
			GetExitCodeProcess(Process.hProcess, &Code);
			CloseHandle(Process.hThread);
			CloseHandle(Process.hProcess);
		}
		CloseHandle(Out);
		Output.clear();
		// Line ends as the console has them, without the carriage return.
		const HANDLE In = CreateFileW(OutPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
		                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
		char Buffer[4096];
		DWORD Got = 0;
		while (In != INVALID_HANDLE_VALUE && ReadFile(In, Buffer, sizeof(Buffer), &Got, nullptr)
		       && Got)
			for (DWORD i = 0; i < Got; i++)
				if (Buffer[i] != '\r')
					Output += Buffer[i];
		if (In != INVALID_HANDLE_VALUE)
			CloseHandle(In);
		DeleteFileW(OutPath.c_str());
		return (int)Code;
	}

	std::string Narrow(const FPath& Text) const { return std::string(Text.begin(), Text.end()); }
};

TEST_F(FRawRun, ProgramNameEndsAtABlankOrTabOutsideQuotes)
{
	// Each name with the blank or tab that ends it: a blank inside quotes
	// does not.
	const FPath Package = Dir + L"\\Sample.pkg -nopause";
	for (const FPath& Name : { FPath(L"meshtool.exe\t"), FPath(L".\\\"f7 x\"\\..\\meshtool.exe "),
	                           FPath(L"\"my tools\"\\meshtool.exe\t") })
	{
		RemoveTree(Dir + L"\\Sample");
		std::string Output;
		EXPECT_EQ(Run(Name + Package, Output), 0) << Narrow(Name) << "\n" << Output;
		EXPECT_TRUE(Exists(Dir + L"\\Sample\\Cube.obj")) << Narrow(Name) << "\n" << Output;
	}
}

TEST_F(FRawRun, TextGluedToAClosingQuoteContinuesTheItem)
{
	const FPath Quoted = L"\"" + Dir + L"\\a b\\Sample";
	const struct
	{
		FPath Rest;
		int Code;
		FPath Made; // a folder the run makes, or empty
		FPath Line; // one line of its output
	} Cases[] = {
		// Neither the switch nor the second path comes off the quoted one.
		{ Quoted + L".pkg\"-gallery", 2, L"",
		  L"Couldn't load or invalid file: " + Dir + L"\\a b\\Sample.pkg-gallery" },
		{ Quoted + L".pkg\"" + Dir + L"\\Sample.pkg", 2, L"",
		  L"Couldn't load or invalid file: " + Dir + L"\\a b\\Sample.pkg" + Dir + L"\\Sample.pkg" },
		// The glued text completes the name of a file that is there.
		{ Quoted + L"\"-x.pkg -nopause", 0, L"Sample-x", L"Found StaticMesh: Cube" },
	};
	for (const auto& C : Cases)
	{
		std::string Output;
		const FPath Line = L"meshtool.exe " + C.Rest;
		EXPECT_EQ(Run(Line, Output), C.Code) << Narrow(Line) << "\n" << Output;
		EXPECT_NE(Output.find(Narrow(C.Line) + "\n"), std::string::npos) << Narrow(Line) << "\n"
		                                                                 << Output;
		EXPECT_FALSE(Exists(Dir + L"\\Sample")) << Narrow(Line);
		if (!C.Made.empty())
		{
			EXPECT_TRUE(Exists(Dir + L"\\" + C.Made + L"\\Cube.obj")) << Narrow(Line);
		}
	}
}
} // namespace
