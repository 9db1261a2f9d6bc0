// The tagged property stream: header forms, skipping, the stream header, size
// mismatches and damaged sizes.
#include "TestSupport.h"
#include "PackageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
// Feeds byte streams to FSerObjectBase::Serialize and compares what the reader offers with
// expected values. FStream builds the bytes, ReadStream supplies the name table and runs the read,
// and FRecorder logs each offered header as an FSeen together with the reader's position. The info
// byte holds the type in its low four bits, a size code in bits 4 to 6 and an array index mark in
// bit 7. Hand-built streams often put Beta after the property under test, because its recorded
// position moves with any miscounted byte. The last test takes its bytes from the package writer
// instead.
struct FSeen
{
	std::string Name;
	INT Type;
	INT Info;
	std::string Struct;
	INT Size;
	INT ArrayIndex;
	INT ValueAt; // Tell() when the property was offered

	// ValueAt takes part too, so a header that decodes correctly but leaves the reader at the
	// wrong byte still compares unequal.
	bool operator==(const FSeen& O) const
	{
		return Name == O.Name && Type == O.Type && Info == O.Info && Struct == O.Struct
		       && Size == O.Size && ArrayIndex == O.ArrayIndex && ValueAt == O.ValueAt;
	}
};

// Google Test finds this operator by argument lookup and prints the fields when a comparison
// fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& Out, const FSeen& S)
{
	return Out << "{" << S.Name << " type " << S.Type << " info " << S.Info << " struct "
	           << S.Struct << " size " << S.Size << " index " << S.ArrayIndex << " at " << S.ValueAt
	           << "}";
}

// Records every property it is offered; consumes those named Consume, reading
// ConsumeDelta bytes more (or fewer) than the header says.
class FRecorder : public FSerObjectBase
{
public:
	explicit FRecorder(DWORD Flags = 0, FName Class = FName(TEXT("Thing")))
	    : FSerObjectBase(Class, FName(TEXT("Recorder")), Flags)
	{
	}
	// Returning 0 declines the property and leaves the skipping to the caller; returning 1 claims
	// it was read, which makes the caller compare the bytes consumed with Tag.Size.
	INT SerializeProperty(const FTaggedPropertyHeader& Tag, FArchive& Ar) override
	{
		// Logged before the decision to consume, so declined properties are recorded too and
		// Tell() is still at the first value byte.
		Seen.push_back({ ToStd(*Tag.Name), Tag.Type, Tag.Info, ToStd(*Tag.StructName), Tag.Size,
		                 Tag.ArrayIndex, Ar.Tell() });
		if (ToStd(*Tag.Name) != Consume)
			return 0;
		// With Size 10, a delta of -3 reads 7 bytes and a delta of 2 reads 12, the last two
		// belonging to whatever follows the value.
		for (INT i = 0; i < Tag.Size + ConsumeDelta; i++)
		{
			BYTE Byte;
			Ar << Byte;
		}
		return 1;
	}
	std::vector<FSeen> Seen;
	std::string Consume;
	INT ConsumeDelta = 0;
};

// Names of the streams below: 0 None, 1 Alpha, 2 Beta, 3 Vector.
struct FStream
{
	std::vector<BYTE> Bytes;
	// Returns the stream itself so that calls chain; the cases copy the result before the
	// temporary ends.
	FStream& B(std::initializer_list<int> Values)
	{
		for (int V : Values)
			Bytes.push_back((BYTE)V);
		return *this;
	}
	FStream& Fill(INT Count)
	{
		// The filler cycles through 0x40 to 0x46 and is never 0, so a filler byte can't pass for
		// the closing None by itself.
		for (INT i = 0; i < Count; i++)
			Bytes.push_back((BYTE)(0x40 + i % 7));
		return *this;
	}
	// Beta, an IntProperty of 4 bytes, then None: shows where the reader resumed.
	FStream& BetaAndEnd() { return B({ 2, 0x22 }).Fill(4).B({ 0 }); }
	INT Size() const { return (INT)Bytes.size(); }
};

