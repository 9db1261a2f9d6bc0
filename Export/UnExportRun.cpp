// File names and the export run.
#include "UnExportRun.h"
#include "UnWarning.h"
#include "UnFileName.h"

void appLogFailureReason(DWORD Code)
{
	if (!Code)
		return;
	const TCHAR* const Text = appSystemErrorText(Code);
	if (*Text)
		GWarn->Logf(NAME_Log, TEXT("  Reason: %ls"), Text);
	else
		GWarn->Logf(NAME_Log, TEXT("  Reason: system error %u"), (unsigned)Code);
}

const TCHAR* appRenamedReason(UBOOL Shortened, UBOOL Taken)
{
	if (Shortened && Taken)
		return TEXT("its file name was too long, and the shortened one was taken");
	return Shortened ? TEXT("its file name was too long") : TEXT("its file name was taken");
}

void appWarnRenamed(const FStaticMesh& Mesh, const FString* FileNames, INT NumFiles,
                    UBOOL Shortened, UBOOL Taken)
{
	// "A.obj", "A.obj and A.glb", "A.obj, A.glb and A.x".
	FString Files;
	for (INT i = 0; i < NumFiles; i++)
	{
		if (i)
			Files += i + 1 == NumFiles ? TEXT(" and ") : TEXT(", ");
		Files += FileNames[i];
	}
	appWarn(EWarningKind::Renamed,
	        { { "mesh", *Mesh.Name },
	          { "files", Files },
	          { "reason", appRenamedReason(Shortened, Taken) } },
	        TEXT("StaticMesh %ls saved as %ls: %ls"), *Mesh.Name, *Files,
	        appRenamedReason(Shortened, Taken));
}

/*-----------------------------------------------------------------------------
	The run.
-----------------------------------------------------------------------------*/

FExportRun::FExportRun(const FOutputFormat* const* InFormats, INT InNumFormats, FGallery* InGallery)
    : Outer(GMeshExporter), TheGallery(InGallery)
{
	for (INT i = 0; i < InNumFormats && FormatCount < OUTPUT_FORMATS_MAX; i++)
	{
		// A format asked twice is written once.
		UBOOL Seen = 0;
		for (INT k = 0; k < FormatCount; k++)
			Seen |= Formats[k] == InFormats[i];
		if (InFormats[i] && !Seen)
			Formats[FormatCount++] = InFormats[i];
	}
	if (!FormatCount)
		Formats[FormatCount++] = appDefaultOutputFormat();
	for (INT i = 0; i < FormatCount; i++)
	{
		const TCHAR* Extension = Formats[i]->Extension();
		const INT Bytes = appFileNameBytes(Extension, appStrlen(Extension));
		LongestExtension = Bytes > LongestExtension ? Bytes : LongestExtension;
	}
	GMeshExporter = this;
}

INT FExportRun::TotalFilesWritten() const
{
	INT Total = 0;
	for (INT i = 0; i < FormatCount; i++)
		Total += FilesWritten[i];
	return Total;
}

void FExportRun::ReserveFileNameOf(const FSerObjectBase* Object)
{
	// The meshes that write files: those the writers do not turn away for
	// having no vertices or no faces.
	const FStaticMesh* Mesh = dynamic_cast<const FStaticMesh*>(Object);
	if (!Mesh || !appMeshHasFaces(*Mesh))
		return;
	const FString Stem = appFitStem(appSafeFileName(*Mesh->Name), LongestExtension);
	for (INT i = 0; i < FormatCount; i++)
		Reserved.insert(*appFoldFileName(Stem + Formats[i]->Extension()));
}

UBOOL FExportRun::IsReserved(const FString& Stem) const
{
	for (INT i = 0; i < FormatCount; i++)
		if (Reserved.count(*appFoldFileName(Stem + Formats[i]->Extension())))
			return 1;
	return 0;
}

UBOOL FExportRun::IsTaken(const FString& Stem) const
{
	for (INT i = 0; i < FormatCount; i++)
		if (Taken.count(*appFoldFileName(Stem + Formats[i]->Extension())))
			return 1;
	return 0;
}

UBOOL FExportRun::TakeStem(const FString& Stem)
{
	if (IsTaken(Stem))
		return 0;
	for (INT i = 0; i < FormatCount; i++)
		Taken.insert(*appFoldFileName(Stem + Formats[i]->Extension()));
	return 1;
}

UBOOL FExportRun::OwnStemIsFree(const FString& Wanted) const
{
	return !IsTaken(OwnStem(Wanted));
}

FString FExportRun::ClaimStem(const FString& Wanted)
{
	const FString Fitted = appFitStem(Wanted, LongestExtension);
	if (TakeStem(Fitted))
		return Fitted;
	// A package may hold thousands of meshes of one name: remembering where
	// the search for each name stopped keeps every claim near constant time.
	// Suffixes below that point were taken or reserved and stay so.
	INT& Next = NextSuffix.emplace(*appFoldFileName(Wanted), 2).first->second;
	for (INT Suffix = Next;; Suffix++)
	{
		const FString Tail = FString::Printf(TEXT("_%i"), Suffix);
		const FString Stem = appFitStem(Wanted, LongestExtension + Tail.Len()) + Tail;
		if (!IsReserved(Stem) && TakeStem(Stem))
		{
			Next = Suffix + 1;
			return Stem;
		}
	}
}
