// The GLB encoder. The file is planned once (which triangles and vertices it
// keeps, the JSON text) and then written: the JSON chunk whole, the binary
// chunk piece by piece from the facts, so a large mesh costs the renumbering
// tables and one piece of memory, never a copy of its buffers.
#include "UnGlb.h"
#include "MeshtoolVersion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
// glTF's numbers for what the file uses.
constexpr INT GL_FLOAT = 5126;
constexpr INT GL_UNSIGNED_SHORT = 5123;
constexpr INT GL_UNSIGNED_INT = 5125;
constexpr INT GL_ARRAY_BUFFER = 34962;
constexpr INT GL_ELEMENT_ARRAY_BUFFER = 34963;
constexpr INT MODE_POINTS = 0;
constexpr INT MODE_TRIANGLES = 4;
constexpr DWORD GLB_MAGIC = 0x46546C67; // "glTF"
constexpr DWORD CHUNK_JSON = 0x4E4F534A;
constexpr DWORD CHUNK_BIN = 0x004E4942;
// In an UNSIGNED_SHORT accessor this index means "restart the primitive".
constexpr INT FIRST_WIDE_INDEX = 65535;
constexpr SQWORD PIECE_BYTES = 64 * 1024;
// A vertex's entry in Remap before it has a number in the file.
constexpr INT UNUSED = -1;
constexpr INT NOT_FINITE = -2;

SQWORD Padded(SQWORD Bytes)
{
	return (Bytes + 3) & ~(SQWORD)3;
}

// Text on the C library heap. A failed growth is remembered and the text
// stops growing, so the caller checks once at the end.
class FGlbText
{
public:
	~FGlbText() { free(Buffer); }
	FGlbText() = default;
	FGlbText(const FGlbText&) = delete;
	FGlbText& operator=(const FGlbText&) = delete;

	void Add(const char* Text, SQWORD Bytes)
	{
		if (!Reserve(Bytes))
			return;
		memcpy(Buffer + Num, Text, (size_t)Bytes);
		Num += Bytes;
	}
	void Add(const char* Text) { Add(Text, (SQWORD)strlen(Text)); }
	void Add(char C) { Add(&C, 1); }
	void AddInt(SQWORD Value)
	{
		char Digits[24];
		const std::to_chars_result Result = std::to_chars(Digits, Digits + sizeof(Digits), Value);
		Add(Digits, Result.ptr - Digits);
	}
	// The shortest decimal text that reads back as the same double; a float
	// widened to double is exact, so a reader gets the very float back. No
	// locale and the same digits on every target.
	void AddFloat(FLOAT Value)
	{
		char Digits[40];
		const std::to_chars_result Result =
		    std::to_chars(Digits, Digits + sizeof(Digits), (DOUBLE)Value);
		Add(Digits, Result.ptr - Digits);
	}
	// A name as a JSON string: UTF-8 with the real characters, a lone
	// surrogate as U+FFFD, characters below U+0020 as '_' (as the OBJ writes
	// them), and "None" for an empty name, as the OBJ names a missing material.
	void AddName(const TCHAR* Name)
	{
		Add('"');
		if (!Name || !*Name)
			Add("None");
		for (const TCHAR* p = Name; p && *p; p++)
		{
			DWORD Code = *p;
			if (Code >= 0xD800 && Code <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF)
			{
				Code = 0x10000 + ((Code - 0xD800) << 10) + (p[1] - 0xDC00);
				p++;
			}
			else if (Code >= 0xD800 && Code <= 0xDFFF)
				Code = 0xFFFD;
			if (Code < 0x20)
				Add('_');
			else if (Code == '"' || Code == '\\')
			{
				Add('\\');
				Add((char)Code);
			}
			else
				AddUtf8(Code);
		}
		Add('"');
	}
	// Blanks up to a multiple of 4, as the JSON chunk wants.
	void Pad()
	{
		while (Num % 4)
			Add(' ');
	}

	const char* Data() const { return Buffer; }
	SQWORD Len() const { return Num; }
	bool Ok() const { return !Failed; }

