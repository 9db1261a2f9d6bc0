// The entry points of the fuzz programs, shared with the regression test that
// replays every input they ever failed on (tests/FuzzRegression_test.cpp), so
// that a fixture runs through exactly the code the fuzzer ran.
//
// Each entry takes one input as bytes, runs it through the tool's own code and
// returns an empty text when every promise held, or what broke. The fuzz
// programs abort on a non-empty result so that libFuzzer keeps the input; the
// test reports it. Crashes and sanitizer reports end the process either way.
//
// While an entry runs it swaps in three harness services and restores the
// previous ones afterwards:
// - GWarn drops every line (the console would cost more than the code under
//   test) but counts them, so that "a failure was reported" can be checked.
// - GError lets one fatal error return: "Bad name index %i/%i", the fatal
//   error the package format defines for a damaged name reference. In the
//   tool it ends the process with exit code 1; inside a fuzz program that
//   would look like a crash, and jumping out of the loader instead would skip
//   the destructors of everything it holds and leak the text the error line
//   was formatted in. The loader's name read defines what happens when the
//   error device returns (the name reads as None), so the load simply runs to
//   its end, the objects are released as usual, and the export is skipped,
//   because the tool would never have reached it. Any other fatal error is a
//   failed check or an exhausted allocator: a real finding, so it aborts.
// - GMalloc forwards to the real allocator and records every request larger
//   than the input could justify: while a package loads, every buffer is
//   sized from data that the file holds, so no request may exceed a small
//   multiple of the file's size; while it exports, the OBJ text may be some
//   fifty times larger than the data it describes (a 24-byte vertex becomes a
//   line of up to three 47-character numbers, in 16-bit characters), but not
//   more.
#pragma once

#include "UnExport.h"
#include "UnExportRun.h"
#include "UnObjWriter.h"
#include "PackageWriter.h"
#include "FConfigCacheIni.h"
#include "UnPlatform.h"
#include "TrackingMalloc.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

/*-----------------------------------------------------------------------------
	Harness services.
-----------------------------------------------------------------------------*/

// Prints a line on standard error, where libFuzzer and the test runner show it.
inline void FuzzPrint(const TCHAR* Text)
{
	char Line[2048];
	const int Bytes = PlatWideToAnsi(Text, Line, (int)sizeof(Line));
	if (Bytes <= 0)
		Line[0] = 0;
	Line[sizeof(Line) - 1] = 0;
	fprintf(stderr, "%s\n", Line);
	fflush(stderr);
}

class FFuzzErrorDevice : public FOutputDeviceError
{
public:
	void Serialize(const TCHAR* Text, EName) override
	{
		static const TCHAR Expected[] = TEXT("Bad name index ");
		if (appStrnicmp(Text, Expected, (INT)ARRAY_COUNT(Expected) - 1) == 0)
		{
			NumNameErrors++;
			return;
		}
		FuzzPrint(TEXT("Unexpected fatal error:"));
		FuzzPrint(Text);
		abort();
	}
	void HandleError() override {}

	INT NumNameErrors = 0;
};

class FFuzzWarnDevice : public FFeedbackContext
{
public:
	// Like the console, every line goes on to the log.
	void Serialize(const TCHAR* Text, EName Event) override
	{
		NumLines++;
		if (GLog)
			GLog->Serialize(Text, Event);
	}
	UBOOL AskYesNo(const TCHAR*, ...) override { return 1; }

	INT NumLines = 0;
};

// Installs the harness services for the duration of one input.
class FFuzzScope
{
public:
	FFuzzScope() : OldError(GError), OldWarn(GWarn), OldMalloc(GMalloc)
	{
		Malloc.Inner = GMalloc;
		GError = &Error;
		GWarn = &Warn;
		GMalloc = &Malloc;
		GCreatePlaceholders = 0;
	}
	~FFuzzScope()
	{
		GMalloc = OldMalloc;
		GWarn = OldWarn;
		GError = OldError;
		GCreatePlaceholders = 0;
	}
	FFuzzScope(const FFuzzScope&) = delete;
	FFuzzScope& operator=(const FFuzzScope&) = delete;

