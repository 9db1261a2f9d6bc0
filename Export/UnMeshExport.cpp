#include "UnMeshExport.h"
#include "UnPng.h"
#include "UnRunOutput.h"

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
	free(View.Bytes);
}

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
	const FString Own = Run.OwnStem(Wanted);
	Job.Stem = Run.ClaimStem(Wanted);
	Job.Shortened = Own != Wanted;
	Job.Renamed = Job.Stem != Own;
	Job.NumFiles = Run.NoFolder ? 0 : Run.NumFormats();
	for (INT i = 0; i < Job.NumFiles; i++)
	{
		FMeshFile& File = Job.Files[i];
		File.FileName = Job.Stem + Run.Format(i).Extension();
		File.Path = Folder + File.FileName;
	}
}

void appProbeMeshFiles(const FMeshExport& Job)
{
	for (INT i = 0; i < Job.NumFiles; i++)
		appProbeFile(*Job.Files[i].Path);
}

void appProbeFile(const TCHAR* Path)
{
	const FKeepLastError KeepLastError;
	uint32_t Attributes = 0;
	PlatGetAttributes(Path, &Attributes);
}

/*-----------------------------------------------------------------------------
	Write.
-----------------------------------------------------------------------------*/

namespace
{
// A format's output into a file save.
class FFileSaveSink final : public FOutputSink
{
public:
	explicit FFileSaveSink(FFileSave& InSave) : Save(InSave) {}
	UBOOL Write(const void* Bytes, SQWORD Len) override { return Save.Write(Bytes, Len); }
	UBOOL WriteText(const TCHAR* Text, INT Len) override { return Save.WriteText(Text, Len); }
	BYTE* OwnRoom(INT MinBytes, INT& Bytes) override { return Save.Room(MinBytes, Bytes); }
	void Filled(INT Bytes) override { Save.Filled(Bytes); }

private:
	FFileSave& Save;
};

void WriteFile(const FOutputFormat& Format, FMeshExport& Job, FMeshFile& File, FFormatRoom& Room)
{
	FFileSave& Save = File.Save.emplace(*File.Path);
	if (!Save.GetTarget())
	{
		File.Refused = 1;
		File.Error = Save.GetError();
		return;
	}
	FFileSaveSink Sink(Save);
	Room.TrianglesLeftOut = 0;
	const UBOOL Written = Format.Write(*Job.Mesh, Job.Facts, Sink, Room);
	// Within the mesh's own faces, which the walk counts in INT.
	File.TrianglesLeftOut =
	    (INT)(Room.TrianglesLeftOut < 0x7FFFFFFF ? Room.TrianglesLeftOut : 0x7FFFFFFF);
	// The package was cut short under the mesh's view as it was written: no
	// file of what the view showed instead.
	if (!appMeshDataIntact(*Job.Mesh))
	{
		Save.Abandon();
		Job.ReadFailed = 1;
		return;
	}
	if (!Written || !Save.Close())
	{
		File.Error = Save.GetError();
		Save.Abandon();
		File.Failed = 1;
		return;
	}
	// Putting files in place is half the work of a save: a new file goes in
	// place here. One that would replace a file is left to the finish, in
	// export order, as is any rename that is refused (the finish tries it
	// again and reports it).
	if (Save.Commit(FFileSave::COMMIT_IfNoTarget))
		File.InPlace = 1;
	else if (Save.HasFailed())
	{
		File.Failed = 1;
		File.Error = Save.GetError();
	}
}

// No picture for the card, and the card says why. Not left to the finish to
// draw: a huge mesh's arrays are a view of the file that is given back by
// then.
void NoMemoryToDraw(FMeshExport& Job)
{
	Job.Picture = FGalleryDrawn();
	Job.Picture.NoMemory = 1;
	Job.Drawn = 1;
}

// The picture of the job's mesh as the gallery draws it.
void Draw(FMeshExport& Job, FMeshRoom& Room)
{
	// Not through the global new, which is the runtime's allocator.
	if (!Room.Picture)
	{
		void* const Block = Room.Malloc(sizeof(FGalleryPicture));
		if (!Block)
		{
			NoMemoryToDraw(Job);
			return;
		}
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
		Job.Png = (BYTE*)Room.Malloc((size_t)Bytes);
		if (!Job.Png)
		{
			NoMemoryToDraw(Job);
			return;
		}
		memcpy(Job.Png, Png, (size_t)Bytes);
		Job.Picture.Png = Job.Png;
		Job.Picture.PngBytes = Bytes;
	}
	appEncodeMeshView(*Job.Mesh, Job.Facts, Job.View);
	Job.Picture.View = Job.View.Bytes;
	Job.Picture.ViewBytes = Job.View.NumBytes;
	Job.Drawn = 1;
}
} // namespace

