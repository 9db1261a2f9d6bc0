// The static mesh record in every layout the file and licensee versions select.
#include "TestSupport.h"
#include "PackageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace
{
// The console without standard output: lines still reach GLog with their events.

struct FLoaded
{
	explicit FLoaded(const FPackageImage& Image)
	{
		const std::string Dir = MakeTempDir("mesh");
		const std::string Path = JoinPath(Dir, "Layout.pkg");
		EXPECT_TRUE(Image.Save(*ToF(Path)));
		FFeedbackContext* OldWarn = GWarn;
		GWarn = &GQuietWarn;
		Linker.reset(new FLinkerLoad(*ToF(Path)));
		GWarn = OldWarn;
	}
	FStaticMesh* Mesh(const char* Name)
	{
		for (FExportEntry& Export : Linker->ExportTable)
			if (ToStd(*Export.ObjectName) == Name)
				return dynamic_cast<FStaticMesh*>(Export.Object);
		return nullptr;
	}
	FLogCapture Log;
	std::unique_ptr<FLinkerLoad> Linker;
};

std::string PathOf(const FSerObjectBase* Object)
{
	const FTextureObjectAbstract* Placeholder = dynamic_cast<const FTextureObjectAbstract*>(Object);
	return Placeholder ? ToStd(Placeholder->PathName)
	                   : std::string(Object ? "<not a placeholder>" : "<null>");
}

struct FVersionPair
{
	INT V;
	INT L;
};

// One entry per branch point of the layouts, on both sides of it.
const FVersionPair GVersionPairs[] = {
	{ 128, 29 }, { 128, 12 }, { 111, 12 }, { 110, 12 }, { 95, 12 }, { 94, 12 }, { 92, 13 },
	{ 92, 12 },  { 91, 29 },  { 91, 12 },  { 85, 29 },  { 84, 29 }, { 83, 12 }, { 82, 12 },
	{ 80, 12 },  { 79, 12 },  { 74, 29 },  { 74, 12 },  { 73, 29 }, { 73, 12 },
};

struct FLayoutFixture
{
	FLayoutFixture(INT V, INT L) : Writer(V, L)
	{
		const INT Lib = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("Lib"));
		const INT Group = Writer.AddImport(TEXT("Core"), TEXT("Package"), Lib, TEXT("Grp"));
		First = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Group, TEXT("First"));
		Second = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Lib, TEXT("Second"));
		Dropped = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Lib, TEXT("Dropped"));
		// Named by a section only: the layouts that carry section materials
		// must make its placeholder themselves.
		SectionOnly = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Lib, TEXT("SectionOnly"));

		Mesh = MakeCubeMesh(TEXT("Probe"));
		Mesh.Sections.Empty();
		FSectionDesc A, B;
		A.Flags = 0x01020304;
		A.FirstIndex = 0;
		A.AuxA = 11;
		A.AuxB = 12;
		A.NumTriangles = 8;
		A.AuxC = 13;
		A.AuxD = 14;
		A.MaterialRef = First;
		A.BlockVertices = 2;
		A.BlockIndices = 3;
		A.BlockIndices2 = 1;
		A.BlockUVStreams.AddItem(2);
		A.BlockUVStreams.AddItem(0);
		B.Flags = 0x0A0B0C0D;
		B.FirstIndex = 24;
		B.AuxA = 21;
		B.AuxB = 22;
		B.NumTriangles = 4;
		B.AuxC = 23;
		B.AuxD = 24;
		B.MaterialRef = SectionOnly;
		Mesh.Sections.AddItem(A);
		Mesh.Sections.AddItem(B);
		Mesh.Materials.AddItem(FMaterialDesc(First, 1));
		Mesh.Materials.AddItem(FMaterialDesc(Second, 7));
		Mesh.Chunks.AddItem(FLegacyChunkDesc(Dropped, 3));
		Mesh.Chunks.AddItem(FLegacyChunkDesc(0, 0));
		Mesh.Nodes.AddItem(FLegacyNodeDesc(3, 0));
		Mesh.Nodes.AddItem(FLegacyNodeDesc(0, Dropped));
		Mesh.DroppedRefs[0] = Dropped;
		Mesh.DroppedRefs[1] = Dropped;
		Mesh.DroppedRefs[2] = Dropped;
		FMeshUVStream Extra;
		Extra.ValueA = 0xAAAA0001;
		Extra.ValueB = 0xBBBB0002;
		for (INT i = 0; i < 3; i++)
			Extra.UVs.AddItem(FMeshUV{ 0.5f + i, -0.5f - i });
		Mesh.UVStreams.AddItem(Extra);
		const FLOAT Offset[3] = { 1.5f, 2.5f, 3.5f };
		FPropertyDesc Struct(TEXT("Offset"), NAME_StructProperty, Offset, sizeof(Offset));
		Struct.StructName = TEXT("Vector");
		Mesh.Properties.AddItem(Struct);
		Mesh.PropertiesAfter.AddItem(IntPropertyDesc(TEXT("Resolution"), 256));
		Mesh.TrailingBytes.AddItem(0xEE);
		Mesh.TrailingBytes.AddItem(0xEF);
		Writer.AddMesh(Mesh);
		Image = Writer.Build();
	}
	FPackageWriter Writer;
	INT First, Second, Dropped, SectionOnly;
	FMeshDesc Mesh;
	FPackageImage Image;
};

