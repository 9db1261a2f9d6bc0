// The OBJ format: one decoded static mesh becomes one Wavefront OBJ text file.
#include "UnObjWriter.h"
#include "UnJobPool.h"
#include "UnFileSave.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

/*-----------------------------------------------------------------------------
	The text. A large mesh has hundreds of thousands of "v", "vt" and "f"
	lines; formatting each through Logf (a scratch buffer, a format parse, a
	length count and a copy per line) would cost several times the conversion
	itself. Instead the lines are written straight into the text with the
	characters Logf would produce for them.
-----------------------------------------------------------------------------*/

template <class CharType>
TObjText<CharType>::~TObjText()
{
	// A text of a worker thread has no storage of the allocator's by now.
	if (Data)
		appFree(Data);
}

template <class CharType>
void TObjText<CharType>::Full(INT MaxChars)
{
	// Half as much again, as the string grows: a low estimate costs a few
	// copies, never a write outside the storage.
	const SQWORD Wanted = (SQWORD)Num + MaxChars + Num / 2 + 4096;
	const INT NewMax = Wanted > 0x3FFFFFFF ? 0x3FFFFFFF : (INT)Wanted;
	Data = (CharType*)appRealloc(Data, (DWORD)NewMax * sizeof(CharType));
	Max = NewMax;
}

template class TObjText<TCHAR>;
template class TObjText<ANSICHAR>;

