/*
 * Turns single command-line items into settings of an FCmdLine, and prints the help, usage and
 * version texts. The table GKnownSwitches serves both jobs: appReadSwitch looks an item up in it
 * and calls the reader of the matching row, and appShowHelp prints the rows that have a text to
 * show. A reader that refuses a value warns and sets BadSwitch, which nothing here clears again,
 * so one bad switch stays on record however many good ones follow. An item that no row matches
 * ends in appReportUnknownSwitch.
 */
#include "UnSwitches.h"
#include "UnWarning.h"
#include "UnPlatform.h"
#include "UnExportThreads.h"
#include "UnOutputFormat.h"
#include "MeshtoolVersion.h"

#include <algorithm>

namespace
{
// Compared with an item as a whole, not searched for inside it as switch names are, so -helpme is
// no request for help.
const TCHAR* const GHelpForms[] = { TEXT("--help"), TEXT("-help"), TEXT("-h"), TEXT("-?") };
const TCHAR* const GVersionForms[] = { TEXT("--version"), TEXT("-version") };

// Told at run time from the path separator, so the slash forms need no conditional compilation.
UBOOL OnWindows()
{
	return PlatPathSeparator() == '\\';
}

// N is deduced from the array, so a form added to a list is compared without a count to keep in
// step. Case is ignored.
template <size_t N>
UBOOL IsOneOf(const FString& Item, const TCHAR* const (&Forms)[N])
{
	for (const TCHAR* Form : Forms)
		if (appStricmp(*Item, Form) == 0)
			return 1;
	return 0;
}

// Where the switch rule finds Name in Item: just after the name, or null.
const TCHAR* FindSwitch(const FString& Item, const TCHAR* Name)
{
	// The search starts at the second character, so Found[-1] below is always inside the item; an
	// item of one character has no room for a mark and a name.
	if (Item.Len() < 2)
		return nullptr;
	// A hit counts only right behind - or /. Any other hit is passed over and the search goes on
	// one character later, so a name that first turns up inside a word can still be found further
	// along.
	for (const TCHAR* Found = appFindToken(*Item + 1, Name); Found;
	     Found = appFindToken(Found + 1, Name))
		if (Found[-1] == '-' || Found[-1] == '/')
			return Found + appStrlen(Name);
	return nullptr;
}

// -threads=N: a whole number from 1 to EXPORT_THREADS_MAX, in decimal digits
// alone. Anything else is refused rather than bent into the range: a run of
// 1000 threads, or of "abc", was not what the user asked for.
void ReadThreads(const TCHAR* Value, FCmdLine& Line)
{
	INT Count = 0;
	// An empty value starts out refused, as the loop would never run to refuse it.
	UBOOL Whole = *Value != 0;
	for (const TCHAR* C = Value; *C && Whole; C++)
	{
		Whole = *C >= '0' && *C <= '9';
		// Count cannot overflow: the loop ends once it passes the maximum, so it is small before
		// each multiplication. With a maximum of 64, "65" goes 6, 65 and is refused, and "1000"
		// stops at 100. Leading zeros do no harm: "08" gives 8.
		Count = Count * 10 + (*C - '0');
		// Past the range already: no more digits can bring it back.
		Whole = Whole && Count <= EXPORT_THREADS_MAX;
	}
	// Zero passes the loop, being all digits, and is caught here.
	if (!Whole || Count < 1)
	{
		appWarn(EWarningKind::BadSwitch, { { "switch", TEXT("-threads=") }, { "value", Value } },
		        TEXT("-threads=%ls: the thread count must be a whole number from 1 to %i"), Value,
		        EXPORT_THREADS_MAX);
		// Returning before the assignments keeps the count of an earlier good switch: -threads=4
		// followed by -threads=abc leaves 4, with BadSwitch set.
		Line.BadSwitch = 1;
		return;
	}
	Line.ThreadsGiven = 1;
	Line.Export.Threads = Count;
}

// -format=LIST: the names, lower-cased, each once, in the order given. A later
// -format= replaces the list of an earlier one.
void ReadFormats(const TCHAR* List, FCmdLine& Line)
{
	// Emptied before anything is checked, so a later list that turns out bad has still dropped the
	// earlier one.
	Line.Export.Formats.Empty();
	// Set by any name that is not empty, known or not, so that an unknown format is not also
	// reported as a list naming none.
	UBOOL Named = 0;
	for (const TCHAR* C = List;;)
	{
		FString Name;
		for (; *C && *C != ','; C++)
		{
			const TCHAR One[2] = { appToLower(*C), 0 };
			Name += One;
		}
		// Empty names are skipped without a word: "obj,,glb" reads like "obj,glb", while "," alone
		// names nothing and is refused after the loop.
		if (!Name.IsEmpty())
		{
			Named = 1;
			if (!appIsKnownFormat(Name))
			{
				appWarn(EWarningKind::BadSwitch,
				        { { "switch", TEXT("-format=") }, { "value", Name } },
				        TEXT("Unknown format %ls in -format=%ls; %ls --help lists the formats"),
				        *Name, List, appPackage());
				Line.BadSwitch = 1;
			}
			else if (Line.Export.Formats.FindItemIndex(appFindOutputFormat(*Name)) == INDEX_NONE)
				Line.Export.Formats.AddItem(appFindOutputFormat(*Name));
		}
		// Tests the character that ended the name, then steps over it: a comma leads to the next
		// name, the terminator ends the loop before C is read again.
		if (!*C++)
			break;
	}
	if (!Named)
	{
		appWarn(EWarningKind::BadSwitch, { { "switch", TEXT("-format=") }, { "value", List } },
		        TEXT("-format=%ls names no format; %ls --help lists the formats"), List,
		        appPackage());
		Line.BadSwitch = 1;
	}
}

// A path switch's value; the last one given counts, as a later word of a
// script overrides an earlier one.
void ReadPath(const TCHAR* Value, FString& Into, const TCHAR* Missing, const TCHAR* Switch,
              FCmdLine& Line)
{
	// Stored before the check, so an empty value also clears the path an earlier switch gave.
	Into = Value;
	if (Into.IsEmpty())
	{
		appWarn(EWarningKind::BadSwitch, { { "switch", Switch } }, TEXT("%ls"), Missing);
		Line.BadSwitch = 1;
	}
}

// -format='s line of the help text, from the table of formats.
FString FormatsMeaning()
{
	INT Num = 0;
	const FOutputFormat* const* Formats = appOutputFormats(Num);
	FString Names, Example;
	// With two formats named obj and glb the result is "write obj (the default), glb, or both:
	// -format=obj,glb". With more, the names grow and "both" becomes "several", but the example
	// stays at the first two.
	for (INT i = 0; i < Num; i++)
	{
		Names +=
		    FString::Printf(i == 0 ? TEXT("%ls (the default)") : TEXT(", %ls"), Formats[i]->Name());
		if (i < 2)
			Example += FString::Printf(i ? TEXT(",%ls") : TEXT("%ls"), Formats[i]->Name());
	}
	return FString::Printf(TEXT("write %ls, or %ls: -format=%ls"), *Names,
	                       Num == 2 ? TEXT("both") : TEXT("several"), *Example);
}

// Every switch read from the command line, by the runtime or by the export,
// in the order the help text lists them. A new switch is one more line here;
// the README's copy of the help text is checked against the tool's.
const FKnownSwitch GKnownSwitches[] = {
	{ TEXT("NOPAUSE"), SWITCH_CmdLine, TEXT("-nopause"),
	  TEXT("never wait for a key at the end, also in a window Explorer opened"),
	  [](const TCHAR*, FCmdLine& Line) { Line.NoPause = 1; } },
	{ TEXT("WARNINGSASERRORS"), SWITCH_Runtime, TEXT("-warningsaserrors"),
	  TEXT("accepted for older scripts; changes nothing the run writes"), nullptr },
	{ TEXT("CPUSPEED="), SWITCH_Runtime, TEXT("-CPUSPEED=MHz"),
	  TEXT("record that processor speed in the log file"), nullptr },
	{ TEXT("THREADS="), SWITCH_CmdLine, TEXT("-threads=N"),
	  TEXT("export with N threads, 1 to 64 (default: one per processor it may run on, at most "
	       "16; 1 = one after another)"),
	  ReadThreads },
	{ TEXT("GALLERY"), SWITCH_CmdLine, TEXT("-gallery"),
	  TEXT("also write index.html, a page with a picture of every mesh, into each package "
	       "folder"),
	  [](const TCHAR*, FCmdLine& Line) { Line.Export.Gallery = 1; } },
	{ TEXT("FORMAT="), SWITCH_CmdLine, TEXT("-format=LIST"), nullptr, ReadFormats, FormatsMeaning },
	{ TEXT("OUT="), SWITCH_PathValue, TEXT("-out=DIR"),
	  TEXT("write the package folders and the log into DIR (made with its parents) instead of "
	       "beside the executable"),
	  [](const TCHAR* Value, FCmdLine& Line)
	  { ReadPath(Value, Line.Out, TEXT("-out= names no folder"), TEXT("-out="), Line); } },
	{ TEXT("REPORT="), SWITCH_PathValue, TEXT("-report=FILE"),
	  TEXT("save a JSON report of the run (packages, meshes, files, warnings) as FILE"),
	  [](const TCHAR* Value, FCmdLine& Line)
	  { ReadPath(Value, Line.Report, TEXT("-report= names no file"), TEXT("-report="), Line); } },
	{ TEXT("NOPROGRESS"), SWITCH_CmdLine, TEXT("-noprogress"),
	  TEXT("never show the progress line on a terminal"),
	  [](const TCHAR*, FCmdLine& Line) { Line.NoProgress = 1; } },
	// When the progress line first stands, for tests that cannot wait.
	{ TEXT("PROGRESSAFTER="), SWITCH_CmdLine, nullptr, nullptr,
	  [](const TCHAR* Value, FCmdLine& Line) { Line.ProgressAfterMs = appAtoi(Value); } },
	// The runtime reads these, but this tool asks no question and makes no
	// allocation report, so they change nothing.
	{ TEXT("SILENT"), SWITCH_Runtime, nullptr, nullptr, nullptr },
	{ TEXT("MEMSTAT"), SWITCH_Runtime, nullptr, nullptr, nullptr },
};

} // namespace