void ExpectBoxEq(const FMeshBox& Got, const FMeshBox& Want)
{
	EXPECT_EQ(Got.Min.X, Want.Min.X);
	EXPECT_EQ(Got.Min.Y, Want.Min.Y);
	EXPECT_EQ(Got.Min.Z, Want.Min.Z);
	EXPECT_EQ(Got.Max.X, Want.Max.X);
	EXPECT_EQ(Got.Max.Y, Want.Max.Y);
	EXPECT_EQ(Got.Max.Z, Want.Max.Z);
	EXPECT_EQ(Got.Flag, Want.Flag);
}

void ExpectStreamsEq(const FStaticMesh& Got, const FMeshDesc& Want)
{
	ASSERT_EQ(Got.VertexStream.Vertices.Num(), Want.VertexStream.Vertices.Num());
	for (INT i = 0; i < Got.VertexStream.Vertices.Num(); i++)
	{
		const FMeshVertex& G = Got.VertexStream.Vertices[i];
		const FMeshVertex& W = Want.VertexStream.Vertices[i];
		EXPECT_EQ(G.Position.X, W.Position.X);
		EXPECT_EQ(G.Position.Y, W.Position.Y);
		EXPECT_EQ(G.Position.Z, W.Position.Z);
		EXPECT_EQ(0, memcmp(G.Attribute, W.Attribute, sizeof(G.Attribute)));
	}
	EXPECT_EQ(Got.VertexStream.Trailer, Want.VertexStream.Trailer);
	const FMeshColorStream* GotColors[2] = { &Got.ColorStream, &Got.SecondColorStream };
	const FMeshColorStream* WantColors[2] = { &Want.ColorStream, &Want.SecondColorStream };
	for (INT s = 0; s < 2; s++)
	{
		ASSERT_EQ(GotColors[s]->Colors.Num(), WantColors[s]->Colors.Num());
		for (INT i = 0; i < GotColors[s]->Colors.Num(); i++)
			EXPECT_EQ(0, memcmp(&GotColors[s]->Colors[i], &WantColors[s]->Colors[i], 4))
			    << "colour " << i;
		EXPECT_EQ(GotColors[s]->Trailer, WantColors[s]->Trailer);
	}
	ASSERT_EQ(Got.UVStreams.Num(), Want.UVStreams.Num());
	for (INT s = 0; s < Got.UVStreams.Num(); s++)
	{
		ASSERT_EQ(Got.UVStreams[s].UVs.Num(), Want.UVStreams[s].UVs.Num());
		for (INT i = 0; i < Got.UVStreams[s].UVs.Num(); i++)
		{
			EXPECT_EQ(Got.UVStreams[s].UVs[i].U, Want.UVStreams[s].UVs[i].U);
			EXPECT_EQ(Got.UVStreams[s].UVs[i].V, Want.UVStreams[s].UVs[i].V);
		}
		EXPECT_EQ(Got.UVStreams[s].ValueA, Want.UVStreams[s].ValueA);
		EXPECT_EQ(Got.UVStreams[s].ValueB, Want.UVStreams[s].ValueB);
	}
	ASSERT_EQ(Got.IndexBuffer.Indices.Num(), Want.IndexBuffer.Indices.Num());
	for (INT i = 0; i < Got.IndexBuffer.Indices.Num(); i++)
		EXPECT_EQ(Got.IndexBuffer.Indices[i], Want.IndexBuffer.Indices[i]);
	EXPECT_EQ(Got.IndexBuffer.Trailer, Want.IndexBuffer.Trailer);
}

