#include "TestSupport.h"
#include "PackageWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
// Bytes in memory through the bounded reader, and a growing buffer through
// the writer; both count their Serialize calls so that the one-byte-per-call
// rule is visible. A reader that does not load passes raw bytes.
class FCountingReader : public FBufferReader
{
public:
	explicit FCountingReader(const std::vector<BYTE>& Bytes, bool Loading = true)
	    : FBufferReader(Bytes.data(), (INT)Bytes.size())
	{
		IsLoading = Loading;
	}
	void Serialize(void* Data, INT Length) override
	{
		Calls.push_back(Length);
		FBufferReader::Serialize(Data, Length);
	}
	std::vector<INT> Calls;
};

class FCountingWriter : public FBufferWriter
{
public:
	void Serialize(void* Data, INT Length) override
	{
		Calls.push_back(Length);
		FBufferWriter::Serialize(Data, Length);
	}
	std::vector<BYTE> Written() const
	{
		return std::vector<BYTE>(Bytes.GetTypedData(), Bytes.GetTypedData() + Bytes.Num());
	}
	std::vector<INT> Calls;
};

struct FCompactCase
{
	INT Value;
	std::vector<BYTE> Bytes;
};

const FCompactCase GCases[] = {
	{ 0, { 0x00 } },
	{ 1, { 0x01 } },
	{ -1, { 0x81 } },
	{ 63, { 0x3F } },
	{ -63, { 0xBF } },
	{ 64, { 0x40, 0x01 } },
	{ -64, { 0xC0, 0x01 } },
	{ 100, { 0x64, 0x01 } },
	{ 8191, { 0x7F, 0x7F } },
	{ 8192, { 0x40, 0x80, 0x01 } },
	{ 1000000, { 0x40, 0x89, 0x7A } },
	{ -1000000, { 0xC0, 0x89, 0x7A } },
	{ 1048575, { 0x7F, 0xFF, 0x7F } },
	{ 1048576, { 0x40, 0x80, 0x80, 0x01 } },
	{ 134217727, { 0x7F, 0xFF, 0xFF, 0x7F } },
	{ 134217728, { 0x40, 0x80, 0x80, 0x80, 0x01 } },
	{ 2147483647, { 0x7F, 0xFF, 0xFF, 0xFF, 0x0F } },
	{ (INT)0x80000000, { 0xC0, 0x80, 0x80, 0x80, 0x10 } },
};
} // namespace

TEST(CompactIndex, WritesTheTableBytesOneByteAtATime)
{
	for (const FCompactCase& Case : GCases)
	{
		FCountingWriter Ar;
		INT Value = Case.Value;
		SerializeCompactIndex(Ar, Value);
		EXPECT_EQ(Ar.Written(), Case.Bytes) << "value " << Case.Value;
		EXPECT_EQ(Ar.Calls, std::vector<INT>(Case.Bytes.size(), 1)) << "value " << Case.Value;
		EXPECT_EQ(Value, Case.Value);
	}
}

TEST(CompactIndex, ReadsTheTableBytesBack)
{
	for (const FCompactCase& Case : GCases)
	{
		// A trailing byte shows that reading stops exactly at the last byte.
		std::vector<BYTE> Bytes = Case.Bytes;
		Bytes.push_back(0xEE);
		FCountingReader Ar(Bytes);
		INT Value = 12345;
		SerializeCompactIndex(Ar, Value);
		EXPECT_EQ(Value, Case.Value) << "value " << Case.Value;
		EXPECT_EQ(Ar.Tell(), (INT)Case.Bytes.size()) << "value " << Case.Value;
		EXPECT_EQ(Ar.Calls, std::vector<INT>(Case.Bytes.size(), 1)) << "value " << Case.Value;
	}
}

TEST(CompactIndex, EveryMagnitudeBoundaryRoundTrips)
{
	for (int Bit = 0; Bit < 32; Bit++)
		for (INT Delta : { -1, 0, 1 })
			for (INT Sign : { 1, -1 })
			{
				const INT Value = (INT)((DWORD)Sign * ((1u << Bit) + (DWORD)Delta));
				FCountingWriter Out;
				INT Written = Value;
				SerializeCompactIndex(Out, Written);
				const std::vector<BYTE> Bytes = Out.Written();
				FCountingReader In(Bytes);
				INT Read = 0;
				SerializeCompactIndex(In, Read);
				EXPECT_EQ(Read, Value);
				EXPECT_LE(Bytes.size(), 5u);
			}
}

