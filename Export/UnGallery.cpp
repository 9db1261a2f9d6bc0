// The gallery page: cards, escaping.
#include "UnGallery.h"
#include "UnExportRun.h"
#include "UnFileSave.h"
#include "UnPng.h"
#include "FFileManager.h"

/*-----------------------------------------------------------------------------
	Text.
-----------------------------------------------------------------------------*/

FString appHtmlEscape(const TCHAR* Text)
{
	FString Result;
	TCHAR Plain[2] = { 0, 0 };
	for (const TCHAR* p = Text; p && *p; p++)
	{
		DWORD C = *p;
		if (C == '&')
			Result += TEXT("&amp;");
		else if (C == '<')
			Result += TEXT("&lt;");
		else if (C == '>')
			Result += TEXT("&gt;");
		else if (C == '"')
			Result += TEXT("&quot;");
		else if (C == '\'')
			Result += TEXT("&#39;");
		else if (C >= 0x20 && C < 0x7F)
		{
			Plain[0] = (TCHAR)C;
			Result += Plain;
		}
		else
		{
			if (C < 0x20)
				C += 0x2400;
			else if (C == 0x7F)
				C = 0x2421;
			else if (C >= 0xD800 && C < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
			{
				C = 0x10000 + ((C - 0xD800) << 10) + (p[1] - 0xDC00);
				p++;
			}
			else if (C >= 0xD800 && C < 0xE000)
				C = 0xFFFD;
			// HTML allows neither the C1 controls nor the noncharacters, as
			// characters or as references (browsers would show U+0080 as the
			// euro sign); Unicode has no pictures for them as it has for C0,
			// so they show as their code.
			if ((C >= 0x80 && C < 0xA0) || (C >= 0xFDD0 && C < 0xFDF0) || (C & 0xFFFE) == 0xFFFE)
				Result += *FString::Printf(TEXT("&lt;U+%04X&gt;"), C);
			else
				Result += *FString::Printf(TEXT("&#%u;"), C);
		}
	}
	return Result;
}

FString appPercentEncode(const TCHAR* FileName)
{
	FString Result;
	TCHAR Plain[2] = { 0, 0 };
	auto PutByte = [&](DWORD Byte) { Result += *FString::Printf(TEXT("%%%02X"), Byte); };
	for (const TCHAR* p = FileName; p && *p; p++)
	{
		DWORD C = *p;
		if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-'
		    || C == '.' || C == '_' || C == '~')
		{
			Plain[0] = (TCHAR)C;
			Result += Plain;
			continue;
		}
		// UTF-8, as the file systems of both targets name the file.
		if (C >= 0xD800 && C < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000)
		{
			C = 0x10000 + ((C - 0xD800) << 10) + (p[1] - 0xDC00);
			p++;
		}
		else if (C >= 0xD800 && C < 0xE000)
			C = 0xFFFD;
		if (C < 0x80)
			PutByte(C);
		else if (C < 0x800)
		{
			PutByte(0xC0 | (C >> 6));
			PutByte(0x80 | (C & 0x3F));
		}
		else if (C < 0x10000)
		{
			PutByte(0xE0 | (C >> 12));
			PutByte(0x80 | ((C >> 6) & 0x3F));
			PutByte(0x80 | (C & 0x3F));
		}
		else
		{
			PutByte(0xF0 | (C >> 18));
			PutByte(0x80 | ((C >> 12) & 0x3F));
			PutByte(0x80 | ((C >> 6) & 0x3F));
			PutByte(0x80 | (C & 0x3F));
		}
	}
	return Result;
}

/*-----------------------------------------------------------------------------
	Cards and the page.
-----------------------------------------------------------------------------*/

FGalleryOutcome::FGalleryOutcome(const FMeshFacts& Facts, UBOOL InRenamed, UBOOL InShortened)
    : Renamed(InRenamed), Shortened(InShortened), NumFaces(Facts.NumFaces)
{
	for (INT i = 0; i < Facts.Sections.Num(); i++)
	{
		if (Facts.Sections(i).LeftOut)
			LeftOutSections.AddItem(i);
		if (Facts.Sections(i).Repeated)
			CutShortSections.AddItem(i);
	}
}

FGalleryOutcome FGalleryOutcome::NoFiles()
{
	FGalleryOutcome Outcome;
	Outcome.Empty = 1;
	return Outcome;
}

void FGalleryOutcome::AddFile(const FString& FileName, UBOOL Saved, INT TrianglesLeftOut)
{
	FFile& File = Files(Files.AddZeroFilled());
	File.FileName = FileName;
	File.SaveFailed = !Saved;
	File.TrianglesLeftOut = TrianglesLeftOut;
}