void appWriteMeshExport(const FExportRun& Run, FMeshExport& Job, FMeshRoom& Room)
{
	if (!Job.HasFaces)
		return;
	// A mesh this large is read on the threads that are free, as its file
	// will be written.
	INT Helpers = 0;
	if (appFetchBytes(*Job.Mesh) >= FETCH_SPLIT_LEAST)
		Helpers = appTakeHelpers(Room.Threads, Room.Threads);
	Job.ReadFailed = !appFetchMeshData(*Job.Mesh, Helpers);
	appGiveBackHelpers(Helpers);
	if (!Job.ReadFailed)
	{
		appWalkMeshFacts(*Job.Mesh, Job.Facts);
		for (INT i = 0; i < Job.NumFiles && !Job.ReadFailed; i++)
			WriteFile(Run.Format(i), Job, Job.Files[i], Room.Formats[i]);
		if (Run.Gallery() && !Job.ReadFailed)
			Draw(Job, Room);
		// As a read that failed in the fetch: nothing of the mesh stays,
		// not even the files of the formats written before the loss.
		if (!appMeshDataIntact(*Job.Mesh))
		{
			Job.ReadFailed = 1;
			appAbandonMeshExport(Job);
		}
	}
	// A view of the file goes with the job: the package may stay loaded
	// long after, and its memory is the run's to bound.
	Helpers = Job.Mesh->View.Base ? appTakeHelpers(Room.Threads, Room.Threads) : 0;
	appReleaseMeshData(*Job.Mesh, Helpers);
	appGiveBackHelpers(Helpers);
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
		const FSectionFacts& Section = Job.Facts.Sections(i);
		GLog->Logf(NAME_Log, TEXT(" - Mat %i = %ls"), i, Section.ShownName);
		if (Section.LeftOut)
			appWarn(EWarningKind::FacesLeftOut,
			        { { "mesh", *Mesh.Name }, { "section", i }, { "faces", Section.NumLeftOut } },
			        TEXT("StaticMesh %ls: section %i has faces outside its buffers"), *Mesh.Name,
			        i);
		if (Section.Repeated)
			appWarn(EWarningKind::SectionCutShort, { { "mesh", *Mesh.Name }, { "section", i } },
			        TEXT("StaticMesh %ls: section %i is cut short: the sections cover more "
			             "faces than the index buffer holds"),
			        *Mesh.Name, i);
	}
	if (Job.Facts.LostFaces())
		Run.Failed = 1;
	if ((Job.Renamed || Job.Shortened) && Job.NumFiles)
	{
		FString FileNames[OUTPUT_FORMATS_MAX];
		for (INT i = 0; i < Job.NumFiles; i++)
			FileNames[i] = Job.Files[i].FileName;
		appWarnRenamed(Mesh, FileNames, Job.NumFiles, Job.Shortened, Job.Renamed);
	}
}

// The rest of the save: the file put in place where the write step left it.
UBOOL Commit(FMeshFile& File)
{
	const UBOOL Saved = File.InPlace
	                    || (!File.Refused && !File.Failed && File.Save
	                        && File.Save->Commit(FFileSave::COMMIT_Always));
	File.Bytes = Saved && File.Save ? File.Save->BytesWritten() : 0;
	if (!Saved && !File.Error && File.Save)
		File.Error = File.Save->GetError();
	// What was not committed goes with the save.
	File.Save.reset();
	File.InPlace = 0;
	return Saved;
}

// What the run's outputs are told of a mesh.
void HandOn(const FExportRun& Run, const FMeshExport& Job, EMeshResult Result)
{
	if (!appHasRunOutputs())
		return;
	const FStaticMesh& Mesh = *Job.Mesh;
	FMeshOutcome Outcome;
	Outcome.Name = *Mesh.Name;
	Outcome.Stem = Job.Stem;
	Outcome.Result = Result;
	Outcome.Vertices = Mesh.VertexStream.Vertices.Num();
	if (Job.Drawn && Job.Picture.Png)
	{
		Outcome.Png = Job.Picture.Png;
		Outcome.PngBytes = Job.Picture.PngBytes;
	}
	if (Result == EMeshResult::Written || Result == EMeshResult::Failed)
	{
		for (INT i = 0; i < Job.Facts.Sections.Num(); i++)
		{
			const FSectionFacts& Facts = Job.Facts.Sections(i);
			FSectionOutcome Section;
			Section.Material = Facts.MaterialName;
			if (appSectionMaterial(Mesh, i))
				Section.Path = Facts.ShownName;
			Section.Triangles = Facts.NumFaces;
			Section.LeftOut = Facts.NumLeftOut;
			Section.CutShort = Facts.Repeated;
			Outcome.Triangles += Facts.NumFaces;
			Outcome.Sections.AddItem(Section);
		}
		for (INT i = 0; i < Job.NumFiles; i++)
		{
			FFileOutcome File;
			File.Format = &Run.Format(i);
			File.Path = Job.Files[i].Path;
			File.Saved = Job.Files[i].Saved;
			File.Bytes = Job.Files[i].Bytes;
			Outcome.Files.AddItem(File);
		}
	}
	appMeshFinished(Outcome);
}
} // namespace

