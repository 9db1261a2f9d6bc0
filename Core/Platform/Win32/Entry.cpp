// The program's entry on Windows: the processor check, then the C run time's
// own entry. The build uses SSE2 arithmetic everywhere else, and the C run
// time runs static initialisers of that code before main, so on a processor
// without SSE2 the program would die on an instruction before any check in
// main could speak. This unit is compiled without SSE, SSE2 and MMX, includes
// only system headers (no inline function of ours may be compiled into it),
// and calls nothing of the runtime but the decision, which is built the same way.
#if !defined(_WIN32)
#error "Core/Platform/Win32 is the backend for Windows only"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cpuid.h>
#include <cstdint>

bool appProcessorFits(bool BuildUsesSse2, bool HasLeaf1, uint32_t Leaf1Edx);

extern "C" int mainCRTStartup();

// The linker's entry point for the tool (see App/CMakeLists.txt).
extern "C" int PlatProcessEntry()
{
	unsigned A = 0, B = 0, C = 0, D = 0;
	// False without the identification instruction or without its leaf 1.
	const bool HasLeaf1 = __get_cpuid(1, &A, &B, &C, &D) != 0;
	// The toolchain file selects SSE2 arithmetic for every other unit.
	if (!appProcessorFits(true, HasLeaf1, D))
	{
		// Nothing is up yet to log it: the message goes to standard error.
		static const char Message[] = "Engine requires processor with SSE support\r\n";
		DWORD Written = 0;
		const HANDLE Err = GetStdHandle(STD_ERROR_HANDLE);
		if (Err && Err != INVALID_HANDLE_VALUE)
			WriteFile(Err, Message, sizeof(Message) - 1, &Written, nullptr);
		ExitProcess(1);
	}
	return mainCRTStartup();
}
