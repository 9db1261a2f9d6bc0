/*
 * Writes each warning to the log as text and, when GWarningSink is set, also passes it on as a
 * record with its kind, its values and the same text. The two public entry points differ only in
 * the event they log under and share one helper; a separate lookup turns a kind into a fixed word.
 */
#include "UnWarning.h"
#include "UnOutputDevice.h"

FWarningSink* GWarningSink = nullptr;

const char* appWarningKindName(EWarningKind Kind)
{
	switch (Kind)
	{
	case EWarningKind::CannotOpen:
		return "cannot-open";
	case EWarningKind::NotAPackage:
		return "not-a-package";
	case EWarningKind::Damaged:
		return "damaged";
	case EWarningKind::NoFolderName:
		return "no-folder-name";
	case EWarningKind::FolderTaken:
		return "folder-taken";
	case EWarningKind::CannotCreateFolder:
		return "cannot-create-folder";
	case EWarningKind::NoVertices:
		return "no-vertices";
	case EWarningKind::Unreadable:
		return "unreadable";
	case EWarningKind::FacesLeftOut:
		return "faces-left-out";
	case EWarningKind::SectionCutShort:
		return "section-cut-short";
	case EWarningKind::Renamed:
		return "renamed";
	case EWarningKind::CannotSave:
		return "cannot-save";
	case EWarningKind::TrianglesLeftOut:
		return "triangles-left-out";
	case EWarningKind::NoMatch:
		return "no-match";
	case EWarningKind::UnknownSwitch:
		return "unknown-switch";
	case EWarningKind::BadSwitch:
		return "bad-switch";
	case EWarningKind::Other:
		break;
	}
	// Reached for Other and for a value outside the enumeration, so the result is never null.
	return "other";
}

namespace
{
void WarnV(EName Event, EWarningKind Kind, std::initializer_list<FWarningValue> Values,
           const TCHAR* Format, va_list Args)
{
	const FString Text = FString::PrintfV(Format, Args);
	// The finished text goes in as an argument, not as the format, so a percent sign in it, as in
	// 100%d, is not expanded a second time.
	GWarn->Logf(Event, TEXT("%ls"), *Text);
	if (!GWarningSink)
		return;
	FWarning Warning;
	Warning.Kind = Kind;
	for (const FWarningValue& Value : Values)
		Warning.Values.AddItem(Value);
	Warning.Text = Text;
	// A call through appWarnAs with another event still reaches the sink, but with Counted at 0.
	Warning.Counted = Event == NAME_Warning;
	GWarningSink->Warning(Warning);
}
} // namespace

void appWarn(EWarningKind Kind, std::initializer_list<FWarningValue> Values, const TCHAR* Format,
             ...)
{
	va_list Args;
	va_start(Args, Format);
	WarnV(NAME_Warning, Kind, Values, Format, Args);
	va_end(Args);
}

void appWarnAs(EName Event, EWarningKind Kind, std::initializer_list<FWarningValue> Values,
               const TCHAR* Format, ...)
{
	va_list Args;
	va_start(Args, Format);
	WarnV(Event, Kind, Values, Format, Args);
	va_end(Args);
}
