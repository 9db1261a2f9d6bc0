// File names and the export run.
#include "UnExportRun.h"
#include "UnWarning.h"
#include "UnMeshExport.h"
#include "UnFileName.h"

/*-----------------------------------------------------------------------------
	File names.
-----------------------------------------------------------------------------*/

// Case folding of the Windows file system, for every letter a package's file
// name can hold.
static TCHAR FoldFileChar(TCHAR C)
{
	return appFoldFileChar(C);
}

// The names Windows opens as devices, also before a first '.' and with blanks
// at the end of the stem ("CON .obj" opens the console). COM and LPT take the
// digits 1 to 9 and the superscript digits U+00B9, U+00B2 and U+00B3.
static UBOOL IsDeviceName(const TCHAR* Name, INT Len)
{
	while (Len > 0 && Name[Len - 1] == ' ')
		Len--;
	static const TCHAR* const Devices[] = { TEXT("CON"), TEXT("PRN"),    TEXT("AUX"),
		                                    TEXT("NUL"), TEXT("CONIN$"), TEXT("CONOUT$") };
	for (const TCHAR* Device : Devices)
		if (Len == appStrlen(Device) && appStrnicmp(Name, Device, Len) == 0)
			return 1;
	if (Len == 4
	    && (appStrnicmp(Name, TEXT("COM"), 3) == 0 || appStrnicmp(Name, TEXT("LPT"), 3) == 0))
		return (Name[3] >= '1' && Name[3] <= '9') || Name[3] == 0xB9 || Name[3] == 0xB2
		       || Name[3] == 0xB3;
	return 0;
}

FString appSafeFileName(const TCHAR* Name)
{
	FString Result(Name);
	for (INT i = 0; i < Result.Len(); i++)
	{
		const TCHAR C = Result[i];
		if (C < 0x20 || C == '<' || C == '>' || C == ':' || C == '"' || C == '/' || C == '\\'
		    || C == '|' || C == '?' || C == '*')
			Result[i] = '_';
	}
	// Windows opens the device for "CON" and also for "CON.anything".
	INT StemLen = 0;
	while (StemLen < Result.Len() && Result[StemLen] != '.')
		StemLen++;
	if (IsDeviceName(*Result, StemLen))
		return FString(TEXT("_")) + Result;
	return Result;
}

// The key under which a file name is remembered: folded as the file system
// folds it, so that the maps' own comparison only ever sees equal texts.
FString appFoldFileName(const FString& Name)
{
	FString Folded(Name);
	for (INT i = 0; i < Folded.Len(); i++)
		Folded[i] = FoldFileChar(Folded[i]);
	return Folded;
}

namespace
{
bool IsHighSurrogate(TCHAR C)
{
	return C >= 0xD800 && C < 0xDC00;
}
bool IsLowSurrogate(TCHAR C)
{
	return C >= 0xDC00 && C < 0xE000;
}
} // namespace

INT appFileNameBytes(const TCHAR* Name, INT Len)
{
	INT Bytes = 0;
	for (INT i = 0; i < Len; i++)
	{
		const TCHAR C = Name[i];
		if (IsHighSurrogate(C) && i + 1 < Len && IsLowSurrogate(Name[i + 1]))
		{
			Bytes += 4;
			i++;
		}
		else
			Bytes += C < 0x80 ? 1 : C < 0x800 ? 2 : 3;
	}
	return Bytes;
}

FString appFitStem(const FString& Stem, INT RestBytes)
{
	const INT Room = FILE_NAME_MAX_BYTES - RestBytes;
	INT Len = Stem.Len();
	INT Bytes = appFileNameBytes(*Stem, Len);
	if (Bytes <= Room)
		return Stem;
	while (Len > 0 && Bytes > Room)
	{
		// A pair goes as a whole: half of one is no character.
		const INT Drop =
		    Len >= 2 && IsLowSurrogate(Stem[Len - 1]) && IsHighSurrogate(Stem[Len - 2]) ? 2 : 1;
		Len -= Drop;
		Bytes = appFileNameBytes(*Stem, Len);
	}
	return Stem.Left(Len);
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

FExportRun::~FExportRun()
{
	// A run that another has since been made current beside (a run over
	// several packages keeps two) leaves that one in place.
	if (GMeshExporter == this)
		GMeshExporter = Outer;
	delete Room;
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

void FExportRun::ExportMesh(const FStaticMesh& Mesh, const FString& Folder, const TCHAR*)
{
	if (!Room)
		Room = new FMeshRoom;
	FMeshExport Job;
	appDecideMeshExport(*this, Mesh, Folder, Job);
	appProbeMeshFiles(Job);
	appWriteMeshExport(*this, Job, *Room);
	appFinishMeshExport(*this, Job);
}

namespace
{
// Outside a run (a mesh's Export called on its own), a mesh is a run of its
// own: its names are not made unique against others, and its failures are
// only reported.
class FStandaloneExporter final : public FMeshExporter
{
public:
	FStandaloneExporter() { GMeshExporter = this; }
	void ExportMesh(const FStaticMesh& Mesh, const FString& Folder,
	                const TCHAR* PackageName) override
	{
		FExportRun Run;
		Run.ExportMesh(Mesh, Folder, PackageName);
	}
};
// Installed with this file's run, which every program that exports links.
FStandaloneExporter GStandaloneExporter;
} // namespace
