#include "UnFileName.h"

TCHAR appFoldFileChar(TCHAR C)
{
	// Most names are ASCII; the table's first run is a-z.
	if (C < 0x80)
		return (C >= 'a' && C <= 'z') ? (TCHAR)(C - ('a' - 'A')) : C;
	INT Low = 0, High = GNumUpcaseRuns;
	while (High - Low > 1)
	{
		const INT Mid = (Low + High) / 2;
		if (GUpcaseRuns[Mid].First <= C)
			Low = Mid;
		else
			High = Mid;
	}
	const FUpcaseRun& Run = GUpcaseRuns[Low];
	if (C < Run.First || C > Run.Last || (C - Run.First) % Run.Step != 0)
		return C;
	return (TCHAR)(C + Run.Delta);
}