UBOOL appIsHelpForm(const FString& Item)
{
	if (IsOneOf(Item, GHelpForms))
		return 1;
	// Elsewhere a leading slash begins an absolute path, so /h may be a file there.
	static const TCHAR* const SlashForms[] = { TEXT("/?"), TEXT("/h"), TEXT("/help") };
	return OnWindows() && IsOneOf(Item, SlashForms);
}

UBOOL appIsVersionForm(const FString& Item)
{
	return IsOneOf(Item, GVersionForms)
	       || (OnWindows() && appStricmp(*Item, TEXT("/version")) == 0);
}

UBOOL appIsKnownFormat(const FString& Name)
{
	// The table's own spelling: the command line lowers the names it reads.
	const FOutputFormat* Format = appFindOutputFormat(*Name);
	return Format && Name == Format->Name();
}

namespace
{
void Line(const FString& Text)
{
	// The text goes in as an argument, not as the format, so a percent sign in it is printed as it
	// stands.
	GWarn->Logf(NAME_Log, TEXT("%ls"), *Text);
}

// The text with every "@" replaced by the executable's name.
FString Named(const TCHAR* Text)
{
	FString Out;
	for (const TCHAR* C = Text; *C; C++)
	{
		if (*C == '@')
			Out += appPackage();
		else
		{
			const TCHAR One[2] = { *C, 0 };
			Out += One;
		}
	}
	return Out;
}

// Fills up with blanks on the right; a text already as long as Width comes back whole, never cut.
FString Padded(const TCHAR* Text, INT Width)
{
	FString Out = Text;
	while (Out.Len() < Width)
		Out += TEXT(" ");
	return Out;
}
} // namespace

