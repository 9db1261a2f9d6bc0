// The package loader.
#include "UnLinker.h"
#include "UnWarning.h"
#include "UnPlatform.h"
#include "FFileManagerWindows.h"

// The smallest file form of one record of each table, for the count checks: a
// name of one text byte, an import of one-byte compact fields, an export
// without data.
enum
{
	MIN_NAME_ENTRY_BYTES = 1 + 1 + 4,
	MIN_IMPORT_ENTRY_BYTES = 1 + 1 + 4 + 1,
	MIN_EXPORT_ENTRY_BYTES = 1 + 1 + 4 + 1 + 4 + 1,
	MAX_NAME_BYTES = 127,
	MAX_OBJECT_PATH_DEPTH = 64,
};

/*-----------------------------------------------------------------------------
	Construction.
-----------------------------------------------------------------------------*/

FLinkerLoad::FLinkerLoad(const TCHAR* Filename, UBOOL InDeferBulk, FLoadListener* InListener,
                         UBOOL InBadNamesFail)
    : DeferBulk(InDeferBulk), BadNamesFail(InBadNamesFail)
{
	if (!Filename)
		Filename = TEXT("");

	// The package name is the file name up to its first '.', unless the name
	// starts with one. The file name is the last component that is not "."
	// ("good.pkg\\." and "good.pkg/" open good.pkg on Windows), so that the
	// folder is named after the file that is read.
	const auto IsSeparator = [](TCHAR C) { return C == '/' || C == '\\'; };
	const TCHAR* End = Filename + appStrlen(Filename);
	for (;;)
	{
		while (End > Filename && IsSeparator(End[-1]))
			End--;
		if (End > Filename && End[-1] == '.' && (End - 1 == Filename || IsSeparator(End[-2])))
			End--;
		else
			break;
	}
	const TCHAR* BaseName = End;
	while (BaseName > Filename && !IsSeparator(BaseName[-1]))
		BaseName--;
	PackageName = FString(BaseName).Left((INT)(End - BaseName));
	const INT Dot = PackageName.Find(TEXT("."));
	if (Dot >= 1)
		PackageName = PackageName.Left(Dot);

	Reader = GFileManager->CreateFileReader(Filename, 0, GNull);
	if (!Reader)
	{
		appWarnAs(NAME_Log, EWarningKind::CannotOpen, { { "path", Filename } },
		          TEXT("Couldn't load or invalid file: %ls"), Filename);
		LoadFailed = 1;
		return;
	}
	Opened = 1;
	FileSize = Reader->TotalSize();
	SetLimits(0, FileSize);

	if (!ReadSummary())
	{
		RejectFile(Filename);
		return;
	}
	FileVersion = (INT)(Summary.Version & 0xFFFF);
	LicenseeVersion = (INT)(Summary.Version >> 16);

	if (!ReadTables())
	{
		RejectFile(Filename);
		return;
	}
	IsPackage = 1;
	MakeMeshes();
	if (InListener && DeferBulk)
	{
		// Opening the file again is no step of the load: the system's last
		// error stays as it was.
		const FKeepLastError KeepLastError;
		DeferredHandle = PlatOpenRead(Filename);
		if (DeferredHandle)
		{
			Listener = InListener;
			Listener->TablesRead(*this);
		}
	}
	ReadObjects();
	Listener = nullptr;
}

FLinkerLoad::~FLinkerLoad()
{
	if (Reader)
	{
		delete Reader;
		Reader = nullptr;
	}
	if (DeferredHandle)
	{
		PlatClose(DeferredHandle);
		DeferredHandle = nullptr;
	}
	for (FExportEntry& Export : ExportTable)
	{
		delete Export.Object;
		Export.Object = nullptr;
	}
	for (FImportEntry& Import : ImportTable)
	{
		delete Import.Object;
		Import.Object = nullptr;
	}
	for (FSerObjectBase* Object : FailedObjects)
		delete Object;
}