TEST(StaticMesh, EveryLayoutDecodesFieldByField)
{
	for (const FVersionPair& Pair : GVersionPairs)
	{
		const INT V = Pair.V, L = Pair.L;
		SCOPED_TRACE(testing::Message() << "V " << V << " L " << L);
		FLayoutFixture F(V, L);
		FLoaded Package(F.Image);
		EXPECT_EQ(Package.Linker->LoadFailed, 0u);
		EXPECT_EQ(Package.Log.Joined().find("Warning"), std::string::npos) << Package.Log.Joined();
		FStaticMesh* Mesh = Package.Mesh("Probe");
		ASSERT_NE(Mesh, nullptr);

		// Materials come from the property stream in every layout.
		ASSERT_EQ(Mesh->Materials.Num(), 2);
		EXPECT_EQ(PathOf(Mesh->Materials[0].Material), "Lib.Grp.First");
		EXPECT_EQ(PathOf(Mesh->Materials[1].Material), "Lib.Second");
		EXPECT_EQ(Mesh->Materials[0].Flag, 1);
		EXPECT_EQ(Mesh->Materials[1].Flag, 1);

		ASSERT_EQ(Mesh->Sections.Num(), 2);
		for (INT i = 0; i < 2; i++)
		{
			SCOPED_TRACE(testing::Message() << "section " << i);
			const FMeshSection& Got = Mesh->Sections[i];
			const FSectionDesc& Want = F.Mesh.Sections[i];
			const char* WantMaterial = i == 0 ? "Lib.Grp.First" : "Lib.SectionOnly";
			EXPECT_EQ(Got.NumTriangles, Want.NumTriangles);
			EXPECT_EQ(Got.AuxC, Want.AuxC);
			if (V >= 92)
			{
				EXPECT_EQ(Got.Flags, Want.Flags);
				EXPECT_EQ(Got.FirstIndex, Want.FirstIndex);
				EXPECT_EQ(Got.AuxA, Want.AuxA);
				EXPECT_EQ(Got.AuxB, Want.AuxB);
				EXPECT_EQ(Got.AuxD, 0);
				EXPECT_EQ(PathOf(Got.Material), L < 13 ? WantMaterial : "<null>");
			}
			else
			{
				EXPECT_EQ(Got.Flags, V >= 74 ? Want.Flags : 0u);
				// Sections follow each other: 3 * 8 indices before the second.
				EXPECT_EQ(Got.FirstIndex, i == 0 ? 0 : 24);
				EXPECT_EQ(Got.AuxA, 0);
				EXPECT_EQ(Got.AuxB, 0);
				EXPECT_EQ(Got.AuxD, Want.AuxD);
				EXPECT_EQ(PathOf(Got.Material), WantMaterial);
			}
		}

		// The box after the sections replaces the first one; the sphere only
		// exists from V 85.
		ExpectBoxEq(Mesh->BoundingBox, F.Mesh.SecondBox);
		for (INT i = 0; i < 4; i++)
			EXPECT_EQ(Mesh->BoundingSphere[i], V >= 85 ? F.Mesh.BoundingSphere[i] : 0.f);

		if (L >= 13)
			ExpectStreamsEq(*Mesh, F.Mesh);
		else
		{
			EXPECT_EQ(Mesh->VertexStream.Vertices.Num(), 0);
			EXPECT_EQ(Mesh->ColorStream.Colors.Num(), 0);
			EXPECT_EQ(Mesh->UVStreams.Num(), 0);
			EXPECT_EQ(Mesh->IndexBuffer.Indices.Num(), 0);
		}

		// References that the record drops resolve nothing and make nothing.
		EXPECT_EQ(Package.Linker->ImportTable[-F.Dropped - 1].Object, nullptr);

		// The record ends exactly where the writer put the trailing bytes.
		FBufferReader Reader(F.Image.Bytes.GetTypedData() + F.Image.ExportDataOffsets[0],
		                     F.Image.ExportDataSizes[0], V, L);
		for (const FString& Name : F.Writer.Names)
			Reader.Names.AddItem(FName(*Name));
		FStaticMesh Alone(FName(TEXT("StaticMesh")), FName(TEXT("Probe")), 0);
		Alone.Serialize(Reader);
		EXPECT_EQ(Reader.IsError, 0u) << (Reader.ReadError ? ToStd(Reader.ReadError) : "");
		EXPECT_EQ(Reader.Tell(),
		          F.Image.Offset(TEXT("Probe/Trailing")) - F.Image.ExportDataOffsets[0]);
	}
}

