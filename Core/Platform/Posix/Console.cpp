// The debugger and the console on POSIX: standard output and input carry UTF-8.
#include "Common.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

using namespace PlatPosix;

/*-----------------------------------------------------------------------------
	Debugger and console.
-----------------------------------------------------------------------------*/

bool PlatIsDebuggerPresent()
{
#if defined(__linux__)
	const int Fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
	if (Fd < 0)
		return false;
	char Status[8192];
	size_t Len = 0;
	for (;;)
	{
		const ssize_t N = read(Fd, Status + Len, sizeof(Status) - 1 - Len);
		if (N < 0 && errno == EINTR)
			continue;
		if (N <= 0)
			break;
		Len += size_t(N);
	}
	close(Fd);
	Status[Len] = 0;
	const char* Field = strstr(Status, "TracerPid:");
	return Field && atoi(Field + strlen("TracerPid:")) != 0;
#elif defined(__APPLE__)
	struct kinfo_proc Info;
	memset(&Info, 0, sizeof(Info));
	int Query[4] = { CTL_KERN, KERN_PROC, KERN_PROC_PID, getpid() };
	size_t Size = sizeof(Info);
	return sysctl(Query, 4, &Info, &Size, nullptr, 0) == 0 && (Info.kp_proc.p_flag & P_TRACED) != 0;
#else
	return false;
#endif
}

void PlatDebugBreak()
{
	raise(SIGTRAP);
}

namespace
{
// Sends UTF-16 text to a descriptor as UTF-8, in pieces that never split a
// character. False once a piece could not be written.
bool WriteUtf8(int Fd, const char16_t* Text, size_t Len)
{
	char Buf[4096];
	size_t Used = 0;
	for (const char16_t *P = Text, *End = Text + Len; P < End;)
	{
		Used += size_t(EncodeUtf8(NextUtf16(P, End), Buf + Used));
		if (Used > sizeof(Buf) - 4)
		{
			if (!WriteAll(Fd, Buf, Used, nullptr))
				return false;
			Used = 0;
		}
	}
	return !Used || WriteAll(Fd, Buf, Used, nullptr);
}

// Set once the reader of standard output has gone (a pipe closed, as by
// `| head -1`): the run goes on without console output.
bool GStdoutGone = false;
} // namespace

void PlatDebugOutput(const char16_t* Text)
{
	if (Text && PlatIsDebuggerPresent())
		WriteUtf8(STDERR_FILENO, Text, WideLen(Text));
}

// A terminal has no title we could restore at exit; leave it alone.
void PlatSetConsoleTitle(const char16_t*) {}

// Unbuffered: nothing waits in memory when the process ends at once.
void PlatWriteStdout(const char16_t* Text, int Len)
{
	if (Text && Len > 0 && !GStdoutGone && !WriteUtf8(STDOUT_FILENO, Text, size_t(Len)))
		GStdoutGone = PlatGetLastError() == PLAT_ERROR_WRITE_FAULT;
}

void PlatWriteStderr(const char16_t* Text, int Len)
{
	if (Text && Len > 0)
		WriteUtf8(STDERR_FILENO, Text, size_t(Len));
}

int PlatStderrTerminalWidth()
{
	if (!isatty(STDERR_FILENO))
		return 0;
	winsize Size{};
	if (ioctl(STDERR_FILENO, TIOCGWINSZ, &Size) == 0 && Size.ws_col > 0)
		return Size.ws_col;
	// A terminal that does not say: the width terminals start with.
	return 80;
}

void PlatFlushStdout() {}

int PlatReadStdinLine(char16_t* Out, int OutChars)
{
	// Bytes read past the end of the line wait here for the next call.
	static char Pending[4096];
	static size_t PendingStart = 0, PendingEnd = 0;

	char Line[4096];
	size_t LineLen = 0;
	bool Any = false;
	for (;;)
	{
		if (PendingStart == PendingEnd)
		{
			const ssize_t N = read(STDIN_FILENO, Pending, sizeof(Pending));
			if (N < 0 && errno == EINTR)
				continue;
			if (N <= 0)
			{
				if (!Any)
				{
					if (Out && OutChars > 0)
						Out[0] = 0;
					return -1;
				}
				break;
			}
			PendingStart = 0;
			PendingEnd = size_t(N);
		}
		Any = true;
		const char C = Pending[PendingStart++];
		if (C == '\n')
			break;
		if (LineLen < sizeof(Line)) // the rest of an overlong line is dropped
			Line[LineLen++] = C;
	}
	if (LineLen > 0 && Line[LineLen - 1] == '\r')
		LineLen--;
	FWideWriter W(Out, OutChars);
	W.PutUtf8(Line, LineLen);
	return W.Len;
}

/*-----------------------------------------------------------------------------
	Paths shown to the user, and the console window's life: a terminal
	outlives the programs started in it, so nothing here ever waits.
-----------------------------------------------------------------------------*/

char16_t PlatPathSeparator()
{
	return u'/';
}

FPlatConsoleFacts PlatConsoleFacts()
{
	return FPlatConsoleFacts{ 0, false, false };
}

void PlatWaitForKey() {}
