#include "UnPackageRun.h"
#include "UnWarning.h"
#include "UnRunOutput.h"
#include "UnExport.h"
#include "UnLinker.h"
#include "UnExportRun.h"
#include "UnJobPool.h"
#include "UnCatalogue.h"
#include "UnReadAhead.h"

/*-----------------------------------------------------------------------------
	Lines held while a package is begun ahead.
-----------------------------------------------------------------------------*/

// The console's and the log's lines, in the order they came, until their turn.
class FHeldLines
{
public:
	FHeldLines() : Warn(*this), Log(*this), Sink(*this) {}
	FHeldLines(const FHeldLines&) = delete;
	FHeldLines& operator=(const FHeldLines&) = delete;

	// From here on the lines are held, until Release.
	void Hold()
	{
		RealWarn = GWarn;
		RealLog = GLog;
		RealSink = GWarningSink;
		GWarn = &Warn;
		GLog = &Log;
		// The warnings as records go with their lines, in the same turn.
		if (RealSink)
			GWarningSink = &Sink;
	}
	void Release()
	{
		if (!RealWarn)
			return;
		GWarn = RealWarn;
		GLog = RealLog;
		GWarningSink = RealSink;
		RealWarn = nullptr;
		RealLog = nullptr;
		RealSink = nullptr;
	}
	// Shows the lines held (released first), as they would have been shown.
	void Show()
	{
		Release();
		for (INT i = 0, r = 0; i < Texts.Num(); i++)
		{
			if (Consoles(i) == HELD_Record)
			{
				if (GWarningSink)
					GWarningSink->Warning(Records(r));
				r++;
				continue;
			}
			FOutputDevice* const Device = Consoles(i) ? static_cast<FOutputDevice*>(GWarn)
			                                          : static_cast<FOutputDevice*>(GLog);
			if (Device)
				Device->Serialize(*Texts(i), Events(i));
		}
		Texts.Empty();
		Events.Empty();
		Consoles.Empty();
		Records.Empty();
	}

private:
	void Add(UBOOL Console, const TCHAR* Text, EName Event)
	{
		Texts.AddItem(FString(Text));
		Events.AddItem(Event);
		Consoles.AddItem(Console);
	}

	// Where an entry's text went; or, for HELD_Record, the next of Records.
	static constexpr UBOOL HELD_Record = 2;
	class FSink final : public FWarningSink
	{
	public:
		explicit FSink(FHeldLines& InOwner) : Owner(InOwner) {}
		void Warning(const FWarning& Warning) override
		{
			Owner.Records.AddItem(Warning);
			Owner.Add(HELD_Record, TEXT(""), NAME_Warning);
		}

	private:
		FHeldLines& Owner;
	};
	class FWarn final : public FFeedbackContext
	{
	public:
		explicit FWarn(FHeldLines& InOwner) : Owner(InOwner) {}
		void Serialize(const TCHAR* Text, EName Event) override { Owner.Add(1, Text, Event); }
		// Nothing begun asks; the console answers yes unless prompting is on.
		UBOOL AskYesNo(const TCHAR*, ...) override { return 1; }

	private:
		FHeldLines& Owner;
	};
	class FLog final : public FOutputDeviceRedirectorBase
	{
	public:
		explicit FLog(FHeldLines& InOwner) : Owner(InOwner) {}
		void Serialize(const TCHAR* Text, EName Event) override { Owner.Add(0, Text, Event); }
		void AddOutputDevice(FOutputDevice* Device) override
		{
			Owner.RealLog->AddOutputDevice(Device);
		}
		void RemoveOutputDevice(FOutputDevice* Device) override
		{
			Owner.RealLog->RemoveOutputDevice(Device);
		}
		UBOOL IsRedirectingTo(FOutputDevice* Device) override
		{
			return Owner.RealLog->IsRedirectingTo(Device);
		}

	private:
		FHeldLines& Owner;
	};

	FWarn Warn;
	FLog Log;
	FSink Sink;
	FFeedbackContext* RealWarn = nullptr;
	FOutputDeviceRedirectorBase* RealLog = nullptr;
	FWarningSink* RealSink = nullptr;
	TArray<FWarning> Records;
	TArray<FString> Texts;
	TArray<EName> Events;
	TArray<UBOOL> Consoles;
};