void FGallery::AddMesh(const FStaticMesh& Mesh, const FGalleryOutcome& Outcome,
                       const FGalleryDrawn* Drawn)
{
	FGalleryCard Card;
	Card.Name = *Mesh.Name;
	for (const FGalleryOutcome::FFile& File : Outcome.Files)
		if (!File.SaveFailed)
		{
			Card.FileNames.AddItem(File.FileName);
			INT Dot = File.FileName.Len();
			while (Dot > 0 && File.FileName[Dot - 1] != '.')
				Dot--;
			FString Kind = File.FileName.Mid(Dot);
			for (INT i = 0; i < Kind.Len(); i++)
				if (Kind[i] >= 'a' && Kind[i] <= 'z')
					Kind[i] = (TCHAR)(Kind[i] - 'a' + 'A');
			INT k = Kinds.FindItemIndex(Kind);
			if (k == INDEX_NONE)
			{
				k = Kinds.AddItem(Kind);
				KindFiles.AddItem(0);
			}
			KindFiles(k)++;
		}
	Card.NumVertices = Mesh.VertexStream.Vertices.Num();
	// What the files hold: sections may write fewer faces than the index
	// buffer has, or none.
	Card.NumTriangles = Outcome.NumFaces;
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
		Card.Materials.AddItem(FString(appMaterialShownName(Mesh, i)));

	if (Outcome.Empty)
		Card.Notes.AddItem(FString(TEXT("No vertices or faces: no file written")));
	for (const INT Section : Outcome.LeftOutSections)
		Card.Notes.AddItem(
		    FString::Printf(TEXT("Section %i has faces outside its buffers: left out"), Section));
	for (const INT Section : Outcome.CutShortSections)
		Card.Notes.AddItem(FString::Printf(
		    TEXT("Section %i is cut short: the sections cover more faces than the index buffer "
		         "holds"),
		    Section));
	for (const FGalleryOutcome::FFile& File : Outcome.Files)
		if (File.TrianglesLeftOut)
			Card.Notes.AddItem(FString::Printf(
			    TEXT("%ls leaves out %i %ls with a corner that is not a finite number"),
			    *File.FileName, File.TrianglesLeftOut,
			    File.TrianglesLeftOut == 1 ? TEXT("triangle") : TEXT("triangles")));
	for (const FGalleryOutcome::FFile& File : Outcome.Files)
		if ((Outcome.Renamed || Outcome.Shortened) && !File.SaveFailed)
			Card.Notes.AddItem(
			    FString::Printf(TEXT("Saved as %ls: %ls"), *File.FileName,
			                    appRenamedReason(Outcome.Shortened, Outcome.Renamed)));
	for (const FGalleryOutcome::FFile& File : Outcome.Files)
		if (File.SaveFailed)
			Card.Notes.AddItem(FString::Printf(TEXT("Couldn't save file %ls"), *File.FileName));

	if (Drawn && !Outcome.Empty)
	{
		if (Drawn->NumDrawn > 0)
		{
			Card.Png.Add(Drawn->PngBytes);
			appMemcpy(Card.Png.GetTypedData(), Drawn->Png, Drawn->PngBytes);
		}
		if (Drawn->NumOverBudget > 0)
		{
			Card.NumDrawn = Drawn->NumDrawn;
			Card.NumOverBudget = Drawn->NumOverBudget;
		}
	}
	else if (!Outcome.Empty)
	{
		appDrawMeshPicture(Mesh, Picture);
		if (Picture.NumDrawn > 0)
			Card.Png = appEncodePicturePng(Picture);
		if (Picture.NumOverBudget > 0)
		{
			Card.NumDrawn = Picture.NumDrawn;
			Card.NumOverBudget = Picture.NumOverBudget;
		}
	}
	AppendCard(Card);
}

void FGallery::AddUnreadMesh(const TCHAR* Name, const TCHAR* Reason)
{
	FGalleryCard Card;
	Card.Name = Name;
	Card.Unread = 1;
	Card.Notes.AddItem(FString::Printf(TEXT("Could not be read: %ls; no file written"), Reason));
	AppendCard(Card);
}

