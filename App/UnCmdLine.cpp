#include "UnCmdLine.h"
#include "UnLinker.h"
#include "UnSwitches.h"
#include "UnPlatform.h"

#include <algorithm>

void appCmdLineItems(const TCHAR* CmdLine, TArray<FString>& Items, TArray<INT>* Starts)
{
	const TCHAR* Line = CmdLine ? CmdLine : TEXT("");
	const TCHAR* C = Line;
	for (;;)
	{
		while (*C == ' ')
			C++;
		if (!*C)
			return;
		if (Starts)
			Starts->AddItem((INT)(C - Line));
		FString Item;
		UBOOL Quoted = 0;
		while (*C && (Quoted || *C != ' '))
		{
			INT Backslashes = 0;
			while (C[Backslashes] == '\\')
				Backslashes++;
			if (C[Backslashes] == '"')
			{
				for (INT i = 0; i < Backslashes / 2; i++)
					Item += TEXT("\\");
				if (Backslashes % 2)
					Item += TEXT("\"");
				else
					Quoted = !Quoted;
				C += Backslashes + 1;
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
		Items.AddItem(Item);
	}
}

FString appWholeCmdLinePath(const TCHAR* CmdLine)
{
	const TCHAR* Start = CmdLine ? CmdLine : TEXT("");
	while (*Start == ' ')
		Start++;
	const TCHAR* End = Start + appStrlen(Start);
	while (End > Start && End[-1] == ' ')
		End--;
	if (End - Start >= 2 && *Start == '"' && End[-1] == '"')
	{
		Start++;
		End--;
	}
	return FString(Start).Left((INT)(End - Start));
}

UBOOL appIsFile(const TCHAR* Path)
{
	return Path && *Path && GFileManager->FileSize(Path) >= 0;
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
// its name, in an order that does not depend on the file system's.
void ExpandPattern(const FString& Pattern, TArray<FString>& Out)
{
	INT NameStart = Pattern.Len();
	while (NameStart > 0 && Pattern[NameStart - 1] != '/' && Pattern[NameStart - 1] != '\\')
		NameStart--;
	const FString Folder = Pattern.Left(NameStart);
	TArray<FString> Names;
	GFileManager->FindFiles(Names, *Pattern, 1, 0);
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
} // namespace

UBOOL appIsSwitchItem(const FString& Item)
{
	if (Item.IsEmpty())
		return 0;
	const UBOOL SlashSwitches = PlatPathSeparator() == '\\';
	return Item[0] == '-' || (SlashSwitches && Item[0] == '/' && !appIsFile(*Item));
}

UBOOL appCmdLineHasSwitch(const TCHAR* CmdLine, const TCHAR* Name)
{
	if (!CmdLine || appIsFile(*appWholeCmdLinePath(CmdLine)))
		return 0;
	TArray<FString> Items;
	appCmdLineItems(CmdLine, Items);
	for (const FString& Item : Items)
		if (appIsSwitchItem(Item) && appParseSwitch(*Item, Name))
			return 1;
	return 0;
}

void appPackagesFromCmdLine(const TCHAR* CmdLine, TArray<FString>& Packages, UBOOL& PatternFailed)
{
	const FString Whole = appWholeCmdLinePath(CmdLine);
	if (appIsFile(*Whole))
	{
		Packages.AddItem(Whole);
		return;
	}

	TArray<FString> Items;
	TArray<INT> Starts;
	appCmdLineItems(CmdLine, Items, &Starts);
	TArray<FString> Found;
	UBOOL IsList = 0;
	// The first item that is neither empty nor a switch, and whether the line
	// begins with a switch nobody reads.
	INT FirstPackageItem = -1;
	UBOOL UnknownFirst = 0;
	for (INT i = 0; i < Items.Num(); i++)
	{
		const FString& Item = Items[i];
		if (appIsSwitchItem(Item))
		{
			if (!appIsKnownSwitch(Item))
			{
				appReportUnknownSwitch(Item);
				if (i == 0)
					UnknownFirst = 1;
			}
			continue;
		}
		if (Item.IsEmpty())
			continue;
		if (FirstPackageItem < 0)
			FirstPackageItem = i;
		if (appIsFile(*Item))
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
				GWarn->Logf(NAME_Warning, TEXT("No file matches %ls"), *Item);
				PatternFailed = 1;
			}
		}
		else
			Found.AddItem(Item);
	}
	// A line of switches alone names no package: read as a path, its first
	// switch would become a folder of that name.
	if (IsList)
		for (const FString& Package : Found)
			Packages.AddItem(Package);
	else if (!UnknownFirst && FirstPackageItem >= 0)
		Packages.AddItem(FLinkerLoad::PackagePathFromCmdLine(CmdLine));
	// The one-path reading would begin with the unknown switch: it begins
	// with the first item that is not a switch instead, and without one
	// there is no package.
	else if (FirstPackageItem >= 0)
		Packages.AddItem(FLinkerLoad::PackagePathFromCmdLine(CmdLine + Starts[FirstPackageItem]));
}
