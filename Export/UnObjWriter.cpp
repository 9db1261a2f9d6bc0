// The OBJ format: one decoded static mesh becomes one Wavefront OBJ text file.
#include "UnObjWriter.h"

/*-----------------------------------------------------------------------------
	The text. A large mesh has hundreds of thousands of "v", "vt" and "f"
	lines; formatting each through Logf (a scratch buffer, a format parse, a
	length count and a copy per line) would cost several times the conversion
	itself. Instead the lines are written straight into the text with the
	characters Logf would produce for them.
-----------------------------------------------------------------------------*/

FObjText::~FObjText()
{
	// A text of a worker thread has no storage of the allocator's by now.
	if (Data)
		appFree(Data);
}

void FObjText::Full(INT MaxChars)
{
	// Half as much again, as the string grows: a low estimate costs a few
	// copies, never a write outside the storage.
	const SQWORD Wanted = (SQWORD)Num + MaxChars + Num / 2 + 4096;
	const INT NewMax = Wanted > 0x3FFFFFFF ? 0x3FFFFFFF : (INT)Wanted;
	Data = (TCHAR*)appRealloc(Data, (DWORD)NewMax * sizeof(TCHAR));
	Max = NewMax;
}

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
inline TCHAR* PutFloat(TCHAR* Out, FLOAT Value)
{
	return appPutFixed(Out, (DOUBLE)Value, 6);
}

inline TCHAR* PutUnsigned(TCHAR* Out, QWORD Value)
{
	TCHAR* const End = Out + appDecimalDigits(Value);
	appDecimalBackward(End, Value);
	return End;
}

inline TCHAR* PutText(TCHAR* Out, const char* Text)
{
	while (*Text)
		*Out++ = (TCHAR)*Text++;
	return Out;
}

// A line of Logf's form that is not worth writing by hand.
void PutLine(FObjText& Text, const TCHAR* Fmt, INT Value)
{
	TCHAR* Out = Text.Open(MaxShortLineChars);
	Text.Close(Out + appFormat(Out, MaxShortLineChars, Fmt, Value));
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

void FormatVertices(const FStaticMesh& Mesh, FObjText& Text)
{
	for (const FMeshVertex& Vertex : Mesh.VertexStream.Vertices)
	{
		TCHAR* Out = Text.Open(MaxLineChars);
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
	PutLine(Text, TEXT("# %i verts\r\n\r\n"), Mesh.VertexStream.Vertices.Num());
}

void FormatCoordinates(const FStaticMesh& Mesh, FObjText& Text)
{
	if (!Mesh.UVStreams.Num())
		return;
	const TArray<FMeshUV>& UVs = Mesh.UVStreams(0).UVs;
	for (const FMeshUV& UV : UVs)
	{
		const FLOAT FlippedV = appUpwardV(UV.V);
		TCHAR* Out = Text.Open(MaxLineChars);
		Out = PutText(Out, "vt ");
		Out = PutFloat(Out, UV.U);
		*Out++ = ' ';
		Out = PutFloat(Out, FlippedV);
		*Out++ = '\r';
		*Out++ = '\n';
		Text.Close(Out);
	}
	PutLine(Text, TEXT("# %i UV maps\r\n\r\n"), UVs.Num());
}

// "g Group%i\r\nusemtl %ls\r\n"; control characters in the name would break
// the line structure of the file.
void FormatGroup(FObjText& Text, INT i, const TCHAR* Name)
{
	const INT NameLen = appStrlen(Name);
	TCHAR* Out = Text.Open(32 + NameLen);
	Out = PutText(Out, "g Group");
	Out = PutUnsigned(Out, (QWORD)i);
	Out = PutText(Out, "\r\nusemtl ");
	for (INT k = 0; k < NameLen; k++)
		*Out++ = Name[k] < 0x20 ? (TCHAR)'_' : Name[k];
	*Out++ = '\r';
	*Out++ = '\n';
	Text.Close(Out);
}

void FormatSections(const FStaticMesh& Mesh, const FMeshFacts& Facts, FObjText& Text)
{
	FMeshFaceCursor Faces(Mesh);
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
	{
		FormatGroup(Text, i, GroupName(Facts, i));
		Faces.BeginSection(Mesh.Sections(i));
		INT Corners[3];
		while (Faces.Next(Corners[0], Corners[1], Corners[2]))
		{
			// "f %i/%i/1 %i/%i/1 %i/%i/1", or "f %i//1 %i//1 %i//1" without coordinates.
			TCHAR* Out = Text.Open(MaxFaceChars);
			*Out++ = 'f';
			for (const INT Corner : Corners)
			{
				*Out++ = ' ';
				Out = PutUnsigned(Out, (QWORD)Corner + 1);
				*Out++ = '/';
				if (Facts.FacesHaveUVs)
					Out = PutUnsigned(Out, (QWORD)Corner + 1);
				*Out++ = '/';
				*Out++ = '1';
			}
			*Out++ = '\r';
			*Out++ = '\n';
			Text.Close(Out);
		}
	}
	PutLine(Text, TEXT("# %i polygons\r\n\r\n"), Mesh.IndexBuffer.Indices.Num() / 3);
}

/*-----------------------------------------------------------------------------
	Writing.
-----------------------------------------------------------------------------*/

// A piece stays small enough to be converted and written while it is still
// in the processor's cache: a mesh's text costs this much memory (one room
// per thread) however large the mesh is.
constexpr INT PieceChars = 1 << 16;

// A text that goes to its sink piece by piece as it is formatted: storage
// from the thread's room, which Full never grows (it was made large enough
// for the longest line before the first).
class FObjSinkText final : public FObjText
{
public:
	FObjSinkText(TCHAR* Room, INT RoomChars, FOutputSink& InSink) : Sink(InSink)
	{
		Data = Room;
		Max = RoomChars;
	}
	~FObjSinkText() override { Data = nullptr; }
	UBOOL Finish() { return Sink.WriteText(Data, Num) && !Failed; }

protected:
	void Full(INT) override
	{
		if (!Sink.WriteText(Data, Num))
			Failed = 1;
		Num = 0;
	}

private:
	FOutputSink& Sink;
	UBOOL Failed = 0;
};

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
		TCHAR* const Storage = (TCHAR*)Room.Get((SQWORD)RoomChars * sizeof(TCHAR));
		if (!Storage)
			return 0;
		FObjSinkText Text(Storage, RoomChars, Sink);
		appFormatObjText(Mesh, Facts, Text);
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
	TCHAR* Out = Text.Open(MaxShortLineChars);
	Text.Close(PutText(Out, "# Generated by Halvek's StaticMesh exporter!\r\n\r\n"));
	FormatVertices(Mesh, Text);
	FormatCoordinates(Mesh, Text);
	Out = Text.Open(MaxShortLineChars);
	Text.Close(PutText(Out, "vn 0.0 1.0 0.0\r\n# 1 normal maps\r\n\r\n"));
	FormatSections(Mesh, Facts, Text);
}
