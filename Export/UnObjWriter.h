// The OBJ format's text, for the format itself and for whoever wants the text
// of a mesh in memory (the tests).
#pragma once

#include "UnOutputFormat.h"

// The growable text an OBJ file is formatted into, in TCHARs (the text in
// memory) or bytes (the file's, made by the format itself). Lines go
// straight into it: Open gives room for a line of at most MaxChars
// characters, Close ends the line there. When the room runs out, Full makes
// more; by default the storage grows.
template <class CharType>
class TObjText
{
public:
	TObjText() = default;
	virtual ~TObjText();
	TObjText(const TObjText&) = delete;
	TObjText& operator=(const TObjText&) = delete;

	CharType* Open(INT MaxChars)
	{
		if (Max - Num < MaxChars)
			Full(MaxChars);
		return Data + Num;
	}
	void Close(CharType* End) { Num = (INT)(End - Data); }

	const CharType* GetData() const { return Data; }
	INT Len() const { return Num; }

protected:
	// Room for MaxChars more characters.
	virtual void Full(INT MaxChars);

	CharType* Data = nullptr;
	INT Num = 0;
	INT Max = 0;
};
extern template class TObjText<TCHAR>;
extern template class TObjText<ANSICHAR>;
typedef TObjText<TCHAR> FObjText;

// Appends the whole OBJ text of the mesh, as its facts have it, to Text: as
// TCHARs, or as the bytes the format writes.
void appFormatObjText(const FStaticMesh& Mesh, const FMeshFacts& Facts, FObjText& Text);
void appFormatObjText(const FStaticMesh& Mesh, const FMeshFacts& Facts, TObjText<ANSICHAR>& Text);

// The format, for the table.
const FOutputFormat* appObjFormat();
