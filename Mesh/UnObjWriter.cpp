// The OBJ writer: one decoded static mesh becomes one Wavefront OBJ text file.
#include "UnStaticMesh.h"
#include "UnObjWriter.h"
#include "UnGallery.h"
#include "UnFileName.h"

#include <cstdlib>

FExportRun* GExportRun = nullptr;

FExportRun::FExportRun() : Outer(GExportRun)
{
	GExportRun = this;
}

/*-----------------------------------------------------------------------------
	File names.
-----------------------------------------------------------------------------*/

// Case folding of the Windows file system, for every letter a package's file
// name can hold.
static TCHAR FoldFileChar(TCHAR C)
{
	return appFoldFileChar(C);
}

// The names Windows opens as devices, also before a first '.' and with blanks
// at the end of the stem ("CON .obj" opens the console). COM and LPT take the
// digits 1 to 9 and the superscript digits U+00B9, U+00B2 and U+00B3.
static UBOOL IsDeviceName(const TCHAR* Name, INT Len)
{
	while (Len > 0 && Name[Len - 1] == ' ')
		Len--;
	static const TCHAR* const Devices[] = { TEXT("CON"), TEXT("PRN"),    TEXT("AUX"),
		                                    TEXT("NUL"), TEXT("CONIN$"), TEXT("CONOUT$") };
	for (const TCHAR* Device : Devices)
		if (Len == appStrlen(Device) && appStrnicmp(Name, Device, Len) == 0)
			return 1;
	if (Len == 4
	    && (appStrnicmp(Name, TEXT("COM"), 3) == 0 || appStrnicmp(Name, TEXT("LPT"), 3) == 0))
		return (Name[3] >= '1' && Name[3] <= '9') || Name[3] == 0xB9 || Name[3] == 0xB2
		       || Name[3] == 0xB3;
	return 0;
}

FString appSafeFileName(const TCHAR* Name)
{
	FString Result(Name);
	for (INT i = 0; i < Result.Len(); i++)
	{
		const TCHAR C = Result[i];
		if (C < 0x20 || C == '<' || C == '>' || C == ':' || C == '"' || C == '/' || C == '\\'
		    || C == '|' || C == '?' || C == '*')
			Result[i] = '_';
	}
	// Windows opens the device for "CON" and also for "CON.anything".
	INT StemLen = 0;
	while (StemLen < Result.Len() && Result[StemLen] != '.')
		StemLen++;
	if (IsDeviceName(*Result, StemLen))
		return FString(TEXT("_")) + Result;
	return Result;
}

// The key under which a file name is remembered: folded as the file system
// folds it, so that the maps' own comparison only ever sees equal texts.
FString appFoldFileName(const FString& Name)
{
	FString Folded(Name);
	for (INT i = 0; i < Folded.Len(); i++)
		Folded[i] = FoldFileChar(Folded[i]);
	return Folded;
}

void FExportRun::ReserveFileNameOf(const FSerObjectBase* Object)
{
	// The meshes that write a file: those the writer does not turn away for
	// having no vertices or no faces.
	const FStaticMesh* Mesh = dynamic_cast<const FStaticMesh*>(Object);
	if (!Mesh || !appMeshHasText(*Mesh))
		return;
	Reserved.insert(*appFoldFileName(appSafeFileName(*Mesh->Name) + TEXT(".obj")));
}

FString FExportRun::ClaimFileName(const FString& Wanted)
{
	FString FileName = Wanted + TEXT(".obj");
	if (Taken.insert(*appFoldFileName(FileName)).second)
		return FileName;
	// A package may hold thousands of meshes of one name: remembering where
	// the search for each name stopped keeps every claim near constant time.
	// Suffixes below that point were taken or reserved and stay so.
	INT& Next = NextSuffix.emplace(*appFoldFileName(Wanted), 2).first->second;
	for (INT Suffix = Next;; Suffix++)
	{
		FileName = Wanted + *FString::Printf(TEXT("_%i.obj"), Suffix);
		const FFoldedName Key = *appFoldFileName(FileName);
		if (!Reserved.count(Key) && Taken.insert(Key).second)
		{
			Next = Suffix + 1;
			return FileName;
		}
	}
}

/*-----------------------------------------------------------------------------
	The text. A large mesh has hundreds of thousands of "v", "vt" and "f"
	lines; formatting each through Logf (a scratch buffer, a format parse, a
	length count and a copy per line) would cost several times the conversion
	itself. Instead the lines are written straight into the text with the
	characters Logf would produce for them.
-----------------------------------------------------------------------------*/