// The reader's own error flag decides here: a read past its end only sets it.
UBOOL FLinkerLoad::ReadSummary()
{
	if (FileSize < 0)
		return 0;
	FArchive& Ar = *Reader;
	Ar << Summary.PackageTag << Summary.Version << Summary.PackageFlags << Summary.NameCount
	   << Summary.NameOffset << Summary.ExportCount << Summary.ExportOffset << Summary.ImportCount
	   << Summary.ImportOffset;
	if (Ar.IsError)
		return 0;

	INT GenerationCount = 0;
	Ar << Summary.Guid[0] << Summary.Guid[1] << Summary.Guid[2] << Summary.Guid[3]
	   << GenerationCount;
	if (Ar.IsError || GenerationCount < 1 || GenerationCount > 19)
		return 0;
	Summary.Generations.AddZeroFilled(GenerationCount);
	for (INT i = 0; i < GenerationCount && !Ar.IsError; i++)
		Ar << Summary.Generations[i].ExportCount << Summary.Generations[i].NameCount;
	return !Ar.IsError;
}

void FLinkerLoad::RejectFile(const TCHAR* Filename)
{
	// Only a bad name reference is named: it is what a run of one package
	// reports as its fatal error; the other reasons were never shown here.
	if (IsError && ReadError == BadName)
	{
		TablesDamaged = 1;
		appWarnAs(NAME_Log, EWarningKind::Damaged, { { "path", Filename }, { "reason", BadName } },
		          TEXT("Invalid file: %s (%s)"), Filename, BadName);
	}
	else
		appWarnAs(NAME_Log, EWarningKind::NotAPackage, { { "path", Filename } },
		          TEXT("Invalid file: %s"), Filename);
	NameTable.Empty();
	ImportTable.Empty();
	ExportTable.Empty();
	ClearFailure();
	LoadFailed = 1;
}

void FLinkerLoad::SetLimits(INT Start, INT End)
{
	SetWindow(Start, End,
	          Start == 0 && End == FileSize ? TEXT("reading runs past the end of the file")
	                                        : TEXT("reading runs past the end of its data"));
}

UBOOL FLinkerLoad::ReadTables()
{
	// Every count and offset is checked before anything is sized or sought, so
	// a damaged summary can neither ask for impossible memory nor move the
	// reader outside the file.
	const struct
	{
		INT Count;
		INT Offset;
		INT MinEntryBytes;
	} Tables[3] = {
		{ Summary.NameCount, Summary.NameOffset, MIN_NAME_ENTRY_BYTES },
		{ Summary.ImportCount, Summary.ImportOffset, MIN_IMPORT_ENTRY_BYTES },
		{ Summary.ExportCount, Summary.ExportOffset, MIN_EXPORT_ENTRY_BYTES },
	};
	for (const auto& Table : Tables)
	{
		if (Table.Count < 0)
			return 0;
		if (Table.Count > 0)
		{
			if (Table.Offset < 0 || Table.Offset > FileSize)
				return 0;
			if (Table.Count > (FileSize - Table.Offset) / Table.MinEntryBytes)
				return 0;
		}
	}

	ImportTable.Empty(Summary.ImportCount);
	ExportTable.Empty(Summary.ExportCount);
	NameTable.Empty(Summary.NameCount);
	ClearFailure();

	if (Summary.NameCount > 0)
	{
		Seek(Summary.NameOffset);
		ReadNames();
		if (IsError)
			return 0;
	}

	if (Summary.ImportCount > 0)
	{
		Seek(Summary.ImportOffset);
		for (INT i = 0; i < Summary.ImportCount && !IsError; i++)
		{
			FImportEntry Import;
			*this << Import.ClassPackage << Import.ClassName;
			Serialize(&Import.PackageIndex, 4);
			*this << Import.ObjectName;
			ImportTable.AddItem(Import);
		}
		if (IsError)
			return 0;
	}

	if (Summary.ExportCount > 0)
	{
		Seek(Summary.ExportOffset);
		for (INT i = 0; i < Summary.ExportCount && !IsError; i++)
		{
			FExportEntry Export;
			SerializeCompactIndex(*this, Export.ClassIndex);
			SerializeCompactIndex(*this, Export.SuperIndex);
			Serialize(&Export.PackageIndex, 4);
			*this << Export.ObjectName;
			Serialize(&Export.ObjectFlags, 4);
			SerializeCompactIndex(*this, Export.SerialSize);
			if (Export.SerialSize > 0)
				SerializeCompactIndex(*this, Export.SerialOffset);
			ExportTable.AddItem(Export);
		}
		if (IsError)
			return 0;
	}
	return 1;
}

