#include "UnExport.h"
#include "UnWarning.h"
#include "UnExportThreads.h"
#include "UnExportRun.h"
#include "UnGallery.h"
#include "UnMeshExport.h"
#include "UnPlatform.h"

#include <algorithm>

static INT CompareNames(const FExportEntry& A, const FExportEntry& B)
{
	const TCHAR* a = *A.ObjectName;
	const TCHAR* b = *B.ObjectName;
	for (;; a++, b++)
	{
		DWORD ca = (_WORD)*a, cb = (_WORD)*b;
		if (ca >= 'A' && ca <= 'Z')
			ca += 'a' - 'A';
		if (cb >= 'A' && cb <= 'Z')
			cb += 'a' - 'A';
		if (ca != cb || ca == 0)
			return (INT)ca - (INT)cb;
	}
}

static void SwapEntries(TArray<FExportEntry>& Table, INT i, INT j)
{
	const FExportEntry Temp = Table[i];
	Table[i] = Table[j];
	Table[j] = Temp;
}

namespace
{
// The quicksort's partition steps, taken in logarithmic time each. Every
// entry gets the rank of its name (equal names, equal ranks), and two trees
// over the positions hold the least and the greatest rank of every span, so
// that each scan of a partition (to the next greater name, to the previous
// lesser one) is one descent instead of a walk. The steps and so the order
// are exactly those of the plain partition; a partition then costs its swaps,
// and a swap puts one entry on each side, so the swaps of the whole sort are
// bounded by its smaller sides: n log2 n at most, whatever the table.
class FPartitionIndex
{
public:
	explicit FPartitionIndex(TArray<FExportEntry>& InTable) : Table(InTable)
	{
		const INT Num = Table.Num();
		for (Leaves = 1; Leaves < Num; Leaves *= 2)
			;
		Ranks.AddZeroFilled(Num);
		TArray<INT> Order;
		Order.Add(Num);
		for (INT k = 0; k < Num; k++)
			Order[k] = k;
		std::sort(Order.begin(), Order.end(),
		          [&](INT A, INT B) { return CompareNames(Table[A], Table[B]) < 0; });
		for (INT k = 0, Rank = 0; k < Num; k++)
		{
			if (k && CompareNames(Table[Order[k - 1]], Table[Order[k]]) != 0)
				Rank++;
			Ranks[Order[k]] = Rank;
		}
		Least.Add(2 * Leaves);
		Greatest.Add(2 * Leaves);
		for (INT k = 0; k < Leaves; k++)
		{
			Least[Leaves + k] = k < Num ? Ranks[k] : 0x7FFFFFFF;
			Greatest[Leaves + k] = k < Num ? Ranks[k] : -1;
		}
		for (INT Node = Leaves - 1; Node >= 1; Node--)
			Update(Node);
	}

	// The plain partition of Table[First..Last] around its middle entry;
	// returns the two ends where the scans stopped.
	void Partition(INT First, INT Last, INT& OutI, INT& OutJ)
	{
		Swap(First, First + (Last - First + 1) / 2);
		const INT Pivot = Ranks[First];
		INT i = First, j = Last + 1;
		for (;;)
		{
			i = FirstGreater(1, 0, Leaves - 1, i + 1, Last, Pivot);
			if (i < 0)
				i = Last + 1;
			j = LastLess(1, 0, Leaves - 1, First + 1, j - 1, Pivot);
			if (j < 0)
				j = First;
			if (i > j)
				break;
			Swap(i, j);
		}
		Swap(First, j);
		OutI = i;
		OutJ = j;
	}

private:
	void Update(INT Node)
	{
		const INT L = Least[2 * Node], R = Least[2 * Node + 1];
		Least[Node] = L < R ? L : R;
		const INT GL = Greatest[2 * Node], GR = Greatest[2 * Node + 1];
		Greatest[Node] = GL > GR ? GL : GR;
	}
	void Set(INT At, INT Rank)
	{
		Ranks[At] = Rank;
		INT Node = Leaves + At;
		Least[Node] = Greatest[Node] = Rank;
		for (Node /= 2; Node >= 1; Node /= 2)
			Update(Node);
	}
	void Swap(INT A, INT B)
	{
		if (A == B)
			return;
		SwapEntries(Table, A, B);
		const INT RankA = Ranks[A];
		Set(A, Ranks[B]);
		Set(B, RankA);
	}
	// The first position in [From, To] whose rank exceeds Pivot, or -1.
	INT FirstGreater(INT Node, INT Low, INT High, INT From, INT To, INT Pivot) const
	{
		if (From > To || High < From || Low > To || Greatest[Node] <= Pivot)
			return -1;
		if (Low == High)
			return Low;
		const INT Mid = (Low + High) / 2;
		const INT Found = FirstGreater(2 * Node, Low, Mid, From, To, Pivot);
		return Found >= 0 ? Found : FirstGreater(2 * Node + 1, Mid + 1, High, From, To, Pivot);
	}
	// The last position in [From, To] whose rank is below Pivot, or -1.
	INT LastLess(INT Node, INT Low, INT High, INT From, INT To, INT Pivot) const
	{
		if (From > To || High < From || Low > To || Least[Node] >= Pivot)
			return -1;
		if (Low == High)
			return Low;
		const INT Mid = (Low + High) / 2;
		const INT Found = LastLess(2 * Node + 1, Mid + 1, High, From, To, Pivot);
		return Found >= 0 ? Found : LastLess(2 * Node, Low, Mid, From, To, Pivot);
	}

	TArray<FExportEntry>& Table;
	INT Leaves;
	TArray<INT> Ranks;
	TArray<INT> Least;
	TArray<INT> Greatest;
};
} // namespace