TEST(CompactIndex, NegativeZeroReadsAsZero)
{
	const std::vector<BYTE> Bytes = { 0x80 };
	FCountingReader Ar(Bytes);
	INT Value = 7;
	SerializeCompactIndex(Ar, Value);
	EXPECT_EQ(Value, 0);
}

TEST(CompactIndex, ReadingStopsAfterByteZeroWhenBitSixIsClear)
{
	// Bit 7 (the sign) set, bit 6 clear: one byte, whatever follows.
	const std::vector<BYTE> Bytes = { 0xA5, 0xFF, 0xFF };
	FCountingReader Ar(Bytes);
	INT Value = 0;
	SerializeCompactIndex(Ar, Value);
	EXPECT_EQ(Value, -0x25);
	EXPECT_EQ(Ar.Tell(), 1);
}

TEST(CompactIndex, FailedReadsCountAsZeroBytes)
{
	// Bytes that promise a continuation but stop: the missing byte is zero.
	const std::vector<BYTE> Bytes = { 0x45 };
	FCountingReader Ar(Bytes);
	INT Value = 99;
	SerializeCompactIndex(Ar, Value);
	EXPECT_EQ(Value, 5);
	EXPECT_TRUE(Ar.IsError);
}

TEST(CompactIndex, FifthByteIsTakenWhole)
{
	// Byte 4 has no continuation bit: all 8 bits are value, the top ones lost.
	const std::vector<BYTE> Bytes = { 0x40, 0x80, 0x80, 0x80, 0xFF, 0x01 };
	FCountingReader Ar(Bytes);
	INT Value = 0;
	SerializeCompactIndex(Ar, Value);
	EXPECT_EQ(Value, (INT)(0xFFu << 27));
	EXPECT_EQ(Ar.Tell(), 5);
}

TEST(CompactIndex, NeitherLoadingNorSavingPassesFourRawBytes)
{
	const std::vector<BYTE> Bytes = { 0x78, 0x56, 0x34, 0x12, 0x99 };
	FCountingReader Ar(Bytes, false);
	INT Value = 0;
	SerializeCompactIndex(Ar, Value);
	EXPECT_EQ(Value, 0x12345678);
	EXPECT_EQ(Ar.Calls, std::vector<INT>{ 4 });
}

namespace
{
// The format's steps written out one by one, a ladder of reads and a decode
// from the last byte back: the reference the reader's and the writer's loops
// must match on every input.
INT LadderRead(const std::vector<BYTE>& Input, INT& Used)
{
	BYTE B[5] = { 0, 0, 0, 0, 0 };
	Used = 0;
	auto Next = [&](INT i)
	{
		if (Used < (INT)Input.size())
			B[i] = Input[Used];
		Used++;
	};
	Next(0);
	if (B[0] & 0x40)
	{
		Next(1);
		if (B[1] & 0x80)
		{
			Next(2);
			if (B[2] & 0x80)
			{
				Next(3);
				if (B[3] & 0x80)
					Next(4);
			}
		}
	}
	INT Last = 0;
	if (B[0] & 0x40)
	{
		Last = 1;
		while (Last < 4 && (B[Last] & 0x80))
			Last++;
	}
	DWORD Magnitude = Last == 4 ? B[4] : 0;
	for (INT i = (Last < 4 ? Last : 3); i >= 1; i--)
		Magnitude = (Magnitude << 7) + (B[i] & 0x7F);
	Magnitude = (Magnitude << 6) + (B[0] & 0x3F);
	return (INT)((B[0] & 0x80) ? 0u - Magnitude : Magnitude);
}

std::vector<BYTE> LadderWrite(INT Value)
{
	DWORD M = Value < 0 ? 0u - (DWORD)Value : (DWORD)Value;
	std::vector<BYTE> Out;
	Out.push_back((BYTE)((M < 0x40 ? M : ((M & 0x3F) | 0x40)) | (Value < 0 ? 0x80 : 0)));
	if (Out[0] & 0x40)
	{
		M >>= 6;
		Out.push_back((BYTE)(M < 0x80 ? M : ((M & 0x7F) | 0x80)));
		for (INT i = 1; i < 3 && (Out[i] & 0x80); i++)
		{
			M >>= 7;
			Out.push_back((BYTE)(M < 0x80 ? M : ((M & 0x7F) | 0x80)));
		}
		if (Out.size() == 4 && (Out[3] & 0x80))
			Out.push_back((BYTE)(M >> 7));
	}
	return Out;
}
} // namespace

