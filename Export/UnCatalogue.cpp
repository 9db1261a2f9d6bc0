// The catalogue of the run: its page.
#include "UnCatalogue.h"
#include "UnExportRun.h"
#include "UnFileSave.h"
#include "UnGallery.h"

namespace
{
// PageText joins these lines without a separator, so each carries its own line break. The policy's
// style hash covers everything between the style tags, line breaks included: after changing one
// character of a rule without its hash, a browser drops the whole style. The head element is left
// open here, because PageText still adds the title and closes it.
const TCHAR* const GCatalogueHead[] = {
	TEXT("<!DOCTYPE html>\n"),
	TEXT("<html lang=\"en\">\n"),
	TEXT("<head>\n"),
	TEXT("<meta charset=\"utf-8\">\n"),
	// The gallery's policy (UnGallery.cpp), with this page's own hashes.
	TEXT("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
	     "data:; style-src 'sha256-xZeIJpctTR5EJh/XHH4maV2ji6I/Zq8v1u1t61V7Lfk='; script-src "
	     "'sha256-03dqjR1eqCklbVm+ozf6iAylMBJdlX6nTzFF2On66vs='; base-uri 'none'; form-action "
	     "'none'\">\n"),
	TEXT("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"),
	TEXT("<style>\n"),
	TEXT("body{margin:0;font:14px/1.4 system-ui,sans-serif;background:#eceae6;color:#222}\n"),
	TEXT("header{position:sticky;top:0;background:#33363b;color:#f4f4f4;padding:10px "
	     "16px;display:flex;gap:16px;align-items:center;flex-wrap:wrap;z-index:1}\n"),
	TEXT("h1{font-size:18px;margin:0}\n"),
	TEXT("h2{font-size:15px;margin:0 0 8px}\n"),
	TEXT("#search{font:inherit;padding:4px 8px;width:280px}\n"),
	TEXT("section,main{padding:16px}\n"),
	TEXT("section[hidden]{display:none}\n"),
	TEXT("#results{list-style:none;padding:0;margin:0;display:grid;grid-template-columns:repeat("
	     "auto-fill,minmax(260px,1fr));gap:8px}\n"),
	TEXT("#results li{background:#fff;border-radius:6px;padding:6px;overflow-wrap:anywhere}\n"),
	TEXT("#results a{display:flex;gap:8px;align-items:center}\n"),
	TEXT("#results li[hidden]{display:none}\n"),
	TEXT("#results img,.nopic{width:48px;height:48px;flex:none;background:radial-gradient(#fafafa,"
	     "#dedcd8)}\n"),
	TEXT(".pkg{display:block;color:#666;font-size:12px}\n"),
	TEXT("table{border-collapse:collapse;background:#fff;width:100%}\n"),
	TEXT("th,td{text-align:left;padding:4px 8px;border-bottom:1px solid #ddd;vertical-align:top;"
	     "overflow-wrap:anywhere}\n"),
	TEXT("td.n{text-align:right}\n"),
	TEXT("th{white-space:nowrap}\n"),
	TEXT("a{color:#1a5fb4}\n"),
	TEXT(".failed{color:#a51d2d}\n"),
	TEXT("</style>\n"),
};

// The search: every entry whose mesh name holds the typed text, in any case,
// the first 200 of them shown.
const TCHAR* const GCatalogueScript[] = {
	TEXT("<script>\n"),
	TEXT(R"js((function(){
var q=document.getElementById('search'),found=document.getElementById('found'),
hits=document.getElementById('hits'),items=document.querySelectorAll('#results li'),names=[];
for(var i=0;i<items.length;i++)names.push(items[i].querySelector('.name').textContent.toLowerCase());
q.addEventListener('input',function(){var t=q.value.toLowerCase(),n=0;
for(var i=0;i<items.length;i++){var m=t!==''&&names[i].indexOf(t)>=0;if(m)n++;items[i].hidden=!(m&&n<=200);}
hits.textContent=n>200?n+' meshes found, the first 200 shown':n===1?'1 mesh found':n+' meshes found';
found.hidden=t==='';});
})();
)js"),
	TEXT("</script>\n"),
};

