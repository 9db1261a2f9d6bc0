#include "UnCmdLine.h"
#include "UnWarning.h"
#include "UnExportThreads.h"
#include "UnExportRun.h"
#include "UnSwitches.h"
#include "UnPlatform.h"

#include <algorithm>
#include <set>
#include <string>

namespace
{
UBOOL IsBlank(TCHAR C)
{
	return C == ' ' || C == '\t';
}
} // namespace

void appCmdLineItems(const TCHAR* CmdLine, TArray<FString>& Items, TArray<INT>* Starts,
                     TArray<INT>* Ends)
{
	const TCHAR* Line = CmdLine ? CmdLine : TEXT("");
	const TCHAR* C = Line;
	for (;;)
	{
		while (IsBlank(*C))
			C++;
		if (!*C)
			return;
		if (Starts)
			Starts->AddItem((INT)(C - Line));
		FString Item;
		UBOOL Quoted = 0;
		while (*C && (Quoted || !IsBlank(*C)))
		{
			INT Backslashes = 0;
			while (C[Backslashes] == '\\')
				Backslashes++;
			if (C[Backslashes] == '"')
			{
				for (INT i = 0; i < Backslashes / 2; i++)
					Item += TEXT("\\");
				C += Backslashes;
				if (Backslashes % 2)
					Item += TEXT("\"");
				// Inside quotes, "" is one literal quote and the quotes go on.
				else if (Quoted && C[1] == '"')
				{
					Item += TEXT("\"");
					C++;
				}
				else
					Quoted = !Quoted;
				C++;
			}
			else if (Backslashes)
			{
				for (INT i = 0; i < Backslashes; i++)
					Item += TEXT("\\");
				C += Backslashes;
			}
			else
			{
				const TCHAR One[2] = { *C++, 0 };
				Item += One;
			}
		}
		if (Ends)
			Ends->AddItem((INT)(C - Line));
		Items.AddItem(Item);
	}
}

FString appWholeCmdLinePath(const TCHAR* CmdLine)
{
	const TCHAR* Start = CmdLine ? CmdLine : TEXT("");
	while (IsBlank(*Start))
		Start++;
	const TCHAR* End = Start + appStrlen(Start);
	while (End > Start && IsBlank(End[-1]))
		End--;
	if (End - Start >= 2 && *Start == '"' && End[-1] == '"')
	{
		Start++;
		End--;
	}
	return FString(Start).Left((INT)(End - Start));
}

FString appPackagePathFromCmdLine(const TCHAR* CmdLine)
{
	if (!CmdLine)
		return FString();
	const TCHAR* Start = CmdLine;
	const TCHAR* End;
	if (*CmdLine == '"')
	{
		Start = CmdLine + 1;
		End = Start;
		while (*End && *End != '"')
			End++;
	}
	else
	{
		End = CmdLine;
		while (*End && !(*End == ' ' && (End[1] == '-' || End[1] == '/')))
			End++;
	}
	while (End > Start && End[-1] == ' ')
		End--;
	return FString(Start).Left((INT)(End - Start));
}

UBOOL appIsFile(const TCHAR* Path)
{
	return Path && *Path && GFileManager->FileSize(Path) >= 0;
}

UBOOL appIsSwitchItem(const FString& Item)
{
	if (Item.IsEmpty())
		return 0;
	const UBOOL SlashSwitches = PlatPathSeparator() == '\\';
	return Item[0] == '-' || (SlashSwitches && Item[0] == '/' && !appIsFile(*Item));
}

namespace
{
UBOOL Matches(const TCHAR* Mask, const TCHAR* Name)
{
	const TCHAR* StarMask = nullptr;
	const TCHAR* StarName = nullptr;
	while (*Name)
	{
		if (*Mask == '*')
		{
			StarMask = ++Mask;
			StarName = Name;
		}
		else if (*Mask == '?' || *Mask == *Name)
		{
			Mask++;
			Name++;
		}
		else if (StarMask)
		{
			Mask = StarMask;
			Name = ++StarName;
		}
		else
			return 0;
	}
	while (*Mask == '*')
		Mask++;
	return *Mask == 0;
}
} // namespace

UBOOL appMatchesWildcard(const FString& Pattern, const FString& Name)
{
	return Matches(*appFoldFileName(Pattern), *appFoldFileName(Name));
}