namespace
{
// The longest "%f" text of a float (sign, 39 integer digits, point, 6
// digits) and a spare character.
constexpr INT MaxFloatChars = 48;
// "v ", three numbers, two blanks, CR LF; the "vt" line is shorter.
constexpr INT MaxLineChars = 2 + 3 * MaxFloatChars + 2 + 2;
// "f", three corners of " 65536/65536/1", CR LF.
constexpr INT MaxFaceChars = 64;
// Every other line: a count, "vn ...".
constexpr INT MaxShortLineChars = 64;

// "%f" of a float widened to double, as the formatter prints it.
template <class CharType>
inline CharType* PutFloat(CharType* Out, FLOAT Value)
{
	return appPutFloatFixed(Out, Value);
}

template <class CharType>
inline CharType* PutText(CharType* Out, const char* Text)
{
	while (*Text)
		*Out++ = (CharType)*Text++;
	return Out;
}

// A character of the text as the file holds it.
template <class CharType>
CharType FileChar(TCHAR C);
template <>
inline TCHAR FileChar<TCHAR>(TCHAR C)
{
	return C;
}
template <>
inline ANSICHAR FileChar<ANSICHAR>(TCHAR C)
{
	return (ANSICHAR)appTextByte(C);
}

// A line of Logf's form that is not worth writing by hand.
template <class CharType>
void PutLine(TObjText<CharType>& Text, const TCHAR* Fmt, INT Value)
{
	TCHAR Line[MaxShortLineChars];
	const INT Len = appFormat(Line, MaxShortLineChars, Fmt, Value);
	CharType* Out = Text.Open(MaxShortLineChars);
	for (INT i = 0; i < Len; i++)
		*Out++ = FileChar<CharType>(Line[i]);
	Text.Close(Out);
}

// The most characters "%f" gives for any of the floats it was shown.
class FWidestFixed
{
public:
	void Add(FLOAT Value)
	{
		const FLOAT Magnitude = Value < 0.0f ? -Value : Value;
		// A NaN fails every compare, so it counts as wide as well.
		if (!(Magnitude < 1e12f))
			Wide = 1;
		else if (Magnitude > Largest)
			Largest = Magnitude;
	}
	INT Chars() const
	{
		if (Wide)
			return MaxFloatChars;
		// One more than the integer part covers a round-up to the next power of ten.
		QWORD Whole = (QWORD)Largest + 1;
		INT Digits = 1;
		for (; Whole >= 10; Whole /= 10)
			Digits++;
		return 1 + Digits + 7;
	}

private:
	FLOAT Largest = 0.0f;
	UBOOL Wide = 0;
};

// The name a section's group gives its material, from the facts.
const TCHAR* GroupName(const FMeshFacts& Facts, INT i)
{
	return Facts.MaterialName(i);
}

// For the 1 to 65536 of a face corner.
inline INT CornerDigits(INT Value)
{
	return 1 + (Value >= 10) + (Value >= 100) + (Value >= 1000) + (Value >= 10000);
}

/*-----------------------------------------------------------------------------
	Formatting steps.
-----------------------------------------------------------------------------*/

// One "v" line.
template <class CharType>
inline void PutVertex(TObjText<CharType>& Text, const FMeshVertex& Vertex)
{
	CharType* Out = Text.Open(MaxLineChars);
	*Out++ = 'v';
	*Out++ = ' ';
	const FOutputPoint Point = appOutputPoint(Vertex.Position);
	Out = PutFloat(Out, Point.X);
	*Out++ = ' ';
	Out = PutFloat(Out, Point.Y);
	*Out++ = ' ';
	Out = PutFloat(Out, Point.Z);
	*Out++ = '\r';
	*Out++ = '\n';
	Text.Close(Out);
}

// One "vt" line.
template <class CharType>
inline void PutCoordinate(TObjText<CharType>& Text, const FMeshUV& UV)
{
	const FLOAT FlippedV = appUpwardV(UV.V);
	CharType* Out = Text.Open(MaxLineChars);
	Out = PutText(Out, "vt ");
	Out = PutFloat(Out, UV.U);
	*Out++ = ' ';
	Out = PutFloat(Out, FlippedV);
	*Out++ = '\r';
	*Out++ = '\n';
	Text.Close(Out);
}

// One "f" line: "f %i/%i/1 %i/%i/1 %i/%i/1", or "f %i//1 %i//1 %i//1"
// without coordinates.
template <class CharType>
inline void PutFace(TObjText<CharType>& Text, const INT (&Corners)[3], UBOOL HasUVs)
{
	CharType* Out = Text.Open(MaxFaceChars);
	*Out++ = 'f';
	for (const INT Corner : Corners)
	{
		*Out++ = ' ';
		// The coordinate's number is the vertex's, put again: copied from
		// the text, it would be read back from two stores just made, which
		// the processor cannot forward to one load.
		Out = appPutDecimal(Out, (DWORD)Corner + 1);
		*Out++ = '/';
		if (HasUVs)
			Out = appPutDecimal(Out, (DWORD)Corner + 1);
		*Out++ = '/';
		*Out++ = '1';
	}
	*Out++ = '\r';
	*Out++ = '\n';
	Text.Close(Out);
}

template <class CharType>
void PutHeader(TObjText<CharType>& Text)
{
	CharType* Out = Text.Open(MaxShortLineChars);
	Text.Close(PutText(Out, "# Generated by Halvek's StaticMesh exporter!\r\n\r\n"));
}

template <class CharType>
void PutNormal(TObjText<CharType>& Text)
{
	CharType* Out = Text.Open(MaxShortLineChars);
	Text.Close(PutText(Out, "vn 0.0 1.0 0.0\r\n# 1 normal maps\r\n\r\n"));
}

template <class CharType>
void FormatVertices(const FStaticMesh& Mesh, TObjText<CharType>& Text)
{
	for (const FMeshVertex& Vertex : Mesh.VertexStream.Vertices)
		PutVertex(Text, Vertex);
	PutLine(Text, TEXT("# %i verts\r\n\r\n"), Mesh.VertexStream.Vertices.Num());
}

template <class CharType>
void FormatCoordinates(const FStaticMesh& Mesh, TObjText<CharType>& Text)
{
	if (!Mesh.UVStreams.Num())
		return;
	const TArray<FMeshUV>& UVs = Mesh.UVStreams(0).UVs;
	for (const FMeshUV& UV : UVs)
		PutCoordinate(Text, UV);
	PutLine(Text, TEXT("# %i UV maps\r\n\r\n"), UVs.Num());
}

// "g Group%i\r\nusemtl %ls\r\n"; control characters in the name would break
// the line structure of the file.
template <class CharType>
void FormatGroup(TObjText<CharType>& Text, INT i, const TCHAR* Name)
{
	const INT NameLen = appStrlen(Name);
	CharType* Out = Text.Open(32 + NameLen);
	Out = PutText(Out, "g Group");
	Out = appPutDecimal(Out, (DWORD)i);
	Out = PutText(Out, "\r\nusemtl ");
	for (INT k = 0; k < NameLen; k++)
		*Out++ = FileChar<CharType>(Name[k] < 0x20 ? (TCHAR)'_' : Name[k]);
	*Out++ = '\r';
	*Out++ = '\n';
	Text.Close(Out);
}

template <class CharType>
void FormatSections(const FStaticMesh& Mesh, const FMeshFacts& Facts, TObjText<CharType>& Text)
{
	FMeshFaceCursor Faces(Mesh);
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
	{
		FormatGroup(Text, i, GroupName(Facts, i));
		Faces.BeginSection(Mesh.Sections(i));
		INT Corners[3];
		while (Faces.Next(Corners[0], Corners[1], Corners[2]))
			PutFace(Text, Corners, Facts.FacesHaveUVs);
	}
	PutLine(Text, TEXT("# %i polygons\r\n\r\n"), Mesh.IndexBuffer.Indices.Num() / 3);
}

// The whole text.
template <class CharType>
void FormatObj(const FStaticMesh& Mesh, const FMeshFacts& Facts, TObjText<CharType>& Text)
{
	PutHeader(Text);
	FormatVertices(Mesh, Text);
	FormatCoordinates(Mesh, Text);
	PutNormal(Text);
	FormatSections(Mesh, Facts, Text);
}

/*-----------------------------------------------------------------------------
	Writing.
-----------------------------------------------------------------------------*/

// A piece stays small enough to be written while it is still in the
// processor's cache: a mesh's text costs this much memory (one room per
// thread) however large the mesh is. Each piece is one write call, whose
// own cost counts on many threads at once: 256 KB took a run over 100
// small packages 8 % less processor time than 64 KB, and 1 MB no less.
constexpr INT PieceChars = 1 << 18;

// The file's bytes, made as the text is formatted (a TCHAR text and its
// conversion cost the writer a third of its time), going to the sink piece
// by piece: storage from the thread's room, which Full never grows (it was
// made large enough for the longest line before the first).
class FObjSinkText final : public TObjText<ANSICHAR>
{
public:
	FObjSinkText(ANSICHAR* Room, INT RoomChars, FOutputSink& InSink) : Sink(InSink)
	{
		Data = Room;
		Max = RoomChars;
	}
	~FObjSinkText() override { Data = nullptr; }
	UBOOL Finish() { return Sink.Write(Data, Num) && !Failed; }

protected:
	void Full(INT) override
	{
		if (!Sink.Write(Data, Num))
			Failed = 1;
		Num = 0;
	}

private:
	FOutputSink& Sink;
	UBOOL Failed = 0;
};

/*-----------------------------------------------------------------------------
	A huge mesh on several threads. Its lines are cut into parts of at most
	PartLines lines of one kind (vertices, coordinates, the faces of one
	section); helper threads format the parts side by side, each into bytes
	of its own, and the thread that writes the file hands them to the sink in
	order. A part is formatted by the same line functions as the whole text,
	so the file holds the same bytes either way.
-----------------------------------------------------------------------------*/

// Lines of one part: about a megabyte of text, one write. The thread that
// writes the file waits for each part in turn and wakes a helper for the
// next: with parts of 8,192 lines a mesh of 6 M vertices had 2,900 of them,
// and took 0.20 s here against 0.16 s with 32,768 (65,536: no faster).
constexpr INT PartLines = 32768;
// A mesh of fewer lines keeps its one thread: starting helpers would cost
// more than they win, and the run has other meshes to give its threads.
constexpr INT SplitLines = 32768;

// One thread writes a split mesh's file, and the system copies text into a
// file about four times as fast as a thread formats it: four helpers keep
// the writer busy. More only make it slower (6 M vertices on 15 threads:
// 0.16 s with four, 0.32 s with fifteen), as every part it takes wakes one
// of them, and on a virtual machine a wake-up is dear.
constexpr INT SplitHelpersMax = 4;

enum EObjPart
{
	PART_Vertices,
	PART_Coordinates,
	PART_Faces
};

struct FObjPart
{
	INT Kind;
	INT Section; // of the faces
	INT Begin, End;
	INT Count; // lines of its kind (or section) in all
};

// Every section's faces are its own triangles, all of them: no face was left
// out or cut short, so face k of a section is its triangle k, wherever the
// part starts. A mesh whose walk says otherwise keeps its one thread.
UBOOL HasPlainFaces(const FStaticMesh& Mesh, const FMeshFacts& Facts)
{
	if (!Mesh.Sections.Num() || Facts.Sections.Num() != Mesh.Sections.Num())
		return 0;
	for (INT i = 0; i < Facts.Sections.Num(); i++)
		if (Facts.Sections(i).LeftOut || Facts.Sections(i).Repeated)
			return 0;
	return 1;
}

// The part's lines and whatever text comes before or after them in the
// whole file (FormatObj).
void FormatPart(const FStaticMesh& Mesh, const FMeshFacts& Facts, const FObjPart& Part,
                TObjText<ANSICHAR>& Text)
{
	if (Part.Kind == PART_Vertices)
	{
		if (Part.Begin == 0)
			PutHeader(Text);
		const FMeshVertex* const Vertices = Mesh.VertexStream.Vertices.GetTypedData();
		for (INT i = Part.Begin; i < Part.End; i++)
			PutVertex(Text, Vertices[i]);
		if (Part.End == Part.Count)
		{
			PutLine(Text, TEXT("# %i verts\r\n\r\n"), Part.Count);
			if (!Mesh.UVStreams.Num())
				PutNormal(Text);
		}
	}
	else if (Part.Kind == PART_Coordinates)
	{
		const FMeshUV* const UVs = Mesh.UVStreams(0).UVs.GetTypedData();
		for (INT i = Part.Begin; i < Part.End; i++)
			PutCoordinate(Text, UVs[i]);
		if (Part.End == Part.Count)
		{
			PutLine(Text, TEXT("# %i UV maps\r\n\r\n"), Part.Count);
			PutNormal(Text);
		}
	}
	else
	{
		if (Part.Begin == 0)
			FormatGroup(Text, Part.Section, GroupName(Facts, Part.Section));
		FMeshFaceCursor Faces(Mesh);
		Faces.BeginSectionPart(Mesh.Sections(Part.Section), Part.Begin, Part.End - Part.Begin);
		INT Corners[3];
		while (Faces.Next(Corners[0], Corners[1], Corners[2]))
			PutFace(Text, Corners, Facts.FacesHaveUVs);
		if (Part.End == Part.Count && Part.Section == Mesh.Sections.Num() - 1)
			PutLine(Text, TEXT("# %i polygons\r\n\r\n"), Mesh.IndexBuffer.Indices.Num() / 3);
	}
}

// The parts of the whole text, in its order, on the C library heap; null
// when there is no memory.
FObjPart* MakeParts(const FStaticMesh& Mesh, INT& Num)
{
	auto Pieces = [](INT Count) { return Count > 0 ? (Count + PartLines - 1) / PartLines : 1; };
	const INT NumVerts = Mesh.VertexStream.Vertices.Num();
	const INT NumUVs = Mesh.UVStreams.Num() ? Mesh.UVStreams(0).UVs.Num() : 0;
	Num = Pieces(NumVerts) + (Mesh.UVStreams.Num() ? Pieces(NumUVs) : 0);
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
		Num += Pieces(Mesh.Sections(i).NumTriangles);
	FObjPart* const Parts = (FObjPart*)malloc(sizeof(FObjPart) * (size_t)Num);
	if (!Parts)
		return nullptr;
	INT At = 0;
	auto Add = [&](INT Kind, INT Section, INT Count)
	{
		for (INT Begin = 0, k = 0; k < Pieces(Count); k++, Begin += PartLines)
			Parts[At++] = { Kind, Section, Begin,
				            Begin + PartLines < Count ? Begin + PartLines : Count, Count };
	};
	Add(PART_Vertices, 0, NumVerts);
	if (Mesh.UVStreams.Num())
		Add(PART_Coordinates, 0, NumUVs);
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
		Add(PART_Faces, i, Mesh.Sections(i).NumTriangles);
	return Parts;
}

// The bytes of one part, kept from one part to the next that uses the slot.
struct FPartBytes final : public FOutputSink
{
	~FPartBytes() { free(Data); }
	UBOOL Write(const void* Bytes, SQWORD Len) override
	{
		BYTE* const To = Room(Len);
		if (!To)
			return 0;
		memcpy(To, Bytes, (size_t)Len);
		return 1;
	}
	UBOOL WriteText(const TCHAR* Text, INT Len) override
	{
		BYTE* const To = Room(Len);
		if (!To)
			return 0;
		appTextToBytes(Text, To, Len);
		return 1;
	}
	// Len more bytes at the end, or null.
	BYTE* Room(SQWORD Len)
	{
		if (Len < 0 || Num + Len > 0x7FFFFFFF)
			return nullptr;
		if (Num + Len > Max)
		{
			const SQWORD NewMax = (Num + Len) * 3 / 2 + 4096;
			BYTE* const NewData = (BYTE*)realloc(Data, (size_t)NewMax);
			if (!NewData)
				return nullptr;
			Data = NewData;
			Max = NewMax;
		}
		BYTE* const At = Data + Num;
		Num += Len;
		return At;
	}

