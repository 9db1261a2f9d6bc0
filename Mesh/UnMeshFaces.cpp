/*
 * Turns a mesh into the facts its writers share, in two steps. The begin step looks up names and
 * makes one entry per section; the walk then runs a single face cursor over the sections and fills
 * those entries in. The walk adds no entries, so the begin step must come first.
 */
#include "UnMeshFaces.h"

UBOOL appFacesHaveUVs(const FStaticMesh& Mesh)
{
	// Only the first stream counts, since a face uses one index for both position and coordinate.
	const INT NumUVs = Mesh.UVStreams.Num() ? Mesh.UVStreams(0).UVs.Num() : 0;
	return NumUVs >= Mesh.VertexStream.Vertices.Num();
}

UBOOL appMeshHasFaces(const FStaticMesh& Mesh)
{
	return Mesh.VertexStream.Vertices.Num() != 0 && Mesh.IndexBuffer.Indices.Num() != 0;
}

const FSerObjectBase* appSectionMaterial(const FStaticMesh& Mesh, INT i)
{
	return i < Mesh.Materials.Num() ? Mesh.Materials(i).Material : nullptr;
}

const TCHAR* appMaterialName(const FStaticMesh& Mesh, INT i)
{
	const FSerObjectBase* Material = appSectionMaterial(Mesh, i);
	return Material ? *Material->Name : TEXT("None");
}

const TCHAR* appMaterialShownName(const FStaticMesh& Mesh, INT i)
{
	const FTextureObjectAbstract* Texture =
	    dynamic_cast<const FTextureObjectAbstract*>(appSectionMaterial(Mesh, i));
	// With no material the cast gives null too, so this ends at "None".
	return Texture ? *Texture->PathName : appMaterialName(Mesh, i);
}

UBOOL FMeshFacts::LostFaces() const
{
	for (INT i = 0; i < Sections.Num(); i++)
		if (Sections(i).LeftOut || Sections(i).Repeated)
			return 1;
	return 0;
}

void appBeginMeshFacts(const FStaticMesh& Mesh, FMeshFacts& Facts)
{
	Facts.MeshName = *Mesh.Name;
	Facts.Sections.Empty(Mesh.Sections.Num());
	Facts.Sections.AddZeroFilled(Mesh.Sections.Num());
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
	{
		Facts.Sections(i).MaterialName = appMaterialName(Mesh, i);
		Facts.Sections(i).ShownName = appMaterialShownName(Mesh, i);
	}
}

void appWalkMeshFacts(const FStaticMesh& Mesh, FMeshFacts& Facts)
{
	Facts.FacesHaveUVs = appFacesHaveUVs(Mesh);
	// One cursor serves all sections because its face budget carries over: with 12 indices (4
	// faces), two sections that each cover all 4 valid triangles get 4 and 0 faces, the second
	// marked Repeated.
	FMeshFaceCursor Faces(Mesh);
	Facts.NumFaces = 0;
	for (INT i = 0; i < Mesh.Sections.Num() && i < Facts.Sections.Num(); i++)
	{
		Faces.BeginSection(Mesh.Sections(i));
		INT A, B, C, NumFaces = 0;
		while (Faces.Next(A, B, C))
			NumFaces++;
		// Read before the next BeginSection clears them.
		Facts.Sections(i).LeftOut = Faces.LeftOut;
		Facts.Sections(i).Repeated = Faces.Repeated;
		Facts.Sections(i).NumFaces = NumFaces;
		Facts.NumFaces += NumFaces;
		Facts.Sections(i).NumLeftOut = Faces.NumLeftOut;
	}
}

UBOOL appMeshFacts(const FStaticMesh& Mesh, FMeshFacts& Facts)
{
	if (!appMeshHasFaces(Mesh))
		return 0;
	appBeginMeshFacts(Mesh, Facts);
	appWalkMeshFacts(Mesh, Facts);
	return 1;
}