	void SetLimit(SQWORD Limit, const TCHAR* Phase)
	{
		Malloc.Limit = Limit;
		Malloc.Phase = Phase;
	}
	// The allocation finding, if any, as a problem text.
	FString MemoryProblem() const
	{
		if (!Malloc.ViolationPhase)
			return FString();
		const INT Size =
		    (INT)(Malloc.ViolationSize > 0x7FFFFFFF ? 0x7FFFFFFF : Malloc.ViolationSize);
		return FString::Printf(TEXT("a request for %i bytes while %s, above the limit of %i"), Size,
		                       Malloc.ViolationPhase, (INT)Malloc.ViolationLimit);
	}

	FFuzzErrorDevice Error;
	FFuzzWarnDevice Warn;
	FTrackingMalloc Malloc;

private:
	FOutputDeviceError* OldError;
	FFeedbackContext* OldWarn;
	FMalloc* OldMalloc;
};

/*-----------------------------------------------------------------------------
	Scratch files.
-----------------------------------------------------------------------------*/

// A new, empty folder under the system's temporary folder, ending in a
// separator; empty when none could be made.
inline FString FuzzMakeScratchDir(const TCHAR* Hint)
{
	TCHAR Temp[1024];
	Temp[0] = 0;
	if (PlatTempDirectory(Temp, (int)ARRAY_COUNT(Temp)) <= 0)
		return FString();
	const TCHAR Separator = Temp[appStrlen(Temp) - 1];
	static INT Counter = 0;
	for (INT Attempt = 0; Attempt < 1000; Attempt++)
	{
		const FString Dir = FString(Temp)
		                    + *FString::Printf(TEXT("meshtool-%s-%u-%i"), Hint,
		                                       (unsigned)PlatMilliseconds(), Counter++);
		if (PlatCreateDirectory(*Dir))
		{
			const TCHAR End[2] = { Separator, 0 };
			return Dir + End;
		}
	}
	return FString();
}

inline UBOOL FuzzWriteFile(const FString& Path, const BYTE* Data, INT Size)
{
	FArchive* Writer = GFileManager->CreateFileWriter(*Path, 0, GNull);
	if (!Writer)
		return 0;
	if (Size > 0)
		Writer->Serialize(const_cast<BYTE*>(Data), Size);
	const UBOOL Ok = Writer->Close();
	delete Writer;
	return Ok;
}

// The names in Dir (which ends in a separator), files and folders apart.
inline void FuzzList(const FString& Dir, TArray<FString>& Files, TArray<FString>& Folders)
{
	const FString Pattern = Dir + TEXT("*");
	GFileManager->FindFiles(Files, *Pattern, 1, 0);
	GFileManager->FindFiles(Folders, *Pattern, 0, 1);
}

// Reads one decimal number at P; false when there is none.
inline UBOOL FuzzReadNumber(const BYTE*& P, const BYTE* End, SQWORD& Value)
{
	if (P >= End || *P < '0' || *P > '9')
		return 0;
	Value = 0;
	while (P < End && *P >= '0' && *P <= '9' && Value < 0x7FFFFFFF)
		Value = Value * 10 + (*P++ - '0');
	return 1;
}

// A file the run wrote, whole; false when it cannot be opened.
inline UBOOL FuzzReadBack(const FString& Path, TArray<BYTE>& Bytes)
{
	FArchive* Reader = GFileManager->CreateFileReader(*Path, 0, GNull);
	if (!Reader)
		return 0;
	const INT Size = Reader->TotalSize();
	if (Size > 0)
	{
		Bytes.Add(Size);
		Reader->Serialize(Bytes.GetData(), Size);
	}
	delete Reader;
	return 1;
}

