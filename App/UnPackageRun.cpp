#include "UnPackageRun.h"
#include "UnExport.h"
#include "UnLinker.h"
#include "UnExportRun.h"

FString FPackageRun::ClaimFolder(const FString& Wanted, const FString& Path)
{
	FString Name = Wanted;
	for (INT Suffix = 2; Taken.Find(appFoldFileName(Name)); Suffix++)
		Name = Wanted + *FString::Printf(TEXT("_%i"), Suffix);
	Taken.Set(appFoldFileName(Name), Path);
	if (Name != Wanted)
		GWarn->Logf(NAME_Warning,
		            TEXT("Package %ls goes into folder %ls: folder %ls is taken by %ls"), *Path,
		            *Name, *Wanted, **Taken.Find(appFoldFileName(Wanted)));
	return Name;
}

void FPackageRun::Export(const FString& Path, UBOOL Several)
{
	if (Several)
		GWarn->Logf(NAME_Log, TEXT("Package: %ls"), *Path);
	FLinkerLoad* Linker = new FLinkerLoad(*Path);
	const FString FolderName = appPackageFolderName(Linker->PackageName);
	if (FolderName.IsEmpty())
	{
		GWarn->Logf(NAME_Warning, TEXT("No folder name in package path: %ls"), *Path);
		Failed = 1;
	}
	// A file that is not a package (or none at all) has been reported: a
	// folder for it would only hold nothing, or a page of no meshes.
	else if (Linker->IsPackage)
	{
		const FString Folder =
		    appJoinPath(Root, Several ? *ClaimFolder(FolderName, Path) : *FolderName);
		const FExportResult Result =
		    appExportRun(Linker->ExportTable, Folder, *Linker->PackageName, Options);
		FilesWritten += Result.FilesWritten;
		for (INT k = 0; k < OUTPUT_FORMATS_MAX; k++)
			FilesPerFormat[k] += Result.FilesPerFormat[k];
		Failed |= Result.Failed;
	}
	delete Linker->Reader;
	Linker->Reader = nullptr;
	if (Linker->LoadFailed)
		Failed = 1;
	else
		PackagesRead++;
	delete Linker;
}

FString FPackageRun::WrittenText() const
{
	INT NumTable = 0;
	const FOutputFormat* const* Table = appOutputFormats(NumTable);
	FString PerFormat;
	INT Kinds = 0;
	for (INT k = 0; k < NumTable; k++)
		if (FilesPerFormat[k])
		{
			FString Name(Table[k]->Name());
			for (INT i = 0; i < Name.Len(); i++)
				if (Name[i] >= 'a' && Name[i] <= 'z')
					Name[i] = (TCHAR)(Name[i] - 'a' + 'A');
			PerFormat += *FString::Printf(TEXT("%ls%i %ls"), Kinds++ ? TEXT(", ") : TEXT(""),
			                              FilesPerFormat[k], *Name);
		}
	if (Kinds <= 1)
		return FString::Printf(TEXT("%i meshes written"), FilesWritten);
	return FString::Printf(TEXT("%ls files written"), *PerFormat);
}

UBOOL appShouldPause(const FPlatConsoleFacts& Facts, UBOOL NoPause)
{
	return !NoPause && Facts.Processes == 1 && Facts.InputIsConsole && Facts.OutputIsConsole;
}