// The record's bytes laid out by hand, independently of the package writer.
struct FHandLaid
{
	std::vector<BYTE> Bytes;
	void U8(BYTE Value) { Bytes.push_back(Value); }
	void U16(_WORD Value)
	{
		U8((BYTE)Value);
		U8((BYTE)(Value >> 8));
	}
	void U32(DWORD Value)
	{
		U16((_WORD)Value);
		U16((_WORD)(Value >> 16));
	}
	void F32(FLOAT Value)
	{
		DWORD Bits;
		memcpy(&Bits, &Value, 4);
		U32(Bits);
	}
	void Box(FLOAT Base, BYTE Flag)
	{
		for (INT i = 0; i < 6; i++)
			F32(Base + i);
		U8(Flag);
	}
	void Fill(INT Count)
	{
		for (INT i = 0; i < Count; i++)
			U8(0xCD);
	}
};

TEST(StaticMesh, HandLaidCurrentLayout)
{
	FHandLaid H;
	H.U8(0x00);     // None: no properties
	H.Box(10.f, 1); // first box
	for (INT i = 0; i < 4; i++)
		H.F32(20.f + i); // sphere
	H.U8(0x01);          // one section
	H.U32(0x11223344);
	H.U16(3);
	H.U16(0xA1);
	H.U16(0xB1);
	H.U16(1);
	H.U16(0xC1);
	H.Box(30.f, 2); // second box
	H.U8(0x01);     // one vertex
	H.F32(1.f);
	H.F32(2.f);
	H.F32(3.f);
	H.U32(7);
	H.U32(8);
	H.U32(9);
	H.U32(0xFEED0001);
	H.U8(0x01); // one colour, stored R G B A
	H.U8(0x10);
	H.U8(0x20);
	H.U8(0x30);
	H.U8(0x40);
	H.U32(0xFEED0002);
	H.U8(0x00); // no second colours
	H.U32(0xFEED0003);
	H.U8(0x01); // one UV stream with one coordinate
	H.U8(0x01);
	H.F32(0.25f);
	H.F32(0.75f);
	H.U32(5);
	H.U32(6);
	H.U8(0x03); // three indices
	H.U16(0);
	H.U16(0);
	H.U16(0);
	H.U32(0xFEED0004);

	FBufferReader Reader(H.Bytes.data(), (INT)H.Bytes.size(), 128, 29);
	Reader.Names.AddItem(FName(NAME_None));
	FStaticMesh Mesh(FName(TEXT("StaticMesh")), FName(TEXT("Hand")), 0);
	Mesh.Serialize(Reader);
	ASSERT_EQ(Reader.IsError, 0u);
	EXPECT_EQ(Reader.Tell(), (INT)H.Bytes.size());
	EXPECT_EQ(Mesh.BoundingBox.Min.X, 30.f);
	EXPECT_EQ(Mesh.BoundingBox.Max.Z, 35.f);
	EXPECT_EQ(Mesh.BoundingBox.Flag, 2);
	EXPECT_EQ(Mesh.BoundingSphere[3], 23.f);
	ASSERT_EQ(Mesh.Sections.Num(), 1);
	EXPECT_EQ(Mesh.Sections[0].Flags, 0x11223344u);
	EXPECT_EQ(Mesh.Sections[0].FirstIndex, 3);
	EXPECT_EQ(Mesh.Sections[0].AuxA, 0xA1);
	EXPECT_EQ(Mesh.Sections[0].AuxB, 0xB1);
	EXPECT_EQ(Mesh.Sections[0].NumTriangles, 1);
	EXPECT_EQ(Mesh.Sections[0].AuxC, 0xC1);
	ASSERT_EQ(Mesh.VertexStream.Vertices.Num(), 1);
	EXPECT_EQ(Mesh.VertexStream.Vertices[0].Position.Y, 2.f);
	EXPECT_EQ(Mesh.VertexStream.Vertices[0].Attribute[2], 9u);
	EXPECT_EQ(Mesh.VertexStream.Trailer, 0xFEED0001u);
	ASSERT_EQ(Mesh.ColorStream.Colors.Num(), 1);
	// The first and third byte change places.
	const BYTE* Color = (const BYTE*)&Mesh.ColorStream.Colors[0];
	EXPECT_EQ(Color[0], 0x30);
	EXPECT_EQ(Color[1], 0x20);
	EXPECT_EQ(Color[2], 0x10);
	EXPECT_EQ(Color[3], 0x40);
	EXPECT_EQ(Mesh.SecondColorStream.Trailer, 0xFEED0003u);
	ASSERT_EQ(Mesh.UVStreams.Num(), 1);
	ASSERT_EQ(Mesh.UVStreams[0].UVs.Num(), 1);
	EXPECT_EQ(Mesh.UVStreams[0].UVs[0].V, 0.75f);
	EXPECT_EQ(Mesh.UVStreams[0].ValueB, 6u);
	EXPECT_EQ(Mesh.IndexBuffer.Indices.Num(), 3);
	EXPECT_EQ(Mesh.IndexBuffer.Trailer, 0xFEED0004u);
}