// A fresh text buffer for every mesh would have the system hand out, clear
// and take back the pages of each text in turn, which costs more than
// formatting the text; the run keeps one and releases it when it ends.
FExportRun::~FExportRun()
{
	GExportRun = Outer;
	delete Text;
}

FObjText::~FObjText()
{
	// A text of a worker thread has no storage of the allocator's by now.
	if (Data)
		appFree(Data);
}

void FObjText::Restart(SQWORD Chars)
{
	if (Chars > 0x3FFFFFFF)
		Chars = 0x3FFFFFFF;
	if (Chars > Max)
	{
		appFree(Data);
		Data = nullptr;
		Max = 0;
		Data = (TCHAR*)appMalloc((DWORD)Chars * sizeof(TCHAR));
		Max = (INT)Chars;
	}
	Num = 0;
}

void FObjText::SwapStorage(FObjText& Other)
{
	TCHAR* const OtherData = Other.Data;
	const INT OtherNum = Other.Num, OtherMax = Other.Max;
	Other.Data = Data;
	Other.Num = Num;
	Other.Max = Max;
	Data = OtherData;
	Num = OtherNum;
	Max = OtherMax;
}

void FObjText::Full(INT MaxChars)
{
	// Half as much again, as the string grows: a low estimate costs a few
	// copies, never a write outside the storage.
	const SQWORD Wanted = (SQWORD)Num + MaxChars + Num / 2 + 4096;
	const INT NewMax = Wanted > 0x3FFFFFFF ? 0x3FFFFFFF : (INT)Wanted;
	Data = (TCHAR*)appRealloc(Data, (DWORD)NewMax * sizeof(TCHAR));
	Max = NewMax;
}

namespace
{
// The longest "%f" text of a float (sign, 39 integer digits, point, 6
// digits) and a spare character.
constexpr INT MaxFloatChars = 48;
// "v ", three numbers, two blanks, CR LF; the "vt" line is shorter.
constexpr INT MaxLineChars = 2 + 3 * MaxFloatChars + 2 + 2;
// "f", three corners of " 65536/65536/1", CR LF.
constexpr INT MaxFaceChars = 64;
// Every other line: a count, "vn ...".
constexpr INT MaxShortLineChars = 64;

// "%f" of a float widened to double, as the formatter prints it.
inline TCHAR* PutFloat(TCHAR* Out, FLOAT Value)
{
	return appPutFixed(Out, (DOUBLE)Value, 6);
}

inline TCHAR* PutUnsigned(TCHAR* Out, QWORD Value)
{
	TCHAR* const End = Out + appDecimalDigits(Value);
	appDecimalBackward(End, Value);
	return End;
}

inline TCHAR* PutText(TCHAR* Out, const char* Text)
{
	while (*Text)
		*Out++ = (TCHAR)*Text++;
	return Out;
}

// A line of Logf's form that is not worth writing by hand.
void PutLine(FObjText& Text, const TCHAR* Fmt, INT Value)
{
	TCHAR* Out = Text.Open(MaxShortLineChars);
	Text.Close(Out + appFormat(Out, MaxShortLineChars, Fmt, Value));
}

// The most characters "%f" gives for any of the floats it was shown.
class FWidestFixed
{
public:
	void Add(FLOAT Value)
	{
		const FLOAT Magnitude = Value < 0.0f ? -Value : Value;
		// A NaN fails every compare, so it counts as wide as well.
		if (!(Magnitude < 1e12f))
			Wide = 1;
		else if (Magnitude > Largest)
			Largest = Magnitude;
	}
	INT Chars() const
	{
		if (Wide)
			return MaxFloatChars;
		// One more than the integer part covers a round-up to the next power of ten.
		QWORD Whole = (QWORD)Largest + 1;
		INT Digits = 1;
		for (; Whole >= 10; Whole /= 10)
			Digits++;
		return 1 + Digits + 7;
	}

private:
	FLOAT Largest = 0.0f;
	UBOOL Wide = 0;
};

// The faces the sections of a mesh write, section after section: the one
// walk that both the plan and the text follow, so the faces counted are the
// faces written. Sections of a sound mesh share out the triangles of the
// index buffer. Sections that cover the same indices again and again (a
// damaged mesh) would write the buffer's faces as many times over: a small
// package could fill a disk. Once as many faces as the buffer holds are
// out, the rest are left out and the section is marked cut short.
class FFaceCursor
{
public:
	explicit FFaceCursor(const FStaticMesh& Mesh)
	    : Indices(Mesh.IndexBuffer.Indices.GetTypedData()),
	      NumIndices(Mesh.IndexBuffer.Indices.Num()), NumVerts(Mesh.VertexStream.Vertices.Num()),
	      FaceBudget(NumIndices / 3)
	{
	}