namespace
{
UBOOL IsPattern(const FString& Item)
{
	for (INT i = Item.Len() - 1; i >= 0 && Item[i] != '/' && Item[i] != '\\'; i--)
		if (Item[i] == '*' || Item[i] == '?')
			return 1;
	return 0;
}

// The names in Folder (files, or else folders) that Mask matches, in an order
// that does not depend on the file system's: case folded first, then exact.
TArray<FString> MatchingNames(const FString& Folder, const FString& Mask, UBOOL Files)
{
	TArray<FString> All, Names;
	GFileManager->FindFiles(All, *(Folder + TEXT("*")), Files, !Files);
	for (const FString& Name : All)
		if (appMatchesWildcard(Mask, Name))
			Names.AddItem(Name);
	TArray<INT> Order;
	for (INT i = 0; i < Names.Num(); i++)
		Order.AddItem(i);
	std::sort(Order.GetTypedData(), Order.GetTypedData() + Order.Num(),
	          [&](INT A, INT B)
	          {
		          const INT Folded = appStricmp(*Names[A], *Names[B]);
		          return Folded ? Folded < 0 : appStrcmp(*Names[A], *Names[B]) < 0;
	          });
	TArray<FString> Sorted;
	for (INT i = 0; i < Order.Num(); i++)
		Sorted.AddItem(Names[Order[i]]);
	return Sorted;
}

// The files a pattern matches, each as the pattern's folder part followed by
// its name, in an order that does not depend on the file system's. The
// folder is listed whole and every long name is held against the pattern
// here, so that both systems match the same names: the system's own matching
// differs (case, and on Windows the short names).
void ExpandPattern(const FString& Pattern, TArray<FString>& Out)
{
	INT NameStart = Pattern.Len();
	while (NameStart > 0 && Pattern[NameStart - 1] != '/' && Pattern[NameStart - 1] != '\\')
		NameStart--;
	const FString Folder = Pattern.Left(NameStart);
	const FString Mask = Pattern.Mid(NameStart);
	for (const FString& Name : MatchingNames(Folder, Mask, 1))
		Out.AddItem(Folder + Name);
}

UBOOL IsSeparator(TCHAR C)
{
	return C == '/' || C == '\\';
}

// A pattern over folders of any depth: "**" is one of its path elements.
struct FTreePattern
{
	// The text before the first element with a wildcard, as given: what the
	// packages' folders are mirrored from.
	FString Root;
	// The elements after it; the last one is the mask of the file names.
	TArray<FString> Elements;
	UBOOL IsTree = 0;
	// Why it cannot be followed ("**" inside a name, or no name after the
	// last "**"), or null.
	const TCHAR* Error = nullptr;

	explicit FTreePattern(const FString& Item)
	{
		TArray<FString> All;
		TArray<INT> Starts;
		for (INT i = 0; i <= Item.Len(); i++)
			if (i == Item.Len() || IsSeparator(Item[i]))
			{
				const INT Start = Starts.Num() ? Starts.Last() : 0;
				All.AddItem(Item.Mid(Start, i - Start));
				Starts.AddItem(i + 1);
			}
		INT FirstWild = -1;
		for (INT i = 0; i < All.Num(); i++)
		{
			const FString& Element = All[i];
			if (Element == TEXT("**"))
				IsTree = 1;
			else if (Element.Find(TEXT("**")) >= 0)
				Error = TEXT("** stands for folders only as a whole path element");
			if (FirstWild < 0 && (Element.Find(TEXT("*")) >= 0 || Element.Find(TEXT("?")) >= 0))
				FirstWild = i;
		}
		if (!IsTree)
			return;
		if (All.Last() == TEXT("**"))
			Error = TEXT("** needs a file name after it");
		Root = Item.Left(FirstWild > 0 ? Starts[FirstWild - 1] : 0);
		// Empty elements (a doubled separator) name no folder, and "**" twice
		// in a row is "**" once.
		for (INT i = FirstWild; i < All.Num(); i++)
			if (!All[i].IsEmpty()
			    && !(All[i] == TEXT("**") && Elements.Num() && Elements.Last() == TEXT("**")))
				Elements.AddItem(All[i]);
	}
};

// The files a tree pattern matches: at each folder its own files first, then
// each of its folders in name order, depth first. A folder that is a link (a
// symbolic link, a junction) is not entered, so a link back up the tree
// cannot make a loop. Subfolders receives, for each file, the folders it was
// found in below the pattern's root, each as a folder name of its own made
// safe, and a separator after each.
void ExpandTree(const FTreePattern& Tree, TArray<FString>& Out, TArray<FString>& Subfolders)
{
	const TCHAR Separator[2] = { PlatPathSeparator(), 0 };
	INT Stars = 0;
	for (const FString& Element : Tree.Elements)
		Stars += Element == TEXT("**");
	// With "**" twice, a file can be reached along two ways: it comes once.
	std::set<std::u16string> Seen;
	auto Walk = [&](auto& Self, const FString& Folder, const FString& Mirror, INT At) -> void
	{
		const FString& Element = Tree.Elements[At];
		if (At == Tree.Elements.Num() - 1)
		{
			for (const FString& Name : MatchingNames(Folder, Element, 1))
				if (Stars < 2 || Seen.insert(std::u16string(*(Folder + Name))).second)
				{
					Out.AddItem(Folder + Name);
					Subfolders.AddItem(Mirror);
				}
			return;
		}
		const UBOOL AnyDepth = Element == TEXT("**");
		if (AnyDepth)
			Self(Self, Folder, Mirror, At + 1);
		for (const FString& Name : MatchingNames(Folder, AnyDepth ? TEXT("*") : *Element, 0))
		{
			const FString Inside = Folder + Name;
			if (PlatIsLink(*Inside))
				continue;
			FString Safe = appPackageFolderName(Name);
			if (Safe.IsEmpty())
				Safe = TEXT("_");
			Self(Self, Inside + Separator, Mirror + Safe + Separator, AnyDepth ? At : At + 1);
		}
	};
	Walk(Walk, Tree.Root, FString(), 0);
}

// The items of one line and what each is.
struct FItems
{
	const TCHAR* Line;
	TArray<FString> Items;
	TArray<INT> Starts, Ends;
	TArray<UBOOL> Switch, Known;
	// The item "--" that ends the switches, or -1. It counts as a known
	// switch, so that the rules that leave switches out leave it out too.
	INT EndOfSwitches = -1;