// Older layouts end in dropped records; only the total length shows whether
// every dropped piece had the right size.
TEST(StaticMesh, HandLaidOlderLayoutsEndWhereTheyShould)
{
	struct FCase
	{
		INT V, L;
		std::vector<BYTE> (*Make)();
	};
	const FCase Cases[] = {
		// V 73, L 12: two references, a section without flags, the box, one
		// more reference, no chunks and their 48 bytes; nothing else.
		{ 73, 12,
		  []
		  {
		      FHandLaid H;
		      H.U8(0x00);
		      H.U8(0x00);
		      H.U8(0x00);
		      H.U8(0x01);
		      H.U8(0x00);
		      H.Fill(4);
		      H.U16(0xD1);
		      H.U16(2);
		      H.Fill(4);
		      H.U16(0xC1);
		      H.Box(1.f, 0);
		      H.U8(0x00);
		      H.U8(0x00);
		      H.Fill(48);
		      return H.Bytes;
		  } },
		// V 95, L 12: box and sphere, a section with its own empty streams, the
		// box, one legacy node with the tail of V 80 and later and a reference.
		{ 95, 12,
		  []
		  {
		      FHandLaid H;
		      H.U8(0x00);
		      H.Box(1.f, 0);
		      H.Fill(16);
		      H.U8(0x01);
		      H.U8(0x00);
		      H.Fill(4);
		      H.U8(0x00);
		      H.Fill(4);
		      H.U8(0x00);
		      H.Fill(4);
		      H.U8(0x00);
		      H.Fill(4);
		      H.U32(0);
		      H.U16(0);
		      H.U16(0);
		      H.U16(0);
		      H.U16(5);
		      H.U16(0);
		      H.Box(2.f, 0);
		      H.U8(0x01);
		      H.U8(0x00);
		      H.Fill(25);
		      H.Fill(16);
		      H.Fill(36);
		      H.U8(0x00);
		      return H.Bytes;
		  } },
		// V 82, L 12: no box first, two references, a section with flags, the
		// box, chunks (one with 2 bytes), 48 bytes, one node with the 48-byte
		// tail of V below 83 and the 36 of V 80 and later, then 4 bytes.
		{ 82, 12,
		  []
		  {
		      FHandLaid H;
		      H.U8(0x00);
		      H.U8(0x00);
		      H.U8(0x00);
		      H.U8(0x01);
		      H.U32(1);
		      H.U8(0x00);
		      H.Fill(4);
		      H.U16(0);
		      H.U16(3);
		      H.Fill(4);
		      H.U16(0);
		      H.Box(1.f, 0);
		      H.U8(0x01);
		      H.U8(0x00);
		      H.U8(0x02);
		      H.Fill(2);
		      H.Fill(4);
		      H.Fill(48);
		      H.U8(0x01);
		      H.U8(0x00);
		      H.Fill(25);
		      H.Fill(16);
		      H.Fill(48);
		      H.Fill(36);
		      H.Fill(4);
		      return H.Bytes;
		  } },
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(testing::Message() << "V " << Case.V << " L " << Case.L);
		const std::vector<BYTE> Bytes = Case.Make();
		FBufferReader Reader(Bytes.data(), (INT)Bytes.size(), Case.V, Case.L);
		Reader.Names.AddItem(FName(NAME_None));
		FStaticMesh Mesh(FName(TEXT("StaticMesh")), FName(TEXT("Hand")), 0);
		Mesh.Serialize(Reader);
		EXPECT_EQ(Reader.IsError, 0u);
		EXPECT_EQ(Reader.Tell(), (INT)Bytes.size());
		ASSERT_EQ(Mesh.Sections.Num(), 1);
		EXPECT_EQ(Mesh.Sections[0].FirstIndex, 0);
		EXPECT_EQ(Mesh.VertexStream.Vertices.Num(), 0);
	}
}

