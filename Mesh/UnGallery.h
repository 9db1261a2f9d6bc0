// The gallery: one self-contained HTML page per package folder, index.html,
// with a card for every mesh of the export run (a small picture of it, its
// name, a link to its OBJ file, its counts, materials and warnings) and a box
// that filters the cards by name.
//
// The page needs nothing but itself: the pictures are PNG images drawn here
// and embedded as data URLs, the style and the filter script are inline. It is
// plain ASCII; every text that comes from the package is HTML-escaped, and a
// link only ever names a file the run wrote, percent-encoded. Numbers go
// through the runtime's formatter and the drawing uses only exact IEEE
// arithmetic (no library transcendentals), so both targets write the same
// bytes for the same package.
//
// A card is made while its mesh is exported and becomes page text at once, so
// the gallery holds a kilobyte or two per mesh whatever the mesh's size.
#pragma once

#include "UnStaticMesh.h"
#include "UnObjWriter.h"

// What became of a mesh's export, as its card tells it.
struct FGalleryOutcome
{
	FString FileName;             // the OBJ file written into the folder; empty when none was
	UBOOL Empty = 0;              // no vertices or no faces: no file
	UBOOL Renamed = 0;            // its own file name was taken: FileName is another one
	UBOOL SaveFailed = 0;         // FileName could not be written
	TArray<INT> LeftOutSections;  // sections with faces outside the mesh's buffers
	TArray<INT> CutShortSections; // sections cut short at the index buffer's face count
};

// The outcome of a mesh's export from its plan (null: the mesh had no text
// and wrote nothing), the file name it claimed, whether that is another than
// its own, and whether the file was saved.
FGalleryOutcome appGalleryOutcome(const FObjPlan* Plan, const FString& FileName, UBOOL Renamed,
                                  UBOOL Saved);

/*-----------------------------------------------------------------------------
	The picture.
-----------------------------------------------------------------------------*/

// Pictures are GPictureSize pixels square; at most GPictureBudget triangles
// are drawn, the largest on the screen first, and fewer once the drawn ones
// cover the picture one and a half times over: the front and the back of a
// closed mesh cover its outline twice, and an outline seldom fills more than
// two thirds of the picture.
enum
{
	GPictureSize = 96,
	GPictureBudget = 4000,
	GPictureCoverageHalves = 3,
	GPictureShades = 15, // palette entries 1 to 15; entry 0 is the transparent background
};

// Working memory of the drawing, kept from one picture to the next: a large
// mesh would otherwise have the system hand out and clear fresh pages for
// every picture.
class FPictureScratch
{
public:
	FPictureScratch() = default;
	FPictureScratch(const FPictureScratch&) = delete;
	FPictureScratch& operator=(const FPictureScratch&) = delete;
	~FPictureScratch();
	// Room for Count elements of T in block Slot (0 to 5), null when there is
	// none; earlier contents are lost.
	template <class T>
	T* Get(INT Slot, INT Count)
	{
		return (T*)Room(Slot, (SQWORD)Count * (SQWORD)sizeof(T));
	}

private:
	void* Room(INT Slot, SQWORD Bytes);
	// The C library's heap, not the runtime's: pictures are also drawn on the
	// export's worker threads. A block that cannot be had is null.
	void* Blocks[6] = {};
	SQWORD Sizes[6] = {};
};

// A picture's palette indices, row by row from the top.
struct FPicturePixels
{
	BYTE& operator()(INT i) { return Data[i]; }
	BYTE operator()(INT i) const { return Data[i]; }
	BYTE* GetTypedData() { return Data; }
	const BYTE* GetTypedData() const { return Data; }
	INT Num() const { return GPictureSize * GPictureSize; }
	BYTE Data[GPictureSize * GPictureSize] = {};
};

// A picture and the memory it is drawn with; nothing of the runtime's, so
// that any thread may draw one.
struct FGalleryPicture
{
	FPictureScratch Scratch;
	FPicturePixels Pixels;
	INT NumDrawn = 0;      // triangles drawn
	INT NumDrawable = 0;   // triangles with three vertices inside the buffers
	INT NumOverBudget = 0; // triangles with an area on the screen that the budget left out
};

// Draws the mesh's faces as its OBJ file has them in a fixed three-quarter
// view of that file's axes (y up), fitted to the box of the mesh's vertices
// (those with finite coordinates), each triangle shaded by the angle between
// its visible side and a fixed light, back to front with a depth test.
// Triangles with a vertex outside the buffers or a coordinate that is not
// finite are not drawn.
void appDrawMeshPicture(const FStaticMesh& Mesh, FGalleryPicture& Picture);

// The picture as an indexed-colour PNG file (zlib data with fixed codes).
TArray<BYTE> appEncodePicturePng(const FGalleryPicture& Picture);
// The same into Out, which has room for GPictureMaxPngBytes; returns the
// file's length. Any thread may call it.
enum
{
	GPictureMaxPngBytes =
	    8 + 5 * 12 + 13 + 48 + 1 + 2 + (GPictureSize / 2 + 1) * GPictureSize * 9 / 8 + 16
};
INT appEncodePicturePngInto(const FGalleryPicture& Picture, BYTE* Out);

/*-----------------------------------------------------------------------------
	Text of the page.
-----------------------------------------------------------------------------*/

// Text made safe for an HTML element or a quoted attribute, in ASCII: the
// five markup characters become references, every other character beyond
// ASCII a numeric reference (a UTF-16 pair as one code point, a lone half as
// U+FFFD) and control characters their visible symbols (U+2400 and on).
FString appHtmlEscape(const TCHAR* Text);
// A file name as a relative URL path: every character but letters, digits and
// - . _ ~ as percent-encoded UTF-8, so no name can become a scheme, a query or
// another folder.
FString appPercentEncode(const TCHAR* FileName);

/*-----------------------------------------------------------------------------
	The gallery of one package folder.
-----------------------------------------------------------------------------*/

// A picture drawn elsewhere (on a worker thread of the export) for a card.
struct FGalleryDrawn
{
	const BYTE* Png = nullptr; // PngBytes of PNG file; none when nothing was drawn
	INT PngBytes = 0;
	INT NumDrawn = 0;
	INT NumOverBudget = 0;
};

struct FGalleryCard
{
	FString Name;
	FString FileName; // empty: no file to link
	INT NumVertices = 0;
	INT NumTriangles = 0;
	TArray<FString> Materials; // as the log names them
	TArray<FString> Notes;     // what went wrong, in the run's own words
	TArray<BYTE> Png;          // empty: nothing to draw
	INT NumDrawn = 0;          // set when the budget left triangles out of the picture
	INT NumOverBudget = 0;
};

// The cards become page text as they come: a card keeps nothing of its mesh.
class FGallery
{
public:
	// The card of a mesh whose export ended as Outcome says; its picture is
	// Drawn when given, else drawn here.
	void AddMesh(const FStaticMesh& Mesh, const FGalleryOutcome& Outcome,
	             const FGalleryDrawn* Drawn = nullptr);
	// The whole page, cards in the order they were added.
	FString PageText(const TCHAR* PackageName) const;
	// Saves the page as Folder + "index.html" (Folder ends in a separator).
	UBOOL Save(const FString& Folder, const TCHAR* PackageName) const;

	INT NumCards = 0;

private:
	void AppendCard(const FGalleryCard& Card);
	FString PageStart(const TCHAR* PackageName) const;
	FString PageEnd() const;

	FString Body;            // the cards' text so far
	FGalleryPicture Picture; // reused for every card
};

// The gallery of the export run in progress; null when the run makes none.
extern FGallery* GGallery;