	// Hands the text over; null when it could not be built whole.
	char* Take(SQWORD& Bytes)
	{
		if (Failed)
			return nullptr;
		char* const Result = Buffer;
		Bytes = Num;
		Buffer = nullptr;
		Num = Max = 0;
		return Result;
	}

private:
	bool Reserve(SQWORD Bytes)
	{
		if (Failed)
			return false;
		if (Num + Bytes <= Max)
			return true;
		// A text past the file's bound could never be written: it stops
		// there, and no growth asks for more than a 32-bit heap can say.
		if (Num + Bytes > (SQWORD)GLB_MAX_BYTES)
		{
			Failed = 1;
			return false;
		}
		SQWORD NewMax = (Num + Bytes) * 2 + 256;
		if (NewMax > (SQWORD)GLB_MAX_BYTES)
			NewMax = (SQWORD)GLB_MAX_BYTES;
		char* const NewData = (char*)realloc(Buffer, (size_t)NewMax);
		if (!NewData)
		{
			Failed = 1;
			return false;
		}
		Buffer = NewData;
		Max = NewMax;
		return true;
	}
	void AddUtf8(DWORD Code)
	{
		char Bytes[4];
		INT Count;
		if (Code < 0x80)
		{
			Bytes[0] = (char)Code;
			Count = 1;
		}
		else if (Code < 0x800)
		{
			Bytes[0] = (char)(0xC0 | (Code >> 6));
			Bytes[1] = (char)(0x80 | (Code & 0x3F));
			Count = 2;
		}
		else if (Code < 0x10000)
		{
			Bytes[0] = (char)(0xE0 | (Code >> 12));
			Bytes[1] = (char)(0x80 | ((Code >> 6) & 0x3F));
			Bytes[2] = (char)(0x80 | (Code & 0x3F));
			Count = 3;
		}
		else
		{
			Bytes[0] = (char)(0xF0 | (Code >> 18));
			Bytes[1] = (char)(0x80 | ((Code >> 12) & 0x3F));
			Bytes[2] = (char)(0x80 | ((Code >> 6) & 0x3F));
			Bytes[3] = (char)(0x80 | (Code & 0x3F));
			Count = 4;
		}
		Add(Bytes, Count);
	}

	char* Buffer = nullptr;
	SQWORD Num = 0;
	SQWORD Max = 0;
	UBOOL Failed = 0;
};

// Exponent all ones: an infinity or a NaN. One test of the bits instead of
// three classifications, as every vertex of a mesh takes it.
bool IsFinite(const FMeshVector& P)
{
	DWORD X, Y, Z;
	memcpy(&X, &P.X, 4);
	memcpy(&Y, &P.Y, 4);
	memcpy(&Z, &P.Z, 4);
	constexpr DWORD EXPONENT = 0x7F800000;
	return (X & EXPONENT) != EXPONENT && (Y & EXPONENT) != EXPONENT && (Z & EXPONENT) != EXPONENT;
}

// Compares two names as their code units, exactly; null as empty.
INT CompareText(const TCHAR* A, const TCHAR* B)
{
	if (!A)
		A = TEXT("");
	if (!B)
		B = TEXT("");
	for (; *A && *A == *B; A++, B++)
		;
	return (INT)*A - (INT)*B;
}

// The file's materials: one per distinct material object, numbered by first
// use. An object is its path as the log shows it, so that two objects of one
// name in different packages or groups stay two materials (which may share a
// name), and names that differ only in characters the file shows alike
// (control characters) stay apart too; sections without a path are told apart
// by their name, as "None" is the missing material. They are found by
// sorting, as a damaged mesh may have tens of thousands of sections.
class FGlbMaterials
{
public:
	FGlbMaterials() = default;
	~FGlbMaterials()
	{
		free(Sorted);
		free(MaterialOf);
		free(FirstUser);
	}
	FGlbMaterials(const FGlbMaterials&) = delete;
	FGlbMaterials& operator=(const FGlbMaterials&) = delete;

	static const FGlbMaterial& Of(const FGlbMeshFacts& Facts, INT Primitive)
	{
		static const FGlbMaterial NoMaterial{ TEXT("None"), nullptr };
		const INT Index = Facts.Primitives[Primitive].Material;
		return Index >= 0 && Index < Facts.NumMaterials ? Facts.Materials[Index] : NoMaterial;
	}