// An OBJ file as a reader takes it: lines end in CR LF and hold no other
// control character, and every face corner names a position and, when it
// names one, a texture coordinate that the file defines before it, and the
// one normal.
inline FString FuzzCheckObj(const FString& Path)
{
	TArray<BYTE> Bytes;
	if (!FuzzReadBack(Path, Bytes))
		return FString(TEXT("an OBJ file cannot be read back: ")) + Path;
	const INT Size = Bytes.Num();
	if (Size <= 0)
		return FString(TEXT("an OBJ file is empty: ")) + Path;

	SQWORD Positions = 0, Coordinates = 0, Normals = 0;
	const BYTE* P = Bytes.GetTypedData();
	const BYTE* End = P + Size;
	for (INT LineNumber = 1; P < End; LineNumber++)
	{
		const BYTE* Line = P;
		while (P < End && *P != '\r' && *P != '\n')
		{
			if (*P < 0x20 && *P != '\t')
				return FString::Printf(TEXT("line %i of %s holds a control character"), LineNumber,
				                       *Path);
			if (*P == '\t')
				return FString::Printf(TEXT("line %i of %s holds a tab"), LineNumber, *Path);
			P++;
		}
		const BYTE* LineEnd = P;
		if (End - P < 2 || P[0] != '\r' || P[1] != '\n')
			return FString::Printf(TEXT("line %i of %s does not end in CR LF"), LineNumber, *Path);
		P += 2;

		const INT Len = (INT)(LineEnd - Line);
		if (Len >= 2 && Line[0] == 'v' && Line[1] == ' ')
			Positions++;
		else if (Len >= 3 && Line[0] == 'v' && Line[1] == 't' && Line[2] == ' ')
			Coordinates++;
		else if (Len >= 3 && Line[0] == 'v' && Line[1] == 'n' && Line[2] == ' ')
			Normals++;
		else if (Len >= 2 && Line[0] == 'f' && Line[1] == ' ')
		{
			const BYTE* C = Line + 2;
			for (INT Corner = 0; Corner < 3; Corner++)
			{
				SQWORD Position = 0, Coordinate = 0, Normal = 0;
				UBOOL Ok = FuzzReadNumber(C, LineEnd, Position) && C < LineEnd && *C++ == '/';
				const UBOOL HasCoordinate = Ok && C < LineEnd && *C != '/';
				if (HasCoordinate)
					Ok = FuzzReadNumber(C, LineEnd, Coordinate);
				Ok = Ok && C < LineEnd && *C++ == '/' && FuzzReadNumber(C, LineEnd, Normal);
				if (Corner < 2)
					Ok = Ok && C < LineEnd && *C++ == ' ';
				if (!Ok)
					return FString::Printf(TEXT("line %i of %s is not a face"), LineNumber, *Path);
				if (Position < 1 || Position > Positions || Normal < 1 || Normal > Normals
				    || (HasCoordinate && (Coordinate < 1 || Coordinate > Coordinates)))
					return FString::Printf(
					    TEXT("line %i of %s names a vertex the file does not have"), LineNumber,
					    *Path);
			}
			if (C != LineEnd)
				return FString::Printf(TEXT("line %i of %s has more than a face"), LineNumber,
				                       *Path);
		}
	}
	return FString();
}

/*-----------------------------------------------------------------------------
	Entry points.
-----------------------------------------------------------------------------*/

// The smallest limit on one request: the fixed buffers every run takes (name
// table growth, the formatter's scratch space, file buffers).
enum
{
	FUZZ_BASE_REQUEST = 1 << 20
};