void FLinkerLoad::ReadNames()
{
	ANSICHAR Bytes[MAX_NAME_BYTES + 1];
	TCHAR Text[MAX_NAME_BYTES + 1];
	for (INT i = 0; i < Summary.NameCount && !IsError; i++)
	{
		BYTE Length = 0;
		*this << Length;
		if (IsError)
			return;
		// Room for at most 126 characters and the terminating zero.
		if (Length == 0 || Length > MAX_NAME_BYTES)
		{
			FailRead(TEXT("a name entry has a bad length"));
			return;
		}
		Serialize(Bytes, Length);
		DWORD Flags = 0;
		*this << Flags;
		if (IsError)
			return;
		if (Bytes[Length - 1] != 0)
		{
			FailRead(TEXT("a name entry is not terminated"));
			return;
		}
		for (INT c = 0; c < Length; c++)
			Text[c] = (TCHAR)(BYTE)Bytes[c];
		NameTable.AddItem(Text[0] ? FName(Text) : FName(NAME_None));
	}
}

void FLinkerLoad::MakeMeshes()
{
	const FName StaticMeshName(TEXT("StaticMesh"));
	for (FExportEntry& Export : ExportTable)
	{
		FName ClassName = NAME_None;
		if (Export.ClassIndex == 0)
			ClassName = NAME_Class;
		else
		{
			DWORD Flags;
			ResolveEntry(Export.ClassIndex, ClassName, Flags);
		}
		if (ClassName == StaticMeshName)
		{
			GWarn->Logf(TEXT("Found StaticMesh: %ls"), *Export.ObjectName);
			Export.Object = new (std::nothrow)
			    FStaticMesh(StaticMeshName, Export.ObjectName, Export.ObjectFlags);
		}
	}
}

void FLinkerLoad::ReadObjects()
{
	// The table does not change size from here on, so entries stay in place
	// while objects read (and make placeholders in later entries).
	for (INT i = 0; i < ExportTable.Num(); i++)
	{
		ReadExport(i);
		if (Listener)
			Listener->ObjectRead(i);
	}
}

void FLinkerLoad::ReadExport(INT i)
{
	FExportEntry& Export = ExportTable[i];
	FSerObjectBase* Object = Export.Object;
	if (!Object)
		return;
	const UBOOL DataInFile = Export.SerialSize > 0 && Export.SerialOffset >= 0
	                         && Export.SerialOffset <= FileSize - Export.SerialSize;

	// A placeholder reads nothing; it is only sought where there is data.
	if (dynamic_cast<FTextureObjectAbstract*>(Object))
	{
		if (DataInFile)
		{
			Reader->Seek(Export.SerialOffset);
			Object->Serialize(*this);
		}
		return;
	}

	const TCHAR* Problem = nullptr;
	if (Export.SerialSize <= 0)
		Problem = TEXT("it has no data");
	else if (!DataInFile)
		Problem = TEXT("its data lies outside the file");
	else
	{
		const UBOOL ReaderFailedBefore = Reader->IsError;
		ClearFailure();
		SetLimits(Export.SerialOffset, Export.SerialOffset + Export.SerialSize);
		Reader->Seek(Export.SerialOffset);
		Reading = dynamic_cast<FStaticMesh*>(Object);
		Object->Serialize(*this);
		Reading = nullptr;
		if (!IsError && Reader->IsError && !ReaderFailedBefore)
			FailRead(TEXT("the file could not be read"));
		if (IsError)
			Problem = ReadError ? ReadError : TEXT("its data could not be read");
		SetLimits(0, FileSize);
		ClearFailure();
	}

	if (Problem)
	{
		appWarn(EWarningKind::Damaged, { { "mesh", *Export.ObjectName }, { "reason", Problem } },
		        TEXT("StaticMesh %ls could not be read: %s"), *Export.ObjectName, Problem);
		FailedObjects.AddItem(Object);
		Export.Object = nullptr;
		Export.ReadProblem = Problem;
		LoadFailed = 1;
	}
}

/*-----------------------------------------------------------------------------
	The archive the objects read from.
-----------------------------------------------------------------------------*/

// The bounded reader holds these inside the current limits.
INT FLinkerLoad::SourceTell()
{
	return Reader ? Reader->Tell() : -1;
}

void FLinkerLoad::SourceRead(void* Data, INT Length)
{
	if (Reader)
		Reader->Serialize(Data, Length);
	else
		memset(Data, 0, Length);
}

void FLinkerLoad::SourceSeek(INT Position)
{
	if (Reader)
		Reader->Seek(Position);
}

