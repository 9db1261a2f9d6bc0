// The GLB encoder: every file read back (header, chunks, JSON, accessors) and
// held against the OBJ text of the same mesh, the rules for indices, non-finite
// positions, points, empty meshes and names, and the reviewed sample files.
//
// With MESHTOOL_GLB_DIR set, every file the tests make is also written into
// that folder, so that outside readers can check the same files.
#include "TestSupport.h"
#include "DamageTable.h"
#include "PackageWriter.h"
#include "TrackingMalloc.h"
#include "UnGlb.h"
#include "UnOutputFormat.h"
#include "UnLinker.h"
#include "UnObjWriter.h"
#include "UnExport.h"
#include "MeshtoolVersion.h"
#include "../fuzz/FuzzTargets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>

namespace
{
/*-----------------------------------------------------------------------------
	A small reader: JSON values, the container, accessors.
-----------------------------------------------------------------------------*/

struct FJson
{
	// Null is the starting state. The parser sets no type for a JSON null, so a Null value marks a
	// lookup that found nothing.
	enum EType
	{
		Null,
		Bool,
		Number,
		String,
		Array,
		Object
	} Type = Null;
	double Num = 0;
	std::string Str;
	std::vector<FJson> Items;
	// Members stay in file order and a repeated key is kept twice; Find then returns the first.
	std::vector<std::pair<std::string, FJson>> Fields;

	// Returns null when the key is absent. Tests that need to tell an absent member from an empty
	// or zero one must use this, since operator[] hides the difference.
	const FJson* Find(const std::string& Key) const
	{
		for (const auto& Field : Fields)
			if (Field.first == Key)
				return &Field.second;
		return nullptr;
	}
	// A key that is not there gives a shared Null value, so chains such as
	// Json["meshes"][0]["name"] can be written without checks. The price is that an absent number
	// reads as 0 and an absent string as "". The value is static because the returned reference
	// has to outlive the call.
	const FJson& operator[](const std::string& Key) const
	{
		static const FJson Missing;
		const FJson* Found = Find(Key);
		return Found ? *Found : Missing;
	}
	// An index past the end gives the same kind of Null value. A negative long turns into a huge
	// size_t on the way in and ends there too.
	const FJson& operator[](size_t i) const
	{
		static const FJson Missing;
		return i < Items.size() ? Items[i] : Missing;
	}
	// Counts array items or object members. It is 0 for an absent value, so a check for zero
	// entries also passes when the whole member is left out.
	size_t Size() const { return Type == Array ? Items.size() : Fields.size(); }
	long Int() const { return (long)Num; }
};

// Strict enough for what the encoder writes: every string escape, numbers,
// nesting; anything else fails the parse.
class FJsonParser
{
public:
	// Only a reference to the text is kept, so the string must outlive the parser; a temporary may
	// not be passed to a parser that is stored.
	explicit FJsonParser(const std::string& InText) : Text(InText) {}
	// The one value must reach to the end of the text, blanks aside. Spaces that pad the JSON
	// chunk to a multiple of four therefore pass, while a second value after the first fails.
	bool Parse(FJson& Out)
	{
		const bool Ok = Value(Out);
		Blanks();
		return Ok && At == Text.size();
	}

private:
	void Blanks()
	{
		while (At < Text.size() && strchr(" \t\r\n", Text[At]))
			At++;
	}
	// Skips blanks, then takes the character only if it is the one asked for. On false the
	// position still rests on the next character that is not blank, so the caller can try another
	// one.
	bool Eat(char C)
	{
		Blanks();
		if (At < Text.size() && Text[At] == C)
		{
			At++;
			return true;
		}
		return false;
	}
	// Appends the unescaped text to Out. The loop stops at a closing quote or at the end of the
	// text, and the last Eat tells the two apart, so an unterminated string fails.
	bool StringValue(std::string& Out)
	{
		if (!Eat('"'))
			return false;
		while (At < Text.size() && Text[At] != '"')
		{
			const unsigned char C = (unsigned char)Text[At++];
			// JSON allows no raw control characters inside a string, so a name written with a bare
			// tab or newline fails the parse.
			if (C < 0x20)
				return false;
			if (C != '\\')
			{
				Out += (char)C;
				continue;
			}
			if (At >= Text.size())
				return false;
			const char E = Text[At++];
			const char* Simple = strchr("\"\\/bfnrt", E);
			if (!Simple || E == 'u')
				return false; // the encoder writes no \u escape
			Out += "\"\\/\b\f\n\r\t"[Simple - "\"\\/bfnrt"];
		}
		return Eat('"');
	}
	// Recursive descent: the first character picks the kind of value, and objects and arrays call
	// back into this method. In "[1,2]" the bracket is passed, Eat(']') declines, two items are
	// read around the comma, and the last Eat closes the list. A trailing comma fails, because the
	// value expected after it starts with ']'.
	bool Value(FJson& Out)
	{
		Blanks();
		if (At >= Text.size())
			return false;
		const char C = Text[At];
		if (C == '{')
		{
			Out.Type = FJson::Object;
			At++;
			if (Eat('}'))
				return true;
			do
			{
				std::pair<std::string, FJson> Field;
				if (!StringValue(Field.first) || !Eat(':') || !Value(Field.second))
					return false;
				Out.Fields.push_back(Field);
			} while (Eat(','));
			return Eat('}');
		}
		if (C == '[')
		{
			Out.Type = FJson::Array;
			At++;
			if (Eat(']'))
				return true;
			do
			{
				// The item is added first and parsed in place, which saves copying a nested tree.
				// A failure leaves it half filled, which does no harm as the whole parse then
				// reports false.
				Out.Items.emplace_back();
				if (!Value(Out.Items.back()))
					return false;
			} while (Eat(','));
			return Eat(']');
		}
		if (C == '"')
		{
			Out.Type = FJson::String;
			return StringValue(Out.Str);
		}
		Out.Type = FJson::Number;
		const size_t Start = At;
		while (At < Text.size() && strchr("+-0123456789.eE", Text[At]))
			At++;
		// An empty run means the value starts with a character no number has. The literals true,
		// false and null end here and fail the parse.
		if (At == Start)
			return false;
		Out.Num = strtod(Text.substr(Start, At - Start).c_str(), nullptr);
		return true;
	}

	const std::string& Text;
	size_t At = 0;
};

// Does no bounds check: the four bytes at At must exist. memcpy allows any alignment. The bytes
// are taken in the machine's own order, which matches the format's little-endian fields on a
// little-endian machine.
uint32_t U32At(const std::string& Bytes, size_t At)
{
	uint32_t V = 0;
	memcpy(&V, Bytes.data() + At, 4);
	return V;
}

// One file read back. Fails the test for anything the container gets wrong.
struct FGlbRead
{
	// Set only at the very end of the constructor, so each early return leaves it false.
	// ExpectSound asserts it before it looks at anything else.
	bool Ok = false;
	FJson Json;
	std::string JsonText;
	std::string Bin;

	explicit FGlbRead(const std::string& Bytes)
	{
		// Twelve bytes of file header (magic, version, total length) and eight of the first
		// chunk's head make 20, the least a file can have. The stored length must equal the real
		// size, so bytes cut off or added at the end are caught.
		if (Bytes.size() < 20 || U32At(Bytes, 0) != 0x46546C67 || U32At(Bytes, 4) != 2
		    || U32At(Bytes, 8) != Bytes.size())
		{
			ADD_FAILURE() << "bad header";
			return;
		}
		// A chunk head is its length and then its type, so the length is at 12, the type at 16 and
		// the JSON text starts at 20.
		const uint32_t JsonLength = U32At(Bytes, 12);
		if (U32At(Bytes, 16) != 0x4E4F534A || JsonLength % 4 || 20 + JsonLength > Bytes.size())
		{
			ADD_FAILURE() << "bad JSON chunk";
			return;
		}
		JsonText = Bytes.substr(20, JsonLength);
		if (!FJsonParser(JsonText).Parse(Json))
		{
			ADD_FAILURE() << "JSON does not parse: " << JsonText;
			return;
		}
		// The binary chunk is optional: a file with only a node ends right after the JSON, and Bin
		// stays empty. With 100 bytes of JSON the second chunk head is at 120 and its data at 128.
		const size_t BinAt = 20 + JsonLength;
		if (BinAt < Bytes.size())
		{
			const uint32_t BinLength = U32At(Bytes, BinAt);
			// The binary chunk has to end exactly where the file does, so no third chunk is
			// accepted.
			if (BinAt + 8 + BinLength != Bytes.size() || BinLength % 4
			    || U32At(Bytes, BinAt + 4) != 0x004E4942)
			{
				ADD_FAILURE() << "bad BIN chunk";
				return;
			}
			Bin = Bytes.substr(BinAt + 8, BinLength);
			// The chunk may be longer than the buffer it carries, because its length is padded to
			// a multiple of four; it may not be shorter.
			if (Json["buffers"][0]["byteLength"].Num > BinLength)
			{
				ADD_FAILURE() << "buffer longer than its chunk";
				return;
			}
		}
		Ok = true;
	}