// A GLB file the run wrote, read back: what the container promises (the
// header's magic, version and length, a JSON chunk, then at most a binary
// chunk that ends the file, every length a multiple of 4).
inline FString FuzzCheckGlb(const FString& Path)
{
	TArray<BYTE> Bytes;
	if (!FuzzReadBack(Path, Bytes))
		return FString(TEXT("a GLB file cannot be read back: ")) + Path;
	const INT Size = Bytes.Num();
	auto At = [&](INT Offset)
	{
		DWORD Value = 0;
		if (Offset >= 0 && Offset + 4 <= Size)
			memcpy(&Value, Bytes.GetTypedData() + Offset, 4);
		return Value;
	};
	const DWORD JsonBytes = At(12);
	if (Size < 20 || Size % 4 || At(0) != 0x46546C67 || At(4) != 2 || At(8) != (DWORD)Size
	    || At(16) != 0x4E4F534A || JsonBytes % 4 || JsonBytes > (DWORD)Size - 20)
		return FString(TEXT("a GLB file's header or JSON chunk is wrong: ")) + Path;
	const INT BinAt = 20 + (INT)JsonBytes;
	if (BinAt < Size
	    && (Size - BinAt < 8 || At(BinAt + 4) != 0x004E4942
	        || At(BinAt) != (DWORD)(Size - BinAt - 8)))
		return FString(TEXT("a GLB file's binary chunk is wrong: ")) + Path;
	return FString();
}

// The whole tool on one package: the bytes are written into ScratchDir as a
// package file, loaded, and every object is exported into the package's folder
// inside ScratchDir, in the export run's order, as OBJ and GLB files.
// Afterwards ScratchDir holds only what it held before. Checked: a failed load
// or export said so on the console, nothing was written outside the output
// folder, the output folder holds only OBJ and GLB files, sound ones, and
// every OBJ file has its GLB file under the same stem, and no allocation
// exceeded what the file justifies.
inline FString FuzzPackage(const BYTE* Data, INT Size, const FString& ScratchDir)
{
	FFuzzScope Scope;
	const FString PackagePath = ScratchDir + TEXT("Fuzz.pkg");
	if (!FuzzWriteFile(PackagePath, Data, Size))
		return FString(TEXT("the package could not be written into the scratch folder"));

	// The log file of the run, in the scratch folder: every line a damaged
	// package makes the tool report goes through it, as in the tool.
	const FString LogPath = ScratchDir + TEXT("Fuzz.log");
	FOutputDeviceFile Log(*LogPath);
	GLog->AddOutputDevice(&Log);

	FString Problem;
	FString OutputFolder;
	Scope.SetLimit(FUZZ_BASE_REQUEST + 16 * (SQWORD)Size, TEXT("loading"));
	FLinkerLoad* Linker = new FLinkerLoad(*PackagePath);
	if (Linker->LoadFailed && Scope.Warn.NumLines == 0)
		Problem = TEXT("the load failed without a warning");

	if (Scope.Error.NumNameErrors == 0)
	{
		// The tool's export run, with the folder in the scratch space instead
		// of beside the executable.
		Scope.SetLimit(FUZZ_BASE_REQUEST + 64 * (SQWORD)Size, TEXT("exporting"));
		OutputFolder = appJoinPath(ScratchDir, *Linker->PackageName);
		const INT WarningsBefore = Scope.Warn.NumLines;
		// Every format of the table, as a run that asks for them all.
		FExportOptions Options;
		INT NumFormats = 0;
		const FOutputFormat* const* Formats = appOutputFormats(NumFormats);
		for (INT i = 0; i < NumFormats; i++)
			Options.Formats.AddItem(Formats[i]);
		const FExportResult Run =
		    appExportRun(Linker->ExportTable, OutputFolder, *Linker->PackageName, Options);
		if (Run.Failed && Scope.Warn.NumLines == WarningsBefore && Problem.IsEmpty())
			Problem = TEXT("the export failed without a warning");
	}
	Scope.SetLimit(0, TEXT(""));
	delete Linker;
	GLog->RemoveOutputDevice(&Log);
	Log.TearDown();
	GFileManager->Delete(*LogPath, 0, 1);

	if (Problem.IsEmpty())
		Problem = Scope.MemoryProblem();

	// Only the package and its output folder may be in the scratch folder, and
	// only OBJ and GLB files in the output folder.
	TArray<FString> Files, Folders;
	FuzzList(ScratchDir, Files, Folders);
	for (const FString& File : Files)
		if (File != TEXT("Fuzz.pkg") && Problem.IsEmpty())
			Problem = FString(TEXT("a file was written outside the output folder: ")) + File;
	for (const FString& Sub : Folders)
	{
		if (!OutputFolder.IsEmpty() && Sub == TEXT("Fuzz"))
		{
			TArray<FString> OutFiles, OutFolders;
			FuzzList(OutputFolder + TEXT("\\"), OutFiles, OutFolders);
			for (const FString& File : OutFiles)
			{
				const INT Len = File.Len();
				const UBOOL Obj = Len >= 5 && appStricmp(*File + Len - 4, TEXT(".obj")) == 0;
				const UBOOL Glb = Len >= 5 && appStricmp(*File + Len - 4, TEXT(".glb")) == 0;
				if (!Obj && !Glb && Problem.IsEmpty())
					Problem = FString(TEXT(
					              "the output folder holds a file that is neither OBJ nor GLB: "))
					          + File;
				// Both formats of a mesh share its stem.
				const FString Other = File.Left(Len - 4) + (Obj ? TEXT(".glb") : TEXT(".obj"));
				if ((Obj || Glb) && OutFiles.FindItemIndex(Other) == INDEX_NONE
				    && Problem.IsEmpty())
					Problem = FString(TEXT("a file has no partner of the other format: ")) + File;
				if (Problem.IsEmpty())
					Problem = (Obj ? FuzzCheckObj : FuzzCheckGlb)(OutputFolder + TEXT("\\") + File);
			}
			if (OutFolders.Num() && Problem.IsEmpty())
				Problem =
				    FString(TEXT("a folder was made inside the output folder: ")) + OutFolders[0];
		}
		else if (Problem.IsEmpty())
			Problem = FString(TEXT("a folder was made outside the output folder: ")) + Sub;
		GFileManager->DeleteDirectory(*(ScratchDir + Sub), 0, 1);
	}
	for (const FString& File : Files)
		GFileManager->Delete(*(ScratchDir + File), 0, 1);
	return Problem;
}