// The loader walks a mesh's data on one thread; most of the bytes are a few
// large arrays that nothing looks at until the mesh is written. Copying them
// here, into memory that is often fresh, was most of a load (a run over 100
// small packages spent two thirds of its main thread loading, the workers
// waiting); left to the threads that write the meshes, the copies go side by
// side. Down to 4 KB they still pay (a large package's load a tenth shorter
// than with 64 KB); smaller arrays come with the buffer's reads. The
// arrays of a huge mesh are read in pieces by the threads that are free
// (appFetchMeshData).
constexpr INT DEFERRED_READ_LEAST = 4096;

void FLinkerLoad::SourceReadBulk(void* Data, INT Length)
{
	FArchiveFileReader* const File = dynamic_cast<FArchiveFileReader*>(Reader);
	if (DeferBulk && Reading && File && Length >= DEFERRED_READ_LEAST)
	{
		const INT At = File->Tell();
		Reading->DeferredFile = DeferredHandle ? DeferredHandle : File->FileHandle;
		Reading->DeferredReads.AddItem(FStaticMesh::FDeferredRead{ Data, At, Length });
		File->Seek(At + Length);
		return;
	}
	SourceRead(Data, Length);
}

INT FLinkerLoad::TotalSize()
{
	return Reader ? Reader->TotalSize() : -1;
}

FArchive& FLinkerLoad::SerializeName(FName& Name)
{
	INT Index = 0;
	SerializeCompactIndex(*this, Index);
	// A failed read has already condemned the data; its zeros name nothing.
	if (IsError)
	{
		Name = NAME_None;
		return *this;
	}
	if (Index < 0 || Index >= NameTable.Num())
	{
		appFormat(BadName, ARRAY_COUNT(BadName) - 1, TEXT("Bad name index %i/%i"), Index,
		          NameTable.Num());
		if (BadNamesFail)
			FailRead(BadName);
		else
			GError->Logf(TEXT("%s"), BadName);
		Name = NAME_None;
		return *this;
	}
	Name = NameTable[Index];
	return *this;
}

FArchive& FLinkerLoad::SerializeObject(FSerObjectBase*& /*Object*/)
{
	INT Reference = 0;
	SerializeCompactIndex(*this, Reference);
	return *this;
}

FSerObjectBase** FLinkerLoad::ResolveEntry(INT Reference, FName& Name, DWORD& Flags)
{
	if (Reference > 0)
	{
		const INT Index = Reference - 1;
		if (Index >= ExportTable.Num())
			return nullptr;
		Name = ExportTable[Index].ObjectName;
		Flags = ExportTable[Index].ObjectFlags;
		return &ExportTable[Index].Object;
	}
	if (Reference < 0)
	{
		// -(Reference + 1) cannot overflow, even for the most negative value.
		const INT Index = -(Reference + 1);
		if (Index >= ImportTable.Num())
			return nullptr;
		Name = ImportTable[Index].ObjectName;
		Flags = 0;
		return &ImportTable[Index].Object;
	}
	return nullptr;
}

FSerObjectBase* FLinkerLoad::ReadObject()
{
	INT Reference = 0;
	SerializeCompactIndex(*this, Reference);
	if (IsError)
		return nullptr;
	FName Name;
	DWORD Flags = 0;
	FSerObjectBase** Slot = ResolveEntry(Reference, Name, Flags);
	if (!Slot)
		return nullptr;
	if (!*Slot && GCreatePlaceholders)
		*Slot = new (std::nothrow)
		    FTextureObjectAbstract(FName(NAME_Texture), Name, Flags, GetObjectPath(Reference));
	return *Slot;
}

FString FLinkerLoad::GetObjectPath(INT Reference)
{
	FName Chain[MAX_OBJECT_PATH_DEPTH];
	INT Depth = 0;
	while (Reference != 0 && Depth < MAX_OBJECT_PATH_DEPTH)
	{
		if (Reference > 0)
		{
			const INT Index = Reference - 1;
			if (Index >= ExportTable.Num())
				break;
			Chain[Depth++] = ExportTable[Index].ObjectName;
			Reference = ExportTable[Index].PackageIndex;
		}
		else
		{
			const INT Index = -(Reference + 1);
			if (Index >= ImportTable.Num())
				break;
			Chain[Depth++] = ImportTable[Index].ObjectName;
			Reference = ImportTable[Index].PackageIndex;
		}
	}
	FString Path;
	for (INT i = Depth - 1; i >= 0; i--)
	{
		Path += *Chain[i];
		if (i > 0)
			Path += TEXT(".");
	}
	return Path;
}