/*-----------------------------------------------------------------------------
	A package's export begun while it loads.
-----------------------------------------------------------------------------*/

// On several threads the workers write a package's meshes while the loader
// still reads the rest (a large package's main thread loaded alone for half
// of the run). What the run on one thread does after the load (the folder,
// its lines) is done once the tables are read, its lines held until the
// load's own are out, and the system's last error is left as that order
// leaves it.
class FLoadingBegin final : public FLoadListener
{
public:
	FLoadingBegin(FPackageRun& InRun, const FString& InPath, UBOOL InSeveral)
	    : Run(InRun), Path(InPath), Several(InSeveral)
	{
	}

	void TablesRead(FLinkerLoad& Linker) override
	{
		// A path without a folder name is reported after the load, as ever.
		const FString FolderName = appPackageFolderName(Linker.PackageName);
		if (FolderName.IsEmpty())
			return;
		const DWORD Before = PlatGetLastError();
		PlatSetLastError(NONE_SET);
		Lines.Hold();
		const FString Folder = Run.PackageFolder(FolderName, Path, Several, &Named);
		Export = FPackageExport::BeginLoading(Linker.ExportTable, Folder, *Linker.PackageName,
		                                      Run.Options, Run.Workers);
		if (Export && Run.Options.Catalogue)
			Export->LinkCatalogue(FCatalogueOutput::HrefFrom(Named));
		Lines.Release();
		After = PlatGetLastError();
		PlatSetLastError(Before);
	}
	void ObjectRead(INT Index) override
	{
		if (Export)
			Export->Loaded(Index);
	}
	// The folder's name under the run's root, once the export is begun.
	const FString& Folder() const { return Named; }
	// After the load: the export, or null when none was begun.
	FPackageExport* End()
	{
		if (!Export)
			return nullptr;
		if (After != NONE_SET)
			PlatSetLastError(After);
		Export->EndLoading();
		Lines.Show();
		return Export;
	}

private:
	// A code no system call leaves: the steps above did not set one.
	static constexpr DWORD NONE_SET = 0xFFFFFFFFu;

	FPackageRun& Run;
	const FString Path;
	const UBOOL Several;
	FHeldLines Lines;
	FPackageExport* Export = nullptr;
	FString Named;
	DWORD After = NONE_SET;
};

/*-----------------------------------------------------------------------------
	The run.
-----------------------------------------------------------------------------*/

FPackageRun::~FPackageRun()
{
	delete Workers;
	while (Oldest)
	{
		FBegun* const Package = Dequeue();
		delete Package->Held;
		delete Package;
	}
}

void FPackageRun::Queue(FBegun* Package)
{
	if (Newest)
		Newest->Next = Package;
	else
		Oldest = Package;
	Newest = Package;
	NumBegun++;
	BegunBytes += Package->Bytes;
}

FPackageRun::FBegun* FPackageRun::Dequeue()
{
	FBegun* const Package = Oldest;
	Oldest = Package->Next;
	if (!Oldest)
		Newest = nullptr;
	NumBegun--;
	BegunBytes -= Package->Bytes;
	return Package;
}

FString FPackageRun::ClaimFolder(const FString& Wanted, const FString& Path)
{
	FString Name = Wanted;
	// The suffix fits as a mesh's does: the name before it gives way.
	for (INT Suffix = 2; Taken.Find(appFoldFileName(Name)); Suffix++)
	{
		const FString Tail = FString::Printf(TEXT("_%i"), Suffix);
		Name = appFitStem(Wanted, Tail.Len()) + Tail;
	}
	Taken.Set(appFoldFileName(Name), Path);
	if (Name != Wanted)
	{
		const FString& Holder = *Taken.Find(appFoldFileName(Wanted));
		appWarn(EWarningKind::FolderTaken,
		        { { "package", Path }, { "folder", Name }, { "wanted", Wanted }, { "by", Holder } },
		        TEXT("Package %ls goes into folder %ls: folder %ls is taken by %ls"), *Path, *Name,
		        *Wanted, *Holder);
	}
	return Name;
}