// The compact index reader on bytes in memory: every value read from the input
// must take 1 to 5 bytes, and writing it again must give the shortest form for
// its magnitude and read back as the same value. An archive that neither loads
// nor saves passes exactly 4 bytes.
inline FString FuzzCompactIndex(const BYTE* Data, INT Size)
{
	FFuzzScope Scope;
	FBufferReader Reader(Data, Size);
	while (!Reader.IsError && Reader.Tell() < Size)
	{
		const INT Start = Reader.Tell();
		INT Value = 0;
		SerializeCompactIndex(Reader, Value);
		const INT Used = Reader.Tell() - Start;
		if (Reader.IsError)
			break;
		if (Used < 1 || Used > 5)
			return FString::Printf(TEXT("a value took %i bytes"), Used);

		const DWORD Magnitude = Value < 0 ? 0u - (DWORD)Value : (DWORD)Value;
		const INT Shortest = Magnitude < 0x40u        ? 1
		                     : Magnitude < 0x2000u    ? 2
		                     : Magnitude < 0x100000u  ? 3
		                     : Magnitude < 0x8000000u ? 4
		                                              : 5;
		FBufferWriter Writer;
		INT Written = Value;
		SerializeCompactIndex(Writer, Written);
		if (Writer.Bytes.Num() != Shortest)
			return FString::Printf(TEXT("%i was written in %i bytes, not %i"), Value,
			                       Writer.Bytes.Num(), Shortest);
		FBufferReader Again(Writer.Bytes.GetTypedData(), Writer.Bytes.Num());
		INT Back = 0;
		SerializeCompactIndex(Again, Back);
		if (Back != Value || Again.Tell() != Shortest || Again.IsError)
			return FString::Printf(TEXT("%i read back as %i"), Value, Back);
	}

	// Neither loading nor saving: four raw bytes, in memory order.
	class FRawArchive : public FArchive
	{
	public:
		FRawArchive() : Bytes(0) {}
		void Serialize(void* Data, INT Length) override
		{
			memset(Data, 0x5A, Length);
			Bytes += Length;
		}
		INT Bytes;
	} Raw;
	INT Value = Size;
	SerializeCompactIndex(Raw, Value);
	if (Raw.Bytes != 4 || Value != 0x5A5A5A5A)
		return FString::Printf(TEXT("a plain archive passed %i bytes"), Raw.Bytes);
	return Scope.MemoryProblem();
}