	// The accessor's elements as numbers, checked against its views.
	std::vector<double> Elements(long Accessor) const
	{
		const FJson& A = Json["accessors"][Accessor];
		const FJson& View = Json["bufferViews"][A["bufferView"].Int()];
		const long Type = A["componentType"].Int();
		// Floats and 32-bit indices take four bytes and 16-bit indices two. Another component type
		// gives 0, which fails the expectation below and returns no elements.
		const size_t Component = Type == 5126 || Type == 5125 ? 4 : Type == 5123 ? 2 : 0;
		const size_t PerElement = A["type"].Str == "VEC3"   ? 3
		                          : A["type"].Str == "VEC2" ? 2
		                                                    : A["type"].Str == "SCALAR";
		// Counts single numbers, not elements: a VEC3 accessor with a count of 4 gives 12. The
		// result is one flat list, so callers step through it by 3 or 2.
		const size_t Count = (size_t)A["count"].Int() * PerElement;
		// An accessor's offset counts from its view, and the view's from the buffer. An offset
		// left out reads as 0, which is also its default in glTF.
		const size_t Start = (size_t)View["byteOffset"].Int() + (size_t)A["byteOffset"].Int();
		std::vector<double> Out;
		EXPECT_TRUE(Component && PerElement) << "accessor " << Accessor;
		EXPECT_EQ(Start % Component, 0u);
		EXPECT_LE((size_t)A["byteOffset"].Int() + Count * Component,
		          (size_t)View["byteLength"].Int());
		// The expectations above only record a failure and go on, so this check is what keeps the
		// loop from reading past the end of Bin. Elements are taken back to back, without a
		// stride.
		if (Start + Count * Component > Bin.size() || !Component)
			return Out;
		for (size_t i = 0; i < Count; i++)
		{
			const char* P = Bin.data() + Start + i * Component;
			if (Type == 5126)
			{
				float F;
				memcpy(&F, P, 4);
				Out.push_back(F);
			}
			else if (Type == 5125)
			{
				uint32_t U;
				memcpy(&U, P, 4);
				Out.push_back(U);
			}
			else
			{
				uint16_t U;
				memcpy(&U, P, 2);
				Out.push_back(U);
			}
		}
		return Out;
	}
};

/*-----------------------------------------------------------------------------
	Making files.
-----------------------------------------------------------------------------*/

// The format's bytes of one mesh, as the export writes them into a file.
class FStringOutput final : public FOutputSink
{
public:
	UBOOL Write(const void* Bytes, SQWORD Len) override
	{
		Out.append((const char*)Bytes, (size_t)Len);
		return 1;
	}
	UBOOL WriteText(const TCHAR*, INT) override { return 0; } // a binary format
	std::string Out;
};

// Every file also goes to MESHTOOL_GLB_DIR when it is set.
void Keep(const std::string& Bytes, const std::string& Hint)
{
	// Numbers the files in the order they are written, so two files with the same hint get
	// different names, such as 0000-facts.glb and 0001-facts.glb. It moves on only when a folder
	// is set.
	static int Counter = 0;
	const char* Dir = getenv("MESHTOOL_GLB_DIR");
	if (!Dir || !*Dir)
		return;
	char Prefix[16];
	snprintf(Prefix, sizeof(Prefix), "%04d-", Counter++);
	std::string Name = Prefix;
	// Hints come from mesh and file names, which can hold separators or any script; characters
	// other than letters and digits become underscores to give a usable file name.
	for (char C : Hint)
		Name += isalnum((unsigned char)C) ? C : '_';
	// The cut to 60 characters takes from the end, so the number in front survives and long names
	// stay distinct.
	WriteFileBytes(JoinPath(Dir, Name.substr(0, 60) + ".glb"), Bytes);
}

// Encodes facts built by hand, without a mesh object. Plan has to come before Write and Size, and
// the size it announces must match the bytes that reach the sink.
std::string Encode(const FGlbMeshFacts& Facts, const std::string& Hint = "facts")
{
	FGlbFile File;
	EXPECT_TRUE(File.Plan(Facts));
	FStringOutput Sink;
	EXPECT_TRUE(File.Write(Sink));
	EXPECT_EQ((SQWORD)Sink.Out.size(), File.Size());
	Keep(Sink.Out, Hint);
	return Sink.Out;
}

const FOutputFormat& GlbFormat()
{
	const FOutputFormat* Format = appFindOutputFormat(TEXT("glb"));
	EXPECT_TRUE(Format);
	return *Format;
}

// The mesh through the GLB format, as the export run writes its file.
std::string EncodeMesh(const FStaticMesh& Mesh)
{
	FMeshFacts Facts;
	EXPECT_TRUE(appMeshFacts(Mesh, Facts));
	FFormatRoom Room;
	FStringOutput Sink;
	EXPECT_TRUE(GlbFormat().Write(Mesh, Facts, Sink, Room));
	// The header's length is the file's, as the writer planned it.
	DWORD Length = 0;
	if (Sink.Out.size() >= 12)
		memcpy(&Length, Sink.Out.data() + 8, 4);
	EXPECT_EQ((SQWORD)Length, (SQWORD)Sink.Out.size());
	Keep(Sink.Out, ToStd(*Mesh.Name));
	return Sink.Out;
}

// Returns "" when the mesh yields no facts, and ExpectSameTriangles refuses an empty text, so such
// a mesh cannot pass by comparing nothing.
std::string ObjText(const FStaticMesh& Mesh)
{
	FMeshFacts Facts;
	if (!appMeshFacts(Mesh, Facts))
		return "";
	FObjText Text;
	appFormatObjText(Mesh, Facts, Text);
	std::string Out;
	// Narrows each unit to one byte, with 0x7F for those above 0xFF. AsObjName does the same to
	// the GLB's names; the two must change together.
	for (INT i = 0; i < Text.Len(); i++)
		Out += (char)(Text.GetData()[i] < 0x100 ? Text.GetData()[i] : 0x7F);
	return Out;
}

// Numbers are compared as text with six decimals, so both formats go through the same rounding and
// no tolerance is needed.
std::string Fixed(double V)
{
	TCHAR Text[64];
	appFormat(Text, 64, TEXT("%f"), V);
	return ToStd(Text);
}

/*-----------------------------------------------------------------------------
	What a file holds, and what its OBJ holds, in the same terms: per
	primitive (per group with faces) its material and the text of each
	corner's position and coordinate as the OBJ prints them.
-----------------------------------------------------------------------------*/

struct FShownMesh
{
	struct FPart
	{
		std::string Material;
		// Three entries per triangle, with the vertex already looked up. The GLB leaves out unused
		// vertices and so numbers the rest anew; comparing indices would fail where the geometry
		// is the same.
		std::vector<std::string> Corners; // "x y z|u v"
	};
	std::vector<FPart> Parts;
	std::vector<std::string> Points; // without faces: the vertices
};

// Reads the OBJ line by line. Vertices and coordinates are collected as text, and each face line
// adds its corners to the group that is open.
FShownMesh ShowObj(const std::string& Obj)
{
	FShownMesh Shown;
	std::vector<std::string> V, VT;
	std::string Material;
	bool NewGroup = false;
	for (const std::string& Line : SplitCrLf(Obj))
	{
		if (Line.compare(0, 2, "v ") == 0)
			V.push_back(Line.substr(2));
		else if (Line.compare(0, 3, "vt ") == 0)
			VT.push_back(Line.substr(3));
		else if (Line.compare(0, 7, "usemtl ") == 0)
		{
			Material = Line.substr(7);
			NewGroup = true;
		}
		else if (Line.compare(0, 2, "f ") == 0)
		{
			// A part is opened by the first face after a usemtl line and not by the line itself. A
			// group without faces so leaves no part, just as it has no primitive in the GLB.
			if (NewGroup)
				Shown.Parts.push_back({ Material, {} });
			NewGroup = false;
			size_t At = 2;
			for (int k = 0; k < 3; k++)
			{
				// OBJ counts vertices from 1, so "f 3//3" means V[2]. The at() calls throw when a
				// face names a vertex or coordinate that has no line, which fails the test.
				const size_t Vertex = strtoul(Line.c_str() + At, nullptr, 10) - 1;
				const size_t Slash = Line.find('/', At);
				// Two slashes in a row mean that the corner has no coordinate. Where there is one,
				// it is looked up under the vertex's own number.
				const bool HasUV = Line[Slash + 1] != '/';
				std::string Corner = V.at(Vertex) + "|";
				if (HasUV)
					Corner += VT.at(Vertex);
				Shown.Parts.back().Corners.push_back(Corner);
				// Moves to the character after the next space. The third corner has no space
				// behind it, and the position then goes to the end of the line.
				At = Line.find(' ', At);
				At = At == std::string::npos ? Line.size() : At + 1;
			}
		}
	}
	if (Shown.Parts.empty())
		Shown.Points = V;
	return Shown;
}

FShownMesh ShowGlb(const FGlbRead& File)
{
	FShownMesh Shown;
	const FJson& Mesh = File.Json["meshes"][0];
	// The GLB holds V as the mesh does and the OBJ holds 1 - V, so a V of 0.25 is shown as
	// 0.750000. The subtraction is done in float, since a double result could round to another
	// last digit. Positions are compared as stored, so both formats must order their axes alike.
	auto CornerText = [&](const std::vector<double>& P, const std::vector<double>& UV, size_t i)
	{
		std::string Text = Fixed(P[3 * i]) + " " + Fixed(P[3 * i + 1]) + " " + Fixed(P[3 * i + 2]);
		Text += "|";
		if (!UV.empty())
			Text += Fixed(UV[2 * i]) + " " + Fixed(1.0f - (float)UV[2 * i + 1]);
		return Text;
	};
	for (const FJson& Primitive : Mesh["primitives"].Items)
	{
		const std::vector<double> P = File.Elements(Primitive["attributes"]["POSITION"].Int());
		std::vector<double> UV;
		if (Primitive["attributes"].Find("TEXCOORD_0"))
			UV = File.Elements(Primitive["attributes"]["TEXCOORD_0"].Int());
		if (Primitive["mode"].Int() == 0)
		{
			// A primitive of mode 0 is a set of points. The closing "|" of the corner text is cut
			// off, because the points of an OBJ are kept as bare "x y z".
			for (size_t i = 0; i < P.size() / 3; i++)
				Shown.Points.push_back(
				    CornerText(P, {}, i).substr(0, CornerText(P, {}, i).size() - 1));
			continue;
		}
		FShownMesh::FPart Part;
		Part.Material = File.Json["materials"][Primitive["material"].Int()]["name"].Str;
		for (double Index : File.Elements(Primitive["indices"].Int()))
			Part.Corners.push_back(CornerText(P, UV, (size_t)Index));
		Shown.Parts.push_back(Part);
	}
	return Shown;
}

// The checks every file must pass whatever its mesh: views, bounds, counts.
void ExpectSound(const FGlbRead& File)
{
	ASSERT_TRUE(File.Ok);
	const FJson& J = File.Json;
	EXPECT_EQ(J["asset"]["version"].Str, "2.0");
	EXPECT_EQ(J["asset"]["generator"].Str, "meshtool " MESHTOOL_VERSION);
	EXPECT_EQ(J["scenes"].Size(), 1u);
	EXPECT_EQ(J["nodes"].Size(), 1u);
	// A mesh with nothing to show is a node alone; it must then carry no binary data either.
	if (!J.Find("meshes"))
	{
		EXPECT_TRUE(File.Bin.empty());
		return;
	}
	EXPECT_EQ(J["meshes"][0]["name"].Str, J["nodes"][0]["name"].Str);
	// Accessor 0 is taken to be the positions, shared by the primitives of the file. The checks of
	// bounds, index range and used vertices below all rest on that order.
	const std::vector<double> P = File.Elements(0);
	const long NumVerts = J["accessors"][0]["count"].Int();
	ASSERT_EQ(P.size(), 3u * NumVerts);
	for (int Axis = 0; Axis < 3; Axis++)
	{
		double Min = INFINITY, Max = -INFINITY;
		for (long i = 0; i < NumVerts; i++)
		{
			EXPECT_TRUE(std::isfinite(P[3 * i + Axis]));
			Min = std::min(Min, P[3 * i + Axis]);
			Max = std::max(Max, P[3 * i + Axis]);
		}
		// Compared exactly and not within a tolerance, so the JSON needs enough digits to read
		// back as the stored float. A position of 0.1f is about 0.10000000149 as a double, and a
		// bound printed as 0.1 would fail.
		EXPECT_EQ(J["accessors"][0]["min"][Axis].Num, Min);
		EXPECT_EQ(J["accessors"][0]["max"][Axis].Num, Max);
	}
	// Collects the distinct vertex numbers in use. As each index is also checked to be below
	// NumVerts, a set of NumVerts entries means no vertex was written for nothing.
	std::set<long> Used;
	for (const FJson& Primitive : J["meshes"][0]["primitives"].Items)
	{
		// Points are drawn straight from the vertex list, so there is no index accessor and all
		// vertices count as used.
		if (Primitive["mode"].Int() == 0)
		{
			EXPECT_FALSE(Primitive.Find("indices"));
			for (long i = 0; i < NumVerts; i++)
				Used.insert(i);
			continue;
		}
		EXPECT_EQ(Primitive["mode"].Int(), 4);
		const FJson& Indices = J["accessors"][Primitive["indices"].Int()];
		EXPECT_EQ(J["bufferViews"][Indices["bufferView"].Int()]["target"].Int(), 34963);
		// The width follows the vertex count of the file, not the highest index of one primitive.
		// With 65535 vertices the top index is 65534 and 16 bits do; with 65536 it is 65535, the
		// value that restarts a primitive, so the indices must be 32 bits wide.
		EXPECT_EQ(Indices["componentType"].Int(), NumVerts > 65535 ? 5125 : 5123);
		EXPECT_GT(Indices["count"].Int(), 0);
		EXPECT_EQ(Indices["count"].Int() % 3, 0);
		for (double Index : File.Elements(Primitive["indices"].Int()))
		{
			EXPECT_LT(Index, NumVerts);
			Used.insert((long)Index);
		}
	}
	// Every vertex written is used.
	EXPECT_EQ((long)Used.size(), NumVerts);
	EXPECT_EQ(J["bufferViews"][0]["target"].Int(), 34962);
}

/*-----------------------------------------------------------------------------
	Meshes.
-----------------------------------------------------------------------------*/

struct FMeshMaker
{
	std::unique_ptr<FStaticMesh> Mesh;
	// Owns the materials to which the mesh's slots hold plain pointers, so the maker must live as
	// long as its mesh is used. Moving the maker is fine, since the objects themselves stay where
	// they are.
	std::vector<std::unique_ptr<FTextureObjectAbstract>> Textures;