std::unique_ptr<FBufferReader> ReadStream(FRecorder& Object, const FStream& Stream)
{
	std::unique_ptr<FBufferReader> Reader(new FBufferReader(Stream.Bytes.data(), Stream.Size()));
	// A name in the stream is a position in this table, so the order must stay as it is: byte 0
	// has to find None, which ends the list.
	Reader->Names.AddItem(FName(NAME_None));
	Reader->Names.AddItem(FName(TEXT("Alpha")));
	Reader->Names.AddItem(FName(TEXT("Beta")));
	Reader->Names.AddItem(FName(TEXT("Vector")));
	Object.Serialize(*Reader);
	return Reader;
}

// A header is read as name, info byte, struct name for type 10, explicit size if the code asks for
// one, then array index. Codes 0x00 to 0x40 mean 1, 2, 4, 12 and 16 bytes; 0x50, 0x60 and 0x70
// take the size from the next 1, 2 or 4 bytes, low byte first.
struct FHeaderCase
{
	const char* What;
	FStream Stream;
	FSeen Alpha; // what the first property's header decodes to
	// The first term in each case is the whole length of Alpha and the 2 is Beta's name and info
	// byte. For code 0x00 that is 2 header bytes and 1 value byte, so Beta's value starts at 5.
	INT BetaAt;  // where Beta's value starts: the first property was skipped exactly
};

