// The gallery page: its escaping, the pictures (decoded back from the PNG
// bytes), the cards, and the whole tool with -gallery against reviewed bytes.
#include "TestSupport.h"
#include "PackageWriter.h"
#include "UnGallery.h"
#include "UnMeshView.h"
#include "UnPng.h"
#include "UnExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace
{
bool Contains(const std::string& Text, const std::string& Part)
{
	return Text.find(Part) != std::string::npos;
}

size_t Count(const std::string& Text, const std::string& Part)
{
	size_t N = 0;
	for (size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
		N++;
	return N;
}

/*-----------------------------------------------------------------------------
	Meshes in memory.
-----------------------------------------------------------------------------*/

struct FMeshFixture
{
	FStaticMesh Mesh{ FName(TEXT("StaticMesh")), FName(TEXT("Fixture")), 0 };

	// Package axes: Z is the height (the OBJ file's y).
	INT Vertex(FLOAT X, FLOAT Y, FLOAT Z)
	{
		FMeshVertex& V = Mesh.VertexStream.Vertices(Mesh.VertexStream.Vertices.AddZeroFilled());
		V.Position = { X, Y, Z };
		return Mesh.VertexStream.Vertices.Num() - 1;
	}
	void Face(INT A, INT B, INT C)
	{
		for (const INT I : { A, B, C })
			Mesh.IndexBuffer.Indices.AddItem((_WORD)I);
	}
	// One section over every face so far.
	void Section()
	{
		FMeshSection& S = Mesh.Sections(Mesh.Sections.AddZeroFilled());
		S.NumTriangles = (_WORD)(Mesh.IndexBuffer.Indices.Num() / 3);
	}
	// An axis-aligned box from Min to Max, twelve faces.
	void Box(FMeshVector Min, FMeshVector Max)
	{
		INT V[8];
		for (INT i = 0; i < 8; i++)
			V[i] = Vertex(i & 1 ? Max.X : Min.X, i & 2 ? Max.Y : Min.Y, i & 4 ? Max.Z : Min.Z);
		static const INT Faces[12][3] = {
			{ 0, 2, 1 }, { 1, 2, 3 }, { 4, 5, 6 }, { 5, 7, 6 }, { 0, 1, 4 }, { 1, 5, 4 },
			{ 2, 6, 3 }, { 3, 6, 7 }, { 0, 4, 2 }, { 2, 4, 6 }, { 1, 3, 5 }, { 3, 7, 5 },
		};
		for (const auto& F : Faces)
			Face(V[F[0]], V[F[1]], V[F[2]]);
	}
};

struct FBounds
{
	INT MinX = GPictureSize, MinY = GPictureSize, MaxX = -1, MaxY = -1;
	INT Covered = 0;
};

FBounds Drawn(const FGalleryPicture& Picture)
{
	FBounds B;
	for (INT y = 0; y < GPictureSize; y++)
		for (INT x = 0; x < GPictureSize; x++)
			if (Picture.Pixels(y * GPictureSize + x))
			{
				B.MinX = std::min(B.MinX, x);
				B.MaxX = std::max(B.MaxX, x);
				B.MinY = std::min(B.MinY, y);
				B.MaxY = std::max(B.MaxY, y);
				B.Covered++;
			}
	return B;
}

/*-----------------------------------------------------------------------------
	Reading the PNG back: chunks, CRCs and the fixed-code deflate stream.
-----------------------------------------------------------------------------*/

DWORD Big32(const BYTE* P)
{
	return (DWORD)P[0] << 24 | (DWORD)P[1] << 16 | (DWORD)P[2] << 8 | P[3];
}

DWORD Crc32(const BYTE* Data, size_t Count)
{
	DWORD Crc = 0xFFFFFFFF;
	for (size_t i = 0; i < Count; i++)
	{
		Crc ^= Data[i];
		for (INT k = 0; k < 8; k++)
			Crc = Crc & 1 ? 0xEDB88320 ^ (Crc >> 1) : Crc >> 1;
	}
	return Crc ^ 0xFFFFFFFF;
}

struct FBitReader
{
	const std::vector<BYTE>& Data;
	size_t Bit = 0;
	bool Over = false;
	DWORD Bits(INT Count)
	{
		DWORD Value = 0;
		for (INT k = 0; k < Count; k++, Bit++)
		{
			if (Bit / 8 >= Data.size())
			{
				Over = true;
				return 0;
			}
			Value |= (DWORD)((Data[Bit / 8] >> (Bit % 8)) & 1) << k;
		}
		return Value;
	}
	// A Huffman code, highest bit first.
	DWORD Code(INT Count)
	{
		DWORD Value = 0;
		for (INT k = 0; k < Count; k++)
			Value = Value << 1 | Bits(1);
		return Value;
	}
};

// Inflates a stream of blocks with the fixed codes (what the writer makes);
// false on anything else or a broken stream.
bool InflateFixed(const std::vector<BYTE>& Data, std::vector<BYTE>& Out)
{
	static const INT LengthBase[29] = { 3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
		                                15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
		                                67, 83, 99, 115, 131, 163, 195, 227, 258 };
	static const INT LengthExtra[29] = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
		                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0 };
	FBitReader R{ Data };
	for (bool Last = false; !Last;)
	{
		Last = R.Bits(1) != 0;
		if (R.Bits(2) != 1)
			return false;
		for (;;)
		{
			// 7 bits: 256-279; 8 bits: 0-143 and 280-287; 9 bits: 144-255.
			INT Symbol;
			DWORD Code = R.Code(7);
			if (Code <= 23)
				Symbol = 256 + (INT)Code;
			else
			{
				Code = Code << 1 | R.Bits(1);
				if (Code >= 0x30 && Code <= 0xBF)
					Symbol = (INT)Code - 0x30;
				else if (Code >= 0xC0 && Code <= 0xC7)
					Symbol = 280 + (INT)Code - 0xC0;
				else
					Symbol = 144 + (INT)((Code << 1 | R.Bits(1)) - 0x190);
			}
			if (R.Over || Symbol > 285)
				return false;
			if (Symbol < 256)
				Out.push_back((BYTE)Symbol);
			else if (Symbol == 256)
				break;
			else
			{
				const INT L = Symbol - 257;
				const INT Length = LengthBase[L] + (INT)R.Bits(LengthExtra[L]);
				const INT D = (INT)R.Code(5);
				if (D > 29)
					return false;
				const INT Extra = D < 4 ? 0 : D / 2 - 1;
				const INT Base = D < 4 ? D + 1 : ((2 + (D & 1)) << Extra) + 1;
				const INT Distance = Base + (INT)R.Bits(Extra);
				if (Distance > (INT)Out.size())
					return false;
				for (INT k = 0; k < Length; k++)
					Out.push_back(Out[Out.size() - Distance]);
			}
		}
	}
	return !R.Over;
}

// The picture's pixels as a PNG reader sees them, after checking the file's
// structure; empty when anything is wrong (the failure says what).
std::vector<BYTE> DecodePng(const TArray<BYTE>& Png)
{
	const std::vector<BYTE> Bytes(Png.GetTypedData(), Png.GetTypedData() + Png.Num());
	static const BYTE Signature[8] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
	EXPECT_TRUE(Bytes.size() > 8 && std::equal(Signature, Signature + 8, Bytes.begin()));
	std::vector<std::string> Types;
	std::vector<BYTE> Header, Data;
	for (size_t At = 8; At + 12 <= Bytes.size();)
	{
		const DWORD Length = Big32(&Bytes[At]);
		if (At + 12 + Length > Bytes.size())
		{
			ADD_FAILURE() << "chunk past the end";
			return {};
		}
		const std::string Type(Bytes.begin() + At + 4, Bytes.begin() + At + 8);
		EXPECT_EQ(Crc32(&Bytes[At + 4], Length + 4), Big32(&Bytes[At + 8 + Length])) << Type;
		Types.push_back(Type);
		if (Type == "IHDR")
			Header.assign(Bytes.begin() + At + 8, Bytes.begin() + At + 8 + Length);
		if (Type == "IDAT")
			Data.insert(Data.end(), Bytes.begin() + At + 8, Bytes.begin() + At + 8 + Length);
		At += 12 + Length;
	}
	EXPECT_EQ(Types, (std::vector<std::string>{ "IHDR", "PLTE", "tRNS", "IDAT", "IEND" }));
	if (Header.size() != 13 || Data.size() < 6)
		return {};
	EXPECT_EQ(Big32(&Header[0]), (DWORD)GPictureSize);
	EXPECT_EQ(Big32(&Header[4]), (DWORD)GPictureSize);
	EXPECT_EQ(Header[8], 4); // bits per pixel
	EXPECT_EQ(Header[9], 3); // palette
	EXPECT_EQ((Data[0] * 256 + Data[1]) % 31, 0);
	std::vector<BYTE> Raw;
	if (!InflateFixed(std::vector<BYTE>(Data.begin() + 2, Data.end() - 4), Raw))
	{
		ADD_FAILURE() << "deflate stream";
		return {};
	}
	DWORD A = 1, B = 0;
	for (const BYTE Byte : Raw)
	{
		A = (A + Byte) % 65521;
		B = (B + A) % 65521;
	}
	EXPECT_EQ(B << 16 | A, Big32(&Data[Data.size() - 4]));
	const size_t RowBytes = GPictureSize / 2 + 1;
	if (Raw.size() != RowBytes * GPictureSize)
	{
		ADD_FAILURE() << "image data of " << Raw.size() << " bytes";
		return {};
	}
	std::vector<BYTE> Pixels;
	for (INT y = 0; y < GPictureSize; y++)
	{
		EXPECT_EQ(Raw[y * RowBytes], 0) << "filter of row " << y;
		for (INT x = 0; x < GPictureSize; x++)
		{
			const BYTE Pair = Raw[y * RowBytes + 1 + x / 2];
			Pixels.push_back(x % 2 ? Pair & 15 : Pair >> 4);
		}
	}
	return Pixels;
}

std::vector<BYTE> PixelsOf(const FGalleryPicture& Picture)
{
	return std::vector<BYTE>(Picture.Pixels.GetTypedData(),
	                         Picture.Pixels.GetTypedData() + Picture.Pixels.Num());
}

/*-----------------------------------------------------------------------------
	Text.
-----------------------------------------------------------------------------*/

TEST(Gallery, EscapesEveryPackageTextForHtml)
{
	struct FCase
	{
		const char16_t* In;
		const char* Out;
	};
	static const FCase Cases[] = {
		{ u"SM_Rock_03", "SM_Rock_03" },
		{ u"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;" },
		{ u"\"onload=alert(1)", "&quot;onload=alert(1)" },
		{ u"Tom & Jerry's", "Tom &amp; Jerry&#39;s" },
		{ u"Caf\u00E9", "Caf&#233;" },
		{ u"a\tb\x01", "a&#9225;b&#9217;" },
		{ u"\x7F", "&#9249;" },
		// C1 controls and noncharacters: no reference to them is allowed.
		{ u"\x80\x85\x9F\xA0", "&lt;U+0080&gt;&lt;U+0085&gt;&lt;U+009F&gt;&#160;" },
		{ u"\uFDCF\uFDD0\uFDEF\uFDF0", "&#64975;&lt;U+FDD0&gt;&lt;U+FDEF&gt;&#65008;" },
		{ u"\uFFFD\uFFFE\uFFFF", "&#65533;&lt;U+FFFE&gt;&lt;U+FFFF&gt;" },
		{ u"\U0001FFFE\U0010FFFF\U0001FFFD", "&lt;U+1FFFE&gt;&lt;U+10FFFF&gt;&#131069;" },
		{ u"\U0001F600", "&#128512;" }, // a pair of halves is one character
		{ u"\xD800x", "&#65533;x" },    // a lone half is not
		// A byte of a POSIX name that is no UTF-8, as the console shows it.
		{ u"caf\xDCE9\xDC80", "caf\\xE9\\x80" },
		{ u"", "" },
	};
	for (const FCase& C : Cases)
		EXPECT_EQ(ToStd(appHtmlEscape(C.In)), C.Out) << ToStd(C.In);
}

TEST(Gallery, PercentEncodesLinks)
{
	struct FCase
	{
		const char16_t* In;
		const char* Out;
	};
	static const FCase Cases[] = {
		{ u"Cube.obj", "Cube.obj" },
		{ u"50% off #1_.obj", "50%25%20off%20%231_.obj" },
		{ u"javascript:alert(1).obj", "javascript%3Aalert%281%29.obj" },
		{ u"a/b?c&d\".obj", "a%2Fb%3Fc%26d%22.obj" },
		{ u"Caf\u00E9.obj", "Caf%C3%A9.obj" },
		{ u"\u20AC\U0001F600", "%E2%82%AC%F0%9F%98%80" },
		{ u"-._~", "-._~" },
	};
	for (const FCase& C : Cases)
		EXPECT_EQ(ToStd(appPercentEncode(C.In)), C.Out) << ToStd(C.In);
}

/*-----------------------------------------------------------------------------
	Pictures.
-----------------------------------------------------------------------------*/

TEST(Gallery, CubeIsFittedShadedAndEncodedExactly)
{
	FMeshFixture F;
	F.Box({ -1, -1, -1 }, { 1, 1, 1 });
	F.Section();
	FGalleryPicture Picture;
	appDrawMeshPicture(F.Mesh, Picture);
	EXPECT_EQ(Picture.NumDrawable, 12);
	EXPECT_EQ(Picture.NumOverBudget, 0);
	// Seen from above: three faces, three shades, the top one the lightest.
	std::set<BYTE> Shades(Picture.Pixels.GetTypedData(),
	                      Picture.Pixels.GetTypedData() + Picture.Pixels.Num());
	Shades.erase(0);
	EXPECT_EQ(Shades.size(), 3u);
	const BYTE Top = Picture.Pixels(20 * GPictureSize + GPictureSize / 2);
	EXPECT_EQ(Top, *Shades.rbegin());
	// Fitted: the taller extent spans the picture inside its margins, centred.
	const FBounds B = Drawn(Picture);
	EXPECT_LE(B.MinY, 5);
	EXPECT_GE(B.MaxY, GPictureSize - 6);
	EXPECT_LE(std::abs((B.MinX + B.MaxX) - (GPictureSize - 1)), 2);
	EXPECT_GT(B.MinX, 6); // a cube seen from here is taller than it is wide
	// The PNG holds exactly these pixels.
	EXPECT_EQ(DecodePng(appEncodePicturePng(Picture)), PixelsOf(Picture));
}

// The fit scales the picture, not the mesh: a cube at the ends of the float
// range is drawn as the unit cube is, and one a power of two larger pixel for
// pixel.
TEST(Gallery, CubesAtTheEndsOfTheFloatRangeAreDrawnAsAnyOther)
{
	const auto DrawCube = [](FLOAT Half, FGalleryPicture& Picture)
	{
		FMeshFixture F;
		F.Box({ -Half, -Half, -Half }, { Half, Half, Half });
		F.Section();
		appDrawMeshPicture(F.Mesh, Picture);
	};
	FGalleryPicture Unit;
	DrawCube(1.f, Unit);
	ASSERT_EQ(Unit.NumDrawn, 12);
	const FBounds UnitBounds = Drawn(Unit);
	const FLOAT Largest = std::numeric_limits<FLOAT>::max();
	for (const FLOAT Half : { std::ldexp(1.f, 127), Largest, Largest / 3, std::ldexp(1.f, -126) })
	{
		FGalleryPicture Picture;
		DrawCube(Half, Picture);
		EXPECT_EQ(Picture.NumDrawn, 12) << Half;
		const FBounds B = Drawn(Picture);
		EXPECT_EQ(B.MinX, UnitBounds.MinX) << Half;
		EXPECT_EQ(B.MaxX, UnitBounds.MaxX) << Half;
		EXPECT_EQ(B.MinY, UnitBounds.MinY) << Half;
		EXPECT_EQ(B.MaxY, UnitBounds.MaxY) << Half;
		EXPECT_NEAR(B.Covered, UnitBounds.Covered, 40) << Half;
		if (Half == std::ldexp(1.f, 127))
		{
			EXPECT_EQ(PixelsOf(Picture), PixelsOf(Unit));
		}
	}
}

TEST(Gallery, UsesTheObjFilesAxes)
{
	// A wall: long along X, thin along Y, tall along Z (the OBJ file's y).
	FMeshFixture Tall, Long;
	Tall.Box({ 0, 0, 0 }, { 0.2f, 0.2f, 4 });
	Tall.Section();
	Long.Box({ 0, 0, 0 }, { 0.2f, 4, 0.2f });
	Long.Section();
	FGalleryPicture A, B;
	appDrawMeshPicture(Tall.Mesh, A);
	appDrawMeshPicture(Long.Mesh, B);
	const FBounds Up = Drawn(A), Flat = Drawn(B);
	EXPECT_GT(Up.MaxY - Up.MinY, 3 * (Up.MaxX - Up.MinX));   // standing
	EXPECT_GT(Flat.MaxX - Flat.MinX, Flat.MaxY - Flat.MinY); // lying
}

TEST(Gallery, NearerFacesCoverFartherOnesWhateverTheirCentres)
{
	// A box standing on the far corner of a floor: the floor's two large
	// faces have their centres nearer the camera than any face of the box,
	// yet the box is in front of the floor wherever the two overlap.
	FMeshFixture Scene;
	Scene.Box({ -10, -10, 0 }, { -7, -7, 6 });
	const INT Floor = Scene.Vertex(-10, -10, 0);
	Scene.Vertex(10, -10, 0);
	Scene.Vertex(-10, 10, 0);
	Scene.Vertex(10, 10, 0);
	Scene.Face(Floor, Floor + 2, Floor + 1);
	Scene.Face(Floor + 1, Floor + 2, Floor + 3);
	Scene.Section();
	FGalleryPicture Both;
	appDrawMeshPicture(Scene.Mesh, Both);
	// The box alone, fitted the same (the fit takes every vertex).
	Scene.Mesh.Sections(0).NumTriangles = 12;
	FGalleryPicture Box;
	appDrawMeshPicture(Scene.Mesh, Box);
	INT Pixels = 0, Differ = 0;
	for (INT i = 0; i < GPictureSize * GPictureSize; i++)
		if (Box.Pixels(i))
		{
			Pixels++;
			Differ += Both.Pixels(i) != Box.Pixels(i);
		}
	EXPECT_GT(Pixels, 200);
	EXPECT_EQ(Differ, 0);
}

TEST(Gallery, BudgetDrawsTheLargestTriangles)
{
	// One large triangle and more small ones than the budget.
	FMeshFixture F;
	const INT Big = F.Vertex(0, 0, 0);
	F.Vertex(0, 40, 0);
	F.Vertex(0, 0, 40);
	F.Face(Big, Big + 1, Big + 2);
	const INT NumSmall = GPictureBudget + 100;
	for (INT i = 0; i < NumSmall; i++)
	{
		const FLOAT X = 50.f + (i % 64), Z = (FLOAT)(i / 64);
		// The last hundred are smaller still: those are left out.
		const FLOAT Size = i < GPictureBudget - 1 ? 0.9f : 0.5f;
		const INT V = F.Vertex(X, 0, Z);
		F.Vertex(X + Size, 0, Z);
		F.Vertex(X, 0, Z + Size);
		F.Face(V, V + 1, V + 2);
	}
	F.Section();
	FGalleryPicture All;
	appDrawMeshPicture(F.Mesh, All);
	EXPECT_EQ(All.NumDrawable, NumSmall + 1);
	EXPECT_EQ(All.NumDrawn, GPictureBudget);
	EXPECT_EQ(All.NumOverBudget, NumSmall + 1 - GPictureBudget);

	// The large triangle alone, fitted the same (the box is that of every
	// vertex): every pixel of it is in the budget's picture.
	F.Mesh.Sections(0).NumTriangles = 1;
	FGalleryPicture Alone;
	appDrawMeshPicture(F.Mesh, Alone);
	EXPECT_EQ(Alone.NumDrawn, 1);
	INT Missing = 0, Pixels = 0;
	for (INT i = 0; i < GPictureSize * GPictureSize; i++)
		if (Alone.Pixels(i))
		{
			Pixels++;
			Missing += All.Pixels(i) == 0;
		}
	EXPECT_GT(Pixels, 50);
	EXPECT_EQ(Missing, 0);
}

TEST(Gallery, CoverageLimitStopsOverdraw)
{
	// A hundred copies of a face that covers half the picture.
	FMeshFixture F;
	const INT V = F.Vertex(0, 0, 0);
	F.Vertex(10, -10, 0);
	F.Vertex(0, 0, 10);
	for (INT i = 0; i < 100; i++)
		F.Face(V, V + 1, V + 2);
	F.Section();
	FGalleryPicture Picture;
	appDrawMeshPicture(F.Mesh, Picture);
	EXPECT_GE(Picture.NumDrawn, 1);
	EXPECT_LE(Picture.NumDrawn, 8);
	EXPECT_EQ(Picture.NumDrawn + Picture.NumOverBudget, 100);
}

TEST(Gallery, DamagedMeshesDrawWhatTheObjFileHas)
{
	struct FCase
	{
		const char* What;
		FLOAT Bad;                        // a coordinate of one vertex of the second face
		FLOAT Scale;                      // of every coordinate
		_WORD OutOfRange;                 // an index of the third face (0: valid)
		INT Drawable, MinDrawn, MaxDrawn; // drawn or left to the budget
	};
	const FLOAT Inf = std::numeric_limits<FLOAT>::infinity();
	const FCase Cases[] = {
		{ "sound", 1.f, 1.f, 0, 3, 3, 3 },    { "NaN", std::nanf(""), 1.f, 0, 3, 2, 2 },
		{ "infinite", Inf, 1.f, 0, 3, 2, 2 }, { "index outside", 1.f, 1.f, 999, 2, 2, 2 },
		{ "huge", 1.f, 1e37f, 0, 3, 3, 3 },   { "tiny", 1.f, 1e-37f, 0, 3, 3, 3 },
	};
	for (const FCase& C : Cases)
	{
		FMeshFixture F;
		for (INT k = 0; k < 3; k++)
		{
			const INT V = F.Vertex((FLOAT)k, 0, 0);
			F.Vertex((FLOAT)k, 1, 0);
			F.Vertex((FLOAT)k, 0, 1);
			F.Face(V, V + 1, V + 2);
		}
		F.Mesh.VertexStream.Vertices(4).Position.Y = C.Bad;
		for (FMeshVertex& Vertex : F.Mesh.VertexStream.Vertices)
			Vertex.Position = { Vertex.Position.X * C.Scale, Vertex.Position.Y * C.Scale,
				                Vertex.Position.Z * C.Scale };
		if (C.OutOfRange)
			F.Mesh.IndexBuffer.Indices(7) = C.OutOfRange;
		F.Section();
		FGalleryPicture Picture;
		appDrawMeshPicture(F.Mesh, Picture);
		EXPECT_EQ(Picture.NumDrawable, C.Drawable) << C.What;
		EXPECT_GE(Picture.NumDrawn + Picture.NumOverBudget, C.MinDrawn) << C.What;
		EXPECT_LE(Picture.NumDrawn + Picture.NumOverBudget, C.MaxDrawn) << C.What;
		EXPECT_GT(Drawn(Picture).Covered, 0) << C.What;
	}
	// Sections that cover the buffer again and again draw its faces once.
	FMeshFixture Repeated;
	Repeated.Box({ 0, 0, 0 }, { 1, 1, 1 });
	for (INT i = 0; i < 50; i++)
		Repeated.Section();
	FGalleryPicture Picture;
	appDrawMeshPicture(Repeated.Mesh, Picture);
	EXPECT_EQ(Picture.NumDrawable, 12);
}

/*-----------------------------------------------------------------------------
	Cards and the page.
-----------------------------------------------------------------------------*/

TEST(Gallery, CardsTellTheOutcomeInEscapedText)
{
	FGallery Gallery;
	FMeshFixture Hostile;
	Hostile.Mesh.Name = FName(TEXT("<script>x</script>"));
	Hostile.Box({ 0, 0, 0 }, { 1, 1, 1 });
	Hostile.Section();
	FTextureObjectAbstract Material(FName(NAME_Texture), FName(TEXT("T")), 0,
	                                FString(TEXT("Pkg.<img onerror=x>")));
	FMeshMaterialSlot Slot = { &Material, 1 };
	Hostile.Mesh.Materials.AddItem(Slot);
	FGalleryOutcome Renamed;
	Renamed.AddFile(FString(TEXT("_script_x__script__2.obj")), 1);
	Renamed.Renamed = 1;
	Renamed.NumFaces = 12;
	Renamed.LeftOutSections.AddItem(0);
	Gallery.AddMesh(Hostile.Mesh, Renamed);

	FMeshFixture Empty;
	FGalleryOutcome Nothing;
	Nothing.Empty = 1;
	Gallery.AddMesh(Empty.Mesh, Nothing);

	FGalleryOutcome Failed;
	Failed.AddFile(FString(TEXT("Fixture.obj")), 0);
	Failed.CutShortSections.AddItem(1);
	Gallery.AddMesh(Hostile.Mesh, Failed);

	const std::string Page = ToStd(Gallery.PageText(TEXT("P&Q")));
	// The page's own script is the only one, and no markup from the package is live.
	// One script runs; every other script element is a view's data block.
	EXPECT_EQ(Count(Page, "<script>"), 1u);
	EXPECT_EQ(Count(Page, "<script"),
	          Count(Page, "<script type=\"application/octet-stream\" id=\"v") + 1);
	EXPECT_FALSE(Contains(Page, "<img onerror"));
	EXPECT_TRUE(Contains(Page, "<h2>&lt;script&gt;x&lt;/script&gt;</h2>"));
	EXPECT_TRUE(Contains(Page, "<li>Pkg.&lt;img onerror=x&gt;</li>"));
	EXPECT_TRUE(Contains(Page, "<title>P&amp;Q</title>"));
	EXPECT_EQ(Count(Page, "<figure class=\"card"), 3u);
	// Only the file that was written is linked.
	EXPECT_EQ(Count(Page, "<a href="), 1u);
	EXPECT_TRUE(Contains(Page, "<a href=\"_script_x__script__2.obj\">"));
	EXPECT_TRUE(Contains(Page, "Saved as _script_x__script__2.obj: its file name was taken"));
	EXPECT_TRUE(Contains(Page, "Section 0 has faces outside its buffers: left out"));
	EXPECT_TRUE(Contains(Page, "No vertices or faces: no file written"));
	EXPECT_TRUE(Contains(Page, "Couldn&#39;t save file Fixture.obj"));
	EXPECT_TRUE(Contains(Page, "Section 1 is cut short"));
	EXPECT_TRUE(Contains(Page, "8 vertices, 12 triangles"));
	EXPECT_TRUE(Contains(Page, "0 vertices, 0 triangles"));
	EXPECT_EQ(Count(Page, "src=\"data:image/png;base64,"), 2u);
	EXPECT_EQ(Count(Page, "no picture"), 1u);
	for (const char C : Page)
		EXPECT_TRUE(C == '\n' || (C >= 0x20 && C < 0x7F)) << (int)(unsigned char)C;
	// One kind of file: the page counts meshes only.
	EXPECT_TRUE(Contains(Page, "</span> of 3 meshes</span>"));
}

// A run of two formats: every card links both files of its mesh, and the
// page counts the files of each format.
TEST(Gallery, CardsLinkEveryFileOfTheirMesh)
{
	FGallery Gallery;
	FMeshFixture Fixture;
	Fixture.Box({ 0, 0, 0 }, { 1, 1, 1 });
	Fixture.Section();
	FGalleryOutcome Both;
	Both.AddFile(FString(TEXT("Rock_3.obj")), 1);
	Both.AddFile(FString(TEXT("Rock_3.glb")), 1);
	Gallery.AddMesh(Fixture.Mesh, Both);
	FGalleryOutcome OneFailed;
	OneFailed.AddFile(FString(TEXT("Rock.obj")), 1);
	OneFailed.AddFile(FString(TEXT("Rock.glb")), 0);
	Gallery.AddMesh(Fixture.Mesh, OneFailed);
	const std::string Page = ToStd(Gallery.PageText(TEXT("P")));
	EXPECT_TRUE(Contains(Page, "<a href=\"Rock_3.obj\">Rock_3.obj</a> <a href=\"Rock_3.glb\">"));
	EXPECT_TRUE(Contains(Page, "<a href=\"Rock.obj\">"));
	EXPECT_FALSE(Contains(Page, "<a href=\"Rock.glb\">"));
	EXPECT_TRUE(Contains(Page, "Couldn&#39;t save file Rock.glb"));
	EXPECT_TRUE(Contains(Page, "</span> of 2 meshes; 2 OBJ, 1 GLB files</span>"));
}

/*-----------------------------------------------------------------------------
	The whole tool.
-----------------------------------------------------------------------------*/

struct FToolRun
{
	int Code = -1;
	std::string Console;
	std::string Out; // the package's folder
};

FToolRun RunOn(const FPackageImage& Image, const char* Name, bool Gallery,
               const std::vector<std::string>& Switches = {})
{
	FToolRun Run;
	// Not "gallery": switches are found anywhere on the command line, and the
	// folder is part of the package's path.
	const std::string Dir = MakeTempDir("page");
	const std::string Package = JoinPath(Dir, std::string(Name) + ".pkg");
	EXPECT_TRUE(Image.Save(*ToF(Package)));
	const std::string Exe = CopyMeshtool(Dir);
	std::vector<std::string> Args = { Package };
	if (Gallery)
		Args.push_back("-gallery");
	Args.insert(Args.end(), Switches.begin(), Switches.end());
	Run.Code = RunProgram(Exe, Args, &Run.Console);
	Run.Out = JoinPath(Dir, Name);
	return Run;
}

std::string FileOf(const std::string& Path)
{
	std::string Bytes;
	EXPECT_TRUE(ReadFileBytes(Path, Bytes)) << Path;
	return Bytes;
}

// The sample's page, its OBJ files and the console are those reviewed in
// tests/golden, on every target (MESHTOOL_UPDATE_GOLDEN writes the page there).
TEST(Gallery, SamplePageIsTheReviewedOne)
{
	const FToolRun Plain = RunOn(BuildSamplePackage(), "Sample", false);
	const FToolRun Run = RunOn(BuildSamplePackage(), "Sample", true);
	EXPECT_EQ(Run.Code, 0);
	EXPECT_EQ(Run.Console, Plain.Console);
	EXPECT_FALSE(FileExists(JoinPath(Plain.Out, "index.html")));
	const std::string Golden = SourceDir() + "/tests/golden/SampleGallery/index.html";
	if (getenv("MESHTOOL_UPDATE_GOLDEN"))
		WriteFileBytes(Golden, FileOf(JoinPath(Run.Out, "index.html")));
	EXPECT_EQ(FileOf(JoinPath(Run.Out, "index.html")), FileOf(Golden));
	for (const char* Obj : { "Cube.obj", "Wedge.obj", "Pillar.obj", "Plate.obj" })
		EXPECT_EQ(FileOf(JoinPath(Run.Out, Obj)), FileOf(JoinPath(Plain.Out, Obj))) << Obj;
}

TEST(Gallery, HostileNamesStayTextAndLinksStayInTheFolder)
{
	const FToolRun Run = RunOn(BuildGalleryPackage(30), "Gallery", true);
	EXPECT_EQ(Run.Code, 2); // a face was left out
	const std::string Page = FileOf(JoinPath(Run.Out, "index.html"));
	// One script runs; every other script element is a view's data block.
	EXPECT_EQ(Count(Page, "<script>"), 1u);
	EXPECT_EQ(Count(Page, "<script"),
	          Count(Page, "<script type=\"application/octet-stream\" id=\"v") + 1);
	EXPECT_FALSE(Contains(Page, "<img src=x"));
	EXPECT_FALSE(Contains(Page, "\"onload"));
	EXPECT_TRUE(Contains(Page, "<h2>&lt;script&gt;alert(1)&lt;/script&gt;</h2>"));
	// Controls show as symbols (C0) or as their code (C1), never as a reference
	// that HTML forbids.
	EXPECT_TRUE(Contains(Page, "<h2>Controls &#9217;&#9243;&#9249; and "
	                           "&lt;U+0080&gt;&lt;U+0085&gt;&lt;U+009F&gt;</h2>"));
	for (int C = 0x80; C < 0xA0; C++)
		EXPECT_FALSE(Contains(Page, "&#" + std::to_string(C) + ";")) << C;
	EXPECT_EQ(Count(Page, "<figure class=\"card"), 30u + 13u);
	// Every link but the one to the run's catalogue names a file of the
	// folder, and every OBJ file has its link.
	EXPECT_EQ(Count(Page, "<a href=\"../index.html\">All packages</a>"), 1u);
	size_t Links = 0;
	for (size_t At = Page.find("<a href=\""); At != std::string::npos;
	     At = Page.find("<a href=\"", At + 1))
	{
		const size_t Start = At + 9, End = Page.find('"', Start);
		const std::string Href = Page.substr(Start, End - Start);
		if (Href == "../index.html")
			continue;
		std::string Name;
		for (size_t i = 0; i < Href.size(); i++)
		{
			EXPECT_EQ(Href.find_first_of("/\\:?#&<>\" "), std::string::npos) << Href;
			if (Href[i] == '%' && i + 2 < Href.size())
			{
				Name += (char)std::stoi(Href.substr(i + 1, 2), nullptr, 16);
				i += 2;
			}
			else
				Name += Href[i];
		}
		EXPECT_GT(GFileManager->FileSize(*ToF(JoinPath(Run.Out, Name))), 0) << Name;
		Links++;
	}
	EXPECT_EQ(Links, 30u + 13u - 1u); // every mesh but the empty one
}
// The page counts what the package holds and what the files hold: a card for
// every mesh found, also one that could not be read, and the faces its files
// have, not those of its index buffer; a cube at the ends of the float range
// is drawn as the unit cube is. The same page on one thread and on several.
TEST(Gallery, CardsCountWhatThePackageAndTheFilesHold)
{
	FPackageWriter Writer;
	Writer.AddMesh(MakeCubeMesh(TEXT("Cube")));
	FMeshDesc Huge = MakeCubeMesh(TEXT("Huge"));
	for (FMeshVertex& Vertex : Huge.VertexStream.Vertices)
		Vertex.Position = { Vertex.Position.X * 3.4e38f, Vertex.Position.Y * 3.4e38f,
			                Vertex.Position.Z * 3.4e38f };
	Writer.AddMesh(Huge);
	FMeshDesc NoSections = MakeCubeMesh(TEXT("NoSections"));
	NoSections.Sections.Empty();
	Writer.AddMesh(NoSections);
	FMeshDesc Plate = MakeTwoSectionMesh(TEXT("Plate")); // the second section's face unused
	Plate.Sections.Remove(1);
	Writer.AddMesh(Plate);
	Writer.AddMesh(MakeCubeMesh(TEXT("Unread")));
	FPackageImage Image = Writer.Build();
	// Cut short in the last mesh's data.
	Image.Bytes.Remove(Image.Bytes.Num() - 8, 8);

	std::string Pages[2], Out;
	for (const INT Threads : { 1, 8 })
	{
		const FToolRun Run =
		    RunOn(Image, "Counts", true, { "-threads=" + std::to_string(Threads) });
		EXPECT_EQ(Run.Code, 2) << Threads;
		EXPECT_TRUE(Contains(Run.Console, "StaticMesh Unread could not be read: its data lies "
		                                  "outside the file"))
		    << Run.Console;
		Pages[Threads == 1 ? 0 : 1] = FileOf(JoinPath(Run.Out, "index.html"));
		Out = Run.Out;
	}
	EXPECT_EQ(Pages[0], Pages[1]);
	const std::string& Page = Pages[0];
	const auto CardOf = [&Page](const std::string& Name)
	{
		const size_t Title = Page.find("<h2>" + Name + "</h2>");
		if (Title == std::string::npos)
			return std::string();
		const size_t Start = Page.rfind("<figure", Title), End = Page.find("</figure>", Title);
		return Page.substr(Start, End - Start);
	};

	EXPECT_TRUE(Contains(Page, "<span id=\"shown\">5</span> of 5 meshes</span>"));
	EXPECT_EQ(Count(Page, "<figure class=\"card"), 5u);
	const std::string Unread = CardOf("Unread");
	EXPECT_TRUE(Contains(Unread, "<li>Could not be read: its data lies outside the file; no "
	                             "file written</li>"))
	    << Unread;
	EXPECT_TRUE(Contains(Unread, "no picture"));
	EXPECT_FALSE(Contains(Unread, "<a href"));
	EXPECT_FALSE(Contains(Unread, "vertices"));
	EXPECT_FALSE(FileExists(JoinPath(Out, "Unread.obj")));

	// The count on each card is that of the face lines of its OBJ file.
	for (const auto& [Name, Faces] : std::vector<std::pair<std::string, size_t>>{
	         { "Cube", 12 }, { "Huge", 12 }, { "NoSections", 0 }, { "Plate", 2 } })
	{
		EXPECT_EQ(Count(FileOf(JoinPath(Out, Name + ".obj")), "\nf "), Faces) << Name;
		EXPECT_TRUE(Contains(CardOf(Name), " " + std::to_string(Faces) + " triangle")) << Name;
	}

	const auto PictureOf = [](const std::string& Card)
	{
		const size_t At = Card.find("base64,");
		return At == std::string::npos ? std::string() : Card.substr(At, Card.find('"', At) - At);
	};
	EXPECT_NE(PictureOf(CardOf("Cube")), "");
	EXPECT_EQ(PictureOf(CardOf("Huge")), PictureOf(CardOf("Cube")));
}
/*-----------------------------------------------------------------------------
	The 3D view's geometry.
-----------------------------------------------------------------------------*/

// The view's bytes read back as the page's script reads them.
struct FDecodedView
{
	DWORD Shown = 0, Total = 0, Verts = 0;
	std::vector<DWORD> SectionTriangles;
	float Min[3] = {}, Max[3] = {};
	std::vector<std::array<float, 3>> Positions; // dequantized
	std::vector<std::array<DWORD, 3>> Corners;
};

FDecodedView Decode(const FMeshViewData& View)
{
	FDecodedView D;
	const BYTE* B = View.Bytes;
	const auto Dword = [&](size_t At) {
		return (DWORD)B[At] | (DWORD)B[At + 1] << 8 | (DWORD)B[At + 2] << 16
		       | (DWORD)B[At + 3] << 24;
	};
	const auto Float = [&](size_t At)
	{
		const DWORD Bits = Dword(At);
		float F;
		memcpy(&F, &Bits, 4);
		return F;
	};
	const auto Word = [&](size_t At) { return (DWORD)B[At] | (DWORD)B[At + 1] << 8; };
	D.Shown = Dword(0);
	D.Total = Dword(4);
	D.Verts = Dword(8);
	const DWORD Sections = Dword(12);
	for (int k = 0; k < 3; k++)
	{
		D.Min[k] = Float(16 + 4 * k);
		D.Max[k] = Float(28 + 4 * k);
	}
	for (DWORD s = 0; s < Sections; s++)
		D.SectionTriangles.push_back(Dword(56 + 4 * s));
	const size_t At = 56 + 4 * Sections, Ix = At + ((6 * D.Verts + 3) & ~3u);
	EXPECT_EQ((size_t)View.NumBytes, Ix + 6 * D.Shown);
	for (DWORD v = 0; v < D.Verts; v++)
	{
		std::array<float, 3> P;
		for (int k = 0; k < 3; k++)
			P[k] = D.Min[k] + Word(At + 6 * v + 2 * k) / 65535.0f * (D.Max[k] - D.Min[k]);
		D.Positions.push_back(P);
	}
	for (DWORD f = 0; f < D.Shown; f++)
		D.Corners.push_back({ Word(Ix + 6 * f), Word(Ix + 6 * f + 2), Word(Ix + 6 * f + 4) });
	return D;
}

struct FEncodedView
{
	FMeshViewData View;
	FEncodedView(const FStaticMesh& Mesh)
	{
		FMeshFacts Facts;
		appMeshFacts(Mesh, Facts);
		appEncodeMeshView(Mesh, Facts, View);
	}
	~FEncodedView() { free(View.Bytes); }
};

// The faces of the OBJ file in its axes, a triangle per face, in order, but
// one that a coordinate that is not finite cannot place; the box is that of
// the vertices shown.
TEST(GalleryView, CarriesTheObjFilesFacesInItsAxes)
{
	FMeshFixture F;
	F.Box({ -1, 0, 0 }, { 1, 3, 4 });
	const INT Far = F.Vertex(1000, 1000, std::numeric_limits<FLOAT>::quiet_NaN());
	F.Face(0, 1, Far);
	F.Section();
	// A second section over the last two boxes' faces: its own count.
	F.Mesh.Sections(0).NumTriangles = 10;
	FMeshSection& Second = F.Mesh.Sections(F.Mesh.Sections.AddZeroFilled());
	Second.FirstIndex = 30;
	Second.NumTriangles = 3;
	const FEncodedView Encoded(F.Mesh);
	ASSERT_NE(Encoded.View.Bytes, nullptr);
	const FDecodedView D = Decode(Encoded.View);
	EXPECT_EQ(D.Total, 13u);
	EXPECT_EQ(D.Shown, 12u);
	EXPECT_EQ(Encoded.View.NumShown, 12);
	EXPECT_EQ(Encoded.View.NumTotal, 13);
	EXPECT_EQ(D.SectionTriangles, (std::vector<DWORD>{ 10, 2 }));
	EXPECT_EQ(D.Verts, 8u); // the vertex that cannot be placed is not carried
	// The OBJ file's axes: X, then the package's Z as height, then its Y.
	EXPECT_EQ((std::vector<float>(D.Min, D.Min + 3)), (std::vector<float>{ -1, 0, 0 }));
	EXPECT_EQ((std::vector<float>(D.Max, D.Max + 3)), (std::vector<float>{ 1, 4, 3 }));
	const _WORD* Indices = F.Mesh.IndexBuffer.Indices.GetTypedData();
	for (DWORD f = 0; f < D.Shown; f++)
		for (int k = 0; k < 3; k++)
		{
			const FOutputPoint Want =
			    appOutputPoint(F.Mesh.VertexStream.Vertices(Indices[3 * f + k]).Position);
			const std::array<float, 3>& Got = D.Positions[D.Corners[f][k]];
			EXPECT_EQ(Got[0], Want.X) << f;
			EXPECT_EQ(Got[1], Want.Y) << f;
			EXPECT_EQ(Got[2], Want.Z) << f;
		}
}

// Past the budget the largest triangles stay, in the mesh's order; of equal
// ones the first.
TEST(GalleryView, KeepsTheLargestTrianglesPastItsBudget)
{
	FMeshFixture F;
	const INT Small[3] = { F.Vertex(0, 0, 0), F.Vertex(0.01f, 0, 0), F.Vertex(0, 0, 0.01f) };
	const INT Large[3] = { F.Vertex(0, 0, 0), F.Vertex(5, 0, 0), F.Vertex(0, 0, 5) };
	const INT NumFaces = GViewTriangleBudget + 40;
	std::vector<bool> IsLarge(NumFaces);
	for (INT i = 0; i < NumFaces; i++)
	{
		IsLarge[i] = i % 2000 == 7; // 33 large faces among the small ones
		const INT* V = IsLarge[i] ? Large : Small;
		F.Face(V[0], V[1], V[2]);
	}
	// Section counts are 16-bit: two sections.
	for (const INT First : { 0, 40000 })
	{
		FMeshSection& S = F.Mesh.Sections(F.Mesh.Sections.AddZeroFilled());
		S.FirstIndex = 3 * First;
		S.NumTriangles = (_WORD)(First ? NumFaces - 40000 : 40000);
	}
	const FEncodedView Encoded(F.Mesh);
	ASSERT_NE(Encoded.View.Bytes, nullptr);
	const FDecodedView D = Decode(Encoded.View);
	EXPECT_EQ(D.Total, (DWORD)NumFaces);
	ASSERT_EQ(D.Shown, (DWORD)GViewTriangleBudget);
	// Every large face stays; of the small ones, the last 40 go.
	const INT SmallKept = NumFaces - 33 - 40;
	INT f = 0, SmallSeen = 0;
	for (INT i = 0; i < NumFaces && f < (INT)D.Shown; i++)
	{
		if (!IsLarge[i] && SmallSeen++ >= SmallKept)
			continue;
		const float X = D.Positions[D.Corners[f][1]][0];
		EXPECT_EQ(X > 1, IsLarge[i]) << "face " << i << " as " << f;
		f++;
	}
	EXPECT_EQ(f, GViewTriangleBudget);
	EXPECT_EQ(D.SectionTriangles[0] + D.SectionTriangles[1], (DWORD)GViewTriangleBudget);
	EXPECT_EQ(D.SectionTriangles[0], 40000u);
}

// The page's geometry is spent in card order: a card past it has no view
// and says so; the cards within it name their data blocks.
TEST(GalleryView, PageBudgetLeavesLaterCardsWithoutAView)
{
	FMeshFixture F;
	F.Box({ 0, 0, 0 }, { 1, 1, 1 });
	F.Section();
	const FEncodedView Encoded(F.Mesh);
	FGalleryDrawn Drawn;
	Drawn.View = Encoded.View.Bytes;
	Drawn.ViewBytes = Encoded.View.NumBytes;
	FGalleryOutcome Outcome;
	Outcome.AddFile(FString(TEXT("Fixture.obj")), 1);
	Outcome.NumFaces = 12;
	const SQWORD Chars = 4 * ((Encoded.View.NumBytes + 2) / 3);
	FGallery Gallery;
	Gallery.GeometryBudget = 2 * Chars;
	for (int i = 0; i < 3; i++)
		Gallery.AddMesh(F.Mesh, Outcome, &Drawn);
	const std::string Page = ToStd(Gallery.PageText(TEXT("P")));
	EXPECT_TRUE(Contains(Page, "data-view=\"v0\""));
	EXPECT_TRUE(Contains(Page, "data-view=\"v1\""));
	EXPECT_FALSE(Contains(Page, "data-view=\"v2\""));
	EXPECT_EQ(Count(Page, "<script type=\"application/octet-stream\""), 2u);
	EXPECT_EQ(Count(Page, "No 3D view: the page holds as much geometry as it may"), 1u);
	// The third card can still be opened (to say there is no view).
	EXPECT_EQ(Count(Page, "<figure class=\"card viewable\" tabindex=\"0\""), 3u);
}

} // namespace