	BYTE* Data = nullptr;
	SQWORD Num = 0;
	SQWORD Max = 0;
	UBOOL Failed = 0;
};

class FObjSplit final : public FJobRunner
{
public:
	FObjSplit(const FStaticMesh& InMesh, const FMeshFacts& InFacts, INT InRoomChars)
	    : Mesh(InMesh), Facts(InFacts), RoomChars(InRoomChars)
	{
	}
	~FObjSplit()
	{
		free(Parts);
		if (Slots)
			for (INT i = 0; i < Window; i++)
				Slots[i].~FPartBytes();
		free(Slots);
		if (Rooms)
			for (INT i = 0; i < Helpers; i++)
				free(Rooms[i]);
		free(Rooms);
	}

	// -1 when it could not be split (no helpers, no memory): the caller
	// writes the mesh on its own thread. Else whether the sink took it all.
	INT Write(FOutputSink& Sink, INT Threads)
	{
		Helpers = appTakeHelpers(Threads < SplitHelpersMax ? Threads : SplitHelpersMax, Threads);
		if (!Helpers)
			return -1;
		const INT Result = WriteOnHelpers(Sink);
		appGiveBackHelpers(Helpers);
		return Result;
	}

private:
	INT WriteOnHelpers(FOutputSink& Sink)
	{
		Parts = MakeParts(Mesh, NumParts);
		Window = 2 * Helpers;
		// Not through the global new, which is the runtime's allocator.
		Slots = (FPartBytes*)malloc(sizeof(FPartBytes) * (size_t)Window);
		if (Slots)
			for (INT i = 0; i < Window; i++)
				new (&Slots[i]) FPartBytes;
		Rooms = (ANSICHAR**)calloc((size_t)Helpers, sizeof(ANSICHAR*));
		if (!Parts || !Slots || !Rooms)
			return -1;
		for (INT i = 0; i < Helpers; i++)
			if (!(Rooms[i] = (ANSICHAR*)malloc((size_t)RoomChars)))
				return -1;
		FJobPool Pool(*this, NumParts, Window);
		if (Pool.Start(Helpers) < 1)
			return -1;
		UBOOL Written = 1;
		for (INT i = 0; i < NumParts && Written; i++)
		{
			Pool.Wait(i);
			const FPartBytes& Bytes = Slots[i % Window];
			Written = !Bytes.Failed && Sink.Write(Bytes.Data, Bytes.Num);
			Pool.Reported(i);
		}
		Pool.Stop();
		return Written;
	}

