// The debugger and the console on Windows.
//
// When standard output is a console, text goes through WriteConsoleW and the
// console shows every character whatever its code page. When it is redirected
// (a file, a pipe, a test capturing it), the bytes written are UTF-8, as on
// POSIX, with no byte-order mark; lines end in CR LF there too, as on the
// console and in every text file the tool writes (POSIX keeps LF). Standard input is read the same way:
// ReadConsoleW from a console, UTF-8 otherwise.
#include "Common.h"

using namespace PlatWin32;

/*-----------------------------------------------------------------------------
	Debugger and console.
-----------------------------------------------------------------------------*/

bool PlatIsDebuggerPresent()
{
	return IsDebuggerPresent() != 0;
}
void PlatDebugBreak()
{
	DebugBreak();
}

void PlatDebugOutput(const char16_t* Text)
{
	if (Text)
		OutputDebugStringW(W(Text));
}

void PlatSetConsoleTitle(const char16_t* Text)
{
	if (Text)
		SetConsoleTitleW(W(Text));
}

namespace
{
bool WriteAllBytes(HANDLE Handle, const char* Data, DWORD Length)
{
	while (Length > 0)
	{
		DWORD Written = 0;
		if (!WriteFile(Handle, Data, Length, &Written, nullptr) || Written == 0)
			return false;
		Data += Written;
		Length -= Written;
	}
	return true;
}

bool IsConsole(HANDLE Handle)
{
	DWORD Mode;
	return Handle && Handle != INVALID_HANDLE_VALUE && GetConsoleMode(Handle, &Mode);
}
} // namespace

void PlatWriteStdout(const char16_t* Text, int Len)
{
	HANDLE Out = GetStdHandle(STD_OUTPUT_HANDLE);
	if (!Text || Len <= 0 || !Out || Out == INVALID_HANDLE_VALUE)
		return;
	const bool Console = IsConsole(Out);
	while (Len > 0)
	{
		// Pieces that never split a surrogate pair.
		int Piece = Len < 2048 ? Len : 2048;
		if (Piece < Len && Text[Piece - 1] >= 0xD800 && Text[Piece - 1] <= 0xDBFF)
			Piece--;
		if (Console)
		{
			DWORD Written = 0;
			if (!WriteConsoleW(Out, W(Text), DWORD(Piece), &Written, nullptr))
				return;
		}
		else
		{
			// A line ends in CR LF on Windows, in a file as on the console, as
			// the C run time's text mode writes it.
			wchar_t Lines[2048 * 2];
			int Units = 0;
			for (int i = 0; i < Piece; i++)
			{
				if (Text[i] == u'\n')
					Lines[Units++] = L'\r';
				Lines[Units++] = wchar_t(Text[i]);
			}
			char Utf8[2048 * 2 * 3];
			const int Bytes =
			    WideCharToMultiByte(CP_UTF8, 0, Lines, Units, Utf8, sizeof(Utf8), nullptr, nullptr);
			if (Bytes > 0 && !WriteAllBytes(Out, Utf8, DWORD(Bytes)))
				return;
		}
		Text += Piece;
		Len -= Piece;
	}
}

void PlatWriteStderr(const char16_t* Text, int Len)
{
	HANDLE Err = GetStdHandle(STD_ERROR_HANDLE);
	if (!Text || Len <= 0 || !Err || Err == INVALID_HANDLE_VALUE)
		return;
	DWORD Written = 0;
	if (IsConsole(Err))
	{
		WriteConsoleW(Err, W(Text), DWORD(Len), &Written, nullptr);
		return;
	}
	const int Bytes = WideCharToMultiByte(CP_UTF8, 0, W(Text), Len, nullptr, 0, nullptr, nullptr);
	char* Utf8 = Bytes > 0 ? static_cast<char*>(malloc(size_t(Bytes))) : nullptr;
	if (Utf8 && WideCharToMultiByte(CP_UTF8, 0, W(Text), Len, Utf8, Bytes, nullptr, nullptr) > 0)
		WriteAllBytes(Err, Utf8, DWORD(Bytes));
	free(Utf8);
}

