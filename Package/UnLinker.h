// The package file and its loader.
//
// A package starts with its summary; the name, import and export tables lie
// wherever the summary's offsets say. Object references are signed: v > 0 is
// export v-1, v < 0 is import -v-1, 0 is nothing. Name references are indices
// into the name table.
//
// The file is untrusted. Before any table is sized or sought, its count and
// offset are checked against the file; while a mesh reads, every read and seek
// is held inside that export's own data, and a read that would leave it fails
// the mesh (sticky, with a reason) instead of reaching the file reader, whose
// range checks are fatal.
#pragma once

#include "Core.h"
#include "UnStaticMesh.h"

struct FGenerationEntry
{
	INT ExportCount = 0;
	INT NameCount = 0;
};

struct FPackageSummary
{
	DWORD PackageTag = 0;
	DWORD Version = 0; // low 16 bits: file version; high 16 bits: licensee version
	DWORD PackageFlags = 0;
	INT NameCount = 0;
	INT NameOffset = 0;
	INT ExportCount = 0;
	INT ExportOffset = 0;
	INT ImportCount = 0;
	INT ImportOffset = 0;
	DWORD Guid[4] = { 0, 0, 0, 0 };
	TArray<FGenerationEntry> Generations;
};

struct FImportEntry
{
	FName ClassPackage;
	FName ClassName;
	INT PackageIndex = 0; // object reference to the outer object; 0 at top level
	FName ObjectName;
	FSerObjectBase* Object = nullptr; // the placeholder made for the entry, if any
};

struct FExportEntry
{
	INT ClassIndex = 0; // object reference to the class; 0: the export is a class
	INT SuperIndex = 0;
	INT PackageIndex = 0;
	FName ObjectName;
	DWORD ObjectFlags = 0;
	INT SerialSize = 0;
	INT SerialOffset = -1;            // -1 when SerialSize is 0 or less
	FSerObjectBase* Object = nullptr; // the mesh or placeholder made for the entry, if any
	// A mesh that could not be read (its object is gone): why, as its
	// warning says, in text that lives as long as the program.
	const TCHAR* ReadProblem = nullptr;
};

// Told of a load as it goes, on the loading thread.
class FLoadListener
{
public:
	// The summary and the tables are read, the meshes made, none read yet.
	virtual void TablesRead(class FLinkerLoad& Linker) = 0;
	// Export table entry Index has been read (or had nothing to read).
	virtual void ObjectRead(INT Index) = 0;

protected:
	~FLoadListener() = default;
};

class FLinkerLoad : public FBoundedReader
{
public:
	// Does the whole load. Never fails as a call: a missing or invalid file is
	// reported on GWarn and leaves the tables empty (and LoadFailed set).
	// DeferBulk: a mesh's large arrays stay in the file, noted in the mesh,
	// for whoever writes it to read (appFetchMeshData) while the reader is
	// open; else every byte is read here.
	// With Listener (and DeferBulk), the arrays left in the file are read
	// through a handle of their own, so that they can be read while the
	// load goes on; without one of its own the listener is not told.
	// BadNamesFail: a name reference outside the name table fails the read
	// it is in, with its reason (the mesh, or the tables and so the file),
	// as other damage does; without it that is the fatal error it always
	// was. A run of several packages asks for it, so that one package
	// cannot end the others.
	explicit FLinkerLoad(const TCHAR* Filename, UBOOL DeferBulk = 0,
	                     FLoadListener* Listener = nullptr, UBOOL BadNamesFail = 0);
	~FLinkerLoad() override;

	FSerObjectBase* ReadObject() override;
	FArchive& SerializeObject(FSerObjectBase*& Object) override;
	FArchive& SerializeName(FName& Name) override;
	INT TotalSize() override;

	// The dotted path of an object reference, outermost first. Stops at a
	// reference outside its table and after 64 entries, so a damaged or
	// cyclic chain still gives a finite path.
	FString GetObjectPath(INT Reference);
	// Writes every object of the export table into the package's output folder.
	void ExportAll();

	FArchive* Reader = nullptr;
	FPackageSummary Summary;
	FString PackageName;
	TArray<FName> NameTable;
	TArray<FImportEntry> ImportTable;
	TArray<FExportEntry> ExportTable;

	// Set when the package could not be opened, was invalid, or held a mesh
	// that could not be read.
	UBOOL LoadFailed = 0;
	// Set once the file was opened and its summary and tables read: it is a
	// package, whatever its meshes.
	UBOOL IsPackage = 0;
	// The file could be opened (a package or not).
	UBOOL Opened = 0;
	// It was turned away for damage in its tables, not for being no package.
	UBOOL TablesDamaged = 0;

protected:
	INT SourceTell() override;
	void SourceRead(void* Data, INT Length) override;
	void SourceSeek(INT Position) override;

private:
	UBOOL ReadSummary();
	UBOOL ReadTables();
	void ReadNames();
	void MakeMeshes();
	void ReadObjects();
	void ReadExport(INT i);
	void RejectFile(const TCHAR* Filename);
	// Holds reads and seeks within [Start, End]: the whole file while the
	// tables are read, one export's data while its object reads.
	void SetLimits(INT Start, INT End);
	FSerObjectBase** ResolveEntry(INT Reference, FName& Name, DWORD& Flags);

	void SourceReadBulk(void* Data, INT Length) override;
	const UBOOL DeferBulk;
	const UBOOL BadNamesFail;
	// The text of the last bad name reference.
	TCHAR BadName[64] = {};
	FLoadListener* Listener = nullptr;
	PlatFile DeferredHandle = nullptr; // for the arrays left in the file, when apart
	// The mesh whose data is being read, while one is.
	FStaticMesh* Reading = nullptr;

	INT FileSize = 0;
	// Meshes that could not be read: out of the tables so that nothing exports
	// them, kept alive because other meshes may already point at them.
	TArray<FSerObjectBase*> FailedObjects;
};