// The name table of record inputs, in index order (the seed corpus writes its
// records with the same table).
inline const TCHAR* const GFuzzRecordNames[] = {
	TEXT("None"),      TEXT("Materials"), TEXT("StaticMesh"), TEXT("Texture"),
	TEXT("DrawScale"), TEXT("Vector"),    TEXT("Engine"),     TEXT("Rock"),
};

// An in-memory archive for the record readers: names come from a fixed table
// (a name index outside it fails the read, where the loader would stop the
// run), and object references in -3..3 resolve to harness-owned objects, made
// as placeholders the way the loader makes them.
class FFuzzRecordReader : public FBufferReader
{
public:
	FFuzzRecordReader(const BYTE* InData, INT InSize, INT InFileVersion, INT InLicenseeVersion)
	    : FBufferReader(InData, InSize, InFileVersion, InLicenseeVersion)
	{
		for (const TCHAR* Text : GFuzzRecordNames)
			Names.AddItem(FName(Text));
		for (FSerObjectBase*& Object : Objects)
			Object = nullptr;
	}
	~FFuzzRecordReader() override
	{
		for (FSerObjectBase* Object : Objects)
			delete Object;
	}
	FSerObjectBase* ReadObject() override
	{
		INT Reference = 0;
		SerializeCompactIndex(*this, Reference);
		if (IsError || Reference == 0 || Reference < -3 || Reference > 3)
			return nullptr;
		FSerObjectBase*& Object = Objects[Reference + 3];
		if (!Object && GCreatePlaceholders)
			Object =
			    new FTextureObjectAbstract(FName(NAME_Texture), Names[4 + (Reference & 3)],
			                               Reference > 0 ? 7 : 0, FString(TEXT("Engine.Rock")));
		return Object;
	}

	FSerObjectBase* Objects[7];
};

// The file and licensee versions a record input is read with: every boundary
// at which the mesh layout changes, on both sides.
struct FFuzzVersions
{
	INT FileVersion;
	INT LicenseeVersion;
};
inline constexpr FFuzzVersions GFuzzVersions[] = {
	{ 128, 29 }, { 128, 12 }, { 111, 12 }, { 110, 12 }, { 111, 13 }, { 92, 29 },
	{ 92, 12 },  { 91, 29 },  { 91, 12 },  { 95, 12 },  { 94, 12 },  { 85, 29 },
	{ 84, 29 },  { 83, 12 },  { 82, 12 },  { 80, 12 },  { 79, 12 },  { 74, 12 },
	{ 74, 29 },  { 73, 29 },  { 73, 12 },  { 0, 0 },
};

