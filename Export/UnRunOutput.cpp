/*
 * Passes each event of the run to the registered outputs, in the order they were added. Warnings
 * take the same way through a sink object, which is installed when an output is added and
 * withdrawn when the outputs are removed.
 */
#include "UnRunOutput.h"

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
	// With eight outputs held the index would be 8, one past the array, so the check comes before
	// the store.
	checkAt(GNumOutputs < INT(ARRAY_COUNT(GOutputs)), "Export\\UnRunOutput", __LINE__);
	GOutputs[GNumOutputs++] = Output;
	GWarningSink = &GOutputsSink;
}

void appRemoveRunOutputs()
{
	GNumOutputs = 0;
	// Another sink set in the meantime stays in place.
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

void appRunFinished(const FRunOutcome& Outcome)
{
	for (INT i = 0; i < GNumOutputs; i++)
		GOutputs[i]->RunFinished(Outcome);
}
