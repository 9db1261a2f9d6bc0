// The GLB format: the encoder's input built from the mesh and its facts, on
// the thread that writes the file. The faces come from the shared walk, so
// the GLB file holds what the OBJ file's face lines hold, section by section,
// and the names are those the facts looked up on the runtime's thread.
#include "UnGlb.h"
#include "UnOutputFormat.h"

namespace
{
// The encoder's input in one block of the format's room: a primitive and a
// material per section, and the corners of every face handed out.
class FGlbInput
{
public:
	// False when the room could not give the block.
	UBOOL Build(const FStaticMesh& Mesh, const FMeshFacts& Facts, FFormatRoom& Room)
	{
		const INT NumSections =
		    Mesh.Sections.Num() < Facts.Sections.Num() ? Mesh.Sections.Num() : Facts.Sections.Num();
		// The walk hands out at most the index buffer's own count of faces.
		const SQWORD MaxCorners = Mesh.IndexBuffer.Indices.Num() / 3 * (SQWORD)3;
		const SQWORD PrimitiveBytes = NumSections * (SQWORD)sizeof(FGlbPrimitive);
		const SQWORD MaterialBytes = NumSections * (SQWORD)sizeof(FGlbMaterial);
		BYTE* const Block =
		    (BYTE*)Room.Get(PrimitiveBytes + MaterialBytes + MaxCorners * (SQWORD)sizeof(INT) + 1);
		if (!Block)
			return 0;
		// Largest alignment first: the block is aligned for anything.
		FGlbPrimitive* const Primitives = (FGlbPrimitive*)Block;
		FGlbMaterial* const Materials = (FGlbMaterial*)(Block + PrimitiveBytes);
		INT* const Corners = (INT*)(Block + PrimitiveBytes + MaterialBytes);

		FGlbMeshFacts& Out = Glb;
		Out.Name = Facts.MeshName;
		Out.Vertices = Mesh.VertexStream.Vertices.GetTypedData();
		Out.NumVertices = Mesh.VertexStream.Vertices.Num();
		Out.UVs = Facts.FacesHaveUVs && Mesh.UVStreams.Num() ? Mesh.UVStreams(0).UVs.GetTypedData()
		                                                     : nullptr;
		Out.Materials = Materials;
		Out.Primitives = Primitives;

		FMeshFaceCursor Faces(Mesh);
		INT NumCorners = 0, NumPrimitives = 0;
		for (INT i = 0; i < NumSections; i++)
		{
			Faces.BeginSection(Mesh.Sections(i));
			const INT First = NumCorners;
			INT A, B, C;
			while (Faces.Next(A, B, C))
			{
				Corners[NumCorners++] = A;
				Corners[NumCorners++] = B;
				Corners[NumCorners++] = C;
			}
			// A section without faces gets no primitive.
			if (NumCorners == First)
				continue;
			// The path only where there is a material: "None" is no object.
			Materials[NumPrimitives].Name = Facts.MaterialName(i);
			Materials[NumPrimitives].Path =
			    appSectionMaterial(Mesh, i) ? Facts.Sections(i).ShownName : nullptr;
			Primitives[NumPrimitives].Material = NumPrimitives;
			Primitives[NumPrimitives].Corners = Corners + First;
			Primitives[NumPrimitives].NumTriangles = (NumCorners - First) / 3;
			NumPrimitives++;
		}
		Out.NumMaterials = NumPrimitives;
		Out.NumPrimitives = NumPrimitives;
		return 1;
	}

	FGlbMeshFacts Glb;
};

class FGlbFormat final : public FOutputFormat
{
public:
	const TCHAR* Name() const override { return TEXT("glb"); }
	const TCHAR* Extension() const override { return TEXT(".glb"); }
	UBOOL Write(const FStaticMesh& Mesh, const FMeshFacts& Facts, FOutputSink& Sink,
	            FFormatRoom& Room) const override
	{
		FGlbInput Input;
		FGlbFile File;
		if (!Input.Build(Mesh, Facts, Room) || !File.Plan(Input.Glb))
			return 0;
		Room.TrianglesLeftOut = File.TrianglesLeftOut();
		return File.Write(Sink);
	}
};
} // namespace

const FOutputFormat* appGlbFormat()
{
	static const FGlbFormat Format;
	return &Format;
}