// The tagged property reader and the static mesh record on bytes in memory.
// Byte 0 picks the versions (GFuzzVersions), byte 1 the object: bit 0 sets
// the flag that announces the stream header, bit 1 reads with the object base
// alone, bit 2 gives the class name Class. The rest is the object's data.
// Checked: no array holds more elements than the data could store, and a
// read that did not fail stayed inside the data.
inline FString FuzzProperties(const BYTE* Data, INT Size)
{
	if (Size < 2)
		return FString();
	FFuzzScope Scope;
	Scope.SetLimit(FUZZ_BASE_REQUEST + 16 * (SQWORD)Size, TEXT("reading a record"));
	const FFuzzVersions& Versions = GFuzzVersions[Data[0] % ARRAY_COUNT(GFuzzVersions)];
	const BYTE Choice = Data[1];
	const INT RecordSize = Size - 2;
	FString Problem;
	{
		FFuzzRecordReader Reader(Data + 2, RecordSize, Versions.FileVersion,
		                         Versions.LicenseeVersion);
		const FName ClassName = (Choice & 4) ? FName(NAME_Class) : FName(TEXT("StaticMesh"));
		const DWORD Flags = (Choice & 1) ? (DWORD)RF_HasStreamHeader : 0;
		if (Choice & 2)
		{
			FSerObjectBase Object(ClassName, FName(TEXT("Rock")), Flags);
			Object.Serialize(Reader);
		}
		else
		{
			FStaticMesh Mesh(ClassName, FName(TEXT("Rock")), Flags);
			Mesh.Serialize(Reader);
			const struct
			{
				const TCHAR* What;
				INT Num;
				INT MinBytes;
			} Arrays[] = {
				{ TEXT("Materials"), Mesh.Materials.Num(), 2 },
				{ TEXT("Sections"), Mesh.Sections.Num(), 14 },
				{ TEXT("Vertices"), Mesh.VertexStream.Vertices.Num(), 24 },
				{ TEXT("Colors"), Mesh.ColorStream.Colors.Num(), 4 },
				{ TEXT("SecondColors"), Mesh.SecondColorStream.Colors.Num(), 4 },
				{ TEXT("UVStreams"), Mesh.UVStreams.Num(), 9 },
				{ TEXT("Indices"), Mesh.IndexBuffer.Indices.Num(), 2 },
			};
			for (const auto& Array : Arrays)
				if ((SQWORD)Array.Num * Array.MinBytes > RecordSize && Problem.IsEmpty())
					Problem =
					    FString::Printf(TEXT("%s holds %i elements, more than %i bytes can store"),
					                    Array.What, Array.Num, RecordSize);
			for (const FMeshUVStream& Stream : Mesh.UVStreams)
				if ((SQWORD)Stream.UVs.Num() * 8 > RecordSize && Problem.IsEmpty())
					Problem = FString::Printf(
					    TEXT("a UV stream holds %i entries, more than %i bytes can store"),
					    Stream.UVs.Num(), RecordSize);
		}
		if (!Reader.IsError && (Reader.Tell() < 0 || Reader.Tell() > RecordSize)
		    && Problem.IsEmpty())
			Problem = FString::Printf(TEXT("the reader ended at %i, outside its %i bytes"),
			                          Reader.Tell(), RecordSize);
	}
	if (Problem.IsEmpty())
		Problem = Scope.MemoryProblem();
	return Problem;
}

// A key and value that an ini file stores and reads back unchanged: Latin-1
// text without control characters, not a line that reads as a section header,
// and not a value in double quotes (which reading removes).
inline UBOOL FuzzIniPlain(const FString& Key, const FString& Value)
{
	for (const FString* Text : { &Key, &Value })
		for (INT i = 0; i < Text->Len(); i++)
			if ((*Text)[i] < 0x20 || (*Text)[i] > 0xFF)
				return 0;
	if (Key.Len() && Key[0] == '[' && Value.Len() && Value[Value.Len() - 1] == ']')
		return 0;
	if (Value.Len() && (Value[0] == '"' || Value[Value.Len() - 1] == '"'))
		return 0;
	return 1;
}