FString FPackageRun::PackageFolder(const FString& FolderName, const FString& Path, UBOOL Several,
                                   FString* Named)
{
	// The package begun last is the one that asks.
	const INT Index = PackagesBegun - 1;
	const FString Below = Index >= 0 && Index < Subfolders.Num() ? Subfolders(Index) : FString();
	// The folders above its own are made here; its own is the export's,
	// which reports it when it cannot be made.
	if (!Below.IsEmpty())
		GFileManager->MakeDirectory(*appJoinPath(Root, *Below), 1);
	const FString Wanted = Below + FolderName;
	const FString Name = Several ? ClaimFolder(Wanted, Path) : Wanted;
	if (Named)
		*Named = Name;
	return appJoinPath(Root, *Name);
}

FPackageRun::FBegun* FPackageRun::Begin(const FString& Path, UBOOL Several, SQWORD Bytes)
{
	FBegun* Package = new FBegun;
	Package->Bytes = Bytes;
	Package->Path = Path;
	// A fatal error names the system's last error. What the package before
	// left there depends on which thread wrote its files; from the second
	// package on, each starts from none, so the line is the same on every
	// thread count.
	if (PackagesBegun++ > 0)
		PlatSetLastError(0);
	if (Several)
		GWarn->Logf(NAME_Log, TEXT("Package: %ls"), *Path);
	appPackageStarted(Path);
	// With workers, they read the meshes' large arrays themselves, and
	// write meshes while the rest loads. Among several packages a bad name
	// reference fails its mesh (or the file) as other damage does: ending
	// the process would take the packages after it with it.
	FLoadingBegin Loading(*this, Path, Several);
	FLinkerLoad* const Linker = Package->Linker = new FLinkerLoad(
	    *Path, Options.Threads > 1, Options.Threads > 1 ? &Loading : nullptr, Several);
	if ((Package->Export = Loading.End()) != nullptr)
	{
		Package->Folder = Loading.Folder();
		return Package;
	}
	const FString FolderName = appPackageFolderName(Linker->PackageName);
	if (FolderName.IsEmpty())
	{
		appWarn(EWarningKind::NoFolderName, { { "package", Path } },
		        TEXT("No folder name in package path: %ls"), *Path);
		Failed = 1;
	}
	// A file that is not a package (or none at all) has been reported: a
	// folder for it would only hold nothing, or a page of no meshes.
	else if (Linker->IsPackage)
	{
		const FString Folder = PackageFolder(FolderName, Path, Several, &Package->Folder);
		Package->Export =
		    new FPackageExport(Linker->ExportTable, Folder, *Linker->PackageName, Options, Workers);
		if (Options.Catalogue)
			Package->Export->LinkCatalogue(FCatalogueOutput::HrefFrom(Package->Folder));
	}
	return Package;
}

void FPackageRun::Finish(FBegun* Package)
{
	FLinkerLoad* const Linker = Package->Linker;
	INT ReadFailed = 0;
	if (Package->Export)
	{
		const FExportResult Result = Package->Export->Finish();
		FilesWritten += Result.FilesWritten;
		for (INT k = 0; k < OUTPUT_FORMATS_MAX; k++)
			FilesPerFormat[k] += Result.FilesPerFormat[k];
		Failed |= Result.Failed;
		ReadFailed = Result.ReadFailed;
		delete Package->Export;
	}
	// The workers have read what the loader left in the file: it may close.
	delete Linker->Reader;
	Linker->Reader = nullptr;
	// A package whose meshes could not all be read was not read whole,
	// but it was read: its meshes that failed are counted apart.
	if (Linker->LoadFailed || ReadFailed)
		Failed = 1;
	if (Linker->IsPackage)
		PackagesRead++;
	MeshesNotRead += Linker->NumMeshesNotRead() + ReadFailed;
	if (appHasRunOutputs())
	{
		FPackageOutcome Outcome;
		Outcome.Path = Package->Path;
		Outcome.Folder = Package->Export || Linker->IsPackage ? Package->Folder : FString();
		if (!Linker->Opened)
			Outcome.Result = EPackageResult::CannotOpen;
		else if (Linker->TablesDamaged || (Linker->IsPackage && (Linker->LoadFailed || ReadFailed)))
			Outcome.Result = EPackageResult::Damaged;
		else if (!Linker->IsPackage)
			Outcome.Result = EPackageResult::NotAPackage;
		else
			Outcome.Result = EPackageResult::Exported;
		if (Linker->Opened)
			Outcome.File = Package->Path;
		appPackageFinished(Outcome);
	}
	delete Linker;
	delete Package->Held;
	delete Package;
}