	explicit FMeshMaker(const TCHAR* Name)
	    : Mesh(new FStaticMesh(FName(TEXT("StaticMesh")), FName(Name), 0))
	{
	}
	FMeshMaker& Vertex(FLOAT X, FLOAT Y, FLOAT Z)
	{
		FMeshVertex& V = Mesh->VertexStream.Vertices(Mesh->VertexStream.Vertices.AddZeroFilled());
		V.Position = { X, Y, Z };
		return *this;
	}
	// Each call adds another stream. The values repeat after 9 and 11 entries, so a pair comes
	// back only after 99 vertices and a coordinate taken from a neighbouring vertex shows up as
	// different text.
	FMeshMaker& UVs(INT Count)
	{
		FMeshUVStream& Stream = Mesh->UVStreams(Mesh->UVStreams.Add());
		for (INT i = 0; i < Count; i++)
			Stream.UVs.AddItem(FMeshUV{ 0.125f * (FLOAT)(i % 9), 0.1f * (FLOAT)(i % 11) });
		return *this;
	}
	FMeshMaker& Indices(const std::vector<INT>& List)
	{
		// The index buffer holds 16-bit values, so the list must stay within 0 to 65535.
		for (INT Index : List)
			Mesh->IndexBuffer.Indices.AddItem((_WORD)Index);
		return *this;
	}
	// First counts indices, not triangles: Section(3, 1) is the second triangle of the buffer.
	// Without a material name the slot holds null.
	FMeshMaker& Section(INT First, INT Triangles, const TCHAR* Material = nullptr,
	                    const TCHAR* Path = TEXT("Pkg.Group.Tex"))
	{
		FMeshSection& S = Mesh->Sections(Mesh->Sections.AddZeroFilled());
		S.FirstIndex = First;
		S.NumTriangles = (_WORD)Triangles;
		FSerObjectBase* Object = nullptr;
		if (Material)
		{
			Textures.emplace_back(
			    new FTextureObjectAbstract(FName(NAME_Texture), FName(Material), 0, FString(Path)));
			Object = Textures.back().get();
		}
		// One slot is added per section, which keeps the slot's number equal to the section's.
		Mesh->Materials.AddItem(FMeshMaterialSlot{ Object, 1 });
		return *this;
	}
};

// Meshes of every shape the face walk meets: faces past the vertices or the
// index buffer, sections that repeat the buffer's faces, shared and missing
// materials, fewer coordinates than vertices, sections without faces.
FMeshMaker RandomMesh(unsigned Seed)
{
	std::mt19937 Random(Seed);
	// Gives 0 to N - 1, and 0 when N is not positive. The seed fixes the sequence, so a seed that
	// fails can be run again by itself.
	auto Below = [&](INT N) { return N > 0 ? (INT)(Random() % (unsigned)N) : 0; };
	FMeshMaker M(*ToF("Random" + std::to_string(Seed)));
	const INT NumVerts = 1 + Below(200);
	for (INT i = 0; i < NumVerts; i++)
		M.Vertex((FLOAT)Below(1000) / 7.0f - 50.0f, (FLOAT)Below(1000) / 3.0f, -(FLOAT)Below(100));
	// 0 leaves the mesh without a coordinate stream, 1 gives one coordinate per vertex, and 2
	// gives fewer than there are vertices, possibly none.
	const INT UVChoice = Below(3);
	if (UVChoice)
		M.UVs(UVChoice == 1 ? NumVerts : Below(NumVerts));
	const INT NumIndices = 3 + Below(600);
	std::vector<INT> Indices;
	// About one index in twenty points up to four places past the first invalid vertex, so some
	// faces have to be dropped.
	for (INT i = 0; i < NumIndices; i++)
		Indices.push_back(Below(20) == 0 ? NumVerts + Below(5) : Below(NumVerts));
	M.Indices(Indices);
	static const TCHAR* const Names[] = { TEXT("Stone"), TEXT("Brass"), TEXT("Moss"), nullptr };
	const INT NumSections = Below(6);
	// The start may lie up to nine places past the end of the buffer. The count may reach half the
	// number of indices plus one: with 300 indices, up to 151 triangles where the buffer holds
	// 100.
	for (INT s = 0; s < NumSections; s++)
		M.Section(Below(NumIndices + 10), Below(NumIndices / 2 + 2), Names[Below(4)]);
	// Fewer material entries than sections: the last ones name None.
	if (NumSections > 1 && Below(3) == 0)
		M.Mesh->Materials.Remove(M.Mesh->Materials.Num() - 1);
	return M;
}

// Every StaticMesh export of a package, loaded quietly.
struct FLoaded
{
	// Meshes holds plain pointers taken from this linker's export table, so keep the FLoaded
	// object while they are in use.
	std::unique_ptr<FLinkerLoad> Linker;
	std::vector<const FStaticMesh*> Meshes;

