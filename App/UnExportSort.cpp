// The export table's order: the names' quicksort, whose order of equal names
// decides whose file a duplicate name overwrites or renames.
#include "UnExport.h"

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
