// The OBJ writer: one decoded static mesh becomes one Wavefront OBJ text file.
#include "UnStaticMesh.h"
#include "UnObjWriter.h"

#include <initializer_list>

FExportRun* GExportRun = nullptr;

FExportRun::FExportRun() : Outer(GExportRun)
{
	GExportRun = this;
}

/*-----------------------------------------------------------------------------
	File names.
-----------------------------------------------------------------------------*/

// Case folding of the Windows file system for the characters a package can
// hold: ASCII and the Latin-1 capitals (U+00D7 is the multiplication sign).
static TCHAR FoldFileChar(TCHAR C)
{
	if ((C >= 'A' && C <= 'Z') || (C >= 0xC0 && C <= 0xDE && C != 0xD7))
		return (TCHAR)(C + 0x20);
	return C;
}

// The names Windows opens as devices, also before a first '.' and with blanks
// at the end of the stem ("CON .obj" opens the console). COM and LPT take the
// digits 1 to 9 and the superscript digits U+00B9, U+00B2 and U+00B3.
static UBOOL IsDeviceName(const TCHAR* Name, INT Len)
{
	while (Len > 0 && Name[Len - 1] == ' ')
		Len--;
	static const TCHAR* const Devices[] = { TEXT("CON"), TEXT("PRN"),    TEXT("AUX"),
		                                    TEXT("NUL"), TEXT("CONIN$"), TEXT("CONOUT$") };
	for (const TCHAR* Device : Devices)
		if (Len == appStrlen(Device) && appStrnicmp(Name, Device, Len) == 0)
			return 1;
	if (Len == 4
	    && (appStrnicmp(Name, TEXT("COM"), 3) == 0 || appStrnicmp(Name, TEXT("LPT"), 3) == 0))
		return (Name[3] >= '1' && Name[3] <= '9') || Name[3] == 0xB9 || Name[3] == 0xB2
		       || Name[3] == 0xB3;
	return 0;
}

FString appSafeFileName(const TCHAR* Name)
{
	FString Result(Name);
	for (INT i = 0; i < Result.Len(); i++)
	{
		const TCHAR C = Result[i];
		if (C < 0x20 || C == '<' || C == '>' || C == ':' || C == '"' || C == '/' || C == '\\'
		    || C == '|' || C == '?' || C == '*')
			Result[i] = '_';
	}
	// Windows opens the device for "CON" and also for "CON.anything".
	INT StemLen = 0;
	while (StemLen < Result.Len() && Result[StemLen] != '.')
		StemLen++;
	if (IsDeviceName(*Result, StemLen))
		return FString(TEXT("_")) + Result;
	return Result;
}

// The key under which a file name is remembered: folded as the file system
// folds it, so that the maps' own comparison only ever sees equal texts.
FString appFoldFileName(const FString& Name)
{
	FString Folded(Name);
	for (INT i = 0; i < Folded.Len(); i++)
		Folded[i] = FoldFileChar(Folded[i]);
	return Folded;
}

void FExportRun::ReserveFileNameOf(const FSerObjectBase* Object)
{
	// The meshes that write a file: those the writer does not turn away for
	// having no vertices or no faces.
	const FStaticMesh* Mesh = dynamic_cast<const FStaticMesh*>(Object);
	if (!Mesh || Mesh->VertexStream.Vertices.Num() == 0 || Mesh->IndexBuffer.Indices.Num() == 0)
		return;
	const FString Key = appFoldFileName(appSafeFileName(*Mesh->Name) + TEXT(".obj"));
	if (!Reserved.Find(Key))
		Reserved.Add(Key, 1);
}