	// Over the primitives with kept triangles.
	bool Build(const FGlbMeshFacts& InFacts, const INT* Kept)
	{
		Facts = &InFacts;
		const INT NumPrimitives = Facts->NumPrimitives;
		const size_t Slots = (size_t)NumPrimitives + 1;
		Sorted = (INT*)malloc(Slots * sizeof(INT));
		MaterialOf = (INT*)malloc(Slots * sizeof(INT));
		FirstUser = (INT*)malloc(Slots * sizeof(INT));
		if (!Sorted || !MaterialOf || !FirstUser)
			return false;
		INT NumSorted = 0;
		for (INT p = 0; p < NumPrimitives; p++)
			if (Kept[p])
				Sorted[NumSorted++] = p;
		// By object, and among sections of one object by first use; std::sort
		// takes no memory.
		std::sort(Sorted, Sorted + NumSorted,
		          [&](INT A, INT B)
		          {
			          const INT Order = Compare(A, B);
			          return Order < 0 || (Order == 0 && A < B);
		          });
		// Each primitive points at the first primitive of its object, which
		// then gets the next number in the order of the primitives.
		for (INT i = 0, First = 0; i < NumSorted; i++)
		{
			if (i == 0 || Compare(Sorted[i - 1], Sorted[i]) != 0)
				First = Sorted[i];
			MaterialOf[Sorted[i]] = First;
		}
		INT* const Number = Sorted; // free again: per primitive, its material's number
		for (INT p = 0; p < NumPrimitives; p++)
		{
			if (!Kept[p])
				continue;
			if (MaterialOf[p] == p)
			{
				Number[p] = Num;
				FirstUser[Num++] = p;
			}
			MaterialOf[p] = Number[MaterialOf[p]];
		}
		return true;
	}

	INT Num = 0;
	INT* MaterialOf = nullptr; // per primitive with kept triangles: its material
	INT* FirstUser = nullptr;  // per material: the first primitive that names it

private:
	// By path, then by name: a missing or empty name is "None", as the file
	// shows it.
	INT Compare(INT A, INT B) const
	{
		const FGlbMaterial& First = Of(*Facts, A);
		const FGlbMaterial& Second = Of(*Facts, B);
		const INT ByPath = CompareText(First.Path, Second.Path);
		if (ByPath)
			return ByPath;
		return CompareText(First.Name && *First.Name ? First.Name : TEXT("None"),
		                   Second.Name && *Second.Name ? Second.Name : TEXT("None"));
	}

	const FGlbMeshFacts* Facts = nullptr;
	INT* Sorted = nullptr;
};

// The binary chunk, made in place a piece at a time: elements are put
// straight into the sink's own memory where it has some (a file save's
// buffer), else into a piece of ours that goes to the sink whole when full.
class FGlbPieces
{
public:
	explicit FGlbPieces(FOutputSink& InSink) : Sink(InSink)
	{
		Data = Sink.OwnRoom(ROOM_LEAST, Capacity);
		InPlace = Data != nullptr;
		if (!InPlace)
		{
			Own = (BYTE*)malloc(PIECE_BYTES);
			Data = Own;
			Capacity = Own ? (INT)PIECE_BYTES : 0;
		}
	}
	~FGlbPieces() { free(Own); }
	FGlbPieces(const FGlbPieces&) = delete;
	FGlbPieces& operator=(const FGlbPieces&) = delete;