namespace
{
static_assert(GPictureSize == 96, "the page's style and image tags give the picture's size");
const TCHAR* const GPageHead[] = {
	TEXT("<!DOCTYPE html>\n"),
	TEXT("<html lang=\"en\">\n"),
	TEXT("<head>\n"),
	TEXT("<meta charset=\"utf-8\">\n"),
	// A second wall behind the escapes: the page loads nothing but its data
	// pictures, and applies and runs nothing but its own style and script
	// elements, named by the SHA-256 of their exact text, so markup that a
	// missed escape let in stays inert (a <base> or <form> too). Whoever
	// changes either element's text changes its hash here; the tests recompute
	// both from the pages.
	TEXT("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src "
	     "data:; style-src 'sha256-xctXMPuwVTVyhsSguCX3pjiK9pQkPGv81ocGHIvg7B8='; script-src "
	     "'sha256-Oo8cJ4MEnKMZjSoVkwUNUstyD0Uv2/9ZX21E5/RxZlQ='; base-uri 'none'; form-action "
	     "'none'\">\n"),
	TEXT("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"),
	TEXT("<style>\n"),
	TEXT("body{margin:0;font:14px/1.4 system-ui,sans-serif;background:#eceae6;color:#222}\n"),
	TEXT("header{position:sticky;top:0;background:#33363b;color:#f4f4f4;padding:10px "
	     "16px;display:flex;gap:16px;align-items:center;flex-wrap:wrap;z-index:1}\n"),
	TEXT("h1{font-size:18px;margin:0}\n"),
	TEXT("#filter{font:inherit;padding:4px 8px;width:240px}\n"),
	TEXT("main{display:grid;grid-template-columns:repeat(auto-fill,minmax(190px,1fr));gap:12px;"
	     "padding:16px}\n"),
	TEXT(".card{background:#fff;border-radius:6px;padding:10px;margin:0;box-shadow:0 1px 3px "
	     "#0003;content-visibility:auto;contain-intrinsic-size:auto 300px}\n"),
	TEXT(".card[hidden]{display:none}\n"),
	TEXT(".pic{display:block;margin:0 "
	     "auto;width:96px;height:96px;background:radial-gradient(#fafafa,#dedcd8)}\n"),
	TEXT(".nopic{display:flex;align-items:center;justify-content:center;color:#888}\n"),
	TEXT("h2{font-size:14px;margin:8px 0 2px;overflow-wrap:anywhere}\n"),
	TEXT("a{color:#1a5fb4;overflow-wrap:anywhere}\n"),
	TEXT("p,ul{margin:2px 0;font-size:12px}\n"),
	TEXT("ul{padding-left:16px;overflow-wrap:anywhere}\n"),
	TEXT(".notes{color:#a51d2d}\n"),
	TEXT(".drawn{color:#777}\n"),
	TEXT("</style>\n"),
};

// The filter: a card stays when its mesh name holds the typed text, in any case.
const TCHAR* const GPageScript[] = {
	TEXT("<script>\n"),
	TEXT("(function(){\n"),
	TEXT("var "
	     "f=document.getElementById('filter'),s=document.getElementById('shown'),c=document."
	     "querySelectorAll('.card');\n"),
	TEXT("f.addEventListener('input',function(){var q=f.value.toLowerCase(),n=0;\n"),
	TEXT("for(var i=0;i<c.length;i++){var "
	     "k=c[i].querySelector('h2').textContent.toLowerCase().indexOf(q)>=0;c[i].hidden=!k;if(k)n+"
	     "+;}\n"),
	TEXT("s.textContent=n;});\n"),
	TEXT("})();\n"),
	TEXT("</script>\n"),
};

const char GBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Written in place at the end of the text: a picture is thousands of characters.
void AppendBase64(FString& Out, const TArray<BYTE>& Bytes)
{
	if (Bytes.Num() == 0)
		return;
	const INT Chars = 4 * ((Bytes.Num() + 2) / 3);
	if (Out.Num() == 0)
		Out.AddItem(0);
	TCHAR* At = &Out(Out.Add(Chars) - 1);
	for (INT i = 0; i < Bytes.Num(); i += 3, At += 4)
	{
		const INT Left = Bytes.Num() - i;
		const DWORD Value = (DWORD)Bytes[i] << 16 | (Left > 1 ? (DWORD)Bytes[i + 1] << 8 : 0)
		                    | (Left > 2 ? Bytes[i + 2] : 0);
		At[0] = GBase64[Value >> 18];
		At[1] = GBase64[(Value >> 12) & 63];
		At[2] = Left > 1 ? GBase64[(Value >> 6) & 63] : '=';
		At[3] = Left > 2 ? GBase64[Value & 63] : '=';
	}
	*At = 0;
}

FString Counted(INT Count, const TCHAR* One, const TCHAR* Many)
{
	return FString::Printf(TEXT("%i %ls"), Count, Count == 1 ? One : Many);
}
} // namespace

