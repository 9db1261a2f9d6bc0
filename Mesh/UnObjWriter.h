// What one export run shares between the meshes it writes: the file names
// already taken (so that two meshes never overwrite each other's file), the
// text storage passed on from one mesh to the next, and whether anything could
// not be written whole.
#pragma once

#include "Core.h"
#include "UnWorkerSave.h"

#include <map>
#include <set>
#include <string>

class FObjText;
class FSerObjectBase;

// While it lives, the run is GExportRun: a mesh's Export has a fixed
// signature, so this is how each call of the run finds it. The run that was in
// progress before is restored when it ends, and its text storage released.
class FExportRun
{
public:
	FExportRun();
	~FExportRun();
	FExportRun(const FExportRun&) = delete;
	FExportRun& operator=(const FExportRun&) = delete;

	// Before the first mesh is written, every mesh of the run that writes a
	// file reserves its own file name, so that a mesh renamed for a taken name
	// never takes the name of a later mesh: with Rock, Rock and Rock_2 the
	// second Rock becomes Rock_3 and Rock_2 keeps Rock_2. Entries is anything
	// whose elements have an Object (the export table); other objects and
	// meshes without vertices or faces reserve nothing.
	template <class TEntries>
	void ReserveFileNames(const TEntries& Entries)
	{
		for (const auto& Entry : Entries)
			if (Entry.Object)
				ReserveFileNameOf(Entry.Object);
	}
	void ReserveFileNameOf(const FSerObjectBase* Object);

	// The file name for a mesh that wants Wanted + ".obj": Wanted itself when
	// no earlier file of the run has it, else the first Wanted_2, Wanted_3,
	// ... that no mesh reserved and no earlier file took. Names compare
	// without regard to case (ASCII and Latin-1 capitals), as the Windows file
	// system does.
	FString ClaimFileName(const FString& Wanted);

	// Set when a face was left out or a file or folder could not be written.
	UBOOL Failed = 0;
	// OBJ files saved whole.
	INT FilesWritten = 0;
	// The meshes of a run pass one text buffer on from one to the next, so that
	// each large text is not allocated anew; null until the first mesh.
	FObjText* Text = nullptr;

private:
	FExportRun* Outer;
	// File names of the run, folded: those written, those the meshes reserved
	// for themselves; and per folded wanted name the first suffix not yet tried.
	// Search trees and not hash maps: the names come from the package, and a
	// package can steer any number of them into one chain of the runtime's
	// string hash (it is linear), which would make every claim walk them all.
	// The folded texts compare exactly, as the maps' own comparison did.
	typedef std::u16string FFoldedName;
	std::set<FFoldedName> Taken;
	std::set<FFoldedName> Reserved;
	std::map<FFoldedName, INT> NextSuffix;
};

// The run in progress, or null outside an export run (then names are not
// made unique and failures are only reported).
extern FExportRun* GExportRun;

// The part of a file name taken from a mesh name: characters below U+0020 and
// < > : " / \ | ? * become '_', and a Windows device name (CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM1-COM9, LPT1-LPT9 and COM/LPT with the superscript digits
// 1 to 3; also before a first '.' and with blanks after the name) gets a '_'
// in front, so that no name can leave the output folder or open a device, and
// the names are the same on every platform.
FString appSafeFileName(const TCHAR* Name);

// A file name as the Windows file system compares it (every unit in upper
// case), for telling names apart that would be one file.
FString appFoldFileName(const FString& Name);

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
	// The material's name for the group line, when it was looked up before
	// the plan (a thread other than the runtime's reads no name table); null:
	// the material's own name.
	const TCHAR* MaterialName = nullptr;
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

// False for a mesh without vertices or indices: it has no text and writes no
// file (its export only warns).
UBOOL appMeshHasText(const FStaticMesh& Mesh);
// Decides what the mesh's text holds. False for a mesh without vertices or
// indices, which has no text.
UBOOL appPlanObjText(const FStaticMesh& Mesh, FObjPlan& Plan);
// The same plan into a Plan whose Sections already hold one entry per section
// of the mesh, each with its MaterialName: it allocates nothing and reads no
// name, so it may run on a thread of its own. It leaves out the text's
// length (Chars 0), which only sizes the runtime's text storage.
UBOOL appPlanObjTextInPlace(const FStaticMesh& Mesh, FObjPlan& Plan);
// Appends the whole OBJ text of the mesh as planned to Text.
void appFormatObjText(const FStaticMesh& Mesh, const FObjPlan& Plan, FObjText& Text);
// The log lines of the mesh's materials and the warnings of its sections;
// marks the run in progress failed for a section that lost faces.
void appReportObjPlan(const FStaticMesh& Mesh, const FObjPlan& Plan);
// Saves the mesh's text as planned to Path (the runtime's safe save) and
// reports the outcome with appObjFileSaved; true when the file was saved.
UBOOL appSaveObjFile(const FStaticMesh& Mesh, const FObjPlan& Plan, const FString& Path);
// The end of a mesh's save, wherever its text was written: on failure the
// warning "Couldn't save file" and the run in progress failed, else one more
// file written.
void appObjFileSaved(const FString& Path, UBOOL Saved);

// Text storage of one thread that formats meshes: the C library heap, never
// the runtime's allocator, kept from one mesh to the next.
struct FObjWorkerRoom
{
	FObjWorkerRoom() = default;
	~FObjWorkerRoom();
	FObjWorkerRoom(const FObjWorkerRoom&) = delete;
	FObjWorkerRoom& operator=(const FObjWorkerRoom&) = delete;
	TCHAR* Data = nullptr;
	INT Max = 0;
};

// The mesh's whole text as planned, formatted piece by piece into Room and
// written to Save, which it closes. Touches nothing of the runtime's state,
// so it may run on any thread. False when the save failed or Room could not
// be had.
UBOOL appWriteObjTextOnWorker(const FStaticMesh& Mesh, const FObjPlan& Plan, FWorkerTextSave& Save,
                              FObjWorkerRoom& Room);