	bool Ok() const { return Data && !Failed; }
	// Little-endian is the file's order and the order of both targets.
	void Add(const void* Bytes, INT Count)
	{
		if (!Ok())
			return;
		if (Num + Count > Capacity && !Flush())
			return;
		memcpy(Data + Num, Bytes, (size_t)Count);
		Num += Count;
	}
	void Zeros(INT Count)
	{
		static const BYTE Zero[4] = { 0, 0, 0, 0 };
		Add(Zero, Count);
	}
	// Count elements of ElementBytes each (at most ROOM_LEAST): Put(To, i)
	// writes element i at To, as many to a piece as it holds.
	template <typename TPut>
	void Elements(SQWORD Count, INT ElementBytes, TPut Put)
	{
		for (SQWORD i = 0; i < Count && Ok();)
		{
			const SQWORD Room = (Capacity - Num) / ElementBytes;
			if (!Room)
			{
				Flush();
				continue;
			}
			const SQWORD End = Count - i < Room ? Count : i + Room;
			BYTE* To = Data + Num;
			for (; i < End; i++, To += ElementBytes)
				Put(To, i);
			Num = (INT)(To - Data);
		}
	}
	// What is made goes to the sink, and the next piece is had.
	bool Flush()
	{
		if (!Ok())
			return false;
		if (InPlace)
		{
			Sink.Filled(Num);
			Num = 0;
			Data = Sink.OwnRoom(ROOM_LEAST, Capacity);
			return Ok();
		}
		if (Num && !Sink.Write(Data, Num))
			Failed = 1;
		Num = 0;
		return Ok();
	}
	// The last of it; no further piece.
	bool Finish()
	{
		if (!InPlace)
			return Flush();
		if (!Ok())
			return false;
		Sink.Filled(Num);
		Num = 0;
		return true;
	}

private:
	// Room asked of the sink: more than any element, and enough that a
	// piece is not a handful of them.
	static constexpr INT ROOM_LEAST = 4096;

	FOutputSink& Sink;
	BYTE* Data = nullptr;
	BYTE* Own = nullptr;
	INT Capacity = 0;
	INT Num = 0;
	UBOOL InPlace = 0;
	UBOOL Failed = 0;
};

void AddHeader(BYTE* Out, DWORD A, DWORD B, DWORD C)
{
	memcpy(Out, &A, 4);
	memcpy(Out + 4, &B, 4);
	memcpy(Out + 8, &C, 4);
}
} // namespace

FGlbFile::~FGlbFile()
{
	Release();
}

void FGlbFile::Release()
{
	free(Remap);
	free(Order);
	free(Kept);
	free(Json);
	Remap = Order = Kept = nullptr;
	Json = nullptr;
	JsonBytes = BinBytes = 0;
	NumUsed = 0;
	NumKept = NumLeftOut = 0;
	Points = WideIndices = 0;
}

// One branch for the common case, every corner inside and finite.
inline bool FGlbFile::KeepsTriangle(const INT* Corners) const
{
	const DWORD NumVertices = (DWORD)Facts.NumVertices;
	const DWORD A = (DWORD)Corners[0], B = (DWORD)Corners[1], C = (DWORD)Corners[2];
	if ((A >= NumVertices) | (B >= NumVertices) | (C >= NumVertices))
		return false;
	return !((Remap[A] == NOT_FINITE) | (Remap[B] == NOT_FINITE) | (Remap[C] == NOT_FINITE));
}

UBOOL FGlbFile::Plan(const FGlbMeshFacts& InFacts)
{
	Release();
	Facts = InFacts;
	if (Facts.NumVertices < 0)
		Facts.NumVertices = 0;
	if (Facts.NumPrimitives < 0)
		Facts.NumPrimitives = 0;
	if (!Renumber() || !BuildJson())
	{
		Release();
		return 0;
	}
	return 1;
}

