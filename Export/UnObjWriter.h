// The OBJ format's text, for the format itself and for whoever wants the text
// of a mesh in memory (the tests).
#pragma once

#include "UnOutputFormat.h"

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

protected:
	// Room for MaxChars more characters.
	virtual void Full(INT MaxChars);

	TCHAR* Data = nullptr;
	INT Num = 0;
	INT Max = 0;
};

// Appends the whole OBJ text of the mesh, as its facts have it, to Text.
void appFormatObjText(const FStaticMesh& Mesh, const FMeshFacts& Facts, FObjText& Text);

// The format, for the table.
const FOutputFormat* appObjFormat();