TEST(TaggedProperty, HeaderFormsAndExactSkips)
{
	// Array indices are stored high byte first, and the top bits of the first byte give the width:
	// below 0x80 one byte, 10 two bytes with 14 bits of value, 11 four bytes with 30 bits. So 0xBF
	// 0xFF is 16383, and 16384 needs 0xC0 0x00 0x40 0x00. In the case with info 0xDA, 3 names
	// Vector, 5 is the size and 0x81 0x02 gives index 0x102, so the value starts at 6.
	const FHeaderCase Cases[] = {
		{ "size code 0x00",
		  FStream().B({ 1, 0x02 }).Fill(1).BetaAndEnd(),
		  { "Alpha", 2, 0x02, "None", 1, 0, 2 },
		  3 + 2 },
		{ "size code 0x10",
		  FStream().B({ 1, 0x12 }).Fill(2).BetaAndEnd(),
		  { "Alpha", 2, 0x12, "None", 2, 0, 2 },
		  4 + 2 },
		{ "size code 0x20",
		  FStream().B({ 1, 0x24 }).Fill(4).BetaAndEnd(),
		  { "Alpha", 4, 0x24, "None", 4, 0, 2 },
		  6 + 2 },
		{ "size code 0x30",
		  FStream().B({ 1, 0x3B }).Fill(12).BetaAndEnd(),
		  { "Alpha", 11, 0x3B, "None", 12, 0, 2 },
		  14 + 2 },
		{ "size code 0x40",
		  FStream().B({ 1, 0x4C }).Fill(16).BetaAndEnd(),
		  { "Alpha", 12, 0x4C, "None", 16, 0, 2 },
		  18 + 2 },
		{ "size code 0x50, size 0",
		  FStream().B({ 1, 0x52, 0 }).BetaAndEnd(),
		  { "Alpha", 2, 0x52, "None", 0, 0, 3 },
		  3 + 2 },
		{ "size code 0x50, size 200",
		  FStream().B({ 1, 0x59, 200 }).Fill(200).BetaAndEnd(),
		  { "Alpha", 9, 0x59, "None", 200, 0, 3 },
		  203 + 2 },
		{ "size code 0x60",
		  FStream().B({ 1, 0x6D, 0x23, 0x01 }).Fill(0x123).BetaAndEnd(),
		  { "Alpha", 13, 0x6D, "None", 0x123, 0, 4 },
		  4 + 0x123 + 2 },
		{ "size code 0x70",
		  FStream().B({ 1, 0x7E, 0x70, 0x11, 0x01, 0x00 }).Fill(70000).BetaAndEnd(),
		  { "Alpha", 14, 0x7E, "None", 70000, 0, 6 },
		  6 + 70000 + 2 },
		{ "struct name before the size byte",
		  FStream().B({ 1, 0x5A, 3, 12 }).Fill(12).BetaAndEnd(),
		  { "Alpha", 10, 0x5A, "Vector", 12, 0, 4 },
		  16 + 2 },
		{ "struct with a fixed size code",
		  FStream().B({ 1, 0x3A, 3 }).Fill(12).BetaAndEnd(),
		  { "Alpha", 10, 0x3A, "Vector", 12, 0, 3 },
		  15 + 2 },
		{ "bool with bit 7 reads no index",
		  FStream().B({ 1, 0x83 }).Fill(1).BetaAndEnd(),
		  { "Alpha", 3, 0x83, "None", 1, 0, 2 },
		  3 + 2 },
		{ "array index 0x7F",
		  FStream().B({ 1, 0xA2, 0x7F }).Fill(4).BetaAndEnd(),
		  { "Alpha", 2, 0xA2, "None", 4, 127, 3 },
		  7 + 2 },
		{ "array index 0x80 0x80",
		  FStream().B({ 1, 0xA2, 0x80, 0x80 }).Fill(4).BetaAndEnd(),
		  { "Alpha", 2, 0xA2, "None", 4, 128, 4 },
		  8 + 2 },
		{ "array index 0xBF 0xFF",
		  FStream().B({ 1, 0xA2, 0xBF, 0xFF }).Fill(4).BetaAndEnd(),
		  { "Alpha", 2, 0xA2, "None", 4, 16383, 4 },
		  8 + 2 },
		{ "array index 0xC0 0x00 0x40 0x00",
		  FStream().B({ 1, 0xA2, 0xC0, 0x00, 0x40, 0x00 }).Fill(4).BetaAndEnd(),
		  { "Alpha", 2, 0xA2, "None", 4, 16384, 6 },
		  10 + 2 },
		{ "struct, size byte and index in that order",
		  FStream().B({ 1, 0xDA, 3, 5, 0x81, 0x02 }).Fill(5).BetaAndEnd(),
		  { "Alpha", 10, 0xDA, "Vector", 5, 0x102, 6 },
		  11 + 2 },
		{ "type code 0",
		  FStream().B({ 1, 0x20 }).Fill(4).BetaAndEnd(),
		  { "Alpha", 0, 0x20, "None", 4, 0, 2 },
		  6 + 2 },
		{ "type code 15",
		  FStream().B({ 1, 0x2F }).Fill(4).BetaAndEnd(),
		  { "Alpha", 15, 0x2F, "None", 4, 0, 2 },
		  6 + 2 },
	};
	for (const FHeaderCase& Case : Cases)
	{
		SCOPED_TRACE(Case.What);
		FRecorder Object;
		const std::unique_ptr<FBufferReader> Reader = ReadStream(Object, Case.Stream);
		EXPECT_EQ(Reader->IsError, 0u);
		// Ending at the full size shows that the closing None was read as well.
		EXPECT_EQ(Reader->Tell(), Case.Stream.Size());
		// Must stop the test on failure, since the lines below index both entries.
		ASSERT_EQ(Object.Seen.size(), 2u);
		EXPECT_EQ(Object.Seen[0], Case.Alpha);
		EXPECT_EQ(Object.Seen[1].Name, "Beta");
		EXPECT_EQ(Object.Seen[1].ValueAt, Case.BetaAt);
	}
}