// The ini parser and the cache over it: the bytes are an ini file in
// ScratchDir. Every entry the parser kept must be found by the cache's reads
// with the value added last under its key; every section's lines must list all
// its entries; a plain entry written to a second file and flushed must read
// back unchanged; the damaged file itself is changed and written back.
inline FString FuzzIni(const BYTE* Data, INT Size, const FString& ScratchDir)
{
	FFuzzScope Scope;
	Scope.SetLimit(FUZZ_BASE_REQUEST + 64 * (SQWORD)Size, TEXT("reading an ini file"));
	const FString IniPath = ScratchDir + TEXT("Fuzz.ini");
	const FString CopyPath = ScratchDir + TEXT("Copy.ini");
	if (!FuzzWriteFile(IniPath, Data, Size))
		return FString(TEXT("the ini file could not be written into the scratch folder"));

	FString Problem;
	{
		FConfigCacheIni Cache;
		FConfigFile* File = Cache.FindFile(*IniPath, 0);
		if (!File)
			Problem = TEXT("an existing ini file was not found");
		FString PlainKey, PlainValue, FirstSection;
		UBOOL HavePlain = 0;
		INT Checked = 0;
		for (INT s = 0; File && s < File->Num() && Problem.IsEmpty(); s++)
		{
			const FString SectionName = File->GetPair(s).Key;
			FIniSection& Section = File->GetPair(s).Value;
			if (s == 0)
				FirstSection = SectionName;
			TArray<FString> Lines;
			if (!Cache.ReadSectionLines(*SectionName, Lines, *IniPath)
			    || Lines.Num() != Section.Num())
				Problem = FString::Printf(TEXT("section %i lists %i of its %i lines"), s,
				                          Lines.Num(), Section.Num());
			// Bounded, so that a file of many tiny entries stays fast.
			for (INT e = 0; e < Section.Num() && Checked < 256 && Problem.IsEmpty(); e++, Checked++)
			{
				const FString Key = Section.GetPair(e).Key;
				const FString* Last = Section.Find(*Key);
				FString Value;
				if (!Last || !Cache.ReadString(*SectionName, *Key, Value, *IniPath)
				    || Value != *Last)
					Problem =
					    FString::Printf(TEXT("entry %i of section %i is not read back"), e, s);
				UBOOL Bool = 0;
				INT Int = 0;
				FLOAT Float = 0;
				Cache.ReadBool(*SectionName, *Key, Bool, *IniPath);
				Cache.ReadInt(*SectionName, *Key, Int, *IniPath);
				Cache.ReadFloat(*SectionName, *Key, Float, *IniPath);
				if (!HavePlain && FuzzIniPlain(Key, Value))
				{
					HavePlain = 1;
					PlainKey = Key;
					PlainValue = Value;
				}
			}
		}

		if (Problem.IsEmpty() && HavePlain)
		{
			Cache.WriteString(TEXT("S"), *PlainKey, *PlainValue, *CopyPath);
			Cache.Flush(1, *CopyPath);
			FConfigFile Copy;
			Copy.LoadFromFile(*CopyPath);
			const FIniSection* Section = Copy.Find(TEXT("S"));
			const FString* Value = Section ? Section->Find(*PlainKey) : nullptr;
			if (!Value || *Value != PlainValue)
				Problem = TEXT("a plain entry did not read back from the file it was written to");
		}

		// The damaged file changed and written back, then the rest of the interface.
		Cache.WriteString(*FirstSection, TEXT("Fuzzed"), TEXT("1"), *IniPath);
		Cache.WriteInt(*FirstSection, TEXT("Count"), Size, *IniPath);
		Cache.Flush(0, *IniPath);
		Cache.ClearSection(*FirstSection, *IniPath);
		Cache.FindSection(TEXT("New"), 1, 0, *IniPath);
		FFuzzWarnDevice Drop;
		Cache.Dump(Drop);
		Cache.ForgetFile(*IniPath);
		Cache.Exit();
	}
	GFileManager->Delete(*IniPath, 0, 1);
	GFileManager->Delete(*CopyPath, 0, 1);
	if (Problem.IsEmpty())
		Problem = Scope.MemoryProblem();
	return Problem;
}

/*-----------------------------------------------------------------------------
	Start-up for the fuzz programs.
-----------------------------------------------------------------------------*/

// The services the entry points rely on, in the tool's start-up order, without
// the log file (nothing may be written beside the fuzz program).
inline void FuzzInitRuntime()
{
	appInitMemory();
	GFileManager = appFileManagerWindows();
	appInitCrc32Table();
	static FFuzzErrorDevice StartupError;
	static FFuzzWarnDevice StartupWarn;
	GError = &StartupError;
	GWarn = &StartupWarn;
	FName::StaticInit();
}