	void RunJob(INT Index, INT Worker) override
	{
		FPartBytes& Bytes = Slots[Index % Window];
		Bytes.Num = 0;
		FObjSinkText Text(Rooms[Worker], RoomChars, Bytes);
		FormatPart(Mesh, Facts, Parts[Index], Text);
		Bytes.Failed = !Text.Finish();
	}

	const FStaticMesh& Mesh;
	const FMeshFacts& Facts;
	const INT RoomChars;
	INT Helpers = 0;
	FObjPart* Parts = nullptr;
	INT NumParts = 0;
	INT Window = 0;
	FPartBytes* Slots = nullptr; // Window of them: part i goes into slot i % Window
	ANSICHAR** Rooms = nullptr;  // one per helper
};

// Whether the mesh is worth the helpers.
UBOOL ShouldSplit(const FStaticMesh& Mesh, const FMeshFacts& Facts, INT Threads)
{
	if (Threads < 2 || !HasPlainFaces(Mesh, Facts))
		return 0;
	SQWORD Lines = (SQWORD)Mesh.VertexStream.Vertices.Num()
	               + (Mesh.UVStreams.Num() ? Mesh.UVStreams(0).UVs.Num() : 0);
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
		Lines += Mesh.Sections(i).NumTriangles;
	return Lines >= SplitLines;
}

// The text's length from the mesh's own numbers: the widest coordinate, the
// faces each section reaches, the material names.
SQWORD TextChars(const FStaticMesh& Mesh, const FMeshFacts& Facts)
{
	const INT NumVerts = Mesh.VertexStream.Vertices.Num();
	const INT NumUVs = Mesh.UVStreams.Num() ? Mesh.UVStreams(0).UVs.Num() : 0;
	FWidestFixed X, Y, Z, U, V;
	for (const FMeshVertex& Vertex : Mesh.VertexStream.Vertices)
	{
		X.Add(Vertex.Position.X);
		Y.Add(Vertex.Position.Y);
		Z.Add(Vertex.Position.Z);
	}
	SQWORD Chars = 256 + MaxLineChars + (SQWORD)NumVerts * (6 + X.Chars() + Y.Chars() + Z.Chars());
	if (NumUVs)
	{
		for (const FMeshUV& UV : Mesh.UVStreams(0).UVs)
		{
			U.Add(UV.U);
			V.Add(UV.V);
		}
		// 1 - V has at most one digit more than V.
		Chars += (SQWORD)NumUVs * (6 + U.Chars() + V.Chars() + 1);
	}
	const INT CornerRepeats = Facts.FacesHaveUVs ? 2 : 1;
	FMeshFaceCursor Faces(Mesh);
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
	{
		Chars += 32 + appStrlen(GroupName(Facts, i));
		Faces.BeginSection(Mesh.Sections(i));
		INT A, B, C;
		while (Faces.Next(A, B, C))
			Chars +=
			    15
			    + CornerRepeats * (CornerDigits(A + 1) + CornerDigits(B + 1) + CornerDigits(C + 1));
	}
	return Chars;
}

class FObjFormat final : public FOutputFormat
{
public:
	const TCHAR* Name() const override { return TEXT("obj"); }
	const TCHAR* Extension() const override { return TEXT(".obj"); }
	SQWORD Size(const FStaticMesh& Mesh, const FMeshFacts& Facts) const override
	{
		return TextChars(Mesh, Facts);
	}
	UBOOL Write(const FStaticMesh& Mesh, const FMeshFacts& Facts, FOutputSink& Sink,
	            FFormatRoom& Room) const override
	{
		// Room for a piece and, past it, for the longest line: a group line
		// grows with its material's name.
		INT Longest = MaxLineChars > MaxFaceChars ? MaxLineChars : MaxFaceChars;
		for (INT i = 0; i < Mesh.Sections.Num(); i++)
		{
			const INT Group = 32 + appStrlen(GroupName(Facts, i));
			if (Group > Longest)
				Longest = Group;
		}
		const INT RoomChars = PieceChars + Longest;
		ANSICHAR* const Storage = (ANSICHAR*)Room.Get(RoomChars);
		if (!Storage)
			return 0;
		if (ShouldSplit(Mesh, Facts, Room.Threads))
		{
			FObjSplit Split(Mesh, Facts, RoomChars);
			const INT Written = Split.Write(Sink, Room.Threads);
			if (Written >= 0)
				return Written;
		}
		FObjSinkText Text(Storage, RoomChars, Sink);
		FormatObj(Mesh, Facts, Text);
		return Text.Finish();
	}
};
} // namespace

const FOutputFormat* appObjFormat()
{
	static const FObjFormat Format;
	return &Format;
}

void appFormatObjText(const FStaticMesh& Mesh, const FMeshFacts& Facts, FObjText& Text)
{
	FormatObj(Mesh, Facts, Text);
}

void appFormatObjText(const FStaticMesh& Mesh, const FMeshFacts& Facts, TObjText<ANSICHAR>& Text)
{
	FormatObj(Mesh, Facts, Text);
}
