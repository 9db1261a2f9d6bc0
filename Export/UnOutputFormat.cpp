/*
 * Finds output formats by walking one fixed table, keeps a reusable memory block for a writer, and
 * shares out helper threads through one atomic count that taking raises and giving back lowers.
 */
#include "UnOutputFormat.h"

#include "UnJobPool.h"

#include <atomic>
#include <cstdlib>

// Each format's file defines its own.
const FOutputFormat* appObjFormat();
const FOutputFormat* appGlbFormat();

namespace
{
// The table: a new format is one more row, its file's function. The first
// row is the default.
const FOutputFormat* const* Table(INT& Num)
{
	static const FOutputFormat* const Formats[] = {
		appObjFormat(),
		appGlbFormat(),
	};
	static_assert(ARRAY_COUNT(Formats) <= OUTPUT_FORMATS_MAX, "a run holds every format");
	Num = ARRAY_COUNT(Formats);
	return Formats;
}
} // namespace

const FOutputFormat* const* appOutputFormats(INT& Num)
{
	return Table(Num);
}

const FOutputFormat* appFindOutputFormat(const TCHAR* Name)
{
	INT Num = 0;
	const FOutputFormat* const* Formats = Table(Num);
	for (INT i = 0; i < Num; i++)
		if (appStricmp(Formats[i]->Name(), Name) == 0)
			return Formats[i];
	return nullptr;
}

const FOutputFormat* appDefaultOutputFormat()
{
	INT Num = 0;
	return Table(Num)[0];
}

FFormatRoom::~FFormatRoom()
{
	free(Data);
}

void* FFormatRoom::Get(SQWORD Bytes)
{
	if (Bytes > Size)
	{
		// Freed before the new malloc, so nothing is copied; Size stays 0 if that fails, and a
		// later request tries again.
		free(Data);
		Size = 0;
		Data = Bytes > 0 && (QWORD)Bytes <= (size_t)-1 ? malloc((size_t)Bytes) : nullptr;
		if (Data)
			Size = Bytes;
	}
	return Data;
}

namespace
{
std::atomic<INT> GHelpersTaken{ 0 };
} // namespace

INT appTakeHelpers(INT Want, INT Cap)
{
	INT InUse = GHelpersTaken.load();
	for (;;)
	{
		// With Cap 8, 3 helpers taken and 2 workers busy, 3 are free: a Want of 5 gets 3.
		const INT Free = Cap - InUse - FJobPool::ThreadsAtWork();
		const INT Count = Want < Free ? Want : Free;
		if (Count < 2)
			return 0;
		// A failed exchange reloads InUse, so the next round works out the free threads afresh.
		if (GHelpersTaken.compare_exchange_weak(InUse, InUse + Count))
			return Count;
	}
}

void appGiveBackHelpers(INT Count)
{
	GHelpersTaken.fetch_sub(Count);
}