	explicit FItems(const TCHAR* InLine) : Line(InLine)
	{
		appCmdLineItems(Line, Items, &Starts, &Ends);
		for (INT i = 0; i < Items.Num(); i++)
		{
			const FString& Item = Items[i];
			const UBOOL Marker = EndOfSwitches < 0 && Item == TEXT("--");
			if (Marker)
				EndOfSwitches = i;
			const UBOOL IsSwitch =
			    Marker || ((EndOfSwitches < 0 || i < EndOfSwitches) && appIsSwitchItem(Item));
			Switch.AddItem(IsSwitch);
			Known.AddItem(Marker || (IsSwitch && appIsKnownSwitch(Item)));
		}
	}

	// Whether item i is a switch that has a value to read.
	UBOOL Readable(INT i) const { return Switch[i] && i != EndOfSwitches; }

	// The line from item First on, without the items that Drop says go.
	template <typename FDrop>
	FString Without(INT First, FDrop Drop) const
	{
		FString Out;
		INT From = First < Items.Num() ? Starts[First] : appStrlen(Line);
		for (INT i = First; i < Items.Num(); i++)
			if (Drop(i))
			{
				Out += FString(Line + From).Left(Starts[i] - From);
				From = Ends[i];
			}
		return Out + (Line + From);
	}
};
} // namespace

FString appOutSwitchValue(const TCHAR* CmdLine, UBOOL& Given)
{
	TArray<FString> Items;
	appCmdLineItems(CmdLine ? CmdLine : TEXT(""), Items);
	FString Value;
	Given = 0;
	for (const FString& Item : Items)
	{
		if (Item == TEXT("--"))
			break;
		if (Item.Len() >= 5 && (Item[0] == '-' || Item[0] == '/') && appIsSwitchItem(Item)
		    && appStrnicmp(*Item + 1, TEXT("out="), 4) == 0)
		{
			Given = 1;
			Value = FString(*Item + 5);
		}
	}
	return Value;
}

ECmdLineSource appCmdLineSource()
{
	// The POSIX backend rebuilds the line from argv; Windows hands over the
	// line the process was started with.
	return PlatPathSeparator() == '\\' ? CMDLINE_AsGiven : CMDLINE_Arguments;
}