	// Sections are begun in order: the budget carries over.
	void BeginSection(const FMeshSection& Section)
	{
		First = Section.FirstIndex;
		TrianglesLeft = Section.NumTriangles;
		LeftOut = 0;
		Repeated = 0;
	}

	// The corners (0-based) of the section's next face; false at its end.
	bool Next(INT& A, INT& B, INT& C)
	{
		for (; TrianglesLeft > 0; TrianglesLeft--, First += 3)
		{
			if (First + 2 >= NumIndices)
			{
				LeftOut = 1;
				break;
			}
			A = Indices[First];
			B = Indices[First + 1];
			C = Indices[First + 2];
			if (A >= NumVerts || B >= NumVerts || C >= NumVerts)
			{
				LeftOut = 1;
				continue;
			}
			if (FaceBudget == 0)
			{
				Repeated = 1;
				break;
			}
			FaceBudget--;
			TrianglesLeft--;
			First += 3;
			return true;
		}
		TrianglesLeft = 0;
		return false;
	}

	// Of the section begun last, so far.
	UBOOL LeftOut = 0;
	UBOOL Repeated = 0;

private:
	const _WORD* Indices;
	INT NumIndices;
	INT NumVerts;
	INT FaceBudget;
	INT First = 0;
	INT TrianglesLeft = 0;
};

const FSerObjectBase* SectionMaterial(const FStaticMesh& Mesh, INT i)
{
	return i < Mesh.Materials.Num() ? Mesh.Materials(i).Material : nullptr;
}

// The name a section's group gives its material: the one the plan holds for
// it, else the material's own ("None" without one).
const TCHAR* GroupName(const FStaticMesh& Mesh, const FObjPlan& Plan, INT i)
{
	if (i < Plan.Sections.Num() && Plan.Sections(i).MaterialName)
		return Plan.Sections(i).MaterialName;
	const FSerObjectBase* Material = SectionMaterial(Mesh, i);
	return Material ? *Material->Name : TEXT("None");
}

// For the 1 to 65536 of a face corner.
inline INT CornerDigits(INT Value)
{
	return 1 + (Value >= 10) + (Value >= 100) + (Value >= 1000) + (Value >= 10000);
}

/*-----------------------------------------------------------------------------
	Formatting steps.
-----------------------------------------------------------------------------*/

void FormatVertices(const FStaticMesh& Mesh, FObjText& Text)
{
	for (const FMeshVertex& Vertex : Mesh.VertexStream.Vertices)
	{
		TCHAR* Out = Text.Open(MaxLineChars);
		*Out++ = 'v';
		*Out++ = ' ';
		Out = PutFloat(Out, Vertex.Position.X);
		*Out++ = ' ';
		Out = PutFloat(Out, Vertex.Position.Z);
		*Out++ = ' ';
		Out = PutFloat(Out, Vertex.Position.Y);
		*Out++ = '\r';
		*Out++ = '\n';
		Text.Close(Out);
	}
	PutLine(Text, TEXT("# %i verts\r\n\r\n"), Mesh.VertexStream.Vertices.Num());
}

void FormatCoordinates(const FStaticMesh& Mesh, FObjText& Text)
{
	if (!Mesh.UVStreams.Num())
		return;
	const TArray<FMeshUV>& UVs = Mesh.UVStreams(0).UVs;
	for (const FMeshUV& UV : UVs)
	{
		const FLOAT FlippedV = 1.0f - UV.V;
		TCHAR* Out = Text.Open(MaxLineChars);
		Out = PutText(Out, "vt ");
		Out = PutFloat(Out, UV.U);
		*Out++ = ' ';
		Out = PutFloat(Out, FlippedV);
		*Out++ = '\r';
		*Out++ = '\n';
		Text.Close(Out);
	}
	PutLine(Text, TEXT("# %i UV maps\r\n\r\n"), UVs.Num());
}

// "g Group%i\r\nusemtl %ls\r\n"; control characters in the name would break
// the line structure of the file.
void FormatGroup(FObjText& Text, INT i, const TCHAR* Name)
{
	const INT NameLen = appStrlen(Name);
	TCHAR* Out = Text.Open(32 + NameLen);
	Out = PutText(Out, "g Group");
	Out = PutUnsigned(Out, (QWORD)i);
	Out = PutText(Out, "\r\nusemtl ");
	for (INT k = 0; k < NameLen; k++)
		*Out++ = Name[k] < 0x20 ? (TCHAR)'_' : Name[k];
	*Out++ = '\r';
	*Out++ = '\n';
	Text.Close(Out);
}

void FormatSections(const FStaticMesh& Mesh, const FObjPlan& Plan, FObjText& Text)
{
	FFaceCursor Faces(Mesh);
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
	{
		FormatGroup(Text, i, GroupName(Mesh, Plan, i));
		Faces.BeginSection(Mesh.Sections(i));
		INT Corners[3];
		while (Faces.Next(Corners[0], Corners[1], Corners[2]))
		{
			// "f %i/%i/1 %i/%i/1 %i/%i/1", or "f %i//1 %i//1 %i//1" without coordinates.
			TCHAR* Out = Text.Open(MaxFaceChars);
			*Out++ = 'f';
			for (const INT Corner : Corners)
			{
				*Out++ = ' ';
				Out = PutUnsigned(Out, (QWORD)Corner + 1);
				*Out++ = '/';
				if (Plan.FacesHaveUVs)
					Out = PutUnsigned(Out, (QWORD)Corner + 1);
				*Out++ = '/';
				*Out++ = '1';
			}
			*Out++ = '\r';
			*Out++ = '\n';
			Text.Close(Out);
		}
	}
	PutLine(Text, TEXT("# %i polygons\r\n\r\n"), Mesh.IndexBuffer.Indices.Num() / 3);
}

/*-----------------------------------------------------------------------------
	Saving.
-----------------------------------------------------------------------------*/

// The most characters a text holds before it goes to its file: a mesh's
// text costs this much memory however large the mesh is.
constexpr INT PieceChars = 1 << 20;
// On a worker a piece stays small enough to be converted and written while
// it is still in the processor's cache: memory there is one room per thread.
constexpr INT WorkerPieceChars = 1 << 16;

// A text that goes to its file piece by piece as it is formatted.
class FObjFileText final : public FObjText
{
public:
	explicit FObjFileText(FTextFileSave& InSave) : Save(InSave) {}
	UBOOL Finish() { return Save.Write(Data, Num) && Save.Commit(); }

protected:
	void Full(INT MaxChars) override
	{
		Save.Write(Data, Num);
		Num = 0;
		if (Max < MaxChars)
			FObjText::Full(MaxChars);
	}

private:
	FTextFileSave& Save;
};

UBOOL SaveObjText(const FStaticMesh& Mesh, const FObjPlan& Plan, const FString& Path)
{
	FTextFileSave Save(*Path);
	FObjFileText Text(Save);
	// Within a run each mesh's text takes over the storage the one before it
	// left (see FExportRun::Text).
	FExportRun* const Run = GExportRun;
	if (Run)
	{
		if (!Run->Text)
			Run->Text = new FObjText;
		Text.SwapStorage(*Run->Text);
	}
	Text.Restart(Plan.Chars < PieceChars ? Plan.Chars : PieceChars);
	appFormatObjText(Mesh, Plan, Text);
	const UBOOL Saved = Text.Finish();
	if (Run)
		Run->Text->SwapStorage(Text);
	return Saved;
}
} // namespace