void appSortExportTable(TArray<FExportEntry>& Table)
{
	if (Table.Num() < 2)
		return;
	struct FRange
	{
		INT First, Last;
	};
	FRange Stack[32];
	INT StackTop = 0;
	INT First = 0, Last = Table.Num() - 1;

	// A table crafted against the middle element makes every partition split
	// off one entry, and a table of few distinct names makes the scans walk
	// far for little: quadratic work. The scans' work is counted against a
	// limit that ordinary tables stay below (they need about 1.4 n log2 n);
	// past it the remaining partitions are taken through the index above,
	// step for step the same, so the order never depends on the limit.
	INT Log2 = 1;
	while (Log2 < 31 && (1 << Log2) < Table.Num())
		Log2++;
	const SQWORD WorkLimit = 4 * (SQWORD)Table.Num() * Log2;
	SQWORD Work = 0;
	FPartitionIndex* Index = nullptr;

	for (;;)
	{
		UBOOL HaveCurrent = 0;
		if (Last - First + 1 > 8)
		{
			const INT Count = Last - First + 1;
			INT i = First, j = Last + 1;
			if (!Index && Work > WorkLimit)
				Index = new FPartitionIndex(Table);
			if (Index)
			{
				Index->Partition(First, Last, i, j);
			}
			else
			{
				Work += Count;
				SwapEntries(Table, First, First + Count / 2);
				for (;;)
				{
					do
						i++;
					while (i <= Last && CompareNames(Table[i], Table[First]) <= 0);
					do
						j--;
					while (j > First && CompareNames(Table[j], Table[First]) >= 0);
					if (i > j)
						break;
					SwapEntries(Table, i, j);
				}
				SwapEntries(Table, First, j);
			}

			// The larger part waits on the stack, so it never holds more
			// than log2(Num) ranges.
			const FRange Left = { First, j - 1 }, Right = { i, Last };
			const INT LeftCount = Left.Last - Left.First + 1,
			          RightCount = Right.Last - Right.First + 1;
			const FRange& Pushed = LeftCount >= RightCount ? Left : Right;
			const FRange& Kept = LeftCount >= RightCount ? Right : Left;
			const INT PushedCount = LeftCount >= RightCount ? LeftCount : RightCount;
			const INT KeptCount = LeftCount >= RightCount ? RightCount : LeftCount;
			if (PushedCount >= 2)
			{
				checkText(StackTop < 32, "StackTop<32", "App\\UnExport", 60);
				Stack[StackTop++] = Pushed;
			}
			if (KeptCount >= 2)
			{
				First = Kept.First;
				Last = Kept.Last;
				HaveCurrent = 1;
			}
		}
		else
		{
			// Selection: the first of equal greatest keys goes last.
			while (Last > First)
			{
				INT Max = First;
				for (INT k = First + 1; k <= Last; k++)
					if (CompareNames(Table[k], Table[Max]) > 0)
						Max = k;
				SwapEntries(Table, Max, Last);
				Last--;
			}
		}
		if (!HaveCurrent)
		{
			if (StackTop == 0)
			{
				delete Index;
				return;
			}
			StackTop--;
			First = Stack[StackTop].First;
			Last = Stack[StackTop].Last;
		}
	}
}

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
	// The formats asked for by name; a name the table does not know writes
	// nothing (the command line reports it).
	const FOutputFormat* Formats[OUTPUT_FORMATS_MAX];
	INT NumFormats = 0;
	for (INT i = 0; i < Options.Formats.Num() && NumFormats < OUTPUT_FORMATS_MAX; i++)
		if (const FOutputFormat* Format = appFindOutputFormat(*Options.Formats(i)))
			Formats[NumFormats++] = Format;
	// -gallery: the folder also gets a page with a card for every mesh.
	Gallery = Options.Gallery ? new FGallery : nullptr;
	{
		// The run is current only while its own objects export (Finish):
		// the one before may still be finishing.
		FCurrentMeshExporter Outside(GMeshExporter);
		Run = new FExportRun(Formats, NumFormats, Gallery);
	}
	// Whether the run makes the folder (a run ended before it reached this
	// package takes it away again); asking leaves the last error as it was.
	UBOOL FolderIsNew = 0;
	{
		const FKeepLastError KeepLastError;
		uint32_t Attributes = 0;
		FolderIsNew = !PlatGetAttributes(*Folder, &Attributes);
	}
	if (!GFileManager->MakeDirectory(*Folder, 0))
	{
		appWarn(EWarningKind::CannotCreateFolder, { { "path", Folder } },
		        TEXT("Couldn't create folder: %ls"), *Folder);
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

	if (!Workers && Options.Threads > 1)
		Workers = OwnWorkers = new FExportWorkers(Options.Threads, 0);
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
	Workers->List(*Batch, Waiting ? 1 : 4);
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
	Workers->List(*Batch);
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
	if (Gallery && !Gallery->Save(Inside, *PackageName))
	{
		const FString Page = Inside + TEXT("index.html");
		appWarn(EWarningKind::CannotSave, { { "path", Page } }, TEXT("Couldn't save file: %ls"),
		        *Page);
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

namespace
{
FString WithoutTrailingBlanksAndDots(const FString& Name)
{
	INT Len = Name.Len();
	while (Len > 0 && (Name[Len - 1] == ' ' || Name[Len - 1] == '.'))
		Len--;
	return Name.Left(Len);
}
} // namespace

FString appPackageFolderName(const FString& PackageName)
{
	// Trimmed first, so that "CON " is known as the device it opens.
	return WithoutTrailingBlanksAndDots(
	    appSafeFileName(*WithoutTrailingBlanksAndDots(PackageName)));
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
