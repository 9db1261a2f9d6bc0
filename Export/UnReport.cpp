/*
 * Builds the JSON report piece by piece while the run goes on and saves it once at the end. A
 * mesh's warnings wait in a list until its outcome turns them and the mesh into one object; a
 * finished package then moves its meshes and warnings into the main document. So a mesh's warnings
 * must come before its outcome, and its outcome before the package's. A fatal error reaches the
 * same ending through a global pointer to the report.
 */
#include "UnReport.h"
#include "UnFileSave.h"
#include "UnFileName.h"
#include "UnOutputDevice.h"
#include "MeshtoolVersion.h"

namespace
{
// The report of the run, for a fatal error's last word.
FReportOutput* GFatalReport = nullptr;

// Ends the report from inside the fatal exit. A package still being finished has not reached the
// document, so its meshes and files stay out of the report and its totals.
void OnFatalError(const TCHAR* Reason)
{
	if (!GFatalReport)
		return;
	FRunOutcome Outcome;
	Outcome.Fatal = 1;
	Outcome.FatalReason = Reason;
	Outcome.ExitCode = 1;
	GFatalReport->RunFinished(Outcome);
}

// Where a warning of each kind belongs: the run, its package, or its mesh.
enum class EWarningPlace
{
	Run,
	Package,
	Mesh,
};

// Decides where Warning puts a record. A kind not listed here counts as the package's, so a new
// kind that belongs to a mesh or the run needs its own case.
EWarningPlace PlaceOf(EWarningKind Kind)
{
	switch (Kind)
	{
	case EWarningKind::NoMatch:
	case EWarningKind::UnknownSwitch:
	case EWarningKind::BadSwitch:
		return EWarningPlace::Run;
	case EWarningKind::NoVertices:
	case EWarningKind::Unreadable:
	case EWarningKind::FacesLeftOut:
	case EWarningKind::SectionCutShort:
	case EWarningKind::Renamed:
	case EWarningKind::CannotSave:
	case EWarningKind::TrianglesLeftOut:
		return EWarningPlace::Mesh;
	default:
		return EWarningPlace::Package;
	}
}

// These words stand in the report, so changing one changes its format. Without a default, a
// compiler that checks enum switches can point out a value not handled; Failed leaves the switch
// for the return below.
const char* MeshResultName(EMeshResult Result)
{
	switch (Result)
	{
	case EMeshResult::Written:
		return "written";
	case EMeshResult::NoGeometry:
		return "no-geometry";
	case EMeshResult::Unreadable:
		return "unreadable";
	case EMeshResult::Failed:
		break;
	}
	return "failed";
}

const char* PackageResultName(EPackageResult Result)
{
	switch (Result)
	{
	case EPackageResult::Exported:
		return "exported";
	case EPackageResult::CannotOpen:
		return "cannot-open";
	case EPackageResult::NotAPackage:
		return "not-a-package";
	case EPackageResult::Damaged:
		break;
	}
	return "damaged";
}

void StringOrNull(FJsonWriter& Json, const FString& Text)
{
	if (Text.IsEmpty())
		Json.Null();
	else
		Json.String(*Text);
}
} // namespace

FReportOutput::FReportOutput(const FReportSetup& InSetup)
    : Setup(InSetup), Start(std::chrono::steady_clock::now())
{
	Json.BeginObject();
	Json.Key("report").Int(1);
	Json.Key("tool").BeginObject();
	Json.Key("name").StringUtf8("meshtool");
	Json.Key("version").StringUtf8(MESHTOOL_VERSION);
	Json.EndObject();
	Json.Key("commandLine").BeginArray();
	for (const FString& Item : Setup.CommandLine)
		Json.String(*Item);
	Json.EndArray();
	Json.Key("options").BeginObject();
	Json.Key("formats").BeginArray();
	for (INT i = 0; i < Setup.NumFormats; i++)
		Json.String(Setup.Formats[i]->Name());
	Json.EndArray();
	Json.Key("threads").Int(Setup.Threads);
	Json.Key("gallery").Bool(Setup.Gallery);
	Json.Key("out");
	StringOrNull(Json, Setup.Out);
	Json.EndObject();
	Json.Key("outputFolder").String(*Setup.OutputFolder);
	// Stays open until Save closes it; PackageFinished adds one object at a time. The arrays below
	// have writers of their own because meshes and warnings arrive before their package's object
	// is begun.
	Json.Key("packages").BeginArray();
	Meshes.BeginArray();
	PackageWarnings.BeginArray();
	RunWarnings.BeginArray();
	GFatalReport = this;
	GOnFatalError = OnFatalError;
	TargetPath = appFoldFileName(appAbsolutePath(Setup.Path));
	// The name is what follows the last separator: /out/run.json gives run.json, and a path
	// without a separator is all name.
	INT NameAt = TargetPath.Len();
	while (NameAt > 0 && TargetPath[NameAt - 1] != '/' && TargetPath[NameAt - 1] != '\\')
		NameAt--;
	TargetName = TargetPath.Mid(NameAt);
}

