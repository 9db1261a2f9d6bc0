#include "UnGlbMeshFacts.h"
#include "UnStaticMesh.h"

namespace
{
// The faces of one section, from the section's first index on; a face that
// names an index past the buffer ends the section, one that names a vertex
// past the vertices is left out, and once as many faces as the index buffer
// holds are out, the rest of every section is cut short.
void WalkSection(const FStaticMesh& Mesh, const FMeshSection& Section, INT& FaceBudget,
                 TArray<INT>& Corners)
{
	const _WORD* Indices = Mesh.IndexBuffer.Indices.GetTypedData();
	const INT NumIndices = Mesh.IndexBuffer.Indices.Num();
	const INT NumVerts = Mesh.VertexStream.Vertices.Num();
	INT First = Section.FirstIndex;
	for (INT Left = Section.NumTriangles; Left > 0; Left--, First += 3)
	{
		if (First + 2 >= NumIndices)
			break;
		const INT A = Indices[First], B = Indices[First + 1], C = Indices[First + 2];
		if (A >= NumVerts || B >= NumVerts || C >= NumVerts)
			continue;
		if (FaceBudget == 0)
			break;
		FaceBudget--;
		Corners.AddItem(A);
		Corners.AddItem(B);
		Corners.AddItem(C);
	}
}
} // namespace

FGlbMeshFactsOf::FGlbMeshFactsOf(const FStaticMesh& Mesh)
{
	Facts.Name = *Mesh.Name;
	HasFile = Mesh.VertexStream.Vertices.Num() != 0 && Mesh.IndexBuffer.Indices.Num() != 0;
	if (!HasFile)
		return;
	Facts.Vertices = Mesh.VertexStream.Vertices.GetTypedData();
	Facts.NumVertices = Mesh.VertexStream.Vertices.Num();
	// The OBJ's faces name a texture coordinate only when every vertex has one.
	if (Mesh.UVStreams.Num() && Mesh.UVStreams(0).UVs.Num() >= Facts.NumVertices)
		Facts.UVs = Mesh.UVStreams(0).UVs.GetTypedData();

	INT FaceBudget = Mesh.IndexBuffer.Indices.Num() / 3;
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
	{
		const INT Start = Corners.Num();
		WalkSection(Mesh, Mesh.Sections(i), FaceBudget, Corners);
		if (Corners.Num() == Start)
			continue;
		// The material as the OBJ's usemtl line and the log's listing show it.
		const FSerObjectBase* Material =
		    i < Mesh.Materials.Num() ? Mesh.Materials(i).Material : nullptr;
		const FTextureObjectAbstract* Texture =
		    dynamic_cast<const FTextureObjectAbstract*>(Material);
		Names.AddItem(FString(Material ? *Material->Name : TEXT("None")));
		Paths.AddItem(!Material ? FString()
		              : Texture ? Texture->PathName
		                        : FString(*Material->Name));
		FirstCorner.AddItem(Start);
	}
	// Pointers into the arrays only once they stopped growing.
	for (INT p = 0; p < FirstCorner.Num(); p++)
	{
		FGlbMaterial Material;
		Material.Name = *Names(p);
		Material.Path = *Paths(p);
		Materials.AddItem(Material);
		const INT End = p + 1 < FirstCorner.Num() ? FirstCorner(p + 1) : Corners.Num();
		FGlbPrimitive Primitive;
		Primitive.Material = p;
		Primitive.Corners = Corners.GetTypedData() + FirstCorner(p);
		Primitive.NumTriangles = (End - FirstCorner(p)) / 3;
		Primitives.AddItem(Primitive);
	}
	Facts.Materials = Materials.GetTypedData();
	Facts.NumMaterials = Materials.Num();
	Facts.Primitives = Primitives.GetTypedData();
	Facts.NumPrimitives = Primitives.Num();
}
