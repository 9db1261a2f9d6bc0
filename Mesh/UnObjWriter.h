// What one export run shares between the meshes it writes: the file names
// already taken (so that two meshes never overwrite each other's file) and
// whether anything could not be written whole.
#pragma once

#include "Core.h"

class FExportRun
{
public:
	FExportRun() : Failed(0) {}

	// The file name for a mesh that wants Wanted + ".obj": Wanted itself when
	// no earlier file of the run has it, else the first free Wanted_2,
	// Wanted_3, ... Names compare without regard to case (ASCII and Latin-1
	// capitals), as the Windows file system does.
	FString ClaimFileName(const FString& Wanted);

	// Set when a face was left out or a file or folder could not be written.
	UBOOL Failed;

private:
	// File names of the run, folded; and per folded wanted name the first
	// suffix not yet tried.
	TMap<FString, INT> Taken;
	TMap<FString, INT> NextSuffix;
};

// The run in progress, or null outside an export run (then names are not
// made unique and failures are only reported).
extern FExportRun* GExportRun;

// The end of an export run: the meshes of a run pass one text buffer on from
// one to the next, so that each large text is not allocated anew; this
// releases it.
void appReleaseExportText();

// The part of a file name taken from a mesh name: characters below U+0020 and
// < > : " / \ | ? * become '_', and a Windows device name (CON, PRN, AUX, NUL,
// COM1-COM9, LPT1-LPT9, also before a first '.') gets a '_' in front, so that
// no name can leave the output folder or open a device.
FString appSafeFileName(const TCHAR* Name);

/*-----------------------------------------------------------------------------
	Writing one mesh, in steps that are kept apart so that the text of
	different meshes can be made side by side: deciding (what the mesh's
	buffers allow, kept as data), formatting (into a text of the caller's,
	touching no log and no run state), reporting (the log and console lines,
	in their order), saving (in pieces, so that no mesh's text is held whole).
-----------------------------------------------------------------------------*/

class FStaticMesh;

// What the faces of one section came to.
struct FObjSectionPlan
{
	UBOOL LeftOut;  // faces that name a vertex or an index past the buffers were left out
	UBOOL Repeated; // cut short: the sections before it used up the index buffer's faces
};

struct FObjPlan
{
	// Faces name a texture coordinate only when every vertex has one.
	UBOOL FacesHaveUVs = 0;
	// The text's length from the mesh's own numbers, as a rule a little more
	// than it takes.
	SQWORD Chars = 0;
	TArray<FObjSectionPlan> Sections;
};

// The growable text an OBJ file is formatted into. Lines go straight into
// it: Open gives room for a line of at most MaxChars characters, Close ends
// the line there. When the room runs out, Full makes more; by default the
// storage grows.
class FObjText
{
public:
	FObjText() = default;
	virtual ~FObjText();
	FObjText(const FObjText&) = delete;
	FObjText& operator=(const FObjText&) = delete;

	TCHAR* Open(INT MaxChars)
	{
		if (Max - Num < MaxChars)
			Full(MaxChars);
		return Data + Num;
	}
	void Close(TCHAR* End) { Num = (INT)(End - Data); }

	const TCHAR* GetData() const { return Data; }
	INT Len() const { return Num; }
	// Drops the text and makes room for Chars characters. Storage that is too
	// small is replaced rather than grown, so a text about to go is not copied.
	void Restart(SQWORD Chars);
	// Swaps the storage (text and room) with Other's.
	void SwapStorage(FObjText& Other);

protected:
	// Room for MaxChars more characters.
	virtual void Full(INT MaxChars);

	TCHAR* Data = nullptr;
	INT Num = 0;
	INT Max = 0;
};

// Decides what the mesh's text holds. False for a mesh without vertices or
// indices, which has no text.
UBOOL appPlanObjText(const FStaticMesh& Mesh, FObjPlan& Plan);
// Appends the whole OBJ text of the mesh as planned to Text.
void appFormatObjText(const FStaticMesh& Mesh, const FObjPlan& Plan, FObjText& Text);
// The log lines of the mesh's materials and the warnings of its sections;
// marks the run in progress failed for a section that lost faces.
void appReportObjPlan(const FStaticMesh& Mesh, const FObjPlan& Plan);