FReportOutput::~FReportOutput()
{
	// Only the report the hook points at clears it, so destroying another one leaves the
	// registered one in place.
	if (GFatalReport == this)
	{
		GFatalReport = nullptr;
		GOnFatalError = nullptr;
	}
}

FString FReportOutput::Relative(const FString& Path) const
{
	FString Rest = Path;
	const INT RootLen = Setup.OutputFolder.Len();
	// The folder ends in a separator, so with /out/ the path /out/Tree/a.obj becomes Tree/a.obj.
	// Folding serves the comparison only, so the result keeps the spelling of Path; a path outside
	// the folder stays whole.
	if (Path.Len() >= RootLen
	    && appFoldFileName(Path.Left(RootLen)) == appFoldFileName(Setup.OutputFolder))
		Rest = Path.Mid(RootLen);
	FString Out;
	for (INT i = 0; i < Rest.Len(); i++)
	{
		const TCHAR One[2] = { Rest[i] == '\\' ? TCHAR('/') : Rest[i], 0 };
		Out += One;
	}
	return Out;
}

void FReportOutput::WriteWarning(FJsonWriter& Out, const FWarning& Warning) const
{
	Out.BeginObject();
	Out.Key("kind").StringUtf8(appWarningKindName(Warning.Kind));
	Out.Key("values").BeginObject();
	for (const FWarningValue& Value : Warning.Values)
	{
		Out.Key(Value.Name);
		if (Value.IsNumber)
			Out.Int(Value.Number);
		else
			Out.String(*Value.Text);
	}
	Out.EndObject();
	Out.Key("text").String(*Warning.Text);
	Out.EndObject();
}

void FReportOutput::Warning(const FWarning& Warning)
{
	switch (PlaceOf(Warning.Kind))
	{
	case EWarningPlace::Run:
		WriteWarning(RunWarnings, Warning);
		break;
	case EWarningPlace::Mesh:
		MeshWarnings.AddItem(Warning);
		break;
	case EWarningPlace::Package:
		// Kept as the reason for a package that fails without giving one; later warnings do not
		// replace it.
		if (FirstPackageProblem.IsEmpty() && Warning.Kind != EWarningKind::FolderTaken)
			FirstPackageProblem = Warning.Text;
		WriteWarning(PackageWarnings, Warning);
		break;
	}
}

void FReportOutput::MeshFinished(const FMeshOutcome& Mesh)
{
	PackageMeshes++;
	for (const FFileOutcome& File : Mesh.Files)
	{
		for (INT i = 0; i < Setup.NumFormats; i++)
			if (File.Saved && File.Format == Setup.Formats[i])
				PackageFiles[i]++;
		// Only a file of the report's name can be the report's file.
		const FString Folded = appFoldFileName(File.Path);
		// The ending is tested before the absolute path is made: /out/myrun.json passes for
		// run.json, and the comparison of whole paths then rejects it.
		if (Folded.Len() >= TargetName.Len()
		    && Folded.Mid(Folded.Len() - TargetName.Len()) == TargetName
		    && appFoldFileName(appAbsolutePath(File.Path)) == TargetPath)
			Collision = 1;
	}
	Meshes.BeginObject();
	Meshes.Key("name").String(*Mesh.Name);
	Meshes.Key("stem");
	StringOrNull(Meshes, Mesh.Stem);
	Meshes.Key("result").StringUtf8(MeshResultName(Mesh.Result));
	Meshes.Key("vertices").Int(Mesh.Vertices);
	Meshes.Key("triangles").Int(Mesh.Triangles);
	Meshes.Key("files").BeginArray();
	for (const FFileOutcome& File : Mesh.Files)
	{
		Meshes.BeginObject();
		Meshes.Key("format").String(File.Format->Name());
		Meshes.Key("path").String(*Relative(File.Path));
		Meshes.Key("saved").Bool(File.Saved);
		Meshes.Key("bytes");
		if (File.Saved)
			Meshes.Int(File.Bytes);
		else
			Meshes.Null();
		Meshes.EndObject();
	}
	Meshes.EndArray();
	Meshes.Key("sections").BeginArray();
	for (const FSectionOutcome& Section : Mesh.Sections)
	{
		Meshes.BeginObject();
		Meshes.Key("material").String(*Section.Material);
		Meshes.Key("path");
		StringOrNull(Meshes, Section.Path);
		Meshes.Key("triangles").Int(Section.Triangles);
		Meshes.Key("leftOut").Int(Section.LeftOut);
		Meshes.Key("cutShort").Bool(Section.CutShort);
		Meshes.EndObject();
	}
	Meshes.EndArray();
	Meshes.Key("warnings").BeginArray();
	for (const FWarning& Warning : MeshWarnings)
		WriteWarning(Meshes, Warning);
	Meshes.EndArray();
	Meshes.EndObject();
	MeshWarnings.Empty();
}

