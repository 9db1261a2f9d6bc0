// The OBJ writer of static meshes.
#include "UnStaticMesh.h"

void FStaticMesh::Export(const FString&, const TCHAR*)
{
}