void appReadCmdLine(const TCHAR* CmdLine, FCmdLine& Out, ECmdLineSource Source)
{
	const TCHAR* Line = CmdLine ? CmdLine : TEXT("");
	const FItems L(Line);
	const INT Num = L.Items.Num();
	if (Num == 1 && appIsHelpForm(L.Items[0]))
		Out.Request = REQUEST_Help;
	else if (Num == 1 && appIsVersionForm(L.Items[0]))
		Out.Request = REQUEST_Version;
	if (Out.Request != REQUEST_Run)
		return;

	// Reads the switch items that Which says are switches here.
	auto ReadSwitches = [&](auto Which)
	{
		for (INT i = 0; i < Num; i++)
			if (Which(i) && L.Readable(i))
				appReadSwitch(L.Items[i], Out);
	};
	auto Finish = [&]()
	{
		if (!Out.ThreadsGiven)
			Out.Export.Threads = appExportThreads(nullptr);
	};

	// Each item is asked after once: a wildcard of 100 packages opened each
	// of them twice here, before the run's own look at them.
	TArray<INT> FileItem;
	FileItem.Add(Num);
	for (INT i = 0; i < Num; i++)
		FileItem(i) = -1;
	auto IsFileItem = [&](INT i)
	{
		if (FileItem(i) < 0)
			FileItem(i) = appIsFile(*L.Items[i]) ? 1 : 0;
		return FileItem(i) == 1;
	};

	INT Separate = 0;
	UBOOL EachAFile = 1;
	for (INT i = 0; i < Num; i++)
		if (!L.Switch[i] && !L.Items[i].IsEmpty())
		{
			Separate++;
			EachAFile &= IsFileItem(i) || IsPattern(L.Items[i]) || FTreePattern(L.Items[i]).IsTree;
		}
	// Only a line as given may be read whole: a rebuilt one has items that
	// the shell split, and joining them would name a file nobody asked for.
	if (Source == CMDLINE_AsGiven && (Separate < 2 || !EachAFile))
	{
		// The whole line, then the line without its known switches, then
		// without any switch: the first that names a file is the package, and
		// the items left out are its switches.
		const TArray<UBOOL>* const LeftOut[] = { nullptr, &L.Known, &L.Switch };
		for (const TArray<UBOOL>* Drop : LeftOut)
		{
			auto Dropped = [&](INT i) { return Drop && (*Drop)[i]; };
			const FString Path = appWholeCmdLinePath(Drop ? *L.Without(0, Dropped) : Line);
			if (appIsFile(*Path))
			{
				Out.Packages.AddItem(Path);
				ReadSwitches(Dropped);
				return Finish();
			}
		}
	}

	const TCHAR Separator[2] = { PlatPathSeparator(), 0 };
	TArray<FString> Found;
	// Per package found, where a tree pattern found it (none: empty), and
	// whether any did.
	TArray<FString> FoundIn;
	UBOOL AnyTree = 0;
	UBOOL IsList = 0;
	// The first item that is neither empty nor a switch.
	INT FirstPackageItem = -1;
	for (INT i = 0; i < Num; i++)
	{
		const FString& Item = L.Items[i];
		if (L.Switch[i])
		{
			if (L.Readable(i))
				appReadSwitch(Item, Out);
			continue;
		}
		if (Item.IsEmpty())
			continue;
		if (FirstPackageItem < 0)
			FirstPackageItem = i;
		const INT Before = Found.Num();
		const FTreePattern Tree(Item);
		if (IsFileItem(i))
		{
			Found.AddItem(Item);
			IsList = 1;
		}
		else if (Tree.Error)
		{
			IsList = 1;
			appWarn(EWarningKind::NoMatch, { { "pattern", Item }, { "reason", Tree.Error } },
			        TEXT("Bad pattern %ls: %ls (as in Maps%ls**%ls*.pkg)"), *Item, Tree.Error,
			        Separator, Separator);
			Out.PatternFailed = 1;
		}
		else if (Tree.IsTree || IsPattern(Item))
		{
			IsList = 1;
			if (Tree.IsTree)
			{
				AnyTree = 1;
				ExpandTree(Tree, Found, FoundIn);
			}
			else
				ExpandPattern(Item, Found);
			if (Found.Num() == Before)
			{
				appWarn(EWarningKind::NoMatch, { { "pattern", Item } }, TEXT("No file matches %ls"),
				        *Item);
				Out.PatternFailed = 1;
			}
		}
		else
			Found.AddItem(Item);
		while (FoundIn.Num() < Found.Num())
			FoundIn.AddItem(FString());
	}
	if (IsList || Source == CMDLINE_Arguments || L.EndOfSwitches >= 0)
	{
		Out.Packages = Found;
		if (AnyTree)
			Out.Subfolders = FoundIn;
	}
	else if (FirstPackageItem >= 0)
	{
		// The one-path reading begins with the line, or with its first item
		// that is not a switch when an unknown switch comes before it.
		INT First = 0;
		while (First < Num && L.Known[First])
			First++;
		if (L.Switch[First])
			First = FirstPackageItem;
		FString Rest = L.Without(First, [&](INT i) { return L.Known[i]; });
		INT Lead = 0;
		while (Lead < Rest.Len() && IsBlank(Rest[Lead]))
			Lead++;
		Rest = Rest.Mid(Lead);
		// Text glued to the closing quote continues the item, as the C run
		// time reads it: the path between the quotes alone would be a package
		// nobody named, and the glued text would be lost without a word.
		INT Close = 1;
		while (Close < Rest.Len() && Rest[Close] != '"')
			Close++;
		TArray<FString> Glued;
		if (Rest.Len() && Rest[0] == '"' && Close + 1 < Rest.Len() && !IsBlank(Rest[Close + 1]))
			appCmdLineItems(*Rest, Glued);
		Out.Packages.AddItem(Glued.Num() ? Glued[0] : appPackagePathFromCmdLine(*Rest));
	}
	Finish();
}
