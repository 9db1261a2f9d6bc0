// The output formats. A format is one file of Export/ holding one class that
// implements FOutputFormat, and one row of the table in UnOutputFormat.cpp.
// The rest of the tree takes the formats from that table (the command line,
// the help text, the export run, the report); what it knows of one format
// apart from another is its name and its file name's ending.
//
// A format writes one mesh into a sink, on any thread: it reads the mesh
// and its facts (UnMeshFaces.h), touches nothing of the runtime (allocator,
// log, names) and keeps its working memory in the room it is given.
#pragma once

#include "UnMeshFaces.h"

// Where a format's bytes go: a file save, or a buffer of a test.
class FOutputSink
{
public:
	// Raw bytes; false once the sink has failed.
	virtual UBOOL Write(const void* Bytes, SQWORD Len) = 0;
	// Text, one byte per character (0x7F above U+00FF); false once the sink has failed.
	virtual UBOOL WriteText(const TCHAR* Text, INT Len) = 0;
	// Room for the next bytes in the sink's own memory, to be filled in place
	// and counted with Filled, so that they are not copied on their way: at
	// least MinBytes (at most 4 KiB), Bytes its length. Null where the sink
	// has none (the bytes go through Write then) or once it has failed.
	virtual BYTE* OwnRoom(INT MinBytes, INT& Bytes)
	{
		(void)MinBytes;
		Bytes = 0;
		return nullptr;
	}
	// The first Bytes of the last OwnRoom hold the sink's next bytes.
	virtual void Filled(INT Bytes) { (void)Bytes; }

protected:
	~FOutputSink() = default;
};

// Working memory of one thread that writes meshes, kept from one mesh to the
// next: one block of the C library heap per format that asks for one.
class FFormatRoom
{
public:
	FFormatRoom() = default;
	~FFormatRoom();
	FFormatRoom(const FFormatRoom&) = delete;
	FFormatRoom& operator=(const FFormatRoom&) = delete;
	// At least Bytes of memory, its earlier contents lost; null when there is none.
	void* Get(SQWORD Bytes);

	// What the last Write left out of the mesh's faces because a corner is
	// not a finite point, which a format may have no valid place for (GLB);
	// the run warns of it in those words. The caller clears it before each
	// Write.
	SQWORD TrianglesLeftOut = 0;

	// The threads the run has: a format may write one large file on up to
	// this many at once (threads of its own, sharing them with the other
	// rooms' formats), so that a huge mesh is not left to one of them.
	INT Threads = 1;

private:
	void* Data = nullptr;
	SQWORD Size = 0;
};

// Helpers for one large mesh (its reads, its file), up to Want out of Cap
// threads less the helpers
// taken and the workers of every pool busy with a job (the caller among
// them); 0 when fewer than two are free. Where every worker has a mesh of
// its own, helpers would only take turns with them on the same processors:
// in a run over many packages that cost a tenth of its time in wake-ups and
// copies of parts. Any thread; what is taken is given back.
INT appTakeHelpers(INT Want, INT Cap);
void appGiveBackHelpers(INT Count);

class FOutputFormat
{
public:
	// The name the command line asks for it by ("obj").
	virtual const TCHAR* Name() const = 0;
	// The file name's ending, with its dot (".obj").
	virtual const TCHAR* Extension() const = 0;
	// The whole file of Mesh into Sink; false when the sink failed or Room
	// could not be had. Any thread.
	virtual UBOOL Write(const FStaticMesh& Mesh, const FMeshFacts& Facts, FOutputSink& Sink,
	                    FFormatRoom& Room) const = 0;

protected:
	~FOutputFormat() = default;
};

// The most formats one run writes.
constexpr INT OUTPUT_FORMATS_MAX = 8;

// The formats of the table, in its order; Num receives how many.
const FOutputFormat* const* appOutputFormats(INT& Num);
// The format of that name (without regard to case), or null.
const FOutputFormat* appFindOutputFormat(const TCHAR* Name);
// The format a run writes when none is asked for: OBJ.
const FOutputFormat* appDefaultOutputFormat();
