#include "UnMeshExport.h"
#include "UnWorkerSave.h"
#include "UnPng.h"

#include <cstdlib>
#include <cstring>
#include <new>

FMeshRoom::~FMeshRoom()
{
	if (Picture)
	{
		Picture->~FGalleryPicture();
		free(Picture);
	}
}

FMeshExport::~FMeshExport()
{
	appAbandonMeshExport(*this);
	free(Png);
}

namespace
{
// The file's temporary file is done with: renamed into place, or deleted
// (Delete) when it is not wanted.
void ReleaseTemp(FMeshFile& File, UBOOL Delete)
{
	if (Delete && File.TempName)
		PlatDeleteFile(File.TempName);
	free(File.TempName);
	File.TempName = nullptr;
	PlatDropFileInFlight(File.InFlight);
	File.InFlight = -1;
}
} // namespace

/*-----------------------------------------------------------------------------
	Decide.
-----------------------------------------------------------------------------*/

void appDecideMeshExport(FExportRun& Run, const FStaticMesh& Mesh, const FString& Folder,
                         FMeshExport& Job)
{
	Job.Mesh = &Mesh;
	Job.HasFaces = appMeshHasFaces(Mesh);
	if (!Job.HasFaces)
		return;
	appBeginMeshFacts(Mesh, Job.Facts);
	const FString Wanted = appSafeFileName(*Mesh.Name);
	Job.Stem = Run.ClaimStem(Wanted);
	Job.Renamed = Job.Stem != Wanted;
	Job.NumFiles = Run.NumFormats();
	for (INT i = 0; i < Job.NumFiles; i++)
	{
		FMeshFile& File = Job.Files[i];
		File.FileName = Job.Stem + Run.Format(i).Extension();
		File.Path = Folder + File.FileName;
		TCHAR Target[4096];
		if (PlatSaveTarget(*File.Path, Target, ARRAY_COUNT(Target)) > 0)
			File.Target = Target;
		else
			File.Refused = 1;
	}
}

/*-----------------------------------------------------------------------------
	Write.
-----------------------------------------------------------------------------*/

namespace
{
// A format's output into the save of a thread other than the runtime's.
class FWorkerSaveSink final : public FOutputSink
{
public:
	explicit FWorkerSaveSink(FWorkerTextSave& InSave) : Save(InSave) {}
	UBOOL Write(const void* Bytes, SQWORD Len) override
	{
		// The worker save takes text; bytes go through it one to a character.
		TCHAR Chunk[4096];
		const BYTE* At = (const BYTE*)Bytes;
		for (SQWORD Done = 0; Done < Len;)
		{
			const INT Count = Len - Done < (SQWORD)ARRAY_COUNT(Chunk) ? (INT)(Len - Done)
			                                                          : (INT)ARRAY_COUNT(Chunk);
			for (INT i = 0; i < Count; i++)
				Chunk[i] = At[Done + i];
			if (!Save.Write(Chunk, Count))
				return 0;
			Done += Count;
		}
		return 1;
	}
	UBOOL WriteText(const TCHAR* Text, INT Len) override { return Save.Write(Text, Len); }

private:
	FWorkerTextSave& Save;
};

void WriteFile(const FOutputFormat& Format, FMeshExport& Job, FMeshFile& File, FFormatRoom& Room)
{
	if (File.Refused)
		return;
	FWorkerTextSave Save(*File.Target);
	FWorkerSaveSink Sink(Save);
	const UBOOL Formatted = Format.Write(*Job.Mesh, Job.Facts, Sink, Room);
	File.Written = Save.Close() && Formatted;
	File.TempName = Save.TakeTempName();
	File.InFlight = Save.TakeInFlight();
	// Putting files in place is half the work of a save: a new file goes in
	// place here. One that would replace a file is left to the finish, in
	// export order, as is any replace that fails (the finish tries it again
	// and reports it).
	uint32_t Attributes = 0;
	if (File.Written && !PlatGetAttributes(*File.Target, &Attributes)
	    && PlatReplaceFile(*File.Target, File.TempName))
	{
		File.InPlace = 1;
		ReleaseTemp(File, 0);
	}
}

// The picture of the job's mesh as the gallery draws it.
void Draw(FMeshExport& Job, FMeshRoom& Room)
{
	// Not through the global new, which is the runtime's allocator.
	if (!Room.Picture)
	{
		void* const Block = malloc(sizeof(FGalleryPicture));
		if (!Block)
			return;
		Room.Picture = new (Block) FGalleryPicture;
	}
	FGalleryPicture& Picture = *Room.Picture;
	appDrawMeshPicture(*Job.Mesh, Picture);
	Job.Picture.NumDrawn = Picture.NumDrawn;
	Job.Picture.NumOverBudget = Picture.NumOverBudget;
	if (Picture.NumDrawn > 0)
	{
		BYTE Png[GPictureMaxPngBytes];
		const INT Bytes = appEncodePicturePngInto(Picture, Png);
		Job.Png = (BYTE*)malloc((size_t)Bytes);
		if (!Job.Png)
			return;
		memcpy(Job.Png, Png, (size_t)Bytes);
		Job.Picture.Png = Job.Png;
		Job.Picture.PngBytes = Bytes;
	}
	Job.Drawn = 1;
}
} // namespace