TEST(CompactIndex, ReadsEveryByteSequenceAsTheLadderDoes)
{
	// Every first byte, followed by bytes on both sides of the continuation
	// and value bits; whole and cut short (a missing byte reads as zero).
	static const BYTE Later[] = { 0x00, 0x01, 0x3F, 0x40, 0x7F, 0x80, 0x81, 0xC0, 0xFF };
	static const BYTE Few[] = { 0x00, 0x7F, 0x80, 0xFF };
	INT Mismatches = 0;
	std::vector<BYTE> Input(5);
	auto Check = [&](size_t Length)
	{
		const std::vector<BYTE> Cut(Input.begin(), Input.begin() + Length);
		INT Used = 0;
		const INT Expected = LadderRead(Cut, Used);
		FBufferReader Ar(Cut.data(), (INT)Cut.size());
		INT Value = 0;
		SerializeCompactIndex(Ar, Value);
		const INT Consumed = Used < (INT)Length ? Used : (INT)Length;
		if ((Value != Expected || Ar.Tell() != Consumed
		     || (Ar.IsError != 0) != (Used > (INT)Length))
		    && Mismatches++ < 10)
			ADD_FAILURE() << "bytes " << std::hex << (int)Input[0] << " " << (int)Input[1] << " "
			              << (int)Input[2] << " " << (int)Input[3] << " " << (int)Input[4]
			              << " cut to " << std::dec << Length << ": " << Value << " for "
			              << Expected;
	};
	// Bytes 1 to 4 take every combination of the values in Set.
	auto EachTail = [&](const BYTE* Set, size_t Num, const std::function<void()>& Visit)
	{
		for (size_t Code = 0; Code < Num * Num * Num * Num; Code++)
		{
			for (size_t i = 1, Rest = Code; i < 5; i++, Rest /= Num)
				Input[i] = Set[Rest % Num];
			Visit();
		}
	};
	for (int First = 0; First < 256; First++)
	{
		Input[0] = (BYTE)First;
		EachTail(Later, ARRAY_COUNT(Later), [&] { Check(5); });
		EachTail(Few, ARRAY_COUNT(Few),
		         [&]
		         {
			         for (size_t Length = 0; Length < 5; Length++)
				         Check(Length);
		         });
	}
	EXPECT_EQ(Mismatches, 0);
}

TEST(CompactIndex, WritesEveryValueAsTheLadderDoes)
{
	std::vector<INT> Values;
	for (int Bit = 0; Bit < 32; Bit++)
		for (INT Delta : { -1, 0, 1 })
			for (INT Sign : { 1, -1 })
				Values.push_back((INT)((DWORD)Sign * ((1u << Bit) + (DWORD)Delta)));
	// A fixed pseudo-random spread over all magnitudes.
	DWORD State = 12345;
	for (int i = 0; i < 100000; i++)
	{
		State = State * 1664525u + 1013904223u;
		const DWORD Magnitude = State >> (State & 31);
		Values.push_back((INT)((State & 0x40) ? 0u - Magnitude : Magnitude));
	}
	INT Mismatches = 0;
	for (INT Value : Values)
	{
		FCountingWriter Out;
		INT Written = Value;
		SerializeCompactIndex(Out, Written);
		if (Out.Written() != LadderWrite(Value) && Mismatches++ < 10)
			ADD_FAILURE() << "value " << Value;
	}
	EXPECT_EQ(Mismatches, 0);
}

namespace
{
// Stores what it is given with the top bit of every byte cleared, as a broken
// medium would: the value read back differs from the one written.
class FLossyArchive : public FArchive
{
public:
	FLossyArchive() { IsSaving = 1; }
	void Serialize(void* Data, INT Length) override
	{
		for (INT i = 0; i < Length; i++)
			((BYTE*)Data)[i] &= 0x7F;
	}
};
} // namespace

TEST(CompactIndexDeathTest, AnArchiveThatAltersTheBytesIsAMismatch)
{
	EXPECT_EXIT(
	    {
		    EchoLogToStderr();
		    FLossyArchive Ar;
		    INT Value = 8192;
		    SerializeCompactIndex(Ar, Value);
	    },
	    ::testing::ExitedWithCode(1), "Mismatch: 00000000 00002000");
}