FString FExportRun::ClaimFileName(const FString& Wanted)
{
	FString FileName = Wanted + TEXT(".obj");
	FString Key = appFoldFileName(FileName);
	if (!Taken.Find(Key))
	{
		Taken.Add(Key, 1);
		return FileName;
	}
	// A package may hold thousands of meshes of one name: remembering where
	// the search for each name stopped keeps every claim near constant time.
	// Suffixes below that point were taken or reserved and stay so.
	const FString Base = appFoldFileName(Wanted);
	const INT* Next = NextSuffix.Find(Base);
	INT Suffix = Next ? *Next : 2;
	for (;; Suffix++)
	{
		FileName = Wanted + *FString::Printf(TEXT("_%i.obj"), Suffix);
		Key = appFoldFileName(FileName);
		if (!Taken.Find(Key) && !Reserved.Find(Key))
			break;
	}
	Taken.Add(Key, 1);
	NextSuffix.Set(Base, Suffix + 1);
	return FileName;
}

/*-----------------------------------------------------------------------------
	The writer.
-----------------------------------------------------------------------------*/

// Control characters would break the line structure of the file.
static FString SafeMaterialName(const TCHAR* Name)
{
	FString Result(Name);
	for (INT i = 0; i < Result.Len(); i++)
		if (Result[i] < 0x20)
			Result[i] = '_';
	return Result;
}

/*-----------------------------------------------------------------------------
	The text of the three hot lines. A large mesh has hundreds of thousands of
	"v", "vt" and "f" lines; formatting each through Logf (a scratch buffer, a
	format parse, a length count and a copy per line) and letting the string
	grow by steps (each step a fresh block and a copy) would cost several
	times the conversion itself. Instead the text is sized once from the
	mesh's own numbers, and these lines are written straight into it with the
	characters Logf would produce for them.
-----------------------------------------------------------------------------*/