bool FGlbFile::Renumber()
{
	const size_t NumVerts = (size_t)Facts.NumVertices;
	Remap = (INT*)malloc((NumVerts ? NumVerts : 1) * sizeof(INT));
	// One slot more: a corner's number is stored before the count says
	// whether it was new.
	Order = (INT*)malloc((NumVerts + 1) * sizeof(INT));
	Kept = (INT*)malloc((Facts.NumPrimitives ? (size_t)Facts.NumPrimitives : 1) * sizeof(INT));
	if (!Remap || !Order || !Kept)
		return false;
	// Each vertex is asked once whether it is finite; a triangle then takes
	// three lookups, here and again when its indices are written.
	for (size_t i = 0; i < NumVerts; i++)
		Remap[i] = IsFinite(Facts.Vertices[i].Position) ? UNUSED : NOT_FINITE;

	// Triangles with two equal corners are kept, as the OBJ keeps their face
	// lines: the file holds what the OBJ holds, and a reader may drop them.
	SQWORD NumTriangles = 0;
	for (INT p = 0; p < Facts.NumPrimitives; p++)
	{
		const FGlbPrimitive& Primitive = Facts.Primitives[p];
		const INT* Corners = Primitive.Corners;
		INT NumKeptHere = 0;
		for (INT t = 0; t < Primitive.NumTriangles; t++, Corners += 3)
		{
			if (!KeepsTriangle(Corners))
				continue;
			NumKeptHere++;
			// Without branches: whether a corner is new is as good as random.
			// Its number is read again for each corner, as two may be one.
			auto Number = [&](INT Vertex)
			{
				const INT Known = Remap[Vertex];
				const INT IsNew = Known < 0;
				Order[NumUsed] = Vertex;
				Remap[Vertex] = IsNew ? NumUsed : Known;
				NumUsed += IsNew;
			};
			Number(Corners[0]);
			Number(Corners[1]);
			Number(Corners[2]);
		}
		Kept[p] = NumKeptHere;
		NumKept += NumKeptHere;
		NumTriangles += Primitive.NumTriangles > 0 ? Primitive.NumTriangles : 0;
	}
	NumLeftOut = NumTriangles - NumKept;
	// No face kept: the points that are left, in their own order.
	if (!NumKept)
	{
		Points = 1;
		for (INT i = 0; i < Facts.NumVertices; i++)
			if (Remap[i] == UNUSED)
			{
				Remap[i] = NumUsed;
				Order[NumUsed++] = i;
			}
	}
	WideIndices = NumUsed > FIRST_WIDE_INDEX;
	BinBytes = (SQWORD)NumUsed * (Facts.UVs ? 12 + 8 : 12)
	           + (Points ? 0 : 3 * NumKept * (WideIndices ? 4 : 2));
	return true;
}