// Uses the same search as appReadSwitch's second pass, but reads no value and gives no warning.
UBOOL appIsKnownSwitch(const FString& Item)
{
	for (const FKnownSwitch& Switch : GKnownSwitches)
		if (FindSwitch(Item, Switch.Name))
			return 1;
	return 0;
}

void appReadSwitch(const FString& Item, FCmdLine& Line)
{
	// Path switches go first and must stand right after the item's first character. The rest of
	// the item is then the path, whatever it holds: -out=/tmp/-gallery sets a folder and does not
	// turn the gallery on.
	for (const FKnownSwitch& Switch : GKnownSwitches)
	{
		const INT Len = appStrlen(Switch.Name);
		// The length test lets "-out=" through with an empty value, which ReadPath then reports,
		// and keeps the value pointer within the item.
		if (Switch.Kind == SWITCH_PathValue && Item.Len() > Len
		    && appStrnicmp(*Item + 1, Switch.Name, Len) == 0)
		{
			Switch.Read(*Item + 1 + Len, Line);
			return;
		}
	}
	UBOOL Known = 0;
	// No stop at the first match: each row found in the item is read, in table order.
	for (const FKnownSwitch& Switch : GKnownSwitches)
	{
		const TCHAR* Value = FindSwitch(Item, Switch.Name);
		if (!Value)
			continue;
		Known = 1;
		// Rows the runtime reads have no reader here; finding one only keeps the item from being
		// reported as unknown.
		if (Switch.Kind == SWITCH_CmdLine && Switch.Read)
			Switch.Read(Value, Line);
	}
	if (!Known)
		appReportUnknownSwitch(Item);
}

void appReportUnknownSwitch(const FString& Item)
{
	// These forms are not unknown, only out of place among other items, so the message shows the
	// command that would work.
	if (appIsHelpForm(Item) || appIsVersionForm(Item))
		appWarn(EWarningKind::UnknownSwitch, { { "switch", Item } },
		        TEXT("%ls works only alone: %ls %ls"), *Item, appPackage(), *Item);
	else
		appWarn(EWarningKind::UnknownSwitch, { { "switch", Item } },
		        TEXT("Unknown switch %ls ignored; %ls --help lists the switches"), *Item,
		        appPackage());
}

