// Every float against the formatter's general conversion: the fixed-point
// conversions at six places (appPutFixed of the float widened to double,
// and appPutFloatFixed, which the OBJ writer puts its numbers through) must
// give the text the general "%f" gives, for each of the 2^32 bit patterns.
// Run by hand, natively:
//
//   build/native/bench/FixedCheck [threads] [first last]
//
// first and last (hexadecimal, inclusive) narrow the range. Prints the number
// of patterns checked, the first mismatches and the time; exit code 0 when
// all agree.
#include "BenchSupport.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
std::atomic<uint64_t> GMismatches{ 0 };

void CheckRange(uint64_t First, uint64_t Last)
{
	TCHAR Fast[400], General[400];
	for (uint64_t Bits = First; Bits <= Last; Bits++)
	{
		const uint32_t Pattern = (uint32_t)Bits;
		FLOAT F;
		memcpy(&F, &Pattern, sizeof(F));
		const TCHAR* GeneralEnd = appPutFixedGeneral(General, (DOUBLE)F, 6);
		size_t Len = 0;
		// Whether the fast text ending at FastEnd is the general one.
		const auto Agrees = [&](const TCHAR* FastEnd)
		{
			Len = (size_t)(FastEnd - Fast);
			return Len == (size_t)(GeneralEnd - General)
			       && !memcmp(Fast, General, Len * sizeof(TCHAR));
		};
		if (!Agrees(appPutFixed(Fast, (DOUBLE)F, 6)) || !Agrees(appPutFloatFixed(Fast, F)))
		{
			if (GMismatches.fetch_add(1) < 10)
			{
				char Text[400];
				for (size_t i = 0; i < Len && i + 1 < sizeof(Text); i++)
					Text[i] = (char)Fast[i];
				Text[Len < sizeof(Text) ? Len : sizeof(Text) - 1] = 0;
				printf("mismatch at 0x%08X: fast %s\n", Pattern, Text);
			}
		}
	}
}
} // namespace

int main(int argc, char** argv)
{
	unsigned Threads = std::thread::hardware_concurrency();
	if (argc > 1)
		Threads = (unsigned)strtoul(argv[1], nullptr, 10);
	if (Threads == 0)
		Threads = 1;
	uint64_t First = 0, Last = 0xFFFFFFFFull;
	if (argc > 3)
	{
		First = strtoull(argv[2], nullptr, 16);
		Last = strtoull(argv[3], nullptr, 16);
	}
	if (Last < First || Last > 0xFFFFFFFFull)
	{
		fprintf(stderr, "usage: %s [threads] [first last]\n", argv[0]);
		return 2;
	}

	const auto Start = std::chrono::steady_clock::now();
	const uint64_t Count = Last - First + 1;
	std::vector<std::thread> Workers;
	for (unsigned t = 0; t < Threads; t++)
	{
		const uint64_t From = First + Count * t / Threads;
		const uint64_t To = First + Count * (t + 1) / Threads;
		if (To > From)
			Workers.emplace_back(CheckRange, From, To - 1);
	}
	for (std::thread& W : Workers)
		W.join();
	const double Seconds =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
	printf("%llu patterns from 0x%08llX to 0x%08llX, %llu mismatches, %.1f s on %u threads\n",
	       (unsigned long long)Count, (unsigned long long)First, (unsigned long long)Last,
	       (unsigned long long)GMismatches.load(), Seconds, Threads);
	return GMismatches.load() ? 1 : 0;
}