bool FGlbFile::BuildJson()
{
	FGlbText Text;
	Text.Add("{\"asset\":{\"version\":\"2.0\",\"generator\":\"meshtool " MESHTOOL_VERSION "\"},"
	         "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"name\":");
	Text.AddName(Facts.Name);
	if (!NumUsed)
	{
		// Nothing finite is left: a node that names the mesh, and no mesh.
		Text.Add("}]}");
		Text.Pad();
		Json = Text.Take(JsonBytes);
		return Json != nullptr;
	}

	FGlbMaterials Materials;
	if (!Points && !Materials.Build(Facts, Kept))
		return false;
	// Accessors: POSITION, TEXCOORD_0 when there are coordinates, then the
	// indices of each primitive; the buffer views in the same order, one for
	// all the indices.
	const INT UVAccessor = Facts.UVs ? 1 : -1;
	const INT IndexView = Facts.UVs ? 2 : 1;
	const SQWORD PositionBytes = (SQWORD)NumUsed * 12;
	const SQWORD UVBytes = Facts.UVs ? (SQWORD)NumUsed * 8 : 0;

	Text.Add(",\"mesh\":0}],\"meshes\":[{\"name\":");
	Text.AddName(Facts.Name);
	Text.Add(",\"primitives\":[");
	auto AddAttributes = [&]
	{
		Text.Add("{\"attributes\":{\"POSITION\":0");
		if (Facts.UVs)
		{
			Text.Add(",\"TEXCOORD_0\":");
			Text.AddInt(UVAccessor);
		}
		Text.Add('}');
	};
	if (Points)
	{
		AddAttributes();
		Text.Add(",\"mode\":");
		Text.AddInt(MODE_POINTS);
		Text.Add('}');
	}
	for (INT p = 0, Accessor = IndexView, Written = 0; p < Facts.NumPrimitives && !Points; p++)
	{
		if (!Kept[p])
			continue;
		if (Written++)
			Text.Add(',');
		AddAttributes();
		Text.Add(",\"indices\":");
		Text.AddInt(Accessor++);
		Text.Add(",\"material\":");
		Text.AddInt(Materials.MaterialOf[p]);
		Text.Add(",\"mode\":");
		Text.AddInt(MODE_TRIANGLES);
		Text.Add('}');
	}
	Text.Add("]}]");

	for (INT m = 0; m < Materials.Num; m++)
	{
		// The path of the first section that names the material: sections
		// that share a shown name as a rule share the material.
		const FGlbMaterial& Material = Materials.Of(Facts, Materials.FirstUser[m]);
		Text.Add(m ? ",{\"name\":" : ",\"materials\":[{\"name\":");
		Text.AddName(Material.Name);
		if (Material.Path && *Material.Path)
		{
			Text.Add(",\"extras\":{\"path\":");
			Text.AddName(Material.Path);
			Text.Add('}');
		}
		Text.Add(m + 1 == Materials.Num ? "}]" : "}");
	}

	// POSITION's bounds, which readers size their boxes by.
	FOutputPoint Min = appOutputPoint(Facts.Vertices[Order[0]].Position), Max = Min;
	for (INT i = 1; i < NumUsed; i++)
	{
		const FOutputPoint P = appOutputPoint(Facts.Vertices[Order[i]].Position);
		Min = FOutputPoint{ P.X < Min.X ? P.X : Min.X, P.Y < Min.Y ? P.Y : Min.Y,
			                P.Z < Min.Z ? P.Z : Min.Z };
		Max = FOutputPoint{ P.X > Max.X ? P.X : Max.X, P.Y > Max.Y ? P.Y : Max.Y,
			                P.Z > Max.Z ? P.Z : Max.Z };
	}
	auto AddVector = [&](const FOutputPoint& P)
	{
		Text.Add('[');
		Text.AddFloat(P.X);
		Text.Add(',');
		Text.AddFloat(P.Y);
		Text.Add(',');
		Text.AddFloat(P.Z);
		Text.Add(']');
	};
	Text.Add(",\"accessors\":[{\"bufferView\":0,\"componentType\":");
	Text.AddInt(GL_FLOAT);
	Text.Add(",\"count\":");
	Text.AddInt(NumUsed);
	Text.Add(",\"type\":\"VEC3\",\"min\":");
	AddVector(Min);
	Text.Add(",\"max\":");
	AddVector(Max);
	Text.Add('}');
	if (Facts.UVs)
	{
		Text.Add(",{\"bufferView\":1,\"componentType\":");
		Text.AddInt(GL_FLOAT);
		Text.Add(",\"count\":");
		Text.AddInt(NumUsed);
		Text.Add(",\"type\":\"VEC2\"}");
	}
	const INT IndexBytes = WideIndices ? 4 : 2;
	SQWORD IndexOffset = 0;
	for (INT p = 0; p < Facts.NumPrimitives && !Points; p++)
	{
		if (!Kept[p])
			continue;
		Text.Add(",{\"bufferView\":");
		Text.AddInt(IndexView);
		Text.Add(",\"byteOffset\":");
		Text.AddInt(IndexOffset);
		Text.Add(",\"componentType\":");
		Text.AddInt(WideIndices ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT);
		Text.Add(",\"count\":");
		Text.AddInt(3 * (SQWORD)Kept[p]);
		Text.Add(",\"type\":\"SCALAR\"}");
		IndexOffset += 3 * (SQWORD)Kept[p] * IndexBytes;
	}

	auto AddView = [&](SQWORD Offset, SQWORD Length, INT Target)
	{
		Text.Add(Offset ? ",{\"buffer\":0,\"byteOffset\":" : "{\"buffer\":0,\"byteOffset\":");
		Text.AddInt(Offset);
		Text.Add(",\"byteLength\":");
		Text.AddInt(Length);
		Text.Add(",\"target\":");
		Text.AddInt(Target);
		Text.Add('}');
	};
	Text.Add("],\"bufferViews\":[");
	AddView(0, PositionBytes, GL_ARRAY_BUFFER);
	if (Facts.UVs)
		AddView(PositionBytes, UVBytes, GL_ARRAY_BUFFER);
	if (!Points)
		AddView(PositionBytes + UVBytes, IndexOffset, GL_ELEMENT_ARRAY_BUFFER);
	Text.Add("],\"buffers\":[{\"byteLength\":");
	Text.AddInt(BinBytes);
	Text.Add("}]}");
	Text.Pad();
	Json = Text.Take(JsonBytes);
	return Json != nullptr;
}