// Below V 92 a section starts where the ones before it ended, also past the
// 16 bits of the newer layouts' field; a damaged sum that would pass 2^31
// stops beyond every index buffer instead of wrapping to a negative start.
TEST(StaticMesh, OlderSectionsStartWhereThePreviousEnded)
{
	struct
	{
		const char* What;
		std::vector<INT> Triangles; // per section
		INT LastStart;              // -1: at least 2^30
	} Cases[] = {
		{ "past 65535", { 21846, 1 }, 65538 },
		{ "a sum past 2^31", std::vector<INT>(11000, 65535), -1 },
	};
	for (const auto& Case : Cases)
	{
		SCOPED_TRACE(Case.What);
		FPackageWriter Writer(91, 29);
		FMeshDesc Mesh = MakeCubeMesh(TEXT("Long"));
		Mesh.Sections.Empty();
		for (INT Triangles : Case.Triangles)
		{
			FSectionDesc Section;
			Section.NumTriangles = (_WORD)Triangles;
			Mesh.Sections.AddItem(Section);
		}
		if (Case.LastStart > 0)
			Mesh.IndexBuffer.Indices.AddZeroFilled(Case.LastStart + 3
			                                       - Mesh.IndexBuffer.Indices.Num());
		Writer.AddMesh(Mesh);
		FLoaded Package(Writer.Build());
		EXPECT_EQ(Package.Linker->LoadFailed, 0u) << Package.Log.Joined();
		FStaticMesh* Read = Package.Mesh("Long");
		ASSERT_NE(Read, nullptr);
		ASSERT_EQ(Read->Sections.Num(), (INT)Case.Triangles.size());
		EXPECT_EQ(Read->Sections[1].FirstIndex, 3 * Case.Triangles[0]);
		if (Case.LastStart > 0)
			EXPECT_EQ(Read->Sections.Last().FirstIndex, Case.LastStart);
		else
			EXPECT_GE(Read->Sections.Last().FirstIndex, 0x40000000);
	}
}