int PlatStderrTerminalWidth()
{
	HANDLE Err = GetStdHandle(STD_ERROR_HANDLE);
	if (!Err || Err == INVALID_HANDLE_VALUE || !IsConsole(Err))
		return 0;
	CONSOLE_SCREEN_BUFFER_INFO Info;
	if (GetConsoleScreenBufferInfo(Err, &Info) && Info.srWindow.Right > Info.srWindow.Left)
		return Info.srWindow.Right - Info.srWindow.Left + 1;
	return 80;
}

void PlatFlushStdout()
{
	// Every write above goes straight to the handle, so there is nothing of
	// ours to flush. FlushFileBuffers would force a disk write per line into a
	// redirected file, and on a pipe it waits until the reader has read
	// everything, which can stall the tool behind a slow consumer.
}

int PlatReadStdinLine(char16_t* Out, int OutChars)
{
	HANDLE In = GetStdHandle(STD_INPUT_HANDLE);
	if (Out && OutChars > 0)
		Out[0] = 0;
	if (!In || In == INVALID_HANDLE_VALUE)
		return -1;

	// What was read past the end of a line waits here for the next call.
	static wchar_t ConsolePending[1024];
	static DWORD ConsoleStart = 0, ConsoleEnd = 0;
	static char BytePending[4096];
	static DWORD ByteStart = 0, ByteEnd = 0;

	wchar_t Line[4096];
	size_t LineLen = 0;
	bool Any = false;
	if (IsConsole(In))
	{
		for (;;)
		{
			if (ConsoleStart == ConsoleEnd)
			{
				DWORD Count = 0;
				if (!ReadConsoleW(In, ConsolePending, ARRAYSIZE(ConsolePending), &Count, nullptr)
				    || Count == 0)
				{
					if (!Any)
						return -1;
					break;
				}
				ConsoleStart = 0;
				ConsoleEnd = Count;
			}
			Any = true;
			const wchar_t C = ConsolePending[ConsoleStart++];
			if (C == L'\n')
				break;
			if (LineLen < ARRAYSIZE(Line))
				Line[LineLen++] = C;
		}
	}
	else
	{
		char Bytes[4096];
		size_t NumBytes = 0;
		for (;;)
		{
			if (ByteStart == ByteEnd)
			{
				DWORD Count = 0;
				if (!ReadFile(In, BytePending, sizeof(BytePending), &Count, nullptr) || Count == 0)
				{
					if (!Any)
						return -1;
					break;
				}
				ByteStart = 0;
				ByteEnd = Count;
			}
			Any = true;
			const char C = BytePending[ByteStart++];
			if (C == '\n')
				break;
			if (NumBytes < sizeof(Bytes))
				Bytes[NumBytes++] = C;
		}
		if (NumBytes > 0)
			LineLen = size_t(
			    MultiByteToWideChar(CP_UTF8, 0, Bytes, int(NumBytes), Line, ARRAYSIZE(Line)));
	}
	if (LineLen > 0 && Line[LineLen - 1] == L'\r')
		LineLen--;
	return CopyWideOut(Line, LineLen, Out, OutChars);
}

/*-----------------------------------------------------------------------------
	Paths shown to the user, and the console window's life.
-----------------------------------------------------------------------------*/

char16_t PlatPathSeparator()
{
	return u'\\';
}

FPlatConsoleFacts PlatConsoleFacts()
{
	FPlatConsoleFacts Facts = { 0, false, false };
	DWORD Ids[2];
	Facts.Processes = int(GetConsoleProcessList(Ids, ARRAYSIZE(Ids)));
	DWORD Mode = 0;
	Facts.InputIsConsole = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &Mode) != 0;
	Facts.OutputIsConsole = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &Mode) != 0;
	return Facts;
}

void PlatWaitForKey()
{
	HANDLE In = GetStdHandle(STD_INPUT_HANDLE);
	// Keys pressed while the run was busy do not count.
	FlushConsoleInputBuffer(In);
	INPUT_RECORD Record;
	DWORD Count = 0;
	while (ReadConsoleInputW(In, &Record, 1, &Count) && Count == 1)
		if (Record.EventType == KEY_EVENT && Record.Event.KeyEvent.bKeyDown)
			return;
}