SQWORD FGlbFile::Size() const
{
	return 12 + 8 + JsonBytes + (NumUsed ? 8 + Padded(BinBytes) : 0);
}

UBOOL FGlbFile::Fits() const
{
	return Size() <= (SQWORD)GLB_MAX_BYTES;
}

UBOOL FGlbFile::Write(FOutputSink& Sink) const
{
	if (!Json || !Fits())
		return 0;
	BYTE Header[20];
	AddHeader(Header, GLB_MAGIC, 2, (DWORD)Size());
	const DWORD JsonLength = (DWORD)JsonBytes, JsonType = CHUNK_JSON;
	memcpy(Header + 12, &JsonLength, 4);
	memcpy(Header + 16, &JsonType, 4);
	if (!Sink.Write(Header, sizeof(Header)) || !Sink.Write(Json, JsonBytes))
		return 0;
	if (!NumUsed)
		return 1;

	FGlbPieces Out(Sink);
	const DWORD BinLength = (DWORD)Padded(BinBytes), BinType = CHUNK_BIN;
	Out.Add(&BinLength, 4);
	Out.Add(&BinType, 4);
	const FMeshVertex* const Vertices = Facts.Vertices;
	const INT* const Numbers = Order;
	Out.Elements(NumUsed, 12,
	             [=](BYTE* To, SQWORD i)
	             {
		             const FOutputPoint P = appOutputPoint(Vertices[Numbers[i]].Position);
		             memcpy(To, &P, 12);
	             });
	if (Facts.UVs)
	{
		const FMeshUV* const UVs = Facts.UVs;
		Out.Elements(NumUsed, 8,
		             [=](BYTE* To, SQWORD i)
		             {
			             // A non-finite coordinate is invalid in the file; its
			             // vertex is real, so it keeps the corner of the texture
			             // instead.
			             FMeshUV UV = UVs[Numbers[i]];
			             if (!std::isfinite(UV.U))
				             UV.U = 0.0f;
			             if (!std::isfinite(UV.V))
				             UV.V = 0.0f;
			             memcpy(To, &UV, 8);
		             });
	}
	for (INT p = 0; p < Facts.NumPrimitives && !Points; p++)
	{
		const FGlbPrimitive& Primitive = Facts.Primitives[p];
		if (!Kept[p])
			continue;
		const INT* const Corners = Primitive.Corners;
		const INT* const Numbering = Remap;
		if (Kept[p] == Primitive.NumTriangles)
		{
			// Every triangle kept, as a rule: the corners in one sweep.
			if (WideIndices)
				Out.Elements(3 * (SQWORD)Kept[p], 4,
				             [=](BYTE* To, SQWORD i)
				             {
					             const DWORD Index = (DWORD)Numbering[Corners[i]];
					             memcpy(To, &Index, 4);
				             });
			else
				Out.Elements(3 * (SQWORD)Kept[p], 2,
				             [=](BYTE* To, SQWORD i)
				             {
					             const _WORD Index = (_WORD)Numbering[Corners[i]];
					             memcpy(To, &Index, 2);
				             });
			continue;
		}
		for (INT t = 0; t < Primitive.NumTriangles; t++)
		{
			const INT* const Triangle = Corners + 3 * (SQWORD)t;
			if (!KeepsTriangle(Triangle))
				continue;
			for (INT k = 0; k < 3; k++)
			{
				const DWORD Index = (DWORD)Remap[Triangle[k]];
				if (WideIndices)
					Out.Add(&Index, 4);
				else
				{
					const _WORD Short = (_WORD)Index;
					Out.Add(&Short, 2);
				}
			}
		}
	}
	Out.Zeros((INT)(Padded(BinBytes) - BinBytes));
	return Out.Finish();
}

UBOOL appWriteGlb(const FGlbMeshFacts& Facts, FOutputSink& Sink)
{
	FGlbFile File;
	return File.Plan(Facts) && File.Write(Sink);
}
