// The gallery page: cards, escaping.
#include "UnGallery.h"
#include "UnText.h"
#include "UnExportRun.h"
#include "UnFileSave.h"
#include "UnPng.h"
#include "FFileManager.h"

#include <cstring>

/*-----------------------------------------------------------------------------
	Text.
-----------------------------------------------------------------------------*/

FString appHtmlEscape(const TCHAR* Text)
{
	// Builds text fit for an element's content and for a quoted attribute, since both kinds of
	// quote are escaped. What this function itself adds is plain ASCII: whatever lies outside
	// printable ASCII goes in as a numeric reference or as its code. A null Text gives an empty
	// string.
	FString Result;
	TCHAR Plain[2] = { 0, 0 };
	for (const TCHAR* p = Text; p && *p; p++)
	{
		// Wider than a TCHAR, because a surrogate pair becomes one code point above 0xFFFF further
		// down.
		DWORD C = *p;
		// appShownEscape is asked first, before the markup characters. What it writes goes into
		// the page as it stands, and there is room for four characters and the terminator.
		TCHAR Escape[5] = {};
		if (appShownEscape(*p, Escape))
			Result += Escape;
		else if (C == '&')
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
			// A control character that gets this far shows as its Unicode picture: a tab, 0x09,
			// becomes U+2409 and is written as &#9225;. DEL has its own picture, U+2421, outside
			// that run.
			if (C < 0x20)
				C += 0x2400;
			else if (C == 0x7F)
				C = 0x2421;
			else
			{
				// A pair as its character, a lone half as U+FFFD.
				const TCHAR* Next = p;
				// appNextCodePoint moves Next past what it read, one unit or two. Stepping back by
				// one lets the loop's own p++ land on the next unread unit. The mask in the test
				// below drops the plane, so U+1FFFE and U+1FFFF are caught just as U+FFFE and
				// U+FFFF are.
				C = appNextCodePoint(Next);
				p = Next - 1;
			}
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

// Encodes one part of a path, not a whole one: a slash is encoded like other reserved characters.
// The result holds just letters, digits, "-._~" and percent codes, so callers put it into an href
// without escaping it for HTML. "My Rock.obj" gives "My%20Rock.obj", and a null name gives an
// empty string.
FString appPercentEncode(const TCHAR* FileName)
{
	FString Result;
	TCHAR Plain[2] = { 0, 0 };
	// The doubled percent sign prints one, followed by two upper-case hex digits.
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
		const TCHAR* Next = p;
		// Four bytes are the longest UTF-8 sequence for a code point. U+00E9 takes two, C3 A9, and
		// comes out as "%C3%A9".
		char Bytes[4];
		const INT Count = appEncodeUtf8(appNextCodePoint(Next), Bytes);
		// As in appHtmlEscape, back by one, so that the loop's step goes on behind a surrogate
		// pair and not into its second half.
		p = Next - 1;
		// The cast to BYTE matters where char is signed: without it C3 would widen to FFFFFFC3 and
		// print eight digits instead of two.
		for (INT i = 0; i < Count; i++)
			PutByte((BYTE)Bytes[i]);
	}
	return Result;
}

/*-----------------------------------------------------------------------------
	Cards and the page.
-----------------------------------------------------------------------------*/

FGalleryOutcome::FGalleryOutcome(const FMeshFacts& Facts, UBOOL InRenamed, UBOOL InShortened)
    : Renamed(InRenamed), Shortened(InShortened), NumFaces(Facts.NumFaces)
{
	// Records the numbers of the sections, which the notes on the card name. The two tests are
	// independent, so one section can stand in both lists and get both notes.
	for (INT i = 0; i < Facts.Sections.Num(); i++)
	{
		if (Facts.Sections(i).LeftOut)
			LeftOutSections.AddItem(i);
		if (Facts.Sections(i).Repeated)
			CutShortSections.AddItem(i);
	}
}

// The outcome of a mesh that has nothing to write. Empty makes AddMesh put a note on the card and
// skip both the picture and the 3D view.
FGalleryOutcome FGalleryOutcome::NoFiles()
{
	FGalleryOutcome Outcome;
	Outcome.Empty = 1;
	return Outcome;
}

void FGalleryOutcome::AddFile(const FString& FileName, UBOOL Saved, INT TrianglesLeftOut)
{
	// The reference points into the array, so the fields are filled before another call can add an
	// element and move them. The order of the calls is the order of the links and notes on the
	// card.
	FFile& File = Files(Files.AddZeroFilled());
	File.FileName = FileName;
	File.SaveFailed = !Saved;
	File.TrianglesLeftOut = TrianglesLeftOut;
}

// Gathers all that the card shows and hands it to AppendCard, which turns it into HTML at once.
// With Drawn the picture and the view's geometry were made beforehand and are taken over from it;
// without it the picture is drawn here and the card gets no 3D view.
void FGallery::AddMesh(const FStaticMesh& Mesh, const FGalleryOutcome& Outcome,
                       const FGalleryDrawn* Drawn)
{
	FGalleryCard Card;
	Card.Name = *Mesh.Name;
	// The catalogue's search links end in this stem, so it must be the one given there for the
	// same mesh.
	Card.Anchor = Outcome.Stem;
	for (const FGalleryOutcome::FFile& File : Outcome.Files)
		if (!File.SaveFailed)
		{
			// A file that failed to save gets no link and does not count in the page's totals; its
			// failure is told in a note further down.
			Card.FileNames.AddItem(File.FileName);
			INT Dot = File.FileName.Len();
			// Stops just behind the last dot: "Rock.v2.obj" gives "obj", then "OBJ". A name
			// without a dot runs down to 0 and is its own kind as a whole.
			while (Dot > 0 && File.FileName[Dot - 1] != '.')
				Dot--;
			FString Kind = File.FileName.Mid(Dot);
			for (INT i = 0; i < Kind.Len(); i++)
				if (Kind[i] >= 'a' && Kind[i] <= 'z')
					Kind[i] = (TCHAR)(Kind[i] - 'a' + 'A');
			// Kinds and KindFiles run in parallel, one count per kind, so a new kind adds to both.
			// Kinds keep the order in which the run first saved them.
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
	// One entry per section, in section order. The view's script colours legend entry i and the
	// triangles of section i alike, so skipping a section here would shift the legend's colours.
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
	// This note does not depend on whether the file was saved, unlike the rename note after it.
	for (const FGalleryOutcome::FFile& File : Outcome.Files)
		if (File.TrianglesLeftOut)
			Card.Notes.AddItem(FString::Printf(
			    TEXT("%ls leaves out %i %ls with a corner that is not a finite number"),
			    *File.FileName, File.TrianglesLeftOut,
			    File.TrianglesLeftOut == 1 ? TEXT("triangle") : TEXT("triangles")));
	// Renamed is passed as the "taken" argument of appRenamedReason and Shortened as itself, so a
	// mesh with both flags gets the combined reason. Each saved file has its own note, as each has
	// its own name.
	for (const FGalleryOutcome::FFile& File : Outcome.Files)
		if ((Outcome.Renamed || Outcome.Shortened) && !File.SaveFailed)
			Card.Notes.AddItem(
			    FString::Printf(TEXT("Saved as %ls: %ls"), *File.FileName,
			                    appRenamedReason(Outcome.Shortened, Outcome.Renamed)));
	for (const FGalleryOutcome::FFile& File : Outcome.Files)
		if (File.SaveFailed)
			Card.Notes.AddItem(FString::Printf(TEXT("Couldn't save file %ls"), *File.FileName));

	// An empty mesh takes neither branch, even when Drawn is given, and its card shows "no
	// picture".
	if (Drawn && !Outcome.Empty)
	{
		if (Drawn->NoMemory)
			Card.Notes.AddItem(FString(TEXT("No picture: there was no memory to draw it")));
		// With no triangle drawn the picture is left out, so the card says so instead of showing a
		// blank image. The bytes are copied into the card.
		if (Drawn->NumDrawn > 0)
		{
			Card.Png.Add(Drawn->PngBytes);
			appMemcpy(Card.Png.GetTypedData(), Drawn->Png, Drawn->PngBytes);
		}
		// The two counts are set just when triangles were left out, and AppendCard prints its line
		// on that condition. With 5000 drawn and 1200 over budget it reads "the largest 5000 of
		// 6200 visible triangles".
		if (Drawn->NumOverBudget > 0)
		{
			Card.NumDrawn = Drawn->NumDrawn;
			Card.NumOverBudget = Drawn->NumOverBudget;
		}
		// Called even when there are no view bytes, because it also marks the card as one that
		// opens. It must come before AppendCard, which writes the number of the view's block into
		// the card.
		AddView(Card, Drawn->View, Drawn->ViewBytes);
	}
	else if (!Outcome.Empty)
	{
		// Picture is a member, so its storage carries over from one mesh to the next. Cards made
		// on this path are not marked viewable, and the script does not open them.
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

// A card for a mesh whose data never arrived. Unread drops the line of vertex and triangle counts,
// which would otherwise claim zeros. With no anchor, file or picture it can be read but not linked
// to.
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
const char GBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes as base64 into Out, 4 * ((Num + 2) / 3) characters.
template <class TChar>
void EncodeBase64(const BYTE* Bytes, INT Num, TChar* Out)
{
	// Takes three bytes a round and writes four characters, with no terminator, so Out must
	// already have the full size. The bytes 4D 61 6E form 0x4D616E and give "TWFu"; the single
	// byte 4D gives "TQ==".
	for (INT i = 0; i < Num; i += 3, Out += 4)
	{
		const INT Left = Num - i;
		// Bytes past the end count as zero and are not read; the number of bytes left decides that
		// and the padding below.
		const DWORD Value = (DWORD)Bytes[i] << 16 | (Left > 1 ? (DWORD)Bytes[i + 1] << 8 : 0)
		                    | (Left > 2 ? Bytes[i + 2] : 0);
		// Needs no mask, as Value has no more than 24 bits and the shift leaves six. The other
		// three are masked to stay inside the alphabet.
		Out[0] = (TChar)GBase64[Value >> 18];
		Out[1] = (TChar)GBase64[(Value >> 12) & 63];
		Out[2] = (TChar)(Left > 1 ? GBase64[(Value >> 6) & 63] : '=');
		Out[3] = (TChar)(Left > 2 ? GBase64[Value & 63] : '=');
	}
}

// Appends the characters without their terminator, as Geometry is a run of bytes that goes into
// the page unchanged. Add returns the index of the first new byte, and the address is taken after
// the array has grown.
void AppendAscii(TArray<BYTE>& Out, const char* Text)
{
	const INT Len = (INT)strlen(Text);
	memcpy(&Out(Out.Add(Len)), Text, (size_t)Len);
}
} // namespace

// Puts a mesh's geometry into the page as a block of base64 and ties the card to it by number.
// Blocks collect in Geometry, apart from the cards, and are written after them.
void FGallery::AddView(FGalleryCard& Card, const BYTE* View, INT ViewBytes)
{
	// Set before the early returns, so a card without geometry still opens; the script then shows
	// its name, materials and a line pointing to its model file.
	Card.Viewable = 1;
	if (!View || ViewBytes <= 0)
		return;
	// Worked out in 64 bits, since the text is a third longer than the bytes: 1,700,000,000 bytes
	// need 2,266,666,668 characters, more than an INT holds.
	const SQWORD Chars = 4 * (((SQWORD)ViewBytes + 2) / 3);
	// The budget is for the whole page and counts the base64 characters, not the tags around them.
	// A refused mesh uses none of it, so a smaller one that comes later can still fit.
	if (GeometryChars + Chars > GeometryBudget)
	{
		Card.Notes.AddItem(FString(TEXT("No 3D view: the page holds as much geometry as it may; "
		                                "open its GLB or OBJ file")));
		return;
	}
	GeometryChars += Chars;
	// Counts blocks, not cards, so the numbers run 0, 1, 2 without gaps. The id "v0" here, the
	// card's data-view attribute and the script's lookup must agree.
	Card.ViewBlock = NumViews++;
	char Start[64];
	// With a ten-digit number this comes to 57 characters and a terminator, which fits the 64. The
	// type is no script type, so a browser keeps the content as data and does not run it.
	snprintf(Start, sizeof(Start), "<script type=\"application/octet-stream\" id=\"v%d\">",
	         Card.ViewBlock);
	AppendAscii(Geometry, Start);
	// Encodes straight into the array's new bytes, with no copy between. The base64 alphabet has
	// no "<", so the data cannot close its element early. The address holds just until the next
	// append, which may move the array.
	EncodeBase64(View, ViewBytes, &Geometry(Geometry.Add((INT)Chars)));
	AppendAscii(Geometry, "</script>\n");
}

namespace
{
// The 96 is written out in the .pic rule below and in the img tag of AppendCard. Another size
// means changing both, and the style's hash with them.
static_assert(GPictureSize == 96, "the page's style and image tags give the picture's size");
// PageStart joins these lines and then adds the title and closes the head. The ids and classes are
// shared with AppendCard, PageEnd and the script, so a rename has to reach them all. The [hidden]
// rules are needed where an element is given a display value: that value would override the
// browser's own hiding, and the closed view, for one, would cover the page.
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
	     "data:; style-src 'sha256-DB+4dqFm8/26BlV5Zujr1vEoFtcaIX7zNXoz1zAlIsQ='; script-src "
	     "'sha256-zK9tIOu0semagAmTVQCkxilCuAitpBGNoyMWqdZ61Ek='; base-uri 'none'; form-action "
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
	TEXT(".card:target{outline:3px solid #e66100;outline-offset:2px}\n"),
	TEXT(".viewable .pic{cursor:zoom-in}\n"),
	TEXT("header a{color:#cfe0ff}\n"),
	TEXT("#view{position:fixed;inset:0;background:#000a;display:flex;align-items:center;"
	     "justify-content:center;z-index:2}\n"),
	TEXT("#view[hidden]{display:none}\n"),
	TEXT(".vbox{position:relative;background:#fff;border-radius:8px;padding:16px;display:flex;"
	     "gap:16px;flex-wrap:wrap;max-width:96vw;max-height:96vh;overflow:auto}\n"),
	TEXT("#vcanvas{width:min(76vh,70vw);height:min(76vh,70vw);touch-action:none;"
	     "background:radial-gradient(#fafafa,#dedcd8)}\n"),
	TEXT("#vcanvas[hidden]{display:none}\n"),
	TEXT(".vside{width:220px}\n"),
	TEXT("#vclose{position:absolute;top:6px;right:8px;font:inherit;font-size:18px}\n"),
	TEXT(".swatch{display:inline-block;width:12px;height:12px;margin-right:6px;"
	     "vertical-align:middle;border-radius:2px}\n"),
	TEXT("#vlegend{list-style:none;padding:0}\n"),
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
	TEXT(R"js(// The 3D view: the card's geometry, decoded when it opens.
var view=document.getElementById('view'),canvas=document.getElementById('vcanvas'),
vline=document.getElementById('vline'),gl=null,prog=null,mesh=null,card=null,cam=null,edges=false,cull=false;
var cards=[];for(var i=0;i<c.length;i++)if(c[i].classList.contains('viewable'))cards.push(c[i]);
var base=[[0.89,0.42,0.29],[0.25,0.55,0.85],[0.42,0.72,0.32],[0.92,0.74,0.2],[0.62,0.42,0.82],[0.2,0.7,0.7],[0.88,0.42,0.64],[0.6,0.6,0.58]];
function colour(i){if(i<base.length)return base[i];var h=(i*0.618034)%1,q=[0,0,0];
for(var k=0;k<3;k++){var t=(h+1-k/3)%1*6;q[k]=0.3+0.55*Math.max(0,Math.min(1,Math.abs(t-3)-1));}return q;}
function shader(type,text){var s=gl.createShader(type);gl.shaderSource(s,text);gl.compileShader(s);return s;}
function setup(){
if(gl!==null)return gl;var o={antialias:true,preserveDrawingBuffer:true,alpha:true,premultipliedAlpha:true};
gl=canvas.getContext('webgl2',o)||canvas.getContext('webgl',o)||false;if(!gl)return gl;
prog=gl.createProgram();
gl.attachShader(prog,shader(gl.VERTEX_SHADER,'attribute vec3 p;attribute vec3 n;attribute vec3 k;uniform mat4 m;uniform mat3 r;uniform float e;varying vec3 c;void main(){gl_Position=m*vec4(p,1.0);float d=abs(dot(normalize(r*n),vec3(-0.4467,0.7440,0.4963)));c=mix(k*(0.3+0.7*d),vec3(0.08,0.08,0.1),e);}'));
gl.attachShader(prog,shader(gl.FRAGMENT_SHADER,'precision mediump float;varying vec3 c;void main(){gl_FragColor=vec4(c,1.0);}'));
gl.linkProgram(prog);return gl;}
function buffer(data){var b=gl.createBuffer();gl.bindBuffer(gl.ARRAY_BUFFER,b);gl.bufferData(gl.ARRAY_BUFFER,data,gl.STATIC_DRAW);return b;}
function decode(el){
var t=atob(el.textContent),u=new Uint8Array(t.length);for(var i=0;i<t.length;i++)u[i]=t.charCodeAt(i);
var d=new DataView(u.buffer),m={shown:d.getUint32(0,true),total:d.getUint32(4,true),min:[],max:[],fit:[],sections:[]};
var nv=d.getUint32(8,true),ns=d.getUint32(12,true),k,j;
for(k=0;k<3;k++){m.min[k]=d.getFloat32(16+4*k,true);m.max[k]=d.getFloat32(28+4*k,true);}
for(k=0;k<4;k++)m.fit[k]=d.getFloat32(40+4*k,true);
for(k=0;k<ns;k++)m.sections[k]=d.getUint32(56+4*k,true);
var at=56+4*ns,ix=at+((6*nv+3)&~3),v=new Float32Array(3*nv);
for(i=0;i<3*nv;i++){k=i%3;v[i]=m.min[k]+d.getUint16(at+2*i,true)/65535*(m.max[k]-m.min[k]);}
var p=new Float32Array(9*m.shown),n=new Float32Array(9*m.shown),col=new Float32Array(9*m.shown),s=0,left=m.sections[0]||0;
for(var f=0;f<m.shown;f++){
while(left===0&&s+1<ns)left=m.sections[++s];left--;
var a=[];for(j=0;j<3;j++){var q=3*d.getUint16(ix+6*f+2*j,true);a.push(v[q],v[q+1],v[q+2]);}
var ux=a[3]-a[0],uy=a[4]-a[1],uz=a[5]-a[2],wx=a[6]-a[0],wy=a[7]-a[1],wz=a[8]-a[2];
var nx=uy*wz-uz*wy,ny=uz*wx-ux*wz,nz=ux*wy-uy*wx,h=colour(s);
for(j=0;j<9;j++){p[9*f+j]=a[j];n[9*f+j]=j%3===0?nx:j%3===1?ny:nz;col[9*f+j]=h[j%3];}}
m.p=p;m.buffers={p:buffer(p),n:buffer(n),k:buffer(col)};return m;}
function lines(m){var p=m.p,l=new Float32Array(2*p.length);
for(var f=0;f<m.shown;f++)for(var e=0;e<3;e++){var a=9*f+3*e,b=9*f+3*((e+1)%3),o=18*f+6*e;
for(var j=0;j<3;j++){l[o+j]=p[a+j];l[o+3+j]=p[b+j];}}return buffer(l);}
function reset(){var m=mesh,F=m.fit,w=Math.max(F[1]-F[0],F[3]-F[2]),ctr=[],r=0;
for(var k=0;k<3;k++){ctr[k]=(m.min[k]+m.max[k])/2;r+=(m.max[k]-m.min[k])*(m.max[k]-m.min[k]);}
cam={yaw:Math.PI/4,pitch:Math.PI/6,zoom:w>0?88/(48*w):1,centre:ctr,radius:Math.sqrt(r)/2||1,px:0,py:0};
var a=axes();cam.px=(F[0]+F[1])/2-dot(ctr,a[0]);cam.py=(F[2]+F[3])/2-dot(ctr,a[1]);draw();}
function dot(a,b){return a[0]*b[0]+a[1]*b[1]+a[2]*b[2];}
function axes(){var cy=Math.cos(cam.yaw),sy=Math.sin(cam.yaw),cp=Math.cos(cam.pitch),sp=Math.sin(cam.pitch);
return[[cy,0,-sy],[-sp*sy,cp,-sp*cy],[cp*sy,sp,cp*cy]];}
function draw(){if(!gl||!mesh)return;var A=axes(),R=A[0],U=A[1],T=A[2],z=cam.zoom,d=1.01*cam.radius,C=cam.centre;
var size=canvas.clientWidth*(window.devicePixelRatio||1)|0;if(size>0&&canvas.width!==size){canvas.width=size;canvas.height=size;}
gl.viewport(0,0,canvas.width,canvas.height);gl.clearColor(0,0,0,0);gl.clear(gl.COLOR_BUFFER_BIT|gl.DEPTH_BUFFER_BIT);
gl.enable(gl.DEPTH_TEST);gl.depthFunc(gl.LEQUAL);if(cull){gl.enable(gl.CULL_FACE);gl.cullFace(gl.BACK);}else gl.disable(gl.CULL_FACE);
gl.useProgram(prog);
gl.uniformMatrix4fv(gl.getUniformLocation(prog,'m'),false,[R[0]*z,U[0]*z,-T[0]/d,0,R[1]*z,U[1]*z,-T[1]/d,0,R[2]*z,U[2]*z,-T[2]/d,0,
(-dot(C,R)-cam.px)*z,(-dot(C,U)-cam.py)*z,dot(C,T)/d,1]);
gl.uniformMatrix3fv(gl.getUniformLocation(prog,'r'),false,[R[0],U[0],T[0],R[1],U[1],T[1],R[2],U[2],T[2]]);
var b=mesh.buffers,names=['p','n','k'];
for(var i=0;i<3;i++){var l=gl.getAttribLocation(prog,names[i]);gl.bindBuffer(gl.ARRAY_BUFFER,b[names[i]]);gl.enableVertexAttribArray(l);gl.vertexAttribPointer(l,3,gl.FLOAT,false,0,0);}
gl.uniform1f(gl.getUniformLocation(prog,'e'),0);gl.enable(gl.POLYGON_OFFSET_FILL);gl.polygonOffset(1,1);
gl.drawArrays(gl.TRIANGLES,0,3*mesh.shown);gl.disable(gl.POLYGON_OFFSET_FILL);
if(edges){if(!b.e)b.e=lines(mesh);var lp=gl.getAttribLocation(prog,'p');gl.bindBuffer(gl.ARRAY_BUFFER,b.e);gl.vertexAttribPointer(lp,3,gl.FLOAT,false,0,0);
gl.disableVertexAttribArray(gl.getAttribLocation(prog,'n'));gl.disableVertexAttribArray(gl.getAttribLocation(prog,'k'));
gl.uniform1f(gl.getUniformLocation(prog,'e'),1);gl.drawArrays(gl.LINES,0,6*mesh.shown);}}
function say(text){vline.textContent=text;vline.hidden=!text;}
function open(to){
card=to;view.hidden=false;mesh=null;edges=false;cull=false;
document.getElementById('vname').textContent=to.querySelector('h2').textContent;
var info=document.getElementById('vinfo'),legend=document.getElementById('vlegend');info.textContent='';legend.textContent='';
var ps=to.querySelectorAll('figcaption > p');for(var i=0;i<ps.length;i++)info.appendChild(ps[i].cloneNode(true));
var mats=to.querySelectorAll('.materials li');
for(i=0;i<mats.length;i++){var li=document.createElement('li'),sw=document.createElement('span'),h=colour(i);
sw.className='swatch';sw.style.background='rgb('+(h[0]*255|0)+','+(h[1]*255|0)+','+(h[2]*255|0)+')';
li.appendChild(sw);li.appendChild(document.createTextNode(mats[i].textContent));legend.appendChild(li);}
var block=to.getAttribute('data-view');canvas.hidden=true;
if(!block)say('No 3D view of this mesh in the page: open its GLB or OBJ file.');
else if(!setup())say('This browser has no WebGL: the 3D view cannot be shown.');
else{mesh=decode(document.getElementById(block));canvas.hidden=false;
say(mesh.shown<mesh.total?'Showing the largest '+mesh.shown+' of '+mesh.total+' triangles.':'');reset();}
document.getElementById('vclose').focus();}
function close(){view.hidden=true;mesh=null;if(card)card.focus();}
function step(by){var shown=cards.filter(function(x){return !x.hidden;}),i=shown.indexOf(card);
if(i>=0&&shown[i+by])open(shown[i+by]);}
for(i=0;i<cards.length;i++)(function(k){var pic=k.querySelector('.pic');
pic.addEventListener('click',function(){open(k);});
k.addEventListener('keydown',function(e){if(e.key==='Enter'&&e.target===k){e.preventDefault();open(k);}});})(cards[i]);
document.getElementById('vclose').addEventListener('click',close);
document.addEventListener('keydown',function(e){if(view.hidden)return;var k=e.key;
if(k==='Escape')close();else if(k==='ArrowLeft')step(-1);else if(k==='ArrowRight')step(1);
else if(!mesh)return;else if(k==='r'||k==='R')reset();else if(k==='w'||k==='W'){edges=!edges;draw();}
else if(k==='b'||k==='B'){cull=!cull;draw();}else return;e.preventDefault();});
var pointers={},pinch=0;
function spread(){var k=Object.keys(pointers);if(k.length<2)return 0;var a=pointers[k[0]],b=pointers[k[1]];return Math.hypot(a.x-b.x,a.y-b.y);}
canvas.addEventListener('contextmenu',function(e){e.preventDefault();});
canvas.addEventListener('pointerdown',function(e){canvas.setPointerCapture(e.pointerId);pointers[e.pointerId]={x:e.clientX,y:e.clientY,pan:e.button===2||e.shiftKey};pinch=spread();});
canvas.addEventListener('pointermove',function(e){var q=pointers[e.pointerId];if(!q||!cam)return;
var dx=e.clientX-q.x,dy=e.clientY-q.y;q.x=e.clientX;q.y=e.clientY;
if(Object.keys(pointers).length>1){var now=spread();if(pinch>0&&now>0)cam.zoom*=now/pinch;pinch=now;}
else if(q.pan){var px=2/(cam.zoom*canvas.clientWidth);cam.px-=dx*px;cam.py+=dy*px;}
else{cam.yaw-=dx*0.01;cam.pitch=Math.max(-1.55,Math.min(1.55,cam.pitch+dy*0.01));}draw();});
function up(e){delete pointers[e.pointerId];pinch=spread();}
canvas.addEventListener('pointerup',up);canvas.addEventListener('pointercancel',up);
canvas.addEventListener('wheel',function(e){if(!cam)return;e.preventDefault();cam.zoom*=Math.exp(-e.deltaY*0.0015);draw();},{passive:false});
canvas.addEventListener('dblclick',function(){if(mesh)reset();});
window.addEventListener('resize',draw);
// A link to a card (the catalogue's) lands on it once the cards about it
// have their sizes.
function target(){var t=location.hash&&document.getElementById(decodeURIComponent(location.hash.slice(1)));
if(t&&t.classList.contains('card'))t.scrollIntoView({block:'center'});}
if(location.hash)requestAnimationFrame(function(){requestAnimationFrame(target);});
window.addEventListener('hashchange',target);
)js"),
	TEXT("})();\n"),
	TEXT("</script>\n"),
};
} // namespace

// Zero takes the plural as well: "0 meshes", "1 mesh", "2 meshes".
FString appCounted(INT Count, const TCHAR* One, const TCHAR* Many)
{
	return FString::Printf(TEXT("%i %ls"), Count, Count == 1 ? One : Many);
}

// Encodes directly into the string's own storage, which spares a picture's text a temporary copy.
// It leans on the string being an array whose count includes the terminator.
void appAppendBase64(FString& Out, const BYTE* Bytes, INT Num)
{
	if (Num <= 0)
		return;
	const INT Chars = 4 * ((Num + 2) / 3);
	// An empty string may have no terminator at all. Adding one gives the arithmetic below the
	// same start as for a string with text.
	if (Out.Num() == 0)
		Out.AddItem(0);
	// Add returns the old count, so one less is the place of the old terminator, which the first
	// character overwrites. "ab" has a count of 3: adding four characters writes to 2 through 5,
	// and index 6, the last, takes the new terminator.
	TCHAR* At = &Out(Out.Add(Chars) - 1);
	EncodeBase64(Bytes, Num, At);
	At[Chars] = 0;
}

// Holds the totals of the page, so it has to be made after the last card was added. That is why
// the cards gather in Body and the start is built separately when the page is put together.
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
	// The second condition keeps the loop from running when there is a single kind, where the
	// number would say little. Two kinds give "; 5 OBJ, 4 GLB files" after the count of meshes.
	for (INT k = 0; k < Kinds.Num() && Kinds.Num() > 1; k++)
		Files += *FString::Printf(TEXT("%ls%i %ls"), k ? TEXT(", ") : TEXT("; "), KindFiles(k),
		                          *appHtmlEscape(*Kinds(k)));
	if (Files.Len())
		Files += TEXT(" files");
	// The script's filter overwrites just the inner number, "shown", as the reader types; the
	// total beside it stays.
	Page += *FString::Printf(TEXT("<span><span id=\"shown\">%i</span> of %ls%ls</span>"), NumCards,
	                         *appCounted(NumCards, TEXT("mesh"), TEXT("meshes")), *Files);
	// An empty CatalogueHref leaves the link out. It is written without escaping, which suits what
	// FCatalogueOutput::HrefFrom returns: "../" steps and "index.html".
	if (CatalogueHref.Len())
		Page += *FString::Printf(TEXT("<a href=\"%ls\">All packages</a>"), *CatalogueHref);
	// Leaves the main element open for the cards. PageText and Save each close it.
	Page += TEXT("<input id=\"filter\" type=\"search\" placeholder=\"Filter by name\" "
	             "aria-label=\"Filter by name\" autofocus></header>\n<main>\n");
	return Page;
}

// The same text for any gallery, as it uses no member. The frame lies outside main, so the filter
// and the grid do not touch it, and it starts hidden until a card is opened.
FString FGallery::PageEnd() const
{
	// The view's frame, filled by the script for the card it opens on.
	FString Page(
	    TEXT("<div id=\"view\" role=\"dialog\" aria-modal=\"true\" aria-labelledby=\"vname\" "
	         "hidden><div class=\"vbox\"><button id=\"vclose\" type=\"button\" "
	         "aria-label=\"Close\">&#215;</button><canvas id=\"vcanvas\" width=\"600\" "
	         "height=\"600\"></canvas><div class=\"vside\"><h2 id=\"vname\"></h2><p "
	         "id=\"vline\" class=\"notes\" hidden></p><div id=\"vinfo\"></div><ul "
	         "id=\"vlegend\"></ul><p class=\"drawn\">Drag to turn, wheel to zoom, right- or "
	         "shift-drag to move; R or double-click: reset; W: edges; B: back faces hidden; "
	         "arrows: next mesh; Esc: close</p></div></div></div>\n"));
	// The script comes last because it looks up the cards, the filter and the view's elements as
	// it runs. A geometry block is decoded when its card is opened, not when the page loads.
	for (const TCHAR* Line : GPageScript)
		Page += Line;
	Page += TEXT("</body>\n</html>\n");
	return Page;
}

// Writes the card as HTML at the end of Body, so the gallery keeps text and not a list of cards,
// and cards appear in the order they were added. The raw names, notes and materials are escaped
// here and not by the callers; escaping them earlier as well would show the codes.
void FGallery::AppendCard(const FGalleryCard& Card)
{
	FString& Page = Body;
	// Cards of empty and unread meshes count too, so the page's total is that of its cards, not of
	// the meshes with files.
	NumCards++;
	{
		// The tabindex lets the keyboard reach the card: the script opens it on Enter, and gives
		// it the focus back when the view closes.
		Page += Card.Viewable ? TEXT("<figure class=\"card viewable\" tabindex=\"0\"")
		                      : TEXT("<figure class=\"card\"");
		// The id is escaped for HTML while links to it are percent-encoded; once the browser has
		// undone each, both are the plain stem. An unread mesh has no stem and gets no id.
		if (Card.Anchor.Len())
			Page += *FString::Printf(TEXT(" id=\"%ls\""), *appHtmlEscape(*Card.Anchor));
		if (Card.ViewBlock >= 0)
			Page += *FString::Printf(TEXT(" data-view=\"v%i\""), Card.ViewBlock);
		Page += TEXT(">");
		// The picture travels inside the page as a data URL, the one image source the page's
		// policy lets through.
		if (Card.Png.Num())
		{
			Page += TEXT("<img class=\"pic\" width=\"96\" height=\"96\" alt=\"\" "
			             "src=\"data:image/png;base64,");
			appAppendBase64(Page, Card.Png.GetTypedData(), Card.Png.Num());
			Page += TEXT("\">");
		}
		else
			Page += TEXT("<div class=\"pic nopic\">no picture</div>");
		// The heading holds the name alone, because the filter matches its text and the view takes
		// its title from it.
		Page += *FString::Printf(TEXT("\n<figcaption><h2>%ls</h2>"), *appHtmlEscape(*Card.Name));
		// One line of links: a file per format.
		for (INT i = 0; i < Card.FileNames.Num(); i++)
			Page += *FString::Printf(
			    TEXT("%ls<a href=\"%ls\">%ls</a>%ls"), i ? TEXT(" ") : TEXT("<p>"),
			    *appPercentEncode(*Card.FileNames(i)), *appHtmlEscape(*Card.FileNames(i)),
			    i + 1 == Card.FileNames.Num() ? TEXT("</p>") : TEXT(""));
		// The view's side panel copies the paragraphs of this caption, so the file links and these
		// counts appear there as well.
		if (!Card.Unread)
			Page += *FString::Printf(
			    TEXT("<p>%ls, %ls</p>"),
			    *appCounted(Card.NumVertices, TEXT("vertex"), TEXT("vertices")),
			    *appCounted(Card.NumTriangles, TEXT("triangle"), TEXT("triangles")));
		if (Card.NumOverBudget)
			Page += *FString::Printf(TEXT("<p class=\"drawn\">Picture: the largest %i of %i "
			                              "visible triangles</p>"),
			                         Card.NumDrawn, Card.NumDrawn + Card.NumOverBudget);
		// The script finds this list by its class and builds the coloured legend from its items,
		// by position.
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

// Gives the page as one string, in the order in which Save writes it: start, cards, end of main,
// geometry, end. A change to the order in one belongs in the other too.
FString FGallery::PageText(const TCHAR* PackageName) const
{
	FString Blocks;
	// Geometry holds only ASCII, tags and base64, so each byte can become one character without
	// decoding.
	for (const BYTE Char : Geometry)
	{
		const TCHAR Text[2] = { (TCHAR)Char, 0 };
		Blocks += Text;
	}
	return PageStart(PackageName) + Body + TEXT("</main>\n") + Blocks + PageEnd();
}

UBOOL FGallery::Save(const FString& Folder, const TCHAR* PackageName, DWORD* Error) const
{
	// In its three parts: the cards are not copied once more.
	FFileSave Save(*(Folder + TEXT("index.html")));
	// Both parts are built before the first write, and the cards and the geometry are then written
	// from where they already lie.
	const FString Start = PageStart(PackageName), End = PageEnd();
	const FString MainEnd(TEXT("</main>\n"));
	// The chain stops at the first write that fails, so Commit is reached only when all parts went
	// through. The geometry is written as raw bytes, as it is ASCII already, and is skipped when
	// there is none.
	const UBOOL Saved =
	    Save.WriteText(*Start, Start.Len()) && Save.WriteText(*Body, Body.Len())
	    && Save.WriteText(*MainEnd, MainEnd.Len())
	    && (Geometry.Num() == 0 || Save.Write(Geometry.GetTypedData(), Geometry.Num()))
	    && Save.WriteText(*End, End.Len()) && Save.Commit();
	// Error may be null. It is set on failure alone, so after a success it still holds what the
	// caller put there.
	if (!Saved && Error)
		*Error = Save.GetError();
	return Saved;
}