UBOOL FPackageRun::MayGoAhead(const FString& NextPath, SQWORD NextBytes) const
{
	// Only where workers write the packages before: there is nothing to
	// overlap with otherwise.
	if (!Workers || !Workers->Working() || NumBegun >= PACKAGES_AHEAD_MAX + 1)
		return 0;
	// More than one package in memory at once only where those together are
	// no larger than the run's largest (or a small window of them): the
	// run's peak stays that of its largest package.
	const SQWORD Window = 160 * 1024 * 1024;
	if (BegunBytes + NextBytes > (Largest > Window ? Largest : Window))
		return 0;
	// A file of a kind the run writes (any format's, the page, a temporary
	// file, the log) may be one that a package before writes: it is read
	// once that one is done, as the sequential run reads it.
	return !IsKindTheRunWrites(NextPath);
}

UBOOL FPackageRun::IsKindTheRunWrites(const FString& Path)
{
	const FString Folded = appFoldFileName(Path);
	const auto EndsIn = [&](const TCHAR* Extension)
	{
		const FString Ending = appFoldFileName(FString(Extension));
		return Folded.Len() >= Ending.Len() && Folded.Mid(Folded.Len() - Ending.Len()) == Ending;
	};
	INT NumFormats = 0;
	const FOutputFormat* const* Formats = appOutputFormats(NumFormats);
	for (INT k = 0; k < NumFormats; k++)
		if (EndsIn(Formats[k]->Extension()))
			return 1;
	for (const TCHAR* Extension : { TEXT(".html"), TEXT(".tmp"), TEXT(".log") })
		if (EndsIn(Extension))
			return 1;
	return 0;
}

FPackageRun::FBegun* FPackageRun::BeginAhead(const FString& Path, UBOOL Several, SQWORD Bytes)
{
	FHeldLines* const Lines = new FHeldLines;
	Holding = Lines;
	Workers->BeginAhead(*this);
	Lines->Hold();
	FBegun* const Package = Begin(Path, Several, Bytes);
	Lines->Release();
	Workers->EndAhead();
	Holding = nullptr;
	Package->Held = Lines;
	Package->LastError = PlatGetLastError();
	return Package;
}

void FPackageRun::FinishBeforeFatal()
{
	// Every package waiting ends first, in turn, and the fatal error's own
	// lines follow those of the package being begun, as they would have.
	FHeldLines* const Lines = Holding;
	Holding = nullptr;
	Lines->Release();
	while (Oldest)
	{
		FBegun* const Package = Dequeue();
		if (Package->Held)
			Package->Held->Show();
		Finish(Package);
	}
	Lines->Show();
}

