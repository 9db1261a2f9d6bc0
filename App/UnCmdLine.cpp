#include "UnCmdLine.h"
#include "UnWarning.h"
#include "UnExportThreads.h"
#include "UnExportRun.h"
#include "UnSwitches.h"
#include "UnPlatform.h"

#include <algorithm>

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
	TArray<FString> All, Names;
	GFileManager->FindFiles(All, *(Folder + TEXT("*")), 1, 0);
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
	for (INT i = 0; i < Order.Num(); i++)
		Out.AddItem(Folder + Names[Order[i]]);
}

// The items of one line and what each is.
struct FItems
{
	const TCHAR* Line;
	TArray<FString> Items;
	TArray<INT> Starts, Ends;
	TArray<UBOOL> Switch, Known;

	explicit FItems(const TCHAR* InLine) : Line(InLine)
	{
		appCmdLineItems(Line, Items, &Starts, &Ends);
		for (const FString& Item : Items)
		{
			const UBOOL IsSwitch = appIsSwitchItem(Item);
			Switch.AddItem(IsSwitch);
			Known.AddItem(IsSwitch && appIsKnownSwitch(Item));
		}
	}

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

void appReadCmdLine(const TCHAR* CmdLine, FCmdLine& Out)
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
			if (Which(i))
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
			EachAFile &= IsFileItem(i) || IsPattern(L.Items[i]);
		}
	if (Separate < 2 || !EachAFile)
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

	TArray<FString> Found;
	UBOOL IsList = 0;
	// The first item that is neither empty nor a switch.
	INT FirstPackageItem = -1;
	for (INT i = 0; i < Num; i++)
	{
		const FString& Item = L.Items[i];
		if (L.Switch[i])
		{
			appReadSwitch(Item, Out);
			continue;
		}
		if (Item.IsEmpty())
			continue;
		if (FirstPackageItem < 0)
			FirstPackageItem = i;
		if (IsFileItem(i))
		{
			Found.AddItem(Item);
			IsList = 1;
		}
		else if (IsPattern(Item))
		{
			IsList = 1;
			const INT Before = Found.Num();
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
	}
	if (IsList)
		Out.Packages = Found;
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
		Out.Packages.AddItem(appPackagePathFromCmdLine(*Rest.Mid(Lead)));
	}
	Finish();
}
