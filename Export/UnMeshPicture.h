// The gallery's picture of a mesh: drawn from the faces its files hold, in
// the files' axes, with exact IEEE arithmetic only (no library
// transcendentals), so that both targets draw the same pixels.
#pragma once

#include "UnMeshFaces.h"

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
	T* Get(INT Slot, SQWORD Count)
	{
		return (T*)Room(Slot, Count * (SQWORD)sizeof(T));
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

// The card's camera in the OBJ file's axes: right and up on the picture (its
// view of the mesh is these two projections).
extern const DOUBLE GPictureRight[3];
extern const DOUBLE GPictureUp[3];

// Draws the mesh's faces as its OBJ file has them in a fixed three-quarter
// view of that file's axes (y up), fitted to the box of the mesh's vertices
// (those with finite coordinates), each triangle shaded by the angle between
// its visible side and a fixed light, back to front with a depth test.
// Triangles with a vertex outside the buffers or a coordinate that is not
// finite are not drawn.
void appDrawMeshPicture(const FStaticMesh& Mesh, FGalleryPicture& Picture);
