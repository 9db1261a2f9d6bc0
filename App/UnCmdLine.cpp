#include "UnCmdLine.h"
#include "UnLinker.h"
#include "UnPlatform.h"

#include <algorithm>

void appCmdLineItems(const TCHAR* CmdLine, TArray<FString>& Items)
{
	const TCHAR* C = CmdLine ? CmdLine : TEXT("");
	for (;;)
	{
		while (*C == ' ')
			C++;
		if (!*C)
			return;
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

void appPackagesFromCmdLine(const TCHAR* CmdLine, TArray<FString>& Packages, UBOOL& PatternFailed)
{
	const FString Whole = appWholeCmdLinePath(CmdLine);
	if (appIsFile(*Whole))
	{
		Packages.AddItem(Whole);
		return;
	}

	TArray<FString> Items;
	appCmdLineItems(CmdLine, Items);
	const UBOOL SlashSwitches = PlatPathSeparator() == '\\';
	TArray<FString> Found;
	UBOOL IsList = 0;
	for (const FString& Item : Items)
	{
		if (Item.IsEmpty() || Item[0] == '-')
			continue;
		if (appIsFile(*Item))
		{
			Found.AddItem(Item);
			IsList = 1;
		}
		else if (SlashSwitches && Item[0] == '/')
			continue;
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
	if (IsList)
		for (const FString& Package : Found)
			Packages.AddItem(Package);
	else
		Packages.AddItem(FLinkerLoad::PackagePathFromCmdLine(CmdLine));
}
