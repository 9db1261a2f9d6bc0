// The gallery: one self-contained HTML page per package folder, index.html,
// with a card for every mesh of the export run (a small picture of it, its
// name, links to its files, its counts, materials and warnings) and a box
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
// the gallery holds a kilobyte or two per mesh, and beside that the geometry
// of its 3D view (UnMeshView.h) as base64 in a data block the page's script
// decodes when the view opens, up to the page's geometry budget.
#pragma once

#include "UnMeshFaces.h"
#include "UnMeshPicture.h"

// What became of a mesh's export, as its card tells it.
struct FGalleryOutcome
{
	struct FFile
	{
		FString FileName;     // written into the folder, one per format
		UBOOL SaveFailed;     // it could not be written
		INT TrianglesLeftOut; // of the mesh's faces, what the file could not hold
	};
	TArray<FFile> Files;
	UBOOL Empty = 0;              // no vertices or no faces: no file
	UBOOL Renamed = 0;            // its own file name was taken: the files have another stem
	UBOOL Shortened = 0;          // its name was too long for a file name: the stem is cut
	FString Stem;                 // of its files: the card's anchor
	INT NumFaces = 0;             // the faces its files hold
	TArray<INT> LeftOutSections;  // sections with faces outside the mesh's buffers
	TArray<INT> CutShortSections; // sections cut short at the index buffer's face count

	FGalleryOutcome() = default;
	// From the mesh's facts, and why its stem is another than its own.
	FGalleryOutcome(const FMeshFacts& Facts, UBOOL InRenamed, UBOOL InShortened);
	// A mesh without faces: no file.
	static FGalleryOutcome NoFiles();
	void AddFile(const FString& FileName, UBOOL Saved, INT TrianglesLeftOut = 0);
};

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
// "1 mesh", "2 meshes": Count with the word that fits it.
FString appCounted(INT Count, const TCHAR* One, const TCHAR* Many);
// Bytes as base64, written in place at the end of Out (a picture is
// thousands of characters).
void appAppendBase64(FString& Out, const BYTE* Bytes, INT Num);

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
	UBOOL NoMemory = 0;         // there was no memory to draw it
	const BYTE* View = nullptr; // ViewBytes of view geometry; none when not encoded
	INT ViewBytes = 0;
};

// The most geometry a page carries, in base64 characters: a page of a large
// package still opens, and a mesh past it gets no view.
constexpr SQWORD GGalleryGeometryBudget = 48000000;

struct FGalleryCard
{
	FString Name;
	TArray<FString> FileNames; // the files to link
	UBOOL Unread = 0;          // nothing of it is known but its name: no counts
	INT NumVertices = 0;
	INT NumTriangles = 0;
	TArray<FString> Materials; // as the log names them
	TArray<FString> Notes;     // what went wrong, in the run's own words
	TArray<BYTE> Png;          // empty: nothing to draw
	INT NumDrawn = 0;          // set when the budget left triangles out of the picture
	INT NumOverBudget = 0;
	FString Anchor;     // the card's id; empty: none
	UBOOL Viewable = 0; // it has files: the view opens for it
	INT ViewBlock = -1; // its geometry's data block; -1: no view
};

// The cards become page text as they come: a card keeps nothing of its mesh.
class FGallery
{
public:
	// The card of a mesh whose export ended as Outcome says; its picture is
	// Drawn when given, else drawn here.
	void AddMesh(const FStaticMesh& Mesh, const FGalleryOutcome& Outcome,
	             const FGalleryDrawn* Drawn = nullptr);
	// The card of a mesh that could not be read, for the Reason its warning gave.
	void AddUnreadMesh(const TCHAR* Name, const TCHAR* Reason);
	// The whole page, cards in the order they were added.
	FString PageText(const TCHAR* PackageName) const;
	// Saves the page as Folder + "index.html" (Folder ends in a separator).
	// On failure *Error (when given) receives the save's system error code.
	UBOOL Save(const FString& Folder, const TCHAR* PackageName, DWORD* Error = nullptr) const;

	INT NumCards = 0;
	SQWORD GeometryBudget = GGalleryGeometryBudget;
	// The catalogue of the run, relative to the page ("../index.html"); empty:
	// the page links to none.
	FString CatalogueHref;

private:
	void AddView(FGalleryCard& Card, const BYTE* View, INT ViewBytes);
	void AppendCard(const FGalleryCard& Card);
	FString PageStart(const TCHAR* PackageName) const;
	FString PageEnd() const;

	FString Body;             // the cards' text so far
	TArray<BYTE> Geometry;    // the views' data blocks, ASCII
	SQWORD GeometryChars = 0; // of base64 in them
	INT NumViews = 0;
	FGalleryPicture Picture; // reused for every card
	// The files linked, per kind (the extension in capitals, "OBJ"), in the
	// order the kinds first came.
	TArray<FString> Kinds;
	TArray<INT> KindFiles;
};