FString FGallery::PageStart(const TCHAR* PackageName) const
{
	const FString Package = appHtmlEscape(PackageName);
	FString Page;
	for (const TCHAR* Line : GPageHead)
		Page += Line;
	Page += *FString::Printf(TEXT("<title>%ls</title>\n</head>\n<body>\n<header><h1>%ls</h1>"),
	                         *Package, *Package);
	// With more than one format, the files of each.
	FString Files;
	for (INT k = 0; k < Kinds.Num() && Kinds.Num() > 1; k++)
		Files += *FString::Printf(TEXT("%ls%i %ls"), k ? TEXT(", ") : TEXT("; "), KindFiles(k),
		                          *appHtmlEscape(*Kinds(k)));
	if (Files.Len())
		Files += TEXT(" files");
	Page += *FString::Printf(TEXT("<span><span id=\"shown\">%i</span> of %ls%ls</span>"), NumCards,
	                         *Counted(NumCards, TEXT("mesh"), TEXT("meshes")), *Files);
	Page += TEXT("<input id=\"filter\" type=\"search\" placeholder=\"Filter by name\" "
	             "aria-label=\"Filter by name\" autofocus></header>\n<main>\n");
	return Page;
}

FString FGallery::PageEnd() const
{
	FString Page(TEXT("</main>\n"));
	for (const TCHAR* Line : GPageScript)
		Page += Line;
	Page += TEXT("</body>\n</html>\n");
	return Page;
}

void FGallery::AppendCard(const FGalleryCard& Card)
{
	FString& Page = Body;
	NumCards++;
	{
		Page += TEXT("<figure class=\"card\">");
		if (Card.Png.Num())
		{
			Page += TEXT("<img class=\"pic\" width=\"96\" height=\"96\" alt=\"\" "
			             "src=\"data:image/png;base64,");
			AppendBase64(Page, Card.Png);
			Page += TEXT("\">");
		}
		else
			Page += TEXT("<div class=\"pic nopic\">no picture</div>");
		Page += *FString::Printf(TEXT("\n<figcaption><h2>%ls</h2>"), *appHtmlEscape(*Card.Name));
		// One line of links: a file per format.
		for (INT i = 0; i < Card.FileNames.Num(); i++)
			Page += *FString::Printf(
			    TEXT("%ls<a href=\"%ls\">%ls</a>%ls"), i ? TEXT(" ") : TEXT("<p>"),
			    *appPercentEncode(*Card.FileNames(i)), *appHtmlEscape(*Card.FileNames(i)),
			    i + 1 == Card.FileNames.Num() ? TEXT("</p>") : TEXT(""));
		if (!Card.Unread)
			Page +=
			    *FString::Printf(TEXT("<p>%ls, %ls</p>"),
			                     *Counted(Card.NumVertices, TEXT("vertex"), TEXT("vertices")),
			                     *Counted(Card.NumTriangles, TEXT("triangle"), TEXT("triangles")));
		if (Card.NumOverBudget)
			Page += *FString::Printf(TEXT("<p class=\"drawn\">Picture: the largest %i of %i "
			                              "visible triangles</p>"),
			                         Card.NumDrawn, Card.NumDrawn + Card.NumOverBudget);
		if (Card.Materials.Num())
		{
			Page += TEXT("<ul class=\"materials\">");
			for (const FString& Material : Card.Materials)
				Page += *FString::Printf(TEXT("<li>%ls</li>"), *appHtmlEscape(*Material));
			Page += TEXT("</ul>");
		}
		if (Card.Notes.Num())
		{
			Page += TEXT("<ul class=\"notes\">");
			for (const FString& Note : Card.Notes)
				Page += *FString::Printf(TEXT("<li>%ls</li>"), *appHtmlEscape(*Note));
			Page += TEXT("</ul>");
		}
		Page += TEXT("</figcaption></figure>\n");
	}
}

FString FGallery::PageText(const TCHAR* PackageName) const
{
	return PageStart(PackageName) + Body + PageEnd();
}

UBOOL FGallery::Save(const FString& Folder, const TCHAR* PackageName) const
{
	// In its three parts: the cards are not copied once more.
	FFileSave Save(*(Folder + TEXT("index.html")));
	const FString Start = PageStart(PackageName), End = PageEnd();
	return Save.WriteText(*Start, Start.Len()) && Save.WriteText(*Body, Body.Len())
	       && Save.WriteText(*End, End.Len()) && Save.Commit();
}