/*-----------------------------------------------------------------------------
	The steps.
-----------------------------------------------------------------------------*/

UBOOL appSaveObjFile(const FStaticMesh& Mesh, const FObjPlan& Plan, const FString& Path)
{
	const UBOOL Saved = SaveObjText(Mesh, Plan, Path);
	appObjFileSaved(Path, Saved);
	return Saved;
}

void appObjFileSaved(const FString& Path, UBOOL Saved)
{
	FExportRun* const Run = GExportRun;
	if (!Saved)
	{
		GWarn->Logf(NAME_Warning, TEXT("Couldn't save file: %ls"), *Path);
		if (Run)
			Run->Failed = 1;
	}
	else if (Run)
		Run->FilesWritten++;
}

namespace
{
// A text formatted on a thread of its own: storage from the worker's room,
// pieces to the worker's save. Full never grows the room: it was made large
// enough for the longest line before the first.
class FObjWorkerText final : public FObjText
{
public:
	FObjWorkerText(FObjWorkerRoom& Room, FWorkerTextSave& InSave) : Save(InSave)
	{
		Data = Room.Data;
		Max = Room.Max;
	}
	~FObjWorkerText() override { Data = nullptr; }
	UBOOL Finish() { return Save.Write(Data, Num) && Save.Close(); }

protected:
	void Full(INT) override
	{
		Save.Write(Data, Num);
		Num = 0;
	}

private:
	FWorkerTextSave& Save;
};
} // namespace