// A folder below the root as a relative URL: each part percent-encoded.
FString FolderHref(const FString& Folder)
{
	// Splits at forward slashes, the form Relative gives, and encodes the parts one by one, as
	// appPercentEncode would turn a slash into %2F. The loop runs one step past the last character
	// so that the end closes the last part too: "Maps/My Rocks" gives "Maps/My%20Rocks/".
	FString Href, Part;
	for (INT i = 0; i <= Folder.Len(); i++)
	{
		if (i == Folder.Len() || Folder[i] == '/')
		{
			// Empty parts are skipped, so a leading or doubled slash adds none to the URL. A
			// leading one would make it start at the server's or file system's root.
			if (Part.Len())
				Href += appPercentEncode(*Part) + TEXT("/");
			Part = FString();
			continue;
		}
		const TCHAR One[2] = { Folder[i], 0 };
		Part += One;
	}
	return Href;
}

// Damaged leaves the switch for the last return, which also covers a value outside the
// enumeration, so there is a text for whatever comes in.
const TCHAR* OutcomeText(EPackageResult Result)
{
	switch (Result)
	{
	case EPackageResult::Exported:
		return TEXT("exported");
	case EPackageResult::CannotOpen:
		return TEXT("could not be opened");
	case EPackageResult::NotAPackage:
		return TEXT("not a package");
	case EPackageResult::Damaged:
		break;
	}
	return TEXT("damaged");
}
} // namespace

FCatalogueOutput::FCatalogueOutput(const FString& InRoot, const FOutputFormat* const* InFormats,
                                   INT InNumFormats)
    : Root(InRoot)
{
	// Keeps the pointers and not copies, so the formats must outlive this object. The position in
	// Formats is also the index into PackageFiles and the order of the table's format columns.
	for (INT i = 0; i < InNumFormats && i < OUTPUT_FORMATS_MAX; i++)
		Formats[NumFormats++] = InFormats[i];
}

FString FCatalogueOutput::HrefFrom(const FString& Folder)
{
	// One step up for the folder itself, then one for each separator with something after it. A
	// trailing separator adds none, so "Maps/Rocks/" also climbs two levels.
	FString Href(TEXT("../"));
	for (INT i = 0; i < Folder.Len(); i++)
		if ((Folder[i] == '/' || Folder[i] == '\\') && i + 1 < Folder.Len())
			Href += TEXT("../");
	return Href + TEXT("index.html");
}

FString FCatalogueOutput::Relative(const FString& Path) const
{
	FString Rest = Path;
	// Compares folded names, so a root spelled in another case still matches. Root's closing
	// separator keeps a sibling out: with the root "C:\Out\", "c:\out\Maps\" becomes "Maps", while
	// "C:\Output\Maps" is not cut. A path that is not below the root stays whole.
	if (Path.Len() >= Root.Len() && appFoldFileName(Path.Left(Root.Len())) == appFoldFileName(Root))
		Rest = Path.Mid(Root.Len());
	FString Out;
	for (INT i = 0; i < Rest.Len(); i++)
	{
		const TCHAR One[2] = { Rest[i] == '\\' ? TCHAR('/') : Rest[i], 0 };
		Out += One;
	}
	// Trailing slashes go, so a path equal to the root ends as the empty string, which
	// PackageFinished treats as having no folder.
	while (Out.Len() && Out[Out.Len() - 1] == '/')
		Out = Out.Left(Out.Len() - 1);
	return Out;
}

// Adds to the tallies of the package in progress. PackageFinished reads and clears them, so a
// package's warnings have to arrive before its outcome.
void FCatalogueOutput::Warning(const FWarning& Warning)
{
	switch (Warning.Kind)
	{
	// The run's, not a package's.
	case EWarningKind::NoMatch:
	case EWarningKind::UnknownSwitch:
	case EWarningKind::BadSwitch:
		break;
	default:
		PackageWarnings++;
		// The first text wins and later ones are only counted. A FolderTaken warning is counted
		// too, but never becomes the reason shown for a failure.
		if (FirstProblem.IsEmpty() && Warning.Kind != EWarningKind::FolderTaken)
			FirstProblem = Warning.Text;
		break;
	}
}