TEST(TaggedProperty, StreamBoundaries)
{
	struct FCase
	{
		const char* What;
		DWORD Flags;
		FName Class;
		FStream Stream;
		INT EndAt;
		size_t NumSeen;
	};
	// The stream header is two compact indices and 12 bytes, plus a third index when the first is
	// not 0. Bit 6 of an index's first byte means another byte follows, so 0x45 0x01 is one index:
	// 1 + 2 + 12 bytes and None end at 16. With the first index set it is 2 + 1 + 12 + 1 and None,
	// ending at 17. Filler after None must stay unread.
	const FCase Cases[] = {
		{ "only None", 0, FName(TEXT("Thing")), FStream().B({ 0 }).Fill(3), 1, 0 },
		{ "a Class object reads nothing", 0, FName(NAME_Class),
		  FStream().B({ 1, 0x22 }).Fill(4).B({ 0 }), 0, 0 },
		{ "stream header, first index 0", RF_HasStreamHeader, FName(TEXT("Thing")),
		  FStream().B({ 0, 0x45, 0x01 }).Fill(12).B({ 0 }).Fill(2), 16, 0 },
		{ "stream header, first index set", RF_HasStreamHeader, FName(TEXT("Thing")),
		  FStream().B({ 0x41, 0x01, 5 }).Fill(12).B({ 7, 0 }).Fill(2), 17, 0 },
		{ "stream header, then a property", RF_HasStreamHeader | 1, FName(TEXT("Thing")),
		  FStream().B({ 0, 0 }).Fill(12).B({ 2, 0x22 }).Fill(4).B({ 0 }), 21, 1 },
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.What);
		FRecorder Object(Case.Flags, Case.Class);
		const std::unique_ptr<FBufferReader> Reader = ReadStream(Object, Case.Stream);
		EXPECT_EQ(Reader->IsError, 0u);
		EXPECT_EQ(Reader->Tell(), Case.EndAt);
		EXPECT_EQ(Object.Seen.size(), Case.NumSeen);
	}
}

TEST(TaggedProperty, SizeMismatchWarnsOnceAndResumesAtTheEnd)
{
	for (INT Delta : { -3, 2 })
	{
		SCOPED_TRACE(Delta);
		// Has to exist before the read to catch the warning.
		FLogCapture Log;
		FRecorder Object;
		Object.Consume = "Alpha";
		Object.ConsumeDelta = Delta;
		// Alpha claims 10 bytes, and 2 more follow for the reader that overshoots.
		FStream Stream = FStream().B({ 1, 0x52, 10 }).Fill(10).BetaAndEnd();
		const std::unique_ptr<FBufferReader> Reader = ReadStream(Object, Stream);
		EXPECT_EQ(Reader->IsError, 0u);
		const std::string Warning = "Warning: SerializeProperty 'Alpha' size mismatch (got "
		                            + std::to_string(10 + Delta) + " expected 10 bytes)";
		EXPECT_EQ(std::count(Log.Lines.begin(), Log.Lines.end(), Warning), 1) << Log.Joined();
		ASSERT_EQ(Object.Seen.size(), 2u);
		EXPECT_EQ(Object.Seen[1].Name, "Beta");
		// Alpha takes 3 header bytes and 10 value bytes, so Beta's value is at 15 for both deltas:
		// the reader goes by the header, not by what was consumed.
		EXPECT_EQ(Object.Seen[1].ValueAt, 13 + 2);
	}
}

TEST(TaggedProperty, DamagedStreamsFailTheReadAndStop)
{
	struct FCase
	{
		const char* What;
		FStream Stream;
		const char* Reason;
		size_t NumSeen;
	};
	// Sizes are checked before the property is offered, hence the zero counts. 0xFB 0xFF 0xFF 0xFF
	// is -5, and size 8 exceeds the 7 bytes of Beta and None by one. Without a closing None, Alpha
	// is offered and skipped before the next name read fails.
	const FCase Cases[] = {
		{ "negative size", FStream().B({ 1, 0x72, 0xFB, 0xFF, 0xFF, 0xFF }).BetaAndEnd(),
		  "a property size is negative", 0 },
		{ "size past the data", FStream().B({ 1, 0x72, 0x00, 0x00, 0x01, 0x00 }).BetaAndEnd(),
		  "a property runs past the end of its data", 0 },
		{ "size one past the data", FStream().B({ 1, 0x52, 8 }).BetaAndEnd(),
		  "a property runs past the end of its data", 0 },
		{ "no closing None", FStream().B({ 1, 0x22 }).Fill(4),
		  "reading runs past the end of its data", 1 },
		{ "cut inside a header", FStream().B({ 1, 0x62, 0x01 }),
		  "reading runs past the end of its data", 0 },
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.What);
		FRecorder Object;
		const std::unique_ptr<FBufferReader> Reader = ReadStream(Object, Case.Stream);
		EXPECT_EQ(Reader->IsError, 1u);
		// Guards the conversion below, which needs a message to read.
		ASSERT_NE(Reader->ReadError, nullptr);
		EXPECT_EQ(ToStd(Reader->ReadError), Case.Reason);
		EXPECT_EQ(Object.Seen.size(), Case.NumSeen);
	}
}