void appWriteMeshExport(const FExportRun& Run, FMeshExport& Job, FMeshRoom& Room)
{
	if (!Job.HasFaces)
		return;
	appWalkMeshFacts(*Job.Mesh, Job.Facts);
	for (INT i = 0; i < Job.NumFiles; i++)
		WriteFile(Run.Format(i), Job, Job.Files[i], Room.Formats[i]);
	if (Run.Gallery())
		Draw(Job, Room);
}

/*-----------------------------------------------------------------------------
	Finish.
-----------------------------------------------------------------------------*/

namespace
{
// The log lines of the mesh's materials and the warnings of its sections.
void Report(FExportRun& Run, const FMeshExport& Job)
{
	const FStaticMesh& Mesh = *Job.Mesh;
	GLog->Logf(NAME_Log, TEXT("Static Mesh %ls materials:"), *Mesh.Name);
	for (INT i = 0; i < Job.Facts.Sections.Num(); i++)
	{
		GLog->Logf(NAME_Log, TEXT(" - Mat %i = %ls"), i, appMaterialShownName(Mesh, i));
		const FSectionFacts& Section = Job.Facts.Sections(i);
		if (Section.LeftOut)
			GWarn->Logf(NAME_Warning,
			            TEXT("StaticMesh %ls: section %i has faces outside its buffers"),
			            *Mesh.Name, i);
		if (Section.Repeated)
			GWarn->Logf(NAME_Warning,
			            TEXT("StaticMesh %ls: section %i is cut short: the sections cover more "
			                 "faces than the index buffer holds"),
			            *Mesh.Name, i);
	}
	if (Job.Facts.LostFaces())
		Run.Failed = 1;
	if (Job.Renamed && Job.NumFiles)
		appWarnRenamed(Mesh, Job.Files[0].FileName);
}

// The rest of the save: the file put in place where the write step left it.
UBOOL Commit(FMeshFile& File)
{
	UBOOL Saved = 1;
	if (File.Refused || !File.Written)
		Saved = 0;
	else if (!File.InPlace && !PlatReplaceFile(*File.Target, File.TempName))
		Saved = 0;
	ReleaseTemp(File, !Saved);
	File.InPlace = 0;
	return Saved;
}
} // namespace

void appFinishMeshExport(FExportRun& Run, FMeshExport& Job)
{
	FGallery* const Gallery = Run.Gallery();
	if (!Job.HasFaces)
	{
		GWarn->Logf(NAME_Warning, TEXT("StaticMesh %ls has no vertices or surfs!"),
		            *Job.Mesh->Name);
		if (Gallery)
			Gallery->AddMesh(*Job.Mesh, FGalleryOutcome::NoFiles());
		return;
	}
	Report(Run, Job);
	FGalleryOutcome Outcome(Job.Facts, Job.Renamed);
	for (INT i = 0; i < Job.NumFiles; i++)
	{
		FMeshFile& File = Job.Files[i];
		const UBOOL Saved = Commit(File);
		if (!Saved)
		{
			GWarn->Logf(NAME_Warning, TEXT("Couldn't save file: %ls"), *File.Path);
			Run.Failed = 1;
		}
		else
			Run.FilesWritten[i]++;
		Outcome.AddFile(File.FileName, Saved);
	}
	if (Gallery)
		Gallery->AddMesh(*Job.Mesh, Outcome, Job.Drawn ? &Job.Picture : nullptr);
}

void appAbandonMeshExport(FMeshExport& Job)
{
	for (INT i = 0; i < Job.NumFiles; i++)
	{
		FMeshFile& File = Job.Files[i];
		if (File.InPlace)
		{
			PlatDeleteFile(*File.Target);
			File.InPlace = 0;
		}
		ReleaseTemp(File, 1);
		File.Written = 0;
	}
	if (Job.Png)
	{
		free(Job.Png);
		Job.Png = nullptr;
		Job.Drawn = 0;
	}
}