void appShowHelp()
{
	static const TCHAR* const Head[] = {
		TEXT("Usage: @ <package file> [<package file> ...] [switches]"),
		TEXT(""),
		TEXT("  @ C:\\Games\\Maps\\Meshes.pkg             one package"),
		TEXT("  @ \"C:\\Mod Files\\A.pkg\" C:\\Maps\\B.pkg   several, one after another"),
		TEXT("  @ C:\\Games\\Maps\\*.pkg                  every file a wildcard matches"),
		TEXT("  @ C:\\Games\\UT\\**\\*.pkg                 every package in a folder and those "
		     "below it"),
		TEXT("  ./@ ~/pkgs/*.pkg                       the same on Linux"),
		TEXT(""),
		TEXT("Packages are read one after another. Quote a path that holds a blank;"),
		TEXT("on Windows a line that names one file as a whole needs no quotes. A"),
		TEXT("wildcard (* or ? in the file name) stands for the files it matches, in"),
		TEXT("name order; a folder named ** stands for any depth of folders, and each"),
		TEXT("package's folder then mirrors where it was found. After -- every item"),
		TEXT("is a package, even one that begins with -. On Windows you can also drop"),
		TEXT("package files onto @.exe."),
		TEXT(""),
		TEXT("The OBJ files of a package go into a folder named after it (its file name"),
		TEXT("up to the first dot), created beside the executable; a later package of"),
		TEXT("the same name gets Name_2. The log file @.log, also beside the"),
		TEXT("executable, records the whole run."),
		TEXT(""),
		TEXT("Switches (anywhere after the program name; given twice, the last one"),
		TEXT("counts; on Windows / works like -):"),
	};
	static const TCHAR* const Tail[] = {
		TEXT(""),
		TEXT("Exit codes:"),
		TEXT("  0  every package was read and every mesh with vertices written whole"),
		TEXT("  1  fatal error; the reason is at the end of the log file"),
		TEXT("  2  a package could not be opened or read, a mesh could not be read or"),
		TEXT("     had faces left out, a folder or file could not be written, a"),
		TEXT("     wildcard matched nothing, -format= named an unknown format,"),
		TEXT("     -threads= was not a whole number from 1 to 64, -out= or -report="),
		TEXT("     could not be used, or no package was named"),
	};
	const struct
	{
		const TCHAR* Shown;
		const TCHAR* Meaning;
	} Requests[] = {
		{ TEXT("-h, -?, -help, --help"),
		  TEXT("show this text (on Windows also /?, /h, /help); alone only") },
		{ TEXT("-version, --version"),
		  TEXT("show the version (on Windows also /version); alone only") },
		{ TEXT("--"), TEXT("end the switches: every item after it is a package") },
	};

	// One width over both tables keeps the meanings in a single column; rows without a shown form
	// are left out, as they are not printed.
	INT Width = 0;
	for (const FKnownSwitch& Switch : GKnownSwitches)
		if (Switch.Shown)
			Width = std::max(Width, (INT)appStrlen(Switch.Shown));
	for (const auto& Request : Requests)
		Width = std::max(Width, (INT)appStrlen(Request.Shown));

	for (const TCHAR* Text : Head)
		Line(Named(Text));
	// A row with a shown form needs a Meaning or a MeaningOf: without the first, the second is
	// called unchecked. These rows do not pass through Named, so an @ in them would be printed as
	// it is.
	for (const FKnownSwitch& Switch : GKnownSwitches)
		if (Switch.Shown)
			Line(FString(TEXT("  ")) + Padded(Switch.Shown, Width) + TEXT("  ")
			     + (Switch.Meaning ? FString(Switch.Meaning) : Switch.MeaningOf()));
	for (const auto& Request : Requests)
		Line(FString(TEXT("  ")) + Padded(Request.Shown, Width) + TEXT("  ") + Request.Meaning);
	for (const TCHAR* Text : Tail)
		Line(Named(Text));
}

void appShowUsage()
{
	// A string of one character, so that the wildcard example shows the separator of the system it
	// runs on.
	const TCHAR Separator[2] = { PlatPathSeparator(), 0 };
	GWarn->Logf(NAME_Log, TEXT("Usage: %s <package file> [-warningsaserrors]"), appPackage());
	GWarn->Logf(NAME_Log, TEXT("       %s <package file> <package file> ... [-nopause]"),
	            appPackage());
	GWarn->Logf(NAME_Log, TEXT("       %s <folder>%s*.pkg"), appPackage(), Separator);
	GWarn->Logf(NAME_Log,
	            TEXT("On Windows, drop package files onto %s.exe: each gets a folder of its "
	                 "own beside it."),
	            appPackage());
}

void appShowVersion()
{
	// The name is fixed here, unlike in the help text, so a renamed executable still reports
	// itself as meshtool.
	GWarn->Logf(NAME_Log, TEXT("meshtool %ls"), TEXT(MESHTOOL_VERSION));
}
