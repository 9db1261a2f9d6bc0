#include "UnExport.h"
#include "UnWarning.h"
#include "UnExportThreads.h"
#include "UnExportRun.h"
#include "UnFileSave.h"
#include "UnGallery.h"
#include "UnMeshExport.h"
#include "UnPlatform.h"

FPackageExport::FPackageExport(TArray<FExportEntry>& InExports, const FString& Folder,
                               const TCHAR* InPackageName, const FExportOptions& Options,
                               FExportWorkers* InWorkers)
    : FPackageExport(InExports, Folder, InPackageName, Options, InWorkers, 0)
{
}

FPackageExport* FPackageExport::BeginLoading(TArray<FExportEntry>& Exports, const FString& Folder,
                                             const TCHAR* PackageName,
                                             const FExportOptions& Options, FExportWorkers* Workers)
{
	return new FPackageExport(Exports, Folder, PackageName, Options, Workers, 1);
}

FPackageExport::FPackageExport(TArray<FExportEntry>& InExports, const FString& Folder,
                               const TCHAR* InPackageName, const FExportOptions& Options,
                               FExportWorkers* InWorkers, UBOOL InLoading)
    : Exports(InExports), Loading(InLoading), PackageName(InPackageName), Workers(InWorkers)
{
	// Whether the run makes the folder (a run ended before it reached this
	// package takes it away again); asking leaves the last error as it was.
	// A link in the folder's place would take the files wherever it leads:
	// the link goes and the run makes a folder there. One that cannot go
	// gets no file at all.
	UBOOL FolderIsNew = 0;
	UBOOL FolderIsLink = 0;
	{
		const FKeepLastError KeepLastError;
		FolderIsLink = PlatIsLink(*Folder) && !PlatRemoveLink(*Folder);
		uint32_t Attributes = 0;
		FolderIsNew = !FolderIsLink && !PlatGetAttributes(*Folder, &Attributes);
	}
	// The formats asked for by name; a name the table does not know writes
	// nothing (the command line reports it).
	const FOutputFormat* Formats[OUTPUT_FORMATS_MAX];
	INT NumFormats = 0;
	for (INT i = 0; i < Options.Formats.Num() && NumFormats < OUTPUT_FORMATS_MAX; i++)
		if (const FOutputFormat* Format = Options.Formats(i))
			Formats[NumFormats++] = Format;
	// -gallery: the folder also gets a page with a card for every mesh.
	Gallery = Options.Gallery && !FolderIsLink ? new FGallery : nullptr;
	{
		// The run is current only while its own objects export (Finish):
		// the one before may still be finishing.
		FCurrentMeshExporter Outside(GMeshExporter);
		Run = new FExportRun(Formats, NumFormats, Gallery);
	}
	Run->NoFolder = FolderIsLink;
	if (FolderIsLink || !GFileManager->MakeDirectory(*Folder, 0))
	{
		const DWORD Error = PlatGetLastError();
		appWarn(EWarningKind::CannotCreateFolder,
		        { { "path", Folder }, { "reason", Error ? appSystemErrorText(Error) : TEXT("") } },
		        TEXT("Couldn't create folder: %ls"), *Folder);
		appLogFailureReason(Error);
		// Once a run: where the tool is installed a user may not write.
		static UBOOL HintShown = 0;
		if (!Options.OutGiven && !HintShown)
		{
			HintShown = 1;
			GWarn->Logf(NAME_Log,
			            TEXT("-out=DIR writes the folders and the log into DIR instead of "
			                 "beside %ls"),
			            appPackage());
		}
		Run->Failed = 1;
	}
	const TCHAR Separator[2] = { PlatPathSeparator(), 0 };
	Inside = Folder + Separator;
	// A run killed while it put a file in place may have left its temporary
	// file here.
	if (!FolderIsNew && !FolderIsLink)
	{
		const FKeepLastError KeepLastError;
		appRemoveDeadTemporaries(*Inside);
	}

	if (!Workers && Options.Threads > 1)
		Workers = OwnWorkers = new FExportWorkers(Options.Threads, EPackages::One);
	if (Loading)
	{
		// The export order from the names alone, as the sort will leave the
		// table: each entry's copy carries its place in the table.
		TArray<FExportEntry> Sorted(Exports);
		for (INT i = 0; i < Sorted.Num(); i++)
			Sorted(i).SerialOffset = i;
		appSortExportTable(Sorted);
		Order.Add(Sorted.Num());
		for (INT k = 0; k < Sorted.Num(); k++)
			Order(k) = Sorted(k).SerialOffset;
		IsLoaded.AddZeroFilled(Exports.Num());
		Batch = Workers->Open(Exports, Inside, *PackageName, *Run, FolderIsNew, 1);
		TArray<FString> Paths;
		for (const FExportEntry& Entry : Exports)
			if (const FStaticMesh* Mesh = dynamic_cast<const FStaticMesh*>(Entry.Object))
			{
				const FString Stem = Inside + Run->OwnStem(appSafeFileName(*Mesh->Name));
				for (INT k = 0; k < Run->NumFormats(); k++)
					Paths.AddItem(Stem + Run->Format(k).Extension());
			}
		Workers->ProbePaths(Paths);
		return;
	}
	appSortExportTable(Exports);
	Run->ReserveFileNames(Exports);
	if (Workers)
		Batch = Workers->Begin(Exports, Inside, *PackageName, *Run, FolderIsNew);
}

