#include "UnRunOutput.h"
#include "UnPlatform.h"

namespace
{
FRunOutput* GOutputs[8];
INT GNumOutputs = 0;

// The warnings' way into the outputs.
class FOutputsSink final : public FWarningSink
{
public:
	void Warning(const FWarning& Warning) override
	{
		for (INT i = 0; i < GNumOutputs; i++)
			GOutputs[i]->Warning(Warning);
	}
};
FOutputsSink GOutputsSink;
} // namespace

void appAddRunOutput(FRunOutput* Output)
{
	checkAt(GNumOutputs < INT(ARRAY_COUNT(GOutputs)), "Export\\UnRunOutput", __LINE__);
	GOutputs[GNumOutputs++] = Output;
	GWarningSink = &GOutputsSink;
}

void appRemoveRunOutputs()
{
	GNumOutputs = 0;
	if (GWarningSink == &GOutputsSink)
		GWarningSink = nullptr;
}

UBOOL appHasRunOutputs()
{
	return GNumOutputs > 0;
}

void appPackageStarted(const FString& Path)
{
	for (INT i = 0; i < GNumOutputs; i++)
		GOutputs[i]->PackageStarted(Path);
}

void appMeshFinished(const FMeshOutcome& Outcome)
{
	for (INT i = 0; i < GNumOutputs; i++)
		GOutputs[i]->MeshFinished(Outcome);
}

void appPackageFinished(const FPackageOutcome& Outcome)
{
	for (INT i = 0; i < GNumOutputs; i++)
		GOutputs[i]->PackageFinished(Outcome);
}

FString appAbsolutePath(const FString& Path)
{
	const auto IsSeparator = [](TCHAR C) { return C == '/' || C == '\\'; };
	FString Whole = Path;
	const UBOOL Rooted =
	    (Path.Len() > 0 && IsSeparator(Path[0])) || (Path.Len() > 1 && Path[1] == ':');
	if (!Rooted)
	{
		TCHAR Current[1024];
		const int Len = PlatGetCurrentDirectory(Current, ARRAY_COUNT(Current));
		if (Len > 0 && Len < INT(ARRAY_COUNT(Current)))
		{
			const TCHAR Separator[2] = { PlatPathSeparator(), 0 };
			Whole = FString(Current) + Separator + Path;
		}
	}
	FString Out;
	for (INT i = 0; i < Whole.Len(); i++)
	{
		const TCHAR C = Whole[i];
		if (IsSeparator(C) && Out.Len() > 0 && IsSeparator(Out[Out.Len() - 1]))
			continue;
		// "./" after a separator.
		if (C == '.' && Out.Len() > 0 && IsSeparator(Out[Out.Len() - 1])
		    && (i + 1 == Whole.Len() || IsSeparator(Whole[i + 1])))
		{
			i++;
			continue;
		}
		const TCHAR One[2] = { IsSeparator(C) ? PlatPathSeparator() : C, 0 };
		Out += One;
	}
	return Out;
}

void appRunFinished(const FRunOutcome& Outcome)
{
	for (INT i = 0; i < GNumOutputs; i++)
		GOutputs[i]->RunFinished(Outcome);
}