FObjWorkerRoom::~FObjWorkerRoom()
{
	free(Data);
}

UBOOL appWriteObjTextOnWorker(const FStaticMesh& Mesh, const FObjPlan& Plan, FWorkerTextSave& Save,
                              FObjWorkerRoom& Room)
{
	// Room for a piece and, past it, for the longest line: a group line
	// grows with its material's name.
	INT Longest = MaxLineChars > MaxFaceChars ? MaxLineChars : MaxFaceChars;
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
	{
		const INT Group = 32 + appStrlen(GroupName(Mesh, Plan, i));
		if (Group > Longest)
			Longest = Group;
	}
	// A piece's room whatever the mesh: the room serves all the worker's
	// meshes, and the plan of a worker does not work out the text's length.
	const SQWORD Wanted = (SQWORD)WorkerPieceChars + Longest;
	if (Room.Max < Wanted)
	{
		free(Room.Data);
		Room.Max = 0;
		Room.Data = (TCHAR*)malloc((size_t)Wanted * sizeof(TCHAR));
		if (!Room.Data)
			return 0;
		Room.Max = (INT)Wanted;
	}
	FObjWorkerText Text(Room, Save);
	appFormatObjText(Mesh, Plan, Text);
	return Text.Finish();
}

UBOOL appMeshHasText(const FStaticMesh& Mesh)
{
	return Mesh.VertexStream.Vertices.Num() != 0 && Mesh.IndexBuffer.Indices.Num() != 0;
}

namespace
{
// The plan's one walk. Section(i, Result) takes what section i came to, in
// order, so that the plan can be kept in storage of the caller's choosing.
// Without WithSize the text's length is not worked out (Chars stays 0).
template <bool WithSize, class TSection>
void PlanText(const FStaticMesh& Mesh, FObjPlan& Plan, TSection&& Section)
{
	const INT NumVerts = Mesh.VertexStream.Vertices.Num();
	// A reference to a missing coordinate makes OBJ readers drop the face.
	const INT NumUVs = Mesh.UVStreams.Num() ? Mesh.UVStreams(0).UVs.Num() : 0;
	Plan.FacesHaveUVs = NumUVs >= NumVerts;

	// The size from the mesh's own numbers: the widest coordinate, the faces
	// each section reaches, the material names.
	FWidestFixed X, Y, Z, U, V;
	for (const FMeshVertex& Vertex : Mesh.VertexStream.Vertices)
	{
		if (!WithSize)
			break;
		X.Add(Vertex.Position.X);
		Y.Add(Vertex.Position.Y);
		Z.Add(Vertex.Position.Z);
	}
	SQWORD Chars = 256 + MaxLineChars + (SQWORD)NumVerts * (6 + X.Chars() + Y.Chars() + Z.Chars());
	if (NumUVs && WithSize)
	{
		for (const FMeshUV& UV : Mesh.UVStreams(0).UVs)
		{
			U.Add(UV.U);
			V.Add(UV.V);
		}
		// 1 - V has at most one digit more than V.
		Chars += (SQWORD)NumUVs * (6 + U.Chars() + V.Chars() + 1);
	}

	const INT CornerRepeats = Plan.FacesHaveUVs ? 2 : 1;
	FFaceCursor Faces(Mesh);
	for (INT i = 0; i < Mesh.Sections.Num(); i++)
	{
		Chars += 32 + appStrlen(GroupName(Mesh, Plan, i));
		Faces.BeginSection(Mesh.Sections(i));
		INT A, B, C;
		while (Faces.Next(A, B, C))
			if (WithSize)
				Chars += 15
				         + CornerRepeats
				               * (CornerDigits(A + 1) + CornerDigits(B + 1) + CornerDigits(C + 1));
		Section(i, FObjSectionPlan{ Faces.LeftOut, Faces.Repeated });
	}
	Plan.Chars = WithSize ? Chars : 0;
}
} // namespace

