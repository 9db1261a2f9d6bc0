// The description of the machine at start-up, and the small system queries
// it is built from.
#include "Core.h"
#include "UnPlatform.h"

DOUBLE GCycleSeconds = 1.0;

// Keeps only ASCII letters and digits, in place: names end up in file and
// log texts where anything else could be misread.
static void KeepAsciiAlnum(TCHAR* Text)
{
	TCHAR* Out = Text;
	for (const TCHAR* In = Text; *In; In++)
		if (appIsAlnumAscii(*In))
			*Out++ = *In;
	*Out = 0;
}

const TCHAR* appComputerName()
{
	static TCHAR Result[256];
	if (Result[0])
		return Result;
	PlatComputerName(Result, ARRAY_COUNT(Result));
	Result[ARRAY_COUNT(Result) - 1] = 0;
	KeepAsciiAlnum(Result);
	return Result;
}

const TCHAR* appUserName()
{
	static TCHAR Result[256];
	if (Result[0])
		return Result;
	PlatUserName(Result, ARRAY_COUNT(Result));
	Result[ARRAY_COUNT(Result) - 1] = 0;
	KeepAsciiAlnum(Result);
	return Result;
}

void appQueryCpuid(DWORD Leaf, DWORD* A, DWORD* B, DWORD* C, DWORD* D)
{
	uint32_t Regs[4] = { 0, 0, 0, 0 };
	PlatCpuid(Leaf, Regs);
	*A = Regs[0];
	*B = Regs[1];
	*C = Regs[2];
	*D = Regs[3];
}

const TCHAR* appDateTimeString()
{
	static TCHAR Result[32];
	FPlatTime Now;
	PlatLocalTime(&Now);
	appFormat(Result, ARRAY_COUNT(Result) - 1, TEXT("%02i/%02i/%02i %02i:%02i:%02i"), Now.Month,
	          Now.Day, Now.Year % 100, Now.Hour, Now.Minute, Now.Second);
	return Result;
}

// A KiB count as the memory line prints it: %i holds 31 bits, so totals past
// 2 TiB (the virtual address space of a 64-bit process) show as that ceiling
// instead of wrapping into a negative number.
static INT KibiBytes(uint64_t Bytes)
{
	const uint64_t Kib = Bytes / 1024;
	return Kib > 0x7FFFFFFF ? 0x7FFFFFFF : (INT)Kib;
}

// The allocator carves its pools in whole pages. Not static so that tests can
// feed it a page size that no system reports.
void appCheckPageSize();
void appCheckPageSize()
{
	checkText(!(GPageSize & (GPageSize - 1)), "!(GPageSize&(GPageSize-1))", "Core\\UnVcWin32", 676);
}

void appPlatformInit()
{
	GLog->Logf(NAME_Init, TEXT("Computer: %s"), appComputerName());
	GLog->Logf(NAME_Init, TEXT("User: %s"), appUserName());

	uint32_t PageSize = 0, NumProcessors = 0;
	PlatSystemInfo(&PageSize, &NumProcessors);
	GPageSize = (INT)PageSize;
	appCheckPageSize();
	GLog->Logf(NAME_Init, TEXT("CPU Page size=%i, Processors=%i"), GPageSize, (INT)NumProcessors);

	DWORD A, B, C, D;
	uint32_t Probe[4];
	if (PlatCpuid(0, Probe))
	{
		appQueryCpuid(0, &A, &B, &C, &D);
		TCHAR Vendor[13];
		const DWORD Words[3] = { B, D, C };
		for (INT i = 0; i < 12; i++)
			Vendor[i] = (TCHAR)(SWORD)(signed char)(BYTE)(Words[i / 4] >> (8 * (i % 4)));
		Vendor[12] = 0;

		appQueryCpuid(1, &A, &B, &C, &D);
		if (!appProcessorFits(PlatBuildUsesSse2(), true, D))
			appErrorf(TEXT("Engine requires processor with SSE support"));

		GLog->Logf(NAME_Init, TEXT("CPU Detected: %s"), Vendor);
	}
	else
	{
		// Without the identification instruction there is neither a vendor to
		// name nor an SSE flag to test; a build that needs none is taken as it is.
		if (!appProcessorFits(PlatBuildUsesSse2(), false, 0))
			appErrorf(TEXT("Engine requires processor with SSE support"));
		GLog->Logf(NAME_Init,
		           TEXT("Processor identification not available: vendor and SSE checks skipped"));
	}

	GCycleSeconds = 1.0;
	GLog->Logf(NAME_Init, TEXT("CPU Speed=%f MHz"), 0.000001 / GCycleSeconds);

	// A value that is not a number reads as 0, which would make the cycle
	// length infinite; it is taken as no override.
	FLOAT Speed = 0.f;
	if (appParseFloat(appCmdLine, TEXT("CPUSPEED="), Speed) && Speed != 0.f)
	{
		GCycleSeconds = 0.000001 / Speed;
		GLog->Logf(NAME_Init, TEXT("CPU Speed Overridden=%f MHz"), 0.000001 / GCycleSeconds);
	}

	uint64_t TotalPhys = 0, TotalPageFile = 0, TotalVirtual = 0;
	PlatMemoryStatus(&TotalPhys, &TotalPageFile, &TotalVirtual);
	GLog->Logf(NAME_Init, TEXT("Memory total: Phys=%iK Pagef=%iK Virt=%iK"), KibiBytes(TotalPhys),
	           KibiBytes(TotalPageFile), KibiBytes(TotalVirtual));
}
