// The CRC table, the case-insensitive text hash and the fast copy.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace
{

TEST(CoreTables, Crc32Table)
{
	struct FCase
	{
		INT Index;
		DWORD Value;
	};
	const FCase Cases[] = {
		{ 0, 0 }, { 1, 0x04C11DB7 }, { 2, 0x09823B6E }, { 128, 0x690CE0EE }, { 255, 0xB1F740B4 }
	};
	for (const FCase& C : Cases)
		EXPECT_EQ(GCrc32Table[C.Index], C.Value) << C.Index;
}

TEST(CoreTables, StrHashNoCase)
{
	struct FCase
	{
		const TCHAR* Text;
		DWORD Hash;
	};
	const FCase Cases[] = {
		{ TEXT("None"), 0x09AD2622 }, { TEXT("NONE"), 0x09AD2622 },    { TEXT("abc"), 0xC05C9C7B },
		{ TEXT("ABC"), 0xC05C9C7B },  { TEXT("Texture"), 0x4A1858F1 }, { TEXT(""), 0 },
	};
	for (const FCase& C : Cases)
		EXPECT_EQ(appStrHashNoCase(C.Text), C.Hash) << ToStd(C.Text);

	// Only ASCII letters fold, and the high byte of a character counts.
	const TCHAR LowerE[] = { 0xE9, 0 };
	const TCHAR UpperE[] = { 0xC9, 0 };
	EXPECT_NE(appStrHashNoCase(LowerE), appStrHashNoCase(UpperE));
	const TCHAR High[] = { 0x0141, 0 };
	const TCHAR Low[] = { 0x0041, 0 };
	EXPECT_NE(appStrHashNoCase(High), appStrHashNoCase(Low));
	EXPECT_NE(appStrHashNoCase(TEXT("a_")), appStrHashNoCase(TEXT("A\x7F")));
}

// Every size class of the copy (small, aligned blocks, the unaligned 32 KB to
// 64 KB range, streaming, touched groups with a remainder) at every source and
// destination alignment, with guard bytes around the destination.
TEST(CoreTables, MemcpyIsExactAtEverySizeAndAlignment)
{
	const INT Sizes[] = { 0,
		                  1,
		                  3,
		                  4,
		                  7,
		                  63,
		                  64,
		                  65,
		                  71,
		                  1000,
		                  32768,
		                  32769,
		                  65535,
		                  65536,
		                  65537,
		                  65600,
		                  201727,
		                  201728,
		                  201728 + 8192 + 64 * 5 + 13 };
	constexpr INT Guard = 32;
	const INT MaxSize = 201728 + 8192 + 64 * 5 + 13;
	std::vector<BYTE> Source(MaxSize + 16);
	std::mt19937 Random(99);
	for (BYTE& B : Source)
		B = (BYTE)Random();
	std::vector<BYTE> Dest(MaxSize + 16 + 2 * Guard);

	for (INT Size : Sizes)
	{
		for (INT SrcAlign = 0; SrcAlign < 8; SrcAlign++)
		{
			for (INT DestAlign = 0; DestAlign < 8; DestAlign++)
			{
				SCOPED_TRACE(testing::Message()
				             << Size << " bytes, src +" << SrcAlign << ", dest +" << DestAlign);
				// Aligned bases, so the offsets are the alignments.
				BYTE* DestBase = Dest.data() + ((16 - ((PTRINT)Dest.data() & 15)) & 15);
				const BYTE* SrcBase = Source.data() + ((16 - ((PTRINT)Source.data() & 15)) & 15);
				ASSERT_LE(DestBase + Guard + DestAlign + Size + Guard, Dest.data() + Dest.size());
				ASSERT_LE(SrcBase + SrcAlign + Size, Source.data() + Source.size());

				memset(DestBase, 0xA5, (size_t)(Size + DestAlign + 2 * Guard));
				BYTE* To = DestBase + Guard + DestAlign;
				const BYTE* From = SrcBase + SrcAlign;
				appMemcpy(To, From, Size);
				ASSERT_EQ(memcmp(To, From, (size_t)Size), 0);
				for (INT i = 0; i < Guard + DestAlign; i++)
					ASSERT_EQ(DestBase[i], 0xA5) << "before, " << i;
				for (INT i = 0; i < Guard; i++)
					ASSERT_EQ(To[Size + i], 0xA5) << "after, " << i;
			}
		}
	}
}

} // namespace
