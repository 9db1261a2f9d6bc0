// glbwrite: writes the GLB file of every mesh of a package that has an OBJ
// file, so that outside readers can check the files before the tool itself
// writes them.
//
//   glbwrite <package> <out folder>
//
// Files are named as the tool names OBJ files (safe names, Name_2 for a name
// taken), with ".glb". One line per file on the console: its name, then the
// vertices and triangles it holds. Exit code 0 when every file was written,
// 1 otherwise.
#include "UnGlb.h"
#include "UnGlbMeshFacts.h"
#include "UnLinker.h"
#include "UnExportRun.h"
#include "UnPlatform.h"

#include <set>
#include <string>

namespace
{
struct FEarlyMemory
{
	FEarlyMemory() { appInitMemory(); }
};
__attribute__((init_priority(101))) FEarlyMemory GEarlyMemory;

class FArchiveSink final : public FGlbSink
{
public:
	explicit FArchiveSink(FArchive& InAr) : Ar(InAr) {}
	UBOOL Write(const void* Data, SQWORD Bytes) override
	{
		Ar.Serialize(const_cast<void*>(Data), (INT)Bytes);
		return !Ar.IsError;
	}

private:
	FArchive& Ar;
};
// Paths of the test scripts are ASCII.
FString FromArgument(const char* Text)
{
	FString Result;
	TCHAR One[2] = { 0, 0 };
	for (; *Text; Text++)
	{
		One[0] = (TCHAR)(BYTE)*Text;
		Result += One;
	}
	return Result;
}
} // namespace

int main(int Argc, char** Argv)
{
	GFileManager = appFileManagerWindows();
	appInitCrc32Table();
	GError = &GErrorDevice;
	GWarn = &GWarnConsole;
	FName::StaticInit();
	if (Argc != 3)
	{
		GWarn->Logf(TEXT("Usage: glbwrite <package> <out folder>"));
		return 1;
	}
	const FString Package = FromArgument(Argv[1]);
	FString Folder = FromArgument(Argv[2]);
	if (Folder.Len() && Folder[Folder.Len() - 1] != '/' && Folder[Folder.Len() - 1] != '\\')
		Folder += TEXT("/");
	GFileManager->MakeDirectory(*Folder, 1);

	FLinkerLoad Linker(*Package);
	std::set<std::u16string> Taken;
	int Result = Linker.LoadFailed ? 1 : 0;
	for (const FExportEntry& Entry : Linker.ExportTable)
	{
		const FStaticMesh* Mesh = dynamic_cast<const FStaticMesh*>(Entry.Object);
		if (!Mesh)
			continue;
		const FGlbMeshFactsOf Facts(*Mesh);
		if (!Facts.HasFile)
			continue;
		const FString Safe = appSafeFileName(*Mesh->Name);
		FString FileName = Safe + TEXT(".glb");
		for (INT Suffix = 2; !Taken.insert(*appFoldFileName(FileName)).second; Suffix++)
			FileName = Safe + *FString::Printf(TEXT("_%i.glb"), Suffix);

		FGlbFile File;
		UBOOL Written = File.Plan(Facts.Facts);
		FArchive* Ar = Written ? GFileManager->CreateFileWriter(*(Folder + FileName)) : nullptr;
		if (Ar)
		{
			FArchiveSink Sink(*Ar);
			Written = File.Write(Sink) && Ar->Tell() == File.Size();
			Written = Ar->Close() && Written;
			delete Ar;
		}
		else
			Written = 0;
		GWarn->Logf(TEXT("%ls %i %i%ls"), *FileName, File.VerticesWritten(),
		            File.TrianglesWritten(), Written ? TEXT("") : TEXT(" not written"));
		if (!Written)
			Result = 1;
	}
	return Result;
}