void FPackageExport::Loaded(INT Index)
{
	if (!Batch || !Loading || Index < 0 || Index >= IsLoaded.Num())
		return;
	IsLoaded(Index) = 1;
	while (NumReady < Order.Num() && IsLoaded(Order(NumReady)))
		NumReady++;
	if (Waiting)
		return;
	Waiting = !Workers->Decide(*Batch, NumReady, Order.GetTypedData(), 1);
	// A few at a time: each handing over costs the loader a wake-up.
	Workers->HandToWorkers(*Batch, Waiting ? 1 : 4);
}

void FPackageExport::EndLoading()
{
	if (!Batch || !Loading)
		return;
	Loading = 0;
	// The table in export order, as the sort puts it.
	const TArray<FExportEntry> Table(Exports);
	for (INT k = 0; k < Order.Num(); k++)
		Exports(k) = Table(Order(k));
	Order.Empty();
	IsLoaded.Empty();
	Run->ReserveFileNames(Exports);
	Workers->Decide(*Batch, Exports.Num(), nullptr, 0);
	Workers->HandToWorkers(*Batch);
	Workers->EndLoading(*Batch);
}

FPackageExport::~FPackageExport()
{
	delete OwnWorkers;
	delete Run;
	delete Gallery;
}

FExportResult FPackageExport::Finish()
{
	{
		// Meshes without files (and every mesh, on one thread) export
		// themselves through the writer in place.
		FCurrentMeshExporter Current(Run);
		if (Batch)
		{
			Workers->Finish(Batch);
			Batch = nullptr;
			// The run's own workers end with its meshes, before the page.
			delete OwnWorkers;
			OwnWorkers = nullptr;
		}
		else
			for (INT i = 0; i < Exports.Num(); i++)
				if (Exports[i].Object)
					Exports[i].Object->Export(FString(Inside), *PackageName);
				else if (Exports[i].ReadProblem)
					appFinishUnreadMesh(*Run, *Exports[i].ObjectName, Exports[i].ReadProblem);
	}
	DWORD PageError = 0;
	if (Gallery && !Gallery->Save(Inside, *PackageName, &PageError))
	{
		const FString Page = Inside + TEXT("index.html");
		appWarn(EWarningKind::CannotSave, { { "path", Page } }, TEXT("Couldn't save file: %ls"),
		        *Page);
		appLogFailureReason(PageError);
		Run->Failed = 1;
	}
	FExportResult Result;
	Result.Failed = Run->Failed;
	Result.ReadFailed = Run->ReadFailed;
	Result.FilesWritten = Run->TotalFilesWritten();
	INT NumTable = 0;
	const FOutputFormat* const* Table = appOutputFormats(NumTable);
	for (INT i = 0; i < Run->NumFormats(); i++)
		for (INT k = 0; k < NumTable; k++)
			if (Table[k] == &Run->Format(i))
				Result.FilesPerFormat[k] += Run->FilesWritten[i];
	return Result;
}

void FPackageExport::LinkCatalogue(const FString& Href)
{
	if (Gallery)
		Gallery->CatalogueHref = Href;
}

FExportResult appExportRun(TArray<FExportEntry>& Exports, const FString& Folder,
                           const TCHAR* PackageName, const FExportOptions& Options)
{
	return FPackageExport(Exports, Folder, PackageName, Options).Finish();
}

void FLinkerLoad::ExportAll()
{
	appExportRun(ExportTable, appJoinPath(appExeDir(), *appPackageFolderName(PackageName)),
	             *PackageName);
}

FString appJoinPath(const FString& Dir, const TCHAR* Name)
{
	FString Result(Dir);
	const INT Len = Dir.Len();
	if (Len > 0 && Dir[Len - 1] != '/' && Dir[Len - 1] != '\\')
	{
		const TCHAR Separator[2] = { PlatPathSeparator(), 0 };
		Result += Separator;
	}
	Result += Name;
	return Result;
}