TEST(StaticMesh, MaterialsEdgeCases)
{
	FPackageWriter Writer(128, 29);
	const INT Shared = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), 0, TEXT("Shared"));
	const INT Other = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), 0, TEXT("Other"));

	// Null, shared and out-of-range references.
	FMeshDesc A = MakeCubeMesh(TEXT("A"));
	A.Materials.AddItem(FMaterialDesc(0));
	A.Materials.AddItem(FMaterialDesc(Shared));
	A.Materials.AddItem(FMaterialDesc(Shared, 0));
	A.Materials.AddItem(FMaterialDesc(1000));
	A.Materials.AddItem(FMaterialDesc(-1000));
	Writer.AddMesh(A);

	// A second Materials property replaces the first list.
	FMeshDesc B = MakeCubeMesh(TEXT("B"));
	B.Materials.AddItem(FMaterialDesc(Shared));
	TArray<FMaterialDesc> Replacement;
	Replacement.AddItem(FMaterialDesc(Other));
	B.PropertiesAfter.AddItem(MaterialsPropertyDesc(Replacement));
	Writer.AddMesh(B);

	// No Materials property at all; the sections still read.
	FMeshDesc C = MakeCubeMesh(TEXT("C"));
	C.HasMaterials = 0;
	Writer.AddMesh(C);

	// No UV streams: the index buffer follows directly.
	FMeshDesc D = MakeCubeMesh(TEXT("D"));
	D.UVStreams.Empty();
	Writer.AddMesh(D);

	FLoaded Package(Writer.Build());
	ASSERT_EQ(Package.Linker->LoadFailed, 0u) << Package.Log.Joined();

	FStaticMesh* MeshA = Package.Mesh("A");
	ASSERT_NE(MeshA, nullptr);
	ASSERT_EQ(MeshA->Materials.Num(), 5);
	EXPECT_EQ(MeshA->Materials[0].Material, nullptr);
	EXPECT_NE(MeshA->Materials[1].Material, nullptr);
	EXPECT_EQ(MeshA->Materials[1].Material, MeshA->Materials[2].Material);
	EXPECT_EQ(MeshA->Materials[1].Material, Package.Linker->ImportTable[-Shared - 1].Object);
	EXPECT_EQ(MeshA->Materials[2].Flag, 0);
	EXPECT_EQ(MeshA->Materials[3].Material, nullptr);
	EXPECT_EQ(MeshA->Materials[4].Material, nullptr);

	FStaticMesh* MeshB = Package.Mesh("B");
	ASSERT_NE(MeshB, nullptr);
	ASSERT_EQ(MeshB->Materials.Num(), 1);
	EXPECT_EQ(PathOf(MeshB->Materials[0].Material), "Other");
	// The first list's reference still made its placeholder, shared with A.
	EXPECT_EQ(MeshB->Sections.Num(), 1);

	FStaticMesh* MeshC = Package.Mesh("C");
	ASSERT_NE(MeshC, nullptr);
	EXPECT_EQ(MeshC->Materials.Num(), 0);
	EXPECT_EQ(MeshC->Sections.Num(), 1);
	EXPECT_EQ(MeshC->Sections[0].NumTriangles, 12);

	FStaticMesh* MeshD = Package.Mesh("D");
	ASSERT_NE(MeshD, nullptr);
	EXPECT_EQ(MeshD->UVStreams.Num(), 0);
	EXPECT_EQ(MeshD->IndexBuffer.Indices.Num(), 36);
	EXPECT_EQ(MeshD->IndexBuffer.Trailer, D.IndexBuffer.Trailer);
}

TEST(StaticMesh, MaterialsSizeMismatchWarnsAndResumesAfterTheValue)
{
	FPackageWriter Writer(128, 29);
	const INT Rock = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), 0, TEXT("Rock"));
	FMeshDesc Mesh = MakeCubeMesh(TEXT("Sized"));
	Mesh.Materials.AddItem(FMaterialDesc(Rock));
	// The value holds the list and 3 more bytes, which the header counts: the
	// reader consumes 3 bytes fewer than the header says.
	const INT ListBytes = EncodeMaterials(Mesh.Materials).Num();
	FPropertyDesc Padded = MaterialsPropertyDesc(Mesh.Materials);
	Padded.Value.AddItem(0x11);
	Padded.Value.AddItem(0x22);
	Padded.Value.AddItem(0x33);
	Mesh.HasMaterials = 0;
	Mesh.Properties.AddItem(Padded);
	Mesh.PropertiesAfter.AddItem(IntPropertyDesc(TEXT("After"), 5));
	Writer.AddMesh(Mesh);
	const FPackageImage Image = Writer.Build();
	FLoaded Package(Image);
	FStaticMesh* Read = Package.Mesh("Sized");
	ASSERT_NE(Read, nullptr);
	const std::string Expected = "Warning: SerializeProperty 'Materials' size mismatch (got "
	                             + std::to_string(ListBytes) + " expected "
	                             + std::to_string(ListBytes + 3) + " bytes)";
	EXPECT_EQ(std::count(Package.Log.Lines.begin(), Package.Log.Lines.end(), Expected), 1)
	    << Package.Log.Joined();
	ASSERT_EQ(Read->Materials.Num(), 1);
	EXPECT_EQ(PathOf(Read->Materials[0].Material), "Rock");
	EXPECT_EQ(Read->VertexStream.Vertices.Num(), 8);
	EXPECT_EQ(Package.Linker->LoadFailed, 0u);
}
} // namespace