UBOOL appPlanObjText(const FStaticMesh& Mesh, FObjPlan& Plan)
{
	if (!appMeshHasText(Mesh))
		return 0;
	Plan.Sections.Empty(Mesh.Sections.Num());
	PlanText<true>(Mesh, Plan,
	               [&](INT, const FObjSectionPlan& Result) { Plan.Sections.AddItem(Result); });
	return 1;
}

UBOOL appPlanObjTextInPlace(const FStaticMesh& Mesh, FObjPlan& Plan)
{
	if (!appMeshHasText(Mesh) || Plan.Sections.Num() != Mesh.Sections.Num())
		return 0;
	PlanText<false>(Mesh, Plan,
	                [&](INT i, const FObjSectionPlan& Result)
	                {
		                Plan.Sections(i).LeftOut = Result.LeftOut;
		                Plan.Sections(i).Repeated = Result.Repeated;
	                });
	return 1;
}

void appFormatObjText(const FStaticMesh& Mesh, const FObjPlan& Plan, FObjText& Text)
{
	TCHAR* Out = Text.Open(MaxShortLineChars);
	Text.Close(PutText(Out, "# Generated by Halvek's StaticMesh exporter!\r\n\r\n"));
	FormatVertices(Mesh, Text);
	FormatCoordinates(Mesh, Text);
	Out = Text.Open(MaxShortLineChars);
	Text.Close(PutText(Out, "vn 0.0 1.0 0.0\r\n# 1 normal maps\r\n\r\n"));
	FormatSections(Mesh, Plan, Text);
}

void appReportObjPlan(const FStaticMesh& Mesh, const FObjPlan& Plan)
{
	GLog->Logf(NAME_Log, TEXT("Static Mesh %ls materials:"), *Mesh.Name);
	for (INT i = 0; i < Plan.Sections.Num(); i++)
	{
		const FSerObjectBase* Material = SectionMaterial(Mesh, i);
		// A texture is named by its path; an object of this package, such as
		// another mesh, has none: its name stands in.
		const FTextureObjectAbstract* Texture =
		    dynamic_cast<const FTextureObjectAbstract*>(Material);
		const TCHAR* Shown = !Material ? TEXT("None")
		                     : Texture ? *Texture->PathName
		                               : *Material->Name;
		GLog->Logf(NAME_Log, TEXT(" - Mat %i = %ls"), i, Shown);

		const FObjSectionPlan& Section = Plan.Sections(i);
		if (Section.LeftOut)
			GWarn->Logf(NAME_Warning,
			            TEXT("StaticMesh %ls: section %i has faces outside its buffers"),
			            *Mesh.Name, i);
		if (Section.Repeated)
			GWarn->Logf(NAME_Warning,
			            TEXT("StaticMesh %ls: section %i is cut short: the sections cover more "
			                 "faces than the index buffer holds"),
			            *Mesh.Name, i);
		if ((Section.LeftOut || Section.Repeated) && GExportRun)
			GExportRun->Failed = 1;
	}
}

void FStaticMesh::Export(const FString& Folder, const TCHAR* /*PackageName*/)
{
	FObjPlan Plan;
	if (!appPlanObjText(*this, Plan))
	{
		GWarn->Logf(NAME_Warning, TEXT("StaticMesh %ls has no vertices or surfs!"), *Name);
		if (GGallery)
			GGallery->AddMesh(*this, appGalleryOutcome(nullptr, FString(), 0, 0));
		return;
	}
	appReportObjPlan(*this, Plan);

	FExportRun* const Run = GExportRun;
	const FString SafeName = appSafeFileName(*Name);
	FString FileName = SafeName + TEXT(".obj");
	if (Run)
	{
		FileName = Run->ClaimFileName(SafeName);
		if (FileName != SafeName + TEXT(".obj"))
			GWarn->Logf(NAME_Warning, TEXT("StaticMesh %ls saved as %ls: its file name was taken"),
			            *Name, *FileName);
	}
	const UBOOL Saved = appSaveObjFile(*this, Plan, Folder + FileName);
	if (GGallery)
		GGallery->AddMesh(
		    *this, appGalleryOutcome(&Plan, FileName, FileName != SafeName + TEXT(".obj"), Saved));
}