void FReportOutput::PackageFinished(const FPackageOutcome& Package)
{
	// A warning of the kind a mesh has that came after the last mesh (the
	// page could not be saved) is the package's.
	for (const FWarning& Warning : MeshWarnings)
		WriteWarning(PackageWarnings, Warning);
	MeshWarnings.Empty();
	NumPackages++;
	NumPackagesRead += Package.Result == EPackageResult::Exported;
	NumMeshes += PackageMeshes;
	PackageMeshes = 0;
	for (INT i = 0; i < Setup.NumFormats; i++)
	{
		FilesPerFormat[i] += PackageFiles[i];
		PackageFiles[i] = 0;
	}
	// Both arrays go into the document below as finished JSON, so they are closed first and begun
	// anew for the next package afterwards.
	Meshes.EndArray();
	PackageWarnings.EndArray();
	Json.BeginObject();
	Json.Key("path").String(*Package.Path);
	Json.Key("file");
	StringOrNull(Json, Package.File);
	Json.Key("folder");
	StringOrNull(Json, Package.Folder.IsEmpty() ? FString() : Relative(Package.Folder));
	Json.Key("outcome").StringUtf8(PackageResultName(Package.Result));
	Json.Key("reason");
	// An exported package has null here even if it had warnings. Any other gives its own reason,
	// else its first package warning, else null.
	if (Package.Result == EPackageResult::Exported)
		Json.Null();
	else if (!Package.Reason.IsEmpty())
		Json.String(*Package.Reason);
	else
		StringOrNull(Json, FirstPackageProblem);
	Json.Key("meshes").Raw(Meshes.Data(), Meshes.Len());
	Json.Key("warnings").Raw(PackageWarnings.Data(), PackageWarnings.Len());
	Json.EndObject();
	Meshes.Reset();
	Meshes.BeginArray();
	PackageWarnings.Reset();
	PackageWarnings.BeginArray();
	MeshWarnings.Empty();
	FirstPackageProblem = FString();
}

void FReportOutput::RunFinished(const FRunOutcome& Outcome)
{
	if (Done)
		return;
	// Set before saving, so a fatal error during Save, which comes back here through OnFatalError,
	// does not begin a second save on arrays already closed.
	Done = 1;
	Save(Outcome);
}

void FReportOutput::Save(const FRunOutcome& Outcome)
{
	// A warning of a mesh's kind after the last package (the catalogue
	// could not be saved) is the run's.
	for (const FWarning& Warning : MeshWarnings)
		WriteWarning(RunWarnings, Warning);
	MeshWarnings.Empty();
	RunWarnings.EndArray();
	Json.EndArray(); // the packages
	Json.Key("warnings").Raw(RunWarnings.Data(), RunWarnings.Len());
	Json.Key("totals").BeginObject();
	Json.Key("packages").Int(NumPackages);
	Json.Key("packagesRead").Int(NumPackagesRead);
	Json.Key("meshes").Int(NumMeshes);
	Json.Key("files").BeginObject();
	for (INT i = 0; i < Setup.NumFormats; i++)
	{
		// The name is narrowed for use as a key. At most 15 characters are copied, so the last
		// zero of the array always ends it.
		char Name[16] = {};
		const TCHAR* Format = Setup.Formats[i]->Name();
		for (INT c = 0; c < 15 && Format[c]; c++)
			Name[c] = char(Format[c]);
		Json.Key(Name).Int(FilesPerFormat[i]);
	}
	Json.EndObject();
	// The console's own count, errors included, not the number of records in this document.
	Json.Key("warnings").Int(GWarnConsole.NumWarnings + GWarnConsole.NumErrors);
	Json.EndObject();
	Json.Key("exitCode").Int(Outcome.ExitCode);
	Json.Key("fatal");
	if (Outcome.Fatal)
	{
		Json.BeginObject();
		Json.Key("reason").String(*Outcome.FatalReason);
		Json.EndObject();
	}
	else
		Json.Null();
	const std::chrono::duration<double> Took = std::chrono::steady_clock::now() - Start;
	Json.Key("seconds").Double(Took.count());
	Json.EndObject();
	// IsSaved stays 0 on this way out. On a collision the report does not replace the mesh file of
	// the same path.
	if (!Json.Ok() || Collision)
		return;
	FFileSave File(*Setup.Path);
	static const char LineEnd = '\n';
	// The chain stops at the first step that fails, and Commit is reached only after the text and
	// its line end are written.
	IsSaved = File.GetTarget() && File.Write(Json.Data(), Json.Len()) && File.Write(&LineEnd, 1)
	          && File.Commit(FFileSave::COMMIT_Always);
	if (!IsSaved)
		File.Abandon();
}
