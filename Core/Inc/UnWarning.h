// A warning as data: what kind it is, its values by name, and the line the
// console shows. A warning raised through appWarn is shown as every warning
// always was (GWarn, event Warning) and then handed, as a record, to the
// warning sink in place (the run's outputs), so that nothing has to read the
// console text back to learn what happened.
#pragma once

#include "Core.h"
#include "UnTemplate.h"

#include <initializer_list>

enum class EWarningKind : BYTE
{
	CannotOpen,         // a package file could not be opened
	NotAPackage,        // it opened, but is not a package
	Damaged,            // a package's data could not be read
	NoFolderName,       // a package path leaves no folder name
	FolderTaken,        // another package of the run took its folder's name
	CannotCreateFolder, // a package's folder could not be made
	NoVertices,         // a mesh without vertices or faces: no file
	Unreadable,         // a mesh's data could not be read
	FacesLeftOut,       // faces outside the buffers were left out
	SectionCutShort,    // a section covers faces the index buffer does not hold
	Renamed,            // a mesh's files were saved under another name
	CannotSave,         // a file could not be saved
	TrianglesLeftOut,   // a format left triangles out
	NoMatch,            // a wildcard matched nothing
	UnknownSwitch,      // a switch nobody reads
	BadSwitch,          // a switch's value the run cannot follow
	Other,
};

// The kind as reports name it ("faces-left-out").
const char* appWarningKindName(EWarningKind Kind);

struct FWarningValue
{
	FWarningValue(const char* InName, const TCHAR* InText) : Name(InName), Text(InText) {}
	FWarningValue(const char* InName, const FString& InText) : Name(InName), Text(InText) {}
	FWarningValue(const char* InName, SQWORD InNumber) : Name(InName), Number(InNumber), IsNumber(1)
	{
	}
	const char* Name; // a literal
	FString Text;
	SQWORD Number = 0;
	UBOOL IsNumber = 0;
};

struct FWarning
{
	EWarningKind Kind = EWarningKind::Other;
	TArray<FWarningValue> Values;
	FString Text; // as the console shows it
	// A warning the console counts (event Warning), not a plain line.
	UBOOL Counted = 1;
};

// Where warning records go; null: nowhere (the records are made only when
// there is a sink).
class FWarningSink
{
public:
	virtual void Warning(const FWarning& Warning) = 0;

protected:
	~FWarningSink() = default;
};
extern FWarningSink* GWarningSink;

// Shows the warning Format makes of its arguments on GWarn with event
// Warning, then hands it with Kind and Values to GWarningSink. The runtime's
// thread.
void appWarn(EWarningKind Kind, std::initializer_list<FWarningValue> Values, const TCHAR* Format,
             ...);
// The same for a line the console shows with another event (a package that
// cannot be opened has always been a plain line, not a counted warning).
void appWarnAs(EName Event, EWarningKind Kind, std::initializer_list<FWarningValue> Values,
               const TCHAR* Format, ...);