// The writer's forms of every header, read back: a second, independent check
// of both sides.
TEST(TaggedProperty, WriterFormsReadBack)
{
	struct FCase
	{
		INT SizeCode;
		INT Size;
		INT ArrayIndex;
		INT IndexBytes;
		BYTE Type;
	};
	// Some widths are longer than the index needs, such as 0 in 4 bytes and 127 in 2; they must
	// decode to the same index.
	const FCase Cases[] = {
		{ 0x00, 1, -1, 0, 1 },    { 0x10, 2, -1, 0, 2 },      { 0x20, 4, 3, 1, 4 },
		{ 0x30, 12, 200, 2, 11 }, { 0x40, 16, 20000, 4, 12 }, { 0x50, 0, -1, 0, 9 },
		{ 0x50, 255, 0, 4, 13 },  { 0x60, 256, 127, 2, 14 },  { 0x70, 65536, 16384, 0, 10 },
		{ 0x70, 7, -1, 0, 3 },
	};
	FPackageWriter Writer;
	FMeshDesc Mesh;
	Mesh.Name = TEXT("Forms");
	// Keeps a Materials property out of the stream, so the offers match the cases one to one.
	Mesh.HasMaterials = 0;
	for (const FCase& Case : Cases)
	{
		FPropertyDesc P;
		P.Name = FString::Printf(TEXT("P%i"), Mesh.Properties.Num());
		P.Type = Case.Type;
		// Set for every type on purpose: only type 10 may carry it into the stream, as the last
		// check expects.
		P.StructName = TEXT("Vector");
		P.SizeCode = Case.SizeCode;
		P.ArrayIndex = Case.ArrayIndex;
		P.ArrayIndexBytes = Case.IndexBytes;
		P.Value.AddZeroFilled(Case.Size);
		Mesh.Properties.AddItem(P);
	}
	const TArray<BYTE> Data = Writer.EncodeMesh(Mesh);
	// Names are copied after EncodeMesh, the call that hands the writer these property names.
	FBufferReader Reader(Data.GetTypedData(), Data.Num(), 128, 29);
	for (const FString& Name : Writer.Names)
		Reader.Names.AddItem(FName(*Name));
	FRecorder Object;
	// The recorder reads just the property stream and leaves the mesh data behind it, so the end
	// position is not compared.
	Object.Serialize(Reader);
	EXPECT_EQ(Reader.IsError, 0u);
	ASSERT_EQ(Object.Seen.size(), ARRAY_COUNT(Cases));
	for (size_t i = 0; i < ARRAY_COUNT(Cases); i++)
	{
		SCOPED_TRACE(i);
		EXPECT_EQ(Object.Seen[i].Size, Cases[i].Size);
		// The mask drops the type and the array index mark, for example 0x52 becomes 0x50.
		EXPECT_EQ(Object.Seen[i].Info & 0x70, Cases[i].SizeCode);
		// A case with index -1 has no index in its header, and the reader reports 0 for it.
		EXPECT_EQ(Object.Seen[i].ArrayIndex, Cases[i].ArrayIndex < 0 ? 0 : Cases[i].ArrayIndex);
		EXPECT_EQ(Object.Seen[i].Struct, Cases[i].Type == 10 ? "Vector" : "None");
	}
}
} // namespace