void appFinishMeshExport(FExportRun& Run, FMeshExport& Job)
{
	FGallery* const Gallery = Run.Gallery();
	if (!Job.HasFaces)
	{
		appWarn(EWarningKind::NoVertices, { { "mesh", *Job.Mesh->Name } },
		        TEXT("StaticMesh %ls has no vertices or surfs!"), *Job.Mesh->Name);
		if (Gallery)
			Gallery->AddMesh(*Job.Mesh, FGalleryOutcome::NoFiles());
		HandOn(Run, Job, EMeshResult::NoGeometry);
		return;
	}
	if (Job.ReadFailed)
	{
		// The file failed under the mesh after it was loaded (it was cut
		// short or the disk failed): said as a load would have said it.
		const TCHAR* const Reason = TEXT("the file could not be read");
		appWarn(EWarningKind::Unreadable, { { "mesh", *Job.Mesh->Name }, { "reason", Reason } },
		        TEXT("StaticMesh %ls could not be read: %ls"), *Job.Mesh->Name, Reason);
		Run.Failed = 1;
		Run.ReadFailed++;
		appFinishUnreadMesh(Run, *Job.Mesh->Name, Reason);
		return;
	}
	Report(Run, Job);
	UBOOL Whole = !Job.Facts.LostFaces();
	FGalleryOutcome Outcome(Job.Facts, Job.Renamed, Job.Shortened);
	Outcome.Stem = Job.Stem;
	for (INT i = 0; i < Job.NumFiles; i++)
	{
		FMeshFile& File = Job.Files[i];
		const UBOOL Saved = Commit(File);
		File.Saved = Saved;
		if (!Saved)
		{
			appWarn(EWarningKind::CannotSave,
			        { { "path", File.Path },
			          { "reason", File.Error ? appSystemErrorText(File.Error) : TEXT("") } },
			        TEXT("Couldn't save file: %ls"), *File.Path);
			appLogFailureReason(File.Error);
			Run.Failed = 1;
			Whole = 0;
		}
		else
			Run.FilesWritten[i]++;
		// A file that holds less than the mesh's faces is not written whole.
		if (Saved && File.TrianglesLeftOut)
		{
			appWarn(EWarningKind::TrianglesLeftOut,
			        { { "mesh", *Job.Mesh->Name },
			          { "path", File.Path },
			          { "triangles", File.TrianglesLeftOut } },
			        TEXT("StaticMesh %ls: %ls leaves out %i %ls with a corner that is not a "
			             "finite number"),
			        *Job.Mesh->Name, *File.Path, File.TrianglesLeftOut,
			        File.TrianglesLeftOut == 1 ? TEXT("triangle") : TEXT("triangles"));
			Run.Failed = 1;
			Whole = 0;
		}
		Outcome.AddFile(File.FileName, Saved, Saved ? File.TrianglesLeftOut : 0);
	}
	if (Gallery)
		Gallery->AddMesh(*Job.Mesh, Outcome, Job.Drawn ? &Job.Picture : nullptr);
	// The page holds the view's geometry now; the job may wait a while.
	free(Job.View.Bytes);
	Job.View = FMeshViewData();
	Job.Picture.View = nullptr;
	Job.Picture.ViewBytes = 0;
	HandOn(Run, Job, Whole ? EMeshResult::Written : EMeshResult::Failed);
}

void appFinishUnreadMesh(FExportRun& Run, const TCHAR* Name, const TCHAR* Reason)
{
	if (FGallery* const Gallery = Run.Gallery())
		Gallery->AddUnreadMesh(Name, Reason);
	if (appHasRunOutputs())
	{
		FMeshOutcome Outcome;
		Outcome.Name = Name;
		Outcome.Result = EMeshResult::Unreadable;
		appMeshFinished(Outcome);
	}
}

void appAbandonMeshExport(FMeshExport& Job)
{
	for (INT i = 0; i < Job.NumFiles; i++)
	{
		FMeshFile& File = Job.Files[i];
		if (File.InPlace && File.Save && File.Save->GetTarget())
			PlatDeleteFile(File.Save->GetTarget());
		File.Save.reset();
		File.InPlace = File.Failed = File.Refused = 0;
		File.TrianglesLeftOut = 0;
	}
	if (Job.Png)
	{
		free(Job.Png);
		Job.Png = nullptr;
		Job.Drawn = 0;
	}
	free(Job.View.Bytes);
	Job.View = FMeshViewData();
}

/*-----------------------------------------------------------------------------
	One mesh in a row: the run's sequential export, and a mesh outside a run.
-----------------------------------------------------------------------------*/

FExportRun::~FExportRun()
{
	// A run that another has since been made current beside (a run over
	// several packages keeps two) leaves that one in place.
	if (GMeshExporter == this)
		GMeshExporter = Outer;
	delete Room;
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
