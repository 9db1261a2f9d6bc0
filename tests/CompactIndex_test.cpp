#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A byte stream in memory that loads, saves or does neither, and counts its
// Serialize calls so that the one-byte-per-call rule is visible.
class FMemoryArchive : public FArchive
{
public:
	explicit FMemoryArchive(bool Loading, bool Saving, std::vector<BYTE> InBytes = {})
	    : Bytes(std::move(InBytes))
	{
		IsLoading = Loading;
		IsSaving = Saving;
	}
	void Serialize(void* Data, INT Length) override
	{
		Calls.push_back(Length);
		if (IsLoading || !IsSaving)
		{
			if (Pos + Length > (INT)Bytes.size())
			{
				IsError = 1;
				return;
			}
			memcpy(Data, Bytes.data() + Pos, Length);
			Pos += Length;
		}
		else
		{
			Bytes.insert(Bytes.end(), (BYTE*)Data, (BYTE*)Data + Length);
		}
	}
	std::vector<BYTE> Bytes;
	std::vector<INT> Calls;
	INT Pos = 0;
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
		FMemoryArchive Ar(false, true);
		INT Value = Case.Value;
		SerializeCompactIndex(Ar, Value);
		EXPECT_EQ(Ar.Bytes, Case.Bytes) << "value " << Case.Value;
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
		FMemoryArchive Ar(true, false, Bytes);
		INT Value = 12345;
		SerializeCompactIndex(Ar, Value);
		EXPECT_EQ(Value, Case.Value) << "value " << Case.Value;
		EXPECT_EQ(Ar.Pos, (INT)Case.Bytes.size()) << "value " << Case.Value;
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
				FMemoryArchive Out(false, true);
				INT Written = Value;
				SerializeCompactIndex(Out, Written);
				FMemoryArchive In(true, false, Out.Bytes);
				INT Read = 0;
				SerializeCompactIndex(In, Read);
				EXPECT_EQ(Read, Value);
				EXPECT_LE(Out.Bytes.size(), 5u);
			}
}

TEST(CompactIndex, NegativeZeroReadsAsZero)
{
	FMemoryArchive Ar(true, false, { 0x80 });
	INT Value = 7;
	SerializeCompactIndex(Ar, Value);
	EXPECT_EQ(Value, 0);
}

TEST(CompactIndex, ReadingStopsAfterByteZeroWhenBitSixIsClear)
{
	// Bit 7 (the sign) set, bit 6 clear: one byte, whatever follows.
	FMemoryArchive Ar(true, false, { 0xA5, 0xFF, 0xFF });
	INT Value = 0;
	SerializeCompactIndex(Ar, Value);
	EXPECT_EQ(Value, -0x25);
	EXPECT_EQ(Ar.Pos, 1);
}

TEST(CompactIndex, FailedReadsCountAsZeroBytes)
{
	// Bytes that promise a continuation but stop: the missing byte is zero.
	FMemoryArchive Ar(true, false, { 0x45 });
	INT Value = 99;
	SerializeCompactIndex(Ar, Value);
	EXPECT_EQ(Value, 5);
	EXPECT_TRUE(Ar.IsError);
}

TEST(CompactIndex, FifthByteIsTakenWhole)
{
	// Byte 4 has no continuation bit: all 8 bits are value, the top ones lost.
	FMemoryArchive Ar(true, false, { 0x40, 0x80, 0x80, 0x80, 0xFF, 0x01 });
	INT Value = 0;
	SerializeCompactIndex(Ar, Value);
	EXPECT_EQ(Value, (INT)(0xFFu << 27));
	EXPECT_EQ(Ar.Pos, 5);
}

TEST(CompactIndex, NeitherLoadingNorSavingPassesFourRawBytes)
{
	FMemoryArchive Ar(false, false, { 0x78, 0x56, 0x34, 0x12, 0x99 });
	INT Value = 0;
	SerializeCompactIndex(Ar, Value);
	EXPECT_EQ(Value, 0x12345678);
	EXPECT_EQ(Ar.Calls, std::vector<INT>{ 4 });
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