void FPackageRun::ExportAll(const TArray<FString>& Paths, UBOOL Several)
{
	// Several packages on several threads share one set of workers, so that
	// the packages overlap; one package keeps its export run's own, and a
	// run without workers reads each file only when its turn comes.
	TArray<SQWORD> Sizes;
	Sizes.AddZeroFilled(Paths.Num());
	if (Several && Options.Threads > 1 && Paths.Num() > 1)
	{
		// Asking for the sizes is no step of the run's own: the system's
		// last error stays as it was. Side by side, eight at a time: one
		// after another, the opens of 100 packages were a few milliseconds of
		// the main thread's before the first package began.
		const FKeepLastError KeepLastError;
		appParallelFor(Paths.Num(), 8, Options.Threads < 8 ? Options.Threads : 8,
		               [&](INT First, INT End)
		               {
			               for (INT i = First; i < End; i++)
			               {
				               const INT Size = GFileManager->FileSize(*Paths(i));
				               Sizes(i) = Size > 0 ? Size : 0;
			               }
		               });
		for (INT i = 0; i < Paths.Num(); i++)
			Largest = Sizes(i) > Largest ? Sizes(i) : Largest;
		Workers = new FExportWorkers(Options.Threads, EPackages::Several);
	}
	// The next packages are read into the system's cache while one loads.
	// The first is the loader's alone: readers beside it only took the disk
	// from it (the large package from a cold cache took 0.12 to 0.14 s with
	// 4 to 15 readers, 0.08 to 0.11 s without). A file of a kind the run
	// writes is never held open, as a save may need it.
	FReadAhead* Ahead = nullptr;
	if (Workers)
	{
		TArray<SQWORD> AheadSizes = Sizes;
		AheadSizes(0) = 0;
		for (INT i = 1; i < Paths.Num(); i++)
			if (AheadSizes(i) > 0 && IsKindTheRunWrites(Paths(i)))
				AheadSizes(i) = 0;
		Ahead = new FReadAhead(Paths, AheadSizes, READ_AHEAD_BYTES);
		Ahead->Start(Options.Threads < READ_AHEAD_READERS ? Options.Threads : READ_AHEAD_READERS);
	}
	INT Next = 0;
	for (;;)
	{
		if (!Oldest && Next < Paths.Num())
		{
			Queue(Begin(Paths(Next), Several, Sizes(Next)));
			Next++;
			if (Ahead)
				Ahead->Passed(Next);
		}
		if (!Oldest)
			break;
		// The next packages are read while the workers write those before.
		while (Next < Paths.Num() && MayGoAhead(Paths(Next), Sizes(Next)))
		{
			Queue(BeginAhead(Paths(Next), Several, Sizes(Next)));
			Next++;
			if (Ahead)
				Ahead->Passed(Next);
		}
		// The run's last package: its memory goes back with the process, at
		// once, instead of one region after another (the large package's
		// main thread spent 20-30 ms on it, alone, at the end).
		const UBOOL Last = Next == Paths.Num() && Oldest == Newest;
		if (Last)
			PlatKeepFreedMemory(1);
		Finish(Dequeue());
		if (Last)
			PlatKeepFreedMemory(0);
		// Its turn: what the next one logged while it was begun.
		if (Oldest && Oldest->Held)
		{
			Oldest->Held->Show();
			delete Oldest->Held;
			Oldest->Held = nullptr;
			// And the system's last error as its beginning left it.
			PlatSetLastError(Oldest->LastError);
		}
	}
	delete Ahead;
	delete Workers;
	Workers = nullptr;
}

FString FPackageRun::WrittenText() const
{
	INT NumTable = 0;
	const FOutputFormat* const* Table = appOutputFormats(NumTable);
	// Every format the run writes is counted, also one that wrote nothing:
	// "5 OBJ, 0 GLB files" says what a "5 meshes" would hide.
	UBOOL Writes[OUTPUT_FORMATS_MAX] = {};
	INT Kinds = 0;
	for (INT i = 0; i < Options.Formats.Num(); i++)
		for (INT k = 0; k < NumTable && k < OUTPUT_FORMATS_MAX; k++)
			if (Table[k] == Options.Formats(i) && !Writes[k])
			{
				Writes[k] = 1;
				Kinds++;
			}
	if (Kinds <= 1)
		return FString::Printf(TEXT("%i meshes written"), FilesWritten);
	FString PerFormat;
	Kinds = 0;
	for (INT k = 0; k < NumTable && k < OUTPUT_FORMATS_MAX; k++)
		if (Writes[k])
		{
			FString Name(Table[k]->Name());
			for (INT i = 0; i < Name.Len(); i++)
				if (Name[i] >= 'a' && Name[i] <= 'z')
					Name[i] = (TCHAR)(Name[i] - 'a' + 'A');
			PerFormat += *FString::Printf(TEXT("%ls%i %ls"), Kinds++ ? TEXT(", ") : TEXT(""),
			                              FilesPerFormat[k], *Name);
		}
	return FString::Printf(TEXT("%ls files written"), *PerFormat);
}

FString FPackageRun::SummaryText(INT NumPackages, INT NumWarnings) const
{
	const FString NotRead =
	    MeshesNotRead > 0
	        ? FString::Printf(TEXT("%i %ls not be read, "), MeshesNotRead,
	                          MeshesNotRead == 1 ? TEXT("mesh could") : TEXT("meshes could"))
	        : FString();
	return FString::Printf(TEXT("%i of %i packages read, %ls%ls, %i %ls; folders in %ls"),
	                       PackagesRead, NumPackages, *NotRead, *WrittenText(), NumWarnings,
	                       NumWarnings == 1 ? TEXT("warning") : TEXT("warnings"), *Root);
}

UBOOL appShouldPause(const FPlatConsoleFacts& Facts, UBOOL NoPause)
{
	return !NoPause && Facts.Processes == 1 && Facts.InputIsConsole && Facts.OutputIsConsole;
}