// Holds the mesh until PackageFinished, since its link needs the package's folder, which comes
// with the package's outcome. The picture's bytes are copied, so nothing here points into Outcome
// afterwards.
void FCatalogueOutput::MeshFinished(const FMeshOutcome& Outcome)
{
	// The new element starts as zero bytes, which these strings and arrays take as empty; the
	// fields are then assigned in place.
	FPendingMesh& Mesh = Pending(Pending.AddZeroFilled());
	Mesh.Name = Outcome.Name;
	Mesh.Stem = Outcome.Stem;
	if (Outcome.Png && Outcome.PngBytes > 0)
	{
		Mesh.Png.Add(Outcome.PngBytes);
		appMemcpy(Mesh.Png.GetTypedData(), Outcome.Png, Outcome.PngBytes);
	}
	// Formats are matched by pointer, not by extension, and a file that was not saved adds to no
	// column.
	for (const FFileOutcome& File : Outcome.Files)
		for (INT i = 0; i < NumFormats; i++)
			if (File.Saved && File.Format == Formats[i])
				PackageFiles[i]++;
}

// Turns what Warning and MeshFinished gathered since the last package into one table row and one
// search entry per mesh, then clears it. A package without meshes still gets its row.
void FCatalogueOutput::PackageFinished(const FPackageOutcome& Outcome)
{
	NumPackages++;
	NumMeshes += Pending.Num();
	const FString Folder = Outcome.Folder.IsEmpty() ? FString() : Relative(Outcome.Folder);
	// Stays set once one package has had a folder; RunFinished writes no page without it.
	AnyFolder = AnyFolder || !Folder.IsEmpty();
	// Without a folder there is no gallery page to point to: Page stays empty, and the row and the
	// search entries are written without links.
	const FString Page = Folder.IsEmpty() ? FString() : FolderHref(Folder) + TEXT("index.html");
	const FString Name = appHtmlEscape(*Outcome.Path);
	Rows += TEXT("<tr><td>");
	if (Page.Len())
		Rows += *FString::Printf(TEXT("<a href=\"%ls\">%ls</a>"), *Page, *Name);
	else
		Rows += Name;
	Rows += *FString::Printf(TEXT("</td><td>%ls</td><td class=\"n\">%i</td>"),
	                         *appHtmlEscape(*Folder), Pending.Num());
	// A format with no files still gets its 0, as a missing cell would shift the columns after it.
	for (INT i = 0; i < NumFormats; i++)
		Rows += *FString::Printf(TEXT("<td class=\"n\">%i</td>"), PackageFiles[i]);
	Rows += *FString::Printf(TEXT("<td class=\"n\">%i</td>"), PackageWarnings);
	// Why, as the report gives it: the outcome's reason, else the package's
	// first warning.
	const FString& Reason = Outcome.Reason.Len() || Outcome.Result == EPackageResult::Exported
	                            ? Outcome.Reason
	                            : FirstProblem;
	// An exported package that has a reason takes the other branch and is marked as failed, with
	// the reason after "exported: ". One that merely had warnings reads plain "exported", and just
	// the Warnings column tells of them.
	if (Outcome.Result == EPackageResult::Exported && Reason.IsEmpty())
		Rows += TEXT("<td>exported</td></tr>\n");
	else
		Rows += *FString::Printf(TEXT("<td class=\"failed\">%ls%ls%ls</td></tr>\n"),
		                         OutcomeText(Outcome.Result), Reason.Len() ? TEXT(": ") : TEXT(""),
		                         *appHtmlEscape(*Reason));
	for (const FPendingMesh& Mesh : Pending)
	{
		// Entries start hidden because the script first sets their state when something is typed.
		Meshes += TEXT("<li hidden>");
		// The fragment names the card's id on the gallery page, which is the mesh's stem: "Rock 3"
		// is linked as "#Rock%203". A mesh without a stem links to the top of the page.
		const FString Href =
		    Page.Len()
		        ? Page + (Mesh.Stem.Len() ? TEXT("#") + appPercentEncode(*Mesh.Stem) : FString())
		        : FString();
		if (Href.Len())
			Meshes += *FString::Printf(TEXT("<a href=\"%ls\">"), *Href);
		if (Mesh.Png.Num())
		{
			Meshes += TEXT("<img width=\"48\" height=\"48\" alt=\"\" loading=\"lazy\" "
			               "src=\"data:image/png;base64,");
			appAppendBase64(Meshes, Mesh.Png.GetTypedData(), Mesh.Png.Num());
			Meshes += TEXT("\">");
		}
		else
			Meshes += TEXT("<span class=\"nopic\"></span>");
		// The script searches the text of the "name" element alone, so the package path beside it
		// is shown but never matched.
		Meshes += *FString::Printf(TEXT("<span><span class=\"name\">%ls</span><span "
		                                "class=\"pkg\">%ls</span></span>"),
		                           *appHtmlEscape(*Mesh.Name), *Name);
		if (Href.Len())
			Meshes += TEXT("</a>");
		Meshes += TEXT("</li>\n");
	}
	// All that belongs to one package is emptied, or the next one would repeat these meshes and
	// add to these counts. The run's totals, Rows and Meshes stay.
	Pending.Empty();
	for (INT& Files : PackageFiles)
		Files = 0;
	PackageWarnings = 0;
	FirstProblem = FString();
}