	explicit FLoaded(const std::string& Path)
	{
		// The warning device is global, so it is swapped for the load alone and put back before
		// the tests use the meshes.
		FFeedbackContext* OldWarn = GWarn;
		GWarn = &GQuietWarn;
		Linker.reset(new FLinkerLoad(*ToF(Path)));
		GWarn = OldWarn;
		// The cast gives null for objects of other classes and also for an entry without an
		// object, so both are passed over.
		for (const FExportEntry& Entry : Linker->ExportTable)
			if (const FStaticMesh* Mesh = dynamic_cast<const FStaticMesh*>(Entry.Object))
				Meshes.push_back(Mesh);
	}
};

/*-----------------------------------------------------------------------------
	Each file holds its OBJ's triangles.
-----------------------------------------------------------------------------*/

// A name of the GLB file (UTF-8) as the OBJ file writes it: one byte per
// UTF-16 unit, 0x7F for those above U+00FF.
std::string AsObjName(const std::string& Utf8)
{
	std::string Out;
	for (size_t i = 0; i < Utf8.size();)
	{
		const unsigned char Lead = (unsigned char)Utf8[i];
		// The lead byte tells the length of the sequence, and 0x7F >> Len keeps its payload bits.
		// For C3 A9 the length is 2: C3 & 1F is 3, shifted by six and joined with 29 this gives
		// E9, which fits one byte.
		const size_t Len = Lead < 0x80 ? 1 : Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : 4;
		unsigned Code = Len == 1 ? Lead : Lead & (0x7F >> Len);
		for (size_t k = 1; k < Len && i + k < Utf8.size(); k++)
			Code = (Code << 6) | ((unsigned char)Utf8[i + k] & 0x3F);
		// A character above U+FFFF is two UTF-16 units, and the OBJ writes one byte for each.
		if (Code > 0xFFFF)
			Out += "\x7F\x7F";
		else
			Out += Code > 0xFF ? '\x7F' : (char)Code;
		i += Len;
	}
	return Out;
}

// The GLB file holds the OBJ file's triangles: per group with faces one
// primitive, the same corners in order, the same material name; the
// materials are distinct objects (no two of one name and path), and each
// name the OBJ uses is among them.
void ExpectSameTriangles(const std::string& Obj, const std::string& Glb)
{
	ASSERT_FALSE(Obj.empty());
	const FGlbRead File(Glb);
	ExpectSound(File);
	const FShownMesh FromObj = ShowObj(Obj), FromGlb = ShowGlb(File);
	ASSERT_EQ(FromGlb.Parts.size(), FromObj.Parts.size());
	for (size_t p = 0; p < FromObj.Parts.size(); p++)
	{
		EXPECT_EQ(AsObjName(FromGlb.Parts[p].Material), FromObj.Parts[p].Material)
		    << "primitive " << p;
		EXPECT_EQ(FromGlb.Parts[p].Corners, FromObj.Parts[p].Corners) << "primitive " << p;
	}
	EXPECT_EQ(FromGlb.Points, FromObj.Points);
	std::set<std::string> Distinct;
	for (const auto& Part : FromObj.Parts)
		Distinct.insert(Part.Material);
	std::set<std::string> Names;
	std::set<std::pair<std::string, std::string>> Objects;
	for (const FJson& Material : File.Json["materials"].Items)
	{
		Names.insert(AsObjName(Material["name"].Str));
		Objects.insert({ Material["name"].Str, Material["extras"]["path"].Str });
	}
	EXPECT_EQ(Names, Distinct);
	EXPECT_EQ(Objects.size(), File.Json["materials"].Size());
}

void ExpectSameAsObj(const FStaticMesh& Mesh)
{
	SCOPED_TRACE(ToStd(*Mesh.Name));
	ExpectSameTriangles(ObjText(Mesh), EncodeMesh(Mesh));
}

TEST(Glb, EachFileHoldsItsObjsTriangles)
{
	for (const char* Sample : { "/samples/Sample.pkg", "/samples/Legacy.pkg" })
	{
		const FLoaded Package(SourceDir() + Sample);
		ASSERT_FALSE(Package.Meshes.empty()) << Sample;
		for (const FStaticMesh* Mesh : Package.Meshes)
			ExpectSameAsObj(*Mesh);
	}
	for (unsigned Seed = 1; Seed <= 60; Seed++)
		ExpectSameAsObj(*RandomMesh(Seed).Mesh);
	// Repeated sections: the second is cut short after the buffer's faces.
	FMeshMaker Repeats(TEXT("Repeats"));
	Repeats.Vertex(0, 0, 0).Vertex(1, 0, 0).Vertex(0, 1, 0).Vertex(0, 0, 1).UVs(4);
	Repeats.Indices({ 0, 1, 2, 0, 2, 3 }).Section(0, 2, TEXT("A")).Section(0, 2, TEXT("B"));
	ExpectSameAsObj(*Repeats.Mesh);
	// Sections of one material object share the file's material; two objects
	// that show one name (textures of two packages) are two materials of that
	// name, each with its own path, as the log names them. A triangle with two
	// equal corners stays, as its face line does.
	FMeshMaker Shared(TEXT("Shared"));
	Shared.Vertex(0, 0, 0).Vertex(1, 0, 0).Vertex(0, 1, 0).Indices({ 0, 1, 2, 0, 1, 1, 2, 1, 0 });
	Shared.Section(0, 1, TEXT("Q"), TEXT("Lib.Q")).Section(3, 1, TEXT("Q"), TEXT("Lib2.Q"));
	Shared.Section(6, 1, TEXT("Q"), TEXT("Lib.Q"));
	ExpectSameAsObj(*Shared.Mesh);
	const FGlbRead File(EncodeMesh(*Shared.Mesh));
	const FJson& Materials = File.Json["materials"];
	ASSERT_EQ(Materials.Size(), 2u);
	EXPECT_EQ(Materials[0]["name"].Str, "Q");
	EXPECT_EQ(Materials[0]["extras"]["path"].Str, "Lib.Q");
	EXPECT_EQ(Materials[1]["name"].Str, "Q");
	EXPECT_EQ(Materials[1]["extras"]["path"].Str, "Lib2.Q");
	const FJson& Primitives = File.Json["meshes"][0]["primitives"];
	EXPECT_EQ(Primitives[0]["material"].Int(), 0);
	EXPECT_EQ(Primitives[1]["material"].Int(), 1);
	EXPECT_EQ(Primitives[2]["material"].Int(), 0);
}

bool ReadThroughFileManager(const FString& Path, std::string& Bytes)
{
	FArchive* Reader = GFileManager->CreateFileReader(*Path, 0, GNull);
	if (!Reader)
		return false;
	Bytes.resize((size_t)Reader->TotalSize());
	// An empty file is a success with an empty string; there is no first byte to read into.
	if (!Bytes.empty())
		Reader->Serialize(&Bytes[0], (INT)Bytes.size());
	// Taken before the reader is deleted, as the flag goes with it.
	const bool Ok = !Reader->IsError;
	delete Reader;
	return Ok;
}

// The same over the files the export run itself writes, both formats asked
// for: the samples, the gallery's package of hostile names, meshes that use
// 65535 and 65536 vertices, and the damage table's packages.
TEST(Glb, EachFileTheRunWritesHoldsItsObjsTriangles)
{
	const std::string Dir = MakeTempDir("glbrun");
	std::vector<std::pair<std::string, std::string>> Packages = {
		{ "Sample", SourceDir() + "/samples/Sample.pkg" },
		{ "Legacy", SourceDir() + "/samples/Legacy.pkg" },
	};
	const std::pair<const char*, FPackageImage> Built[] = {
		{ "Gallery", BuildGalleryPackage(30) },
		{ "Wide", BuildWideIndexPackage() },
	};
	for (const auto& Package : Built)
	{
		const std::string Path = JoinPath(Dir, std::string(Package.first) + ".pkg");
		ASSERT_TRUE(Package.second.Save(*ToF(Path)));
		Packages.push_back({ Package.first, Path });
	}
	INT Row = 0;
	for (const FDamageRow& Damage : DamageTable())
	{
		if (Damage.Outcome == OUT_Fatal)
			continue;
		const std::string Name = "Damaged" + std::to_string(Row++);
		const std::string Path = JoinPath(Dir, Name + ".pkg");
		ASSERT_TRUE(BuildDamageFixture(Damage).Save(*ToF(Path)));
		Packages.push_back({ Name, Path });
	}
	FExportOptions Options;
	Options.Formats.AddItem(appFindOutputFormat(TEXT("obj")));
	Options.Formats.AddItem(appFindOutputFormat(TEXT("glb")));
	INT Pairs = 0;
	for (const auto& Package : Packages)
	{
		SCOPED_TRACE(Package.first);
		const std::string Out = JoinPath(Dir, Package.first + "-out");
		{
			// A damaged name reference reads as None instead of ending the
			// program; the tool would export nothing after it.
			FFeedbackContext* OldWarn = GWarn;
			GWarn = &GQuietWarn;
			FOutputDeviceError* OldError = GError;
			FFuzzErrorDevice NameErrors;
			GError = &NameErrors;
			FLinkerLoad Linker(*ToF(Package.second));
			if (!NameErrors.NumNameErrors)
				appExportRun(Linker.ExportTable, ToF(Out), *Linker.PackageName, Options);
			GError = OldError;
			GWarn = OldWarn;
		}
		TArray<FString> Files;
		GFileManager->FindFiles(Files, *ToF(JoinPath(Out, "*.obj")), 1, 0);
		for (const FString& File : Files)
		{
			const std::string Obj = ToStd(File);
			SCOPED_TRACE(Obj);
			// Through the file manager: the names are the package's, in any script.
			const TCHAR Separator[2] = { PlatPathSeparator(), 0 };
			const FString Stem = ToF(Out) + Separator + File.Left(File.Len() - 4);
			std::string ObjBytes, GlbBytes;
			ASSERT_TRUE(ReadThroughFileManager(Stem + TEXT(".obj"), ObjBytes));
			ASSERT_TRUE(ReadThroughFileManager(Stem + TEXT(".glb"), GlbBytes));
			ExpectSameTriangles(ObjBytes, GlbBytes);
			// Made in the save's own buffer, the bytes are those made in memory.
			if (Package.first == "Sample")
			{
				std::string Want;
				EXPECT_TRUE(ReadFileBytes(SourceDir() + "/tests/golden/SampleGlb/"
				                              + Obj.substr(0, Obj.size() - 4) + ".glb",
				                          Want));
				EXPECT_EQ(GlbBytes, Want);
			}
			Keep(GlbBytes, "run-" + Package.first + "-" + Obj);
			Pairs++;
		}
	}
	EXPECT_GT(Pairs, 40);
	GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
}

// Written on one heap, the format must not touch the runtime's allocator:
// it runs on worker threads.
class FMallocSink final : public FOutputSink
{
public:
	~FMallocSink() { free(Data); }
	// Grows through the C library, which does not go by way of GMalloc, so the sink's own memory
	// cannot show up in the tracker. If realloc fails, the old block stays in Data and the
	// destructor still frees it.
	UBOOL Write(const void* Bytes, SQWORD Count) override
	{
		char* Grown = (char*)realloc(Data, (size_t)(Num + Count));
		if (!Grown)
			return 0;
		Data = Grown;
		memcpy(Data + Num, Bytes, (size_t)Count);
		Num += Count;
		return 1;
	}
	UBOOL WriteText(const TCHAR*, INT) override { return 0; }
	char* Data = nullptr;
	SQWORD Num = 0;
};

class FFailingSink final : public FOutputSink
{
public:
	// Allowed is a budget in bytes. With 20, writes of 12 and 8 bytes succeed and the next byte
	// fails; as the budget is negative from then on, later writes fail too.
	explicit FFailingSink(SQWORD InAllowed) : Allowed(InAllowed) {}
	UBOOL Write(const void*, SQWORD Count) override
	{
		Allowed -= Count;
		return Allowed >= 0;
	}
	UBOOL WriteText(const TCHAR*, INT) override { return 0; }
	SQWORD Allowed;
};

TEST(Glb, TakesNothingFromTheRuntimesAllocatorAndStopsWhenTheSinkFails)
{
	const FMeshMaker Maker = RandomMesh(7);
	// The facts' names are looked up on the runtime's thread, before.
	FMeshFacts Facts;
	ASSERT_TRUE(appMeshFacts(*Maker.Mesh, Facts));
	FTrackingMalloc Tracking;
	Tracking.Inner = GMalloc;
	GMalloc = &Tracking;
	FMallocSink Sink;
	UBOOL Written = 0;
	// The file's size, as the writer itself writes it.
	SQWORD Size = 0;
	{
		FFormatRoom Room;
		Written = GlbFormat().Write(*Maker.Mesh, Facts, Sink, Room);
		FCountingSink Counting;
		GlbFormat().Write(*Maker.Mesh, Facts, Counting, Room);
		Size = Counting.Bytes;
	}
	GMalloc = Tracking.Inner;
	EXPECT_TRUE(Written);
	EXPECT_EQ(Sink.Num, Size);
	EXPECT_EQ(Tracking.Largest, 0);

	FFormatRoom Room;
	for (SQWORD Allowed : { (SQWORD)0, (SQWORD)20, Size - 1 })
	{
		FFailingSink Failing(Allowed);
		EXPECT_FALSE(GlbFormat().Write(*Maker.Mesh, Facts, Failing, Room)) << Allowed;
	}
}

/*-----------------------------------------------------------------------------
	The rules.
-----------------------------------------------------------------------------*/

// A strip of NumUsed distinct vertices, one triangle per three, the last
// triangle closing on vertex 0 when the count is not a multiple of three.
struct FStrip
{
	std::vector<FMeshVertex> Vertices;
	std::vector<INT> Corners;
	FGlbMaterial Material{ TEXT("M"), TEXT("") };
	FGlbPrimitive Primitive;
	// Holds plain pointers to the members above. A copied or moved strip would still point into
	// the old one, so it must be used where it was built.
	FGlbMeshFacts Facts;