namespace
{
// The longest "%f" text of a float (sign, 39 integer digits, point, 6
// digits) and the formatter's terminator after it.
constexpr INT MaxFloatChars = 48;
// "v ", three numbers, two blanks, CR LF; the "vt" line is shorter.
constexpr INT MaxLineChars = 2 + 3 * MaxFloatChars + 2 + 2;

const char GDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The digits are counted first and then written from the last one back, in
// place: a detour through a scratch array becomes a library copy per number.
inline TCHAR* PutUnsigned(TCHAR* Out, QWORD Value)
{
	INT Digits = 1;
	for (QWORD Limit = 10; Digits < 20 && Value >= Limit; Limit *= 10)
		Digits++;
	TCHAR* const End = Out + Digits;
	TCHAR* At = End;
	while (Value >= 100)
	{
		const char* Pair = GDigitPairs + 2 * (Value % 100);
		Value /= 100;
		*--At = Pair[1];
		*--At = Pair[0];
	}
	if (Value >= 10)
	{
		*--At = GDigitPairs[2 * Value + 1];
		*--At = GDigitPairs[2 * Value];
	}
	else
		*--At = (TCHAR)('0' + Value);
	return End;
}

// "%f" of a float widened to double: the exact binary value rounded to six
// decimals, halves to even, a minus sign whenever the sign bit is set (so
// -0.0 and tiny negatives print as -0.000000), as the formatter prints it.
// Values of 2^43 and more and the non-finite ones go to the formatter itself.
inline TCHAR* PutFixed6(TCHAR* Out, FLOAT Value)
{
	DWORD Bits;
	memcpy(&Bits, &Value, sizeof(Bits));
	const DWORD Exponent = (Bits >> 23) & 0xFF;
	if (Exponent >= 170)
		return Out + appFormat(Out, MaxFloatChars, TEXT("%f"), (DOUBLE)Value);

	// Value = Mantissa * 2^-Shift.
	QWORD Mantissa = Bits & 0x7FFFFF;
	INT Shift = 149;
	if (Exponent)
	{
		Mantissa |= 0x800000;
		Shift = 150 - (INT)Exponent;
	}
	QWORD Millionths;
	if (Shift <= 0)
		Millionths = (Mantissa << -Shift) * 1000000;
	else if (Shift >= 64)
		Millionths = 0;
	else
	{
		// Mantissa * 10^6 < 2^44, so the product is exact and below half of
		// 2^Shift whenever Shift exceeds 44.
		const QWORD Scaled = Mantissa * 1000000;
		Millionths = Scaled >> Shift;
		const QWORD Rest = Scaled & ((QWORD(1) << Shift) - 1);
		const QWORD Half = QWORD(1) << (Shift - 1);
		if (Rest > Half || (Rest == Half && (Millionths & 1)))
			Millionths++;
	}

	if (Bits >> 31)
		*Out++ = '-';
	Out = PutUnsigned(Out, Millionths / 1000000);
	const DWORD Fraction = (DWORD)(Millionths % 1000000);
	const char* High = GDigitPairs + 2 * (Fraction / 10000);
	const char* Mid = GDigitPairs + 2 * (Fraction / 100 % 100);
	const char* Low = GDigitPairs + 2 * (Fraction % 100);
	Out[0] = '.';
	Out[1] = High[0];
	Out[2] = High[1];
	Out[3] = Mid[0];
	Out[4] = Mid[1];
	Out[5] = Low[0];
	Out[6] = Low[1];
	return Out + 7;
}

inline TCHAR* PutText(TCHAR* Out, const char* Text)
{
	while (*Text)
		*Out++ = (TCHAR)*Text++;
	return Out;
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

} // namespace

// The string device with direct writing at its end. Every line is opened with
// room for the longest line of its kind, so a low size estimate only costs a
// growth step, never a write outside the buffer.
class FObjText final : public FStringOutputDevice
{
public:
	// Drops the text and starts again with First, with room for Chars more
	// characters. Storage that is too small is replaced rather than grown, so
	// that a text about to be dropped is never copied.
	void Restart(SQWORD Chars, const TCHAR* First)
	{
		SQWORD Wanted = (SQWORD)appStrlen(First) + 1 + Chars;
		if (Wanted > 0x3FFFFFFF)
			Wanted = 0x3FFFFFFF;
		if (Wanted > ArrayMax)
		{
			Empty();
			Empty((INT)Wanted);
		}
		ArrayNum = 0;
		Append(First);
	}
	// Swaps storage (text and capacity) with Other.
	void SwapStorage(FObjText& Other)
	{
		void* const OtherData = Other.Data;
		const INT OtherNum = Other.ArrayNum, OtherMax = Other.ArrayMax;
		Other.Data = Data;
		Other.ArrayNum = ArrayNum;
		Other.ArrayMax = ArrayMax;
		Data = OtherData;
		ArrayNum = OtherNum;
		ArrayMax = OtherMax;
	}
	// Where the next line goes, with room for MaxChars characters after it.
	TCHAR* Open(INT MaxChars)
	{
		if (ArrayMax - ArrayNum < MaxChars)
		{
			const INT Used = ArrayNum;
			FArray::Add(MaxChars, sizeof(TCHAR));
			ArrayNum = Used;
		}
		return (TCHAR*)Data + ArrayNum - 1;
	}
	void Close(TCHAR* End)
	{
		*End = 0;
		ArrayNum = (INT)(End - (TCHAR*)Data) + 1;
	}
};

// A fresh text buffer for every mesh would have the system hand out, clear
// and take back the pages of each text in turn, which costs more than
// formatting the text; within a run each mesh's text takes over the storage
// the one before it left, and the run releases it when it ends.
FExportRun::~FExportRun()
{
	GExportRun = Outer;
	delete Text;
}

namespace
{
// For the 1 to 65536 of a face corner.
inline INT DecimalDigits(INT Value)
{
	return 1 + (Value >= 10) + (Value >= 100) + (Value >= 1000) + (Value >= 10000);
}
} // namespace

void FStaticMesh::Export(const FString& Folder, const TCHAR* /*PackageName*/)
{
	const INT NumVerts = VertexStream.Vertices.Num();
	const INT NumIndices = IndexBuffer.Indices.Num();
	if (NumVerts == 0 || NumIndices == 0)
	{
		GWarn->Logf(NAME_Warning, TEXT("StaticMesh %ls has no vertices or surfs!"), *Name);
		return;
	}

	// Faces name a texture coordinate only when every vertex has one; a
	// reference to a missing coordinate makes OBJ readers drop the face.
	const UBOOL FacesHaveUVs = UVStreams.Num() && UVStreams(0).UVs.Num() >= NumVerts;
	const INT NumUVs = UVStreams.Num() ? UVStreams(0).UVs.Num() : 0;

	FObjText Text;
	FExportRun* const Run = GExportRun;
	if (Run)
	{
		if (!Run->Text)
			Run->Text = new FObjText;
		Text.SwapStorage(*Run->Text);
	}
	{
		// The text's size from the mesh's own numbers: the widest coordinate,
		// the faces each section can reach, the material names. Pages of the
		// buffer that the text does not reach are never touched.
		FWidestFixed X, Y, Z, U, V;
		for (const FMeshVertex& Vertex : VertexStream.Vertices)
		{
			X.Add(Vertex.Position.X);
			Y.Add(Vertex.Position.Y);
			Z.Add(Vertex.Position.Z);
		}
		SQWORD Chars =
		    256 + MaxLineChars + (SQWORD)NumVerts * (6 + X.Chars() + Y.Chars() + Z.Chars());
		if (NumUVs)
		{
			for (const FMeshUV& UV : UVStreams(0).UVs)
			{
				U.Add(UV.U);
				V.Add(UV.V);
			}
			// 1 - V has at most one digit more than V.
			Chars += (SQWORD)NumUVs * (6 + U.Chars() + V.Chars() + 1);
		}
		// Faces are counted exactly, as written below: sections of a damaged
		// mesh may cover the same indices many times over, or none that exist.
		const _WORD* Indices = IndexBuffer.Indices.GetTypedData();
		const INT CornerRepeats = FacesHaveUVs ? 2 : 1;
		INT FaceBudget = NumIndices / 3;
		for (INT i = 0; i < Sections.Num(); i++)
		{
			const FSerObjectBase* Material = i < Materials.Num() ? Materials(i).Material : nullptr;
			Chars += 32 + (Material ? appStrlen(*Material->Name) : 4);
			const FMeshSection& Section = Sections(i);
			for (INT t = 0; t < Section.NumTriangles && FaceBudget > 0; t++)
			{
				const INT First = Section.FirstIndex + 3 * t;
				if (First + 2 >= NumIndices)
					break;
				const INT a = Indices[First], b = Indices[First + 1], c = Indices[First + 2];
				if (a < NumVerts && b < NumVerts && c < NumVerts)
				{
					Chars += 15
					         + CornerRepeats
					               * (DecimalDigits(a + 1) + DecimalDigits(b + 1)
					                  + DecimalDigits(c + 1));
					FaceBudget--;
				}
			}
		}
		Text.Restart(Chars, TEXT("# Generated by Halvek's StaticMesh exporter!\r\n\r\n"));
	}

	for (const FMeshVertex& Vertex : VertexStream.Vertices)
	{
		TCHAR* Out = Text.Open(MaxLineChars);
		*Out++ = 'v';
		*Out++ = ' ';
		Out = PutFixed6(Out, Vertex.Position.X);
		*Out++ = ' ';
		Out = PutFixed6(Out, Vertex.Position.Z);
		*Out++ = ' ';
		Out = PutFixed6(Out, Vertex.Position.Y);
		*Out++ = '\r';
		*Out++ = '\n';
		Text.Close(Out);
	}
	Text.Logf(TEXT("# %i verts\r\n\r\n"), NumVerts);

	if (UVStreams.Num())
	{
		const TArray<FMeshUV>& UVs = UVStreams(0).UVs;
		for (const FMeshUV& UV : UVs)
		{
			const FLOAT FlippedV = 1.0f - UV.V;
			TCHAR* Out = Text.Open(MaxLineChars);
			Out = PutText(Out, "vt ");
			Out = PutFixed6(Out, UV.U);
			*Out++ = ' ';
			Out = PutFixed6(Out, FlippedV);
			*Out++ = '\r';
			*Out++ = '\n';
			Text.Close(Out);
		}
		Text.Logf(TEXT("# %i UV maps\r\n\r\n"), UVs.Num());
	}
	Text.Logf(TEXT("vn 0.0 1.0 0.0\r\n# 1 normal maps\r\n\r\n"));

	// Sections of a sound mesh share out the triangles of the index buffer.
	// Sections that cover the same indices again and again (a damaged mesh)
	// would write the buffer's faces as many times over: a small package could
	// fill a disk. Once as many faces as the buffer holds are written, the
	// rest are left out and reported.
	INT FaceBudget = NumIndices / 3;
	GLog->Logf(NAME_Log, TEXT("Static Mesh %ls materials:"), *Name);
	for (INT i = 0; i < Sections.Num(); i++)
	{
		const FSerObjectBase* Material = i < Materials.Num() ? Materials(i).Material : nullptr;
		if (!Material)
			GLog->Logf(NAME_Log, TEXT(" - Mat %i = %ls"), i, TEXT("None"));
		else if (Material->ClassName == NAME_Texture)
			GLog->Logf(NAME_Log, TEXT(" - Mat %i = %ls"), i,
			           *((const FTextureObjectAbstract*)Material)->PathName);
		else
			// An object of this package, such as another mesh, has no path: its name stands in.
			GLog->Logf(NAME_Log, TEXT(" - Mat %i = %ls"), i, *Material->Name);

		Text.Logf(TEXT("g Group%i\r\nusemtl %ls\r\n"), i,
		          Material ? *SafeMaterialName(*Material->Name) : TEXT("None"));

		const FMeshSection& Section = Sections(i);
		UBOOL LeftOut = 0, Repeated = 0;
		const _WORD* Indices = IndexBuffer.Indices.GetTypedData();
		for (INT t = 0; t < Section.NumTriangles; t++)
		{
			const INT First = Section.FirstIndex + 3 * t;
			if (First + 2 >= NumIndices)
			{
				LeftOut = 1;
				break;
			}
			const INT a = Indices[First], b = Indices[First + 1], c = Indices[First + 2];
			if (a >= NumVerts || b >= NumVerts || c >= NumVerts)
			{
				LeftOut = 1;
				continue;
			}
			if (FaceBudget == 0)
			{
				Repeated = 1;
				break;
			}
			FaceBudget--;
			// "f %i/%i/1 %i/%i/1 %i/%i/1", or "f %i//1 %i//1 %i//1" without coordinates.
			TCHAR* Out = Text.Open(64);
			*Out++ = 'f';
			for (const INT Corner : { a, b, c })
			{
				*Out++ = ' ';
				Out = PutUnsigned(Out, (QWORD)Corner + 1);
				*Out++ = '/';
				if (FacesHaveUVs)
					Out = PutUnsigned(Out, (QWORD)Corner + 1);
				*Out++ = '/';
				*Out++ = '1';
			}
			*Out++ = '\r';
			*Out++ = '\n';
			Text.Close(Out);
		}
		if (LeftOut)
			GWarn->Logf(NAME_Warning,
			            TEXT("StaticMesh %ls: section %i has faces outside its buffers"), *Name, i);
		if (Repeated)
			GWarn->Logf(NAME_Warning,
			            TEXT("StaticMesh %ls: section %i is cut short: the sections cover more "
			                 "faces than the index buffer holds"),
			            *Name, i);
		if ((LeftOut || Repeated) && Run)
			Run->Failed = 1;
	}
	Text.Logf(TEXT("# %i polygons\r\n\r\n"), NumIndices / 3);

	const FString SafeName = appSafeFileName(*Name);
	FString FileName = SafeName + TEXT(".obj");
	if (Run)
	{
		FileName = Run->ClaimFileName(SafeName);
		if (FileName != SafeName + TEXT(".obj"))
			GWarn->Logf(NAME_Warning, TEXT("StaticMesh %ls saved as %ls: its file name was taken"),
			            *Name, *FileName);
	}
	const FString Path = Folder + FileName;
	if (!appSaveTextFile(Text, *Path))
	{
		GWarn->Logf(NAME_Warning, TEXT("Couldn't save file: %ls"), *Path);
		if (Run)
			Run->Failed = 1;
	}
	else if (Run)
		Run->FilesWritten++;
	if (Run)
		Run->Text->SwapStorage(Text);
}