FString FCatalogueOutput::PageText() const
{
	FString Page;
	for (const TCHAR* Line : GCatalogueHead)
		Page += Line;
	Page += *FString::Printf(
	    TEXT("<title>Packages of the run</title>\n</head>\n<body>\n<header><h1>Packages of the "
	         "run</h1><span>%ls, %ls</span><input id=\"search\" type=\"search\" "
	         "placeholder=\"Search every mesh\" aria-label=\"Search every mesh\" "
	         "autofocus></header>\n"),
	    *appCounted(NumPackages, TEXT("package"), TEXT("packages")),
	    *appCounted(NumMeshes, TEXT("mesh"), TEXT("meshes")));
	Page += TEXT("<section id=\"found\" hidden><h2 id=\"hits\">0 meshes found</h2><ul "
	             "id=\"results\">\n");
	Page += Meshes;
	Page += TEXT("</ul></section>\n<main>\n<table>\n<thead><tr><th>Package</th><th>Folder</th><th "
	             "class=\"n\">Meshes</th>");
	// The heading cells must keep the order in which PackageFinished writes a row: package,
	// folder, meshes, the formats, warnings, outcome.
	for (INT i = 0; i < NumFormats; i++)
	{
		// Skips the extension's first character, the dot, so ".obj" heads its column as "OBJ".
		// Letters outside a to z stay as they are.
		FString Kind(Formats[i]->Extension() + 1);
		for (INT k = 0; k < Kind.Len(); k++)
			if (Kind[k] >= 'a' && Kind[k] <= 'z')
				Kind[k] = (TCHAR)(Kind[k] - 'a' + 'A');
		Page += *FString::Printf(TEXT("<th>%ls files</th>"), *appHtmlEscape(*Kind));
	}
	Page += TEXT("<th>Warnings</th><th>Outcome</th></tr></thead>\n<tbody>\n");
	Page += Rows;
	Page += TEXT("</tbody>\n</table>\n</main>\n");
	// The script comes after the list, since it looks up the search box and the entries as soon as
	// it runs.
	for (const TCHAR* Line : GCatalogueScript)
		Page += Line;
	Page += TEXT("</body>\n</html>\n");
	return Page;
}

void FCatalogueOutput::RunFinished(const FRunOutcome& /*Outcome*/)
{
	if (!AnyFolder || Done)
		return;
	// Set before the save, so a failed save is not tried again by a second call.
	Done = 1;
	const FString Page = PageText();
	FFileSave Save(*(Root + TEXT("index.html")));
	// A failed write skips Commit and counts as a failure, as a failed Commit does.
	Failed = !(Save.WriteText(*Page, Page.Len()) && Save.Commit());
}