	explicit FStrip(INT NumUsed)
	{
		Vertices.resize(NumUsed);
		// A grid 256 wide gives each vertex a position of its own: number 300 lies at (44, 1).
		// Both coordinates are small whole numbers, which a float holds exactly.
		for (INT i = 0; i < NumUsed; i++)
			Vertices[i].Position = { (FLOAT)(i % 256), (FLOAT)(i / 256), 0.5f };
		for (INT i = 0; i < NumUsed; i++)
			Corners.push_back(i);
		// 65535 corners make 21845 whole triangles. 65536 leave one over, so two zeros are added
		// and the last triangle is (65535, 0, 0).
		while (Corners.size() % 3)
			Corners.push_back(0);
		Primitive.Corners = Corners.data();
		Primitive.NumTriangles = (INT)Corners.size() / 3;
		Facts.Name = TEXT("Strip");
		Facts.Vertices = Vertices.data();
		Facts.NumVertices = NumUsed;
		Facts.Materials = &Material;
		Facts.NumMaterials = 1;
		Facts.Primitives = &Primitive;
		Facts.NumPrimitives = 1;
	}
};

TEST(Glb, IndicesWidenOnlyWhenOneReachesTheRestartValue)
{
	for (INT NumUsed : { 65535, 65536 })
	{
		SCOPED_TRACE(NumUsed);
		const FStrip Strip(NumUsed);
		const FGlbRead File(Encode(Strip.Facts, "strip" + std::to_string(NumUsed)));
		ExpectSound(File);
		const long Indices = File.Json["meshes"][0]["primitives"][0]["indices"].Int();
		EXPECT_EQ(File.Json["accessors"][Indices]["componentType"].Int(),
		          NumUsed == 65536 ? 5125 : 5123);
		const std::vector<double> Values = File.Elements(Indices);
		ASSERT_FALSE(Values.empty());
		// The top index shows that no vertex was merged or lost, so the count really reaches the
		// limit being tested.
		EXPECT_EQ(*std::max_element(Values.begin(), Values.end()), NumUsed - 1.0);
	}
}

TEST(Glb, NonFiniteCornersLeaveTheirTrianglesAndVerticesOut)
{
	const FLOAT Inf = INFINITY, NaN = NAN;
	FMeshMaker M(TEXT("Holes"));
	M.Vertex(0, 0, 0).Vertex(1, 0, 0).Vertex(0, 1, 0).Vertex(NaN, 0, 0).Vertex(0, 0, Inf);
	M.Vertex(-Inf, 2, 2).Vertex(5, 5, 5).UVs(7);
	M.Indices({ 0, 1, 2, 0, 3, 1, 4, 1, 2, 2, 1, 0, 5, 6, 0 }).Section(0, 5, TEXT("A"));
	FMeshFacts Facts;
	ASSERT_TRUE(appMeshFacts(*M.Mesh, Facts));
	FFormatRoom Room;
	FStringOutput Sink;
	Room.TrianglesLeftOut = 99;
	EXPECT_TRUE(GlbFormat().Write(*M.Mesh, Facts, Sink, Room));
	// The format tells what it left out, for the run to warn of.
	EXPECT_EQ(Room.TrianglesLeftOut, 3);
	const FGlbRead File(Sink.Out);
	ExpectSound(File);
	const FShownMesh Shown = ShowGlb(File);
	ASSERT_EQ(Shown.Parts.size(), 1u);
	EXPECT_EQ(Shown.Parts[0].Corners.size(), 6u); // triangles 0 and 3
	// Only vertices 0, 1, 2 are written; vertex 6 belonged to a left-out triangle.
	EXPECT_EQ(File.Json["accessors"][0]["count"].Int(), 3);
	EXPECT_EQ(File.Json["accessors"][0]["max"][0].Num, 1.0);
	EXPECT_EQ(File.Json["accessors"][0]["max"][1].Num, 0.0); // Z of the package
	EXPECT_EQ(File.Json["accessors"][0]["max"][2].Num, 1.0); // Y of the package
}

// A file past 4 GiB cannot give its lengths in the header's 32 bits: it is
// refused before a byte is written. Planned, not written: 1,024 primitives
// share one list of 2^18 triangles over 65,536 vertices (32-bit indices),
// 3 GiB of indices; the size the file would have is exact, so a quarter
// more passes the bound and the list alone is within it.
TEST(Glb, AFilePastFourGibIsRefusedBeforeAnyByte)
{
	const INT NumVertices = 65536, NumTriangles = 1 << 18;
	std::vector<FMeshVertex> Vertices(NumVertices);
	for (INT i = 0; i < NumVertices; i++)
		Vertices[i].Position = { (FLOAT)(i % 256), (FLOAT)(i / 256), 0.0f };
	std::vector<INT> Corners(3 * (size_t)NumTriangles);
	for (size_t i = 0; i < Corners.size(); i++)
		Corners[i] = (INT)(i % NumVertices);
	const FGlbMaterial Material{ TEXT("M"), TEXT("Pkg.M") };
	for (const INT NumPrimitives : { 1024, 1400 })
	{
		SCOPED_TRACE(NumPrimitives);
		std::vector<FGlbPrimitive> Primitives(NumPrimitives);
		for (FGlbPrimitive& Primitive : Primitives)
		{
			Primitive.Corners = Corners.data();
			Primitive.NumTriangles = NumTriangles;
		}
		FGlbMeshFacts Facts;
		Facts.Name = TEXT("Huge");
		Facts.Vertices = Vertices.data();
		Facts.NumVertices = NumVertices;
		Facts.Materials = &Material;
		Facts.NumMaterials = 1;
		Facts.Primitives = Primitives.data();
		Facts.NumPrimitives = NumPrimitives;
		FGlbFile File;
		ASSERT_TRUE(File.Plan(Facts));
		const SQWORD Indices = (SQWORD)NumPrimitives * NumTriangles * 3 * 4;
		EXPECT_GT(File.Size(), Indices + (SQWORD)NumVertices * 12);
		const bool Fits = File.Size() <= (SQWORD)0xFFFFFFFF;
		EXPECT_EQ(Fits, NumPrimitives == 1024);
		EXPECT_EQ((bool)File.Fits(), Fits);
		if (Fits)
			continue; // 3 GiB of a sink is not this test's to fill
		struct FCountingSink final : public FOutputSink
		{
			UBOOL Write(const void*, SQWORD Count) override
			{
				Bytes += Count;
				return 1;
			}
			UBOOL WriteText(const TCHAR*, INT) override { return 0; }
			SQWORD Bytes = 0;
		} Sink;
		EXPECT_FALSE(File.Write(Sink));
		EXPECT_EQ(Sink.Bytes, 0);
	}
}

TEST(Glb, AMeshWithoutFacesIsItsFinitePointsAndWithoutThoseANodeAlone)
{
	const FLOAT NaN = NAN;
	struct
	{
		const char* What;
		std::vector<FMeshVector> Vertices;
		std::vector<INT> Indices;
		INT Triangles; // of the one section
		INT Points;    // -1: no mesh at all
	} Cases[] = {
		{ "no sections with faces", { { 1, 2, 3 }, { 4, 5, 6 } }, { 0, 1, 0 }, 0, 2 },
		{ "every face past the vertices", { { 1, 2, 3 }, { 4, 5, 6 } }, { 0, 1, 7 }, 1, 2 },
		{ "every face non-finite", { { NaN, 0, 0 }, { 1, 1, 1 }, { 2, 2, 2 } }, { 0, 1, 2 }, 1, 2 },
		{ "nothing finite", { { NaN, 0, 0 }, { 0, NaN, 0 } }, { 0, 1, 1 }, 1, -1 },
	};
	for (const auto& C : Cases)
	{
		SCOPED_TRACE(C.What);
		FMeshMaker M(TEXT("Loose"));
		for (const FMeshVector& V : C.Vertices)
			M.Vertex(V.X, V.Y, V.Z);
		M.UVs((INT)C.Vertices.size()).Indices(C.Indices).Section(0, C.Triangles, TEXT("A"));
		const FGlbRead File(EncodeMesh(*M.Mesh));
		ExpectSound(File);
		EXPECT_EQ(File.Json["nodes"][0]["name"].Str, "Loose");
		if (C.Points < 0)
		{
			// Neither the list of meshes nor the node's reference to one may be there; the node
			// keeps only its name.
			EXPECT_FALSE(File.Json.Find("meshes"));
			EXPECT_FALSE(File.Json["nodes"][0].Find("mesh"));
			continue;
		}
		const FJson& Primitives = File.Json["meshes"][0]["primitives"];
		ASSERT_EQ(Primitives.Size(), 1u);
		EXPECT_EQ(Primitives[0]["mode"].Int(), 0);
		// The section names material A, but points carry no material, so it must not be written.
		EXPECT_FALSE(File.Json.Find("materials"));
		EXPECT_EQ(File.Json["accessors"][0]["count"].Int(), C.Points);
	}
}

TEST(Glb, NamesAreUtf8WithTheirRealCharacters)
{
	const struct
	{
		// Given as UTF-16 units and expected in UTF-8. A surrogate pair becomes one character of
		// four bytes, a surrogate without its partner becomes U+FFFD, a control character an
		// underscore, and the empty name "None".
		std::u16string Name;
		std::string Shown;
	} Cases[] = {
		{ u"Plain", "Plain" },
		{ u"", "None" },
		{ u"Tab\tand\x01line\n", "Tab_and_line_" },
		{ u"Caf\u00e9 \u0416\u4e2d", "Caf\xc3\xa9 \xd0\x96\xe4\xb8\xad" },
		{ u"pair \U0001F600", "pair \xf0\x9f\x98\x80" },
		{ u"lone \xD800 high", "lone \xef\xbf\xbd high" },
		{ u"lone \xDC00 low \xDBFF", "lone \xef\xbf\xbd low \xef\xbf\xbd" },
		{ u"quote \" back \\ slash /", "quote \" back \\ slash /" },
		{ u"<script>&amp;", "<script>&amp;" },
	};
	for (const auto& C : Cases)
	{
		SCOPED_TRACE(C.Shown);
		std::vector<FMeshVertex> Vertices(3);
		Vertices[1].Position.X = 1;
		Vertices[2].Position.Y = 1;
		const INT Corners[] = { 0, 1, 2, 2, 1, 0 };
		// The same text serves as name and as path, so both ways into the JSON are tested. The
		// second material is always called None, to see whether an empty first name is merged with
		// it.
		const FGlbMaterial Materials[] = { { C.Name.c_str(), C.Name.c_str() },
			                               { TEXT("None"), nullptr } };
		FGlbPrimitive Primitives[2];
		Primitives[0].Corners = Corners;
		Primitives[0].NumTriangles = 1;
		Primitives[1].Material = 1;
		Primitives[1].Corners = Corners + 3;
		Primitives[1].NumTriangles = 1;
		FGlbMeshFacts Facts;
		Facts.Name = C.Name.c_str();
		Facts.Vertices = Vertices.data();
		Facts.NumVertices = 3;
		Facts.Materials = Materials;
		Facts.NumMaterials = 2;
		Facts.Primitives = Primitives;
		Facts.NumPrimitives = 2;
		const FGlbRead File(Encode(Facts, "name"));
		ExpectSound(File);
		EXPECT_EQ(File.Json["nodes"][0]["name"].Str, C.Shown);
		EXPECT_EQ(File.Json["meshes"][0]["name"].Str, C.Shown);
		EXPECT_EQ(File.Json["materials"][0]["name"].Str, C.Shown);
		// An empty name is shown as None and so is the missing material.
		EXPECT_EQ(File.Json["materials"].Size(), C.Shown == "None" ? 1u : 2u);
		// An empty path is left out, along with the extras that would hold it. Other paths undergo
		// the same replacement of characters as the names.
		if (C.Name.empty())
			EXPECT_FALSE(File.Json["materials"][0].Find("extras"));
		else
			EXPECT_EQ(File.Json["materials"][0]["extras"]["path"].Str, C.Shown);
	}
}

// Materials are one per object (its path, and its name where it has none),
// numbered by first use whatever order they sort in. Objects that the file
// shows by one name stay apart: one name in two packages, names that only
// the characters the file replaces tell apart.
TEST(Glb, MaterialsAreOnePerObjectInTheOrderOfFirstUse)
{
	struct FCase
	{
		const char* What;
		std::vector<std::u16string> Names; // per primitive
		std::vector<long> MaterialOf;
		size_t NumMaterials;
		// Per primitive; none: each name is its own path.
		std::vector<std::u16string> Paths;
	};
	std::vector<FCase> Cases = {
		{ "interleaved",
		  { u"Zinc", u"Brass", u"Zinc", u"Ash", u"Brass" },
		  { 0, 1, 0, 2, 1 },
		  3,
		  {} },
		{ "a name and its prefix",
		  { u"Stone", u"Stone2", u"Ston", u"Stone" },
		  { 0, 1, 2, 0 },
		  3,
		  {} },
		{ "control characters", { u"a\x01", u"a\x02", u"a_", u"a\x02" }, { 0, 1, 2, 1 }, 3, {} },
		{ "case", { u"Rock", u"rock" }, { 0, 1 }, 2, {} },
		{ "one name, two packages",
		  { u"Q", u"Q", u"Q" },
		  { 0, 1, 0 },
		  2,
		  { u"Lib.Q", u"Lib2.Q", u"Lib.Q" } },
		{ "no path: by name", { u"None", u"Other", u"None" }, { 0, 1, 0 }, 2, { u"", u"", u"" } },
	};
	// As many sections as a damaged mesh may have, names coming round again.
	FCase Many{ "many sections", {}, {}, 1000, {} };
	for (long p = 0; p < 40000; p++)
	{
		Many.Names.push_back(u"M" + std::u16string(1, (char16_t)(0x4E00 + (999 - p % 1000))));
		Many.MaterialOf.push_back(p % 1000);
	}
	Cases.push_back(Many);
	for (const auto& C : Cases)
	{
		SCOPED_TRACE(C.What);
		std::vector<FMeshVertex> Vertices(3);
		Vertices[1].Position.X = 1;
		Vertices[2].Position.Y = 1;
		const INT Corners[] = { 0, 1, 2 };
		std::vector<FGlbMaterial> Materials;
		std::vector<FGlbPrimitive> Primitives(C.Names.size());
		for (size_t p = 0; p < C.Names.size(); p++)
		{
			const std::u16string& Path = C.Paths.empty() ? C.Names[p] : C.Paths[p];
			Materials.push_back(FGlbMaterial{ C.Names[p].c_str(), Path.c_str() });
			Primitives[p].Material = (INT)p;
			Primitives[p].Corners = Corners;
			Primitives[p].NumTriangles = 1;
		}
		FGlbMeshFacts Facts;
		Facts.Name = TEXT("Materials");
		Facts.Vertices = Vertices.data();
		Facts.NumVertices = 3;
		Facts.Materials = Materials.data();
		Facts.NumMaterials = (INT)Materials.size();
		Facts.Primitives = Primitives.data();
		Facts.NumPrimitives = (INT)Primitives.size();
		const FGlbRead File(Encode(Facts, "materials"));
		ExpectSound(File);
		EXPECT_EQ(File.Json["materials"].Size(), C.NumMaterials);
		std::vector<long> MaterialOf;
		for (const FJson& Primitive : File.Json["meshes"][0]["primitives"].Items)
			MaterialOf.push_back(Primitive["material"].Int());
		EXPECT_EQ(MaterialOf, C.MaterialOf);
		// Each material's path is that of the primitives that use it.
		for (size_t p = 0; p < C.Names.size() && p < MaterialOf.size(); p++)
		{
			const std::u16string& Path = C.Paths.empty() ? C.Names[p] : C.Paths[p];
			const FJson& Material = File.Json["materials"][(size_t)MaterialOf[p]];
			std::string Shown = ToStd(Path.c_str());
			for (char& Byte : Shown)
				Byte = (unsigned char)Byte < 0x20 ? '_' : Byte;
			if (Path.empty())
				EXPECT_FALSE(Material.Find("extras")) << p;
			else
				EXPECT_EQ(Material["extras"]["path"].Str, Shown) << p;
		}
	}
}

// A coordinate that is not a finite number has no valid place in the file;
// its vertex is real, so it keeps the texture's corner instead.
TEST(Glb, NonFiniteCoordinatesBecomeZero)
{
	FMeshMaker M(TEXT("Coordinates"));
	M.Vertex(0, 0, 0).Vertex(1, 0, 0).Vertex(0, 1, 0).Indices({ 0, 1, 2 }).Section(0, 1, TEXT("A"));
	FMeshUVStream& Stream = M.Mesh->UVStreams(M.Mesh->UVStreams.Add());
	Stream.UVs.AddItem(FMeshUV{ NAN, 0.5f });
	Stream.UVs.AddItem(FMeshUV{ 0.25f, INFINITY });
	Stream.UVs.AddItem(FMeshUV{ 0.75f, -0.5f });
	const FGlbRead File(EncodeMesh(*M.Mesh));
	ExpectSound(File);
	// Accessor 1 holds the coordinates. Only the bad half of a pair is replaced: (NaN, 0.5)
	// becomes (0, 0.5). A negative value is finite and stays. The numbers are exact in binary, so
	// they can be compared directly.
	EXPECT_EQ(File.Elements(1), (std::vector<double>{ 0, 0.5, 0.25, 0, 0.75, -0.5 }));
}

/*-----------------------------------------------------------------------------
	The reviewed files, and every file of the damage table's packages.
-----------------------------------------------------------------------------*/

// The sample's files are those reviewed in tests/golden/SampleGlb, on every
// target (MESHTOOL_UPDATE_GOLDEN writes them there).
TEST(Glb, SampleFilesAreTheReviewedOnes)
{
	const FLoaded Package(SourceDir() + "/samples/Sample.pkg");
	ASSERT_EQ(Package.Meshes.size(), 4u);
	const std::string Golden = SourceDir() + "/tests/golden/SampleGlb/";
	for (const FStaticMesh* Mesh : Package.Meshes)
	{
		const std::string Name = ToStd(*Mesh->Name) + ".glb";
		const std::string Bytes = EncodeMesh(*Mesh);
		// In update mode the file is written and then read back for the comparison, so the run
		// accepts whatever the encoder made; the change shows only as a difference in the golden
		// folder.
		if (getenv("MESHTOOL_UPDATE_GOLDEN"))
		{
			PlatCreateDirectory(*ToF(Golden));
			WriteFileBytes(Golden + Name, Bytes);
		}
		std::string Want;
		EXPECT_TRUE(ReadFileBytes(Golden + Name, Want)) << Name;
		EXPECT_EQ(Bytes, Want) << Name;
	}
}

TEST(Glb, DamagedPackagesGiveSoundFiles)
{
	const std::string Dir = MakeTempDir("glbdamage");
	INT Files = 0;
	for (const FDamageRow& Row : DamageTable())
	{
		if (Row.Outcome == OUT_Fatal)
			continue;
		SCOPED_TRACE(Row.Name());
		const std::string Path = JoinPath(Dir, "Damaged.pkg");
		const FPackageImage Image = BuildDamageFixture(Row);
		ASSERT_TRUE(WriteFileBytes(
		    Path, std::string((const char*)Image.Bytes.GetTypedData(), Image.Bytes.Num())));
		FOutputDeviceError* OldError = GError;
		FFuzzErrorDevice NameErrors;
		GError = &NameErrors;
		{
			const FLoaded Package(Path);
			for (const FStaticMesh* Mesh : Package.Meshes)
			{
				if (!appMeshHasFaces(*Mesh))
					continue;
				ExpectSound(FGlbRead(EncodeMesh(*Mesh)));
				Files++;
			}
		}
		GError = OldError;
	}
	EXPECT_GT(Files, 0);
}

bool Contains(const std::string& Text, const std::string& Part)
{
	return Text.find(Part) != std::string::npos;
}

size_t Count(const std::string& Text, const std::string& Part)
{
	size_t Found = 0;
	for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
		Found++;
	return Found;
}

std::string FileOf(const std::string& Path)
{
	std::string Bytes;
	EXPECT_TRUE(ReadFileBytes(Path, Bytes)) << Path;
	return Bytes;
}

// Through the program: a GLB that leaves triangles out is not written whole,
// so its mesh gets a warning that names the file and the count, its card
// says so, and the run ends with exit 2, while an OBJ-only run of the same
// package is as before (its face lines keep every corner).
TEST(Glb, ARunWarnsOfTrianglesItsFilesLeaveOut)
{
	FPackageWriter Writer(128, 29);
	Writer.AddMesh(MakeCubeMesh(TEXT("Whole")));
	FMeshDesc Corner = MakeCubeMesh(TEXT("Corner"));
	Corner.VertexStream.Vertices(0).Position.X = NAN; // in 3 of its 12 triangles
	Writer.AddMesh(Corner);
	FMeshDesc Lost = MakeCubeMesh(TEXT("Lost"));
	for (INT i = 0; i < Lost.VertexStream.Vertices.Num(); i++)
		Lost.VertexStream.Vertices(i).Position.Y = INFINITY;
	Writer.AddMesh(Lost);
	const FPackageImage Image = Writer.Build();

	const struct
	{
		const char* Format;
		int Code;
	} Runs[] = { { "obj", 0 }, { "glb", 2 }, { "obj,glb", 2 } };
	for (const auto& Run : Runs)
	{
		SCOPED_TRACE(Run.Format);
		const std::string Dir = MakeTempDir("glbleft");
		const std::string Package = JoinPath(Dir, "Holes.pkg");
		ASSERT_TRUE(Image.Save(*ToF(Package)));
		std::string Console;
		const int Code =
		    RunProgram(CopyMeshtool(Dir),
		               { Package, std::string("-format=") + Run.Format, "-gallery" }, &Console);
		EXPECT_EQ(Code, Run.Code) << Console;
		const std::string Out = NativePath(Dir, "Holes");
		const std::string Glb = std::string(Run.Format) == "obj" ? "" : "glb";
		if (Glb.empty())
		{
			EXPECT_FALSE(Contains(Console, "leaves out")) << Console;
			continue;
		}
		// The console names the file by its path, as a failed save does.
		for (const char* Line :
		     { "StaticMesh Corner: * leaves out 3 triangles with a corner that "
		       "is not a finite number",
		       "StaticMesh Lost: * leaves out 12 triangles with a corner that is "
		       "not a finite number" })
		{
			const std::string Pattern = std::string("*") + Line;
			bool Found = false;
			for (const std::string& Shown : SplitLines(Console))
				Found = Found || Like(Shown, Pattern);
			EXPECT_TRUE(Found) << Line << "\n" << Console;
		}
		EXPECT_TRUE(Contains(Console, NativePath(Out, "Corner.glb") + " leaves out 3 triangles"))
		    << Console;
		EXPECT_FALSE(Contains(Console, "StaticMesh Whole:")) << Console;
		const FGlbRead Kept(FileOf(NativePath(Out, "Corner.glb")));
		const FJson& Indices =
		    Kept.Json["accessors"]
		             [(size_t)Kept.Json["meshes"][0]["primitives"][0]["indices"].Int()];
		EXPECT_EQ(Indices["count"].Int(), 3 * 9);
		const std::string Page = FileOf(NativePath(Out, "index.html"));
		EXPECT_TRUE(Contains(Page, "Corner.glb leaves out 3 triangles with a corner that is not "
		                           "a finite number"));
		EXPECT_TRUE(Contains(Page, "Lost.glb leaves out 12 triangles"));
		EXPECT_EQ(Count(Page, "leaves out"), 2u);
	}
}
} // namespace
