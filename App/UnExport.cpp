#include "UnExport.h"
#include "UnObjWriter.h"

UBOOL GExportFailed = 0;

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
	for (;;)
	{
		UBOOL HaveCurrent = 0;
		if (Last - First + 1 > 8)
		{
			const INT Count = Last - First + 1;
			SwapEntries(Table, First, First + Count / 2);
			INT i = First, j = Last + 1;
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

			// The larger part waits on the stack, so it never holds more than
			// log2(Num) ranges.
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
				return;
			StackTop--;
			First = Stack[StackTop].First;
			Last = Stack[StackTop].Last;
		}
	}
}

void FLinkerLoad::ExportAll()
{
	FExportRun Run;
	FString Folder = FString(appExeDir()).JoinPath(*PackageName);
	if (!GFileManager->MakeDirectory(*Folder, 0))
	{
		GWarn->Logf(NAME_Warning, TEXT("Couldn't create folder: %ls"), *Folder);
		Run.Failed = 1;
	}
	Folder += TEXT("\\");

	appSortExportTable(ExportTable);

	FExportRun* const OuterRun = GExportRun;
	GExportRun = &Run;
	for (INT i = 0; i < ExportTable.Num(); i++)
		if (ExportTable[i].Object)
			ExportTable[i].Object->Export(FString(Folder), *PackageName);
	GExportRun = OuterRun;
	appReleaseExportText();
	GExportFailed = Run.Failed;
}
