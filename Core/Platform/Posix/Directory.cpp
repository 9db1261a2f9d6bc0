// Directories on POSIX. Listings are sorted: "." and ".." first, then by
// bytes. Wildcards compare case-sensitively, unlike Windows; "*.*", "name.*"
// and "*." mean what they mean to FindFirstFile (see DosMatch).
#include "Common.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace PlatPosix;

// Creates, removes, lists and switches directories, turning errno into PLAT_ERROR codes. A search
// starts in PlatFindFirst, which splits the pattern at its last slash, filters the directory
// through DosMatch, sorts the matches and reports the first. PlatFindNext serves the rest from
// that snapshot in memory, so later changes on disk do not show. The handle owns the names until
// PlatFindClose, which is due once per successful search, even after the last match.
bool PlatCreateDirectory(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	if (mkdir(P.Get(), 0777) != 0)
	{
		if (errno == EEXIST)
			SetError(PLAT_ERROR_ALREADY_EXISTS);
		else if (errno == ENOENT)
			SetError(PLAT_ERROR_PATH_NOT_FOUND);
		else
			SetError(MapErrno(errno));
		return false;
	}
	return true;
}

bool PlatRemoveDirectory(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	if (rmdir(P.Get()) != 0)
	{
		// Saved first, because the lstat below may overwrite errno.
		const int Err = errno;
		struct stat St;
		// POSIX lets rmdir report a directory with entries as either of these. ENOTDIR is
		// ambiguous too: it can mean the last component or one on the way, and lstat succeeding on
		// a non-directory singles out the last.
		if (Err == ENOTEMPTY || Err == EEXIST)
			SetError(PLAT_ERROR_DIR_NOT_EMPTY);
		else if (Err == ENOTDIR && lstat(P.Get(), &St) == 0 && !S_ISDIR(St.st_mode))
			SetError(PLAT_ERROR_DIRECTORY);
		else
			SetPathError(Err, P.Get());
		return false;
	}
	return true;
}

/*-----------------------------------------------------------------------------
	Finding files. The directory is read whole at the first call; the matches
	are handed out one by one.
-----------------------------------------------------------------------------*/

namespace
{
struct FFindEntry
{
	char* Name;
	bool IsDirectory;
};

// The object behind a PlatFind handle. Next is the index of the entry to report next, and Next ==
// Count means the search is used up.
struct FFindState
{
	FFindEntry* Entries;
	int Count;
	int Next;
};

// '*' is any run of characters, '?' exactly one character (a whole UTF-8 sequence).
bool WildMatch(const char* Mask, const char* Name)
{
	// Where to resume after a mismatch: the mask just past the latest '*', and the name position
	// where that star's run currently ends.
	const char* StarMask = nullptr;
	const char* StarName = nullptr;
	auto SkipChar = [](const char* P)
	{
		P++;
		// Continuation bytes look like 10xxxxxx. The terminating zero does not, so the skip cannot
		// run past the end.
		while ((static_cast<unsigned char>(*P) & 0xC0) == 0x80)
			P++;
		return P;
	};
	while (*Name)
	{
		if (*Mask == '*')
		{
			StarMask = ++Mask;
			StarName = Name;
		}
		else if (*Mask == '?')
		{
			Mask++;
			Name = SkipChar(Name);
		}
		else if (*Mask == *Name)
		{
			Mask++;
			Name++;
		}
		else if (StarMask)
		{
			// Lets the latest star swallow one more character and retries. For "*.txt" on
			// "a.b.txt", the first '.' matches but 'b' fails against 't', so the star grows until
			// it covers "a.b".
			Mask = StarMask;
			Name = StarName = SkipChar(StarName);
		}
		else
			return false;
	}
	while (*Mask == '*')
		Mask++;
	return !*Mask;
}

// Windows' extras: a mask ending in ".*" also matches the name without an
// extension ("*.*" is everything), and trailing dots are dropped from a last
// path component, so "*." is "*".
bool DosMatch(const char* Mask, const char* Name)
{
	size_t Len = strlen(Mask);
	// A mask made only of dots keeps them, so "." and ".." still name those two entries.
	while (Len > 0 && Mask[Len - 1] == '.' && strspn(Mask, ".") != strlen(Mask))
		Len--;
	const bool AnyExtension = Len >= 2 && Mask[Len - 2] == '.' && Mask[Len - 1] == '*';
	if (Len == strlen(Mask) && !AnyExtension)
		return WildMatch(Mask, Name);
	char Small[256];
	char* Copy = Len < sizeof(Small) ? Small : static_cast<char*>(malloc(Len + 1));
	if (!Copy)
		return false;
	memcpy(Copy, Mask, Len);
	Copy[Len] = 0;
	bool Match = WildMatch(Copy, Name);
	if (!Match && AnyExtension)
	{
		// Cuts the ".*" off for a second try: "name.*" becomes "name", and "*.*" becomes "*".
		Copy[Len - 2] = 0;
		Match = WildMatch(Copy, Name);
	}
	if (Copy != Small)
		free(Copy);
	return Match;
}

int FindRank(const char* Name)
{
	return strcmp(Name, ".") == 0 ? 0 : strcmp(Name, "..") == 0 ? 1 : 2;
}

// Also works on a half-built state: calloc leaves Entries null, and Count grows only once a name
// is stored.
void FreeFind(FFindState* State)
{
	for (int i = 0; i < State->Count; i++)
		free(State->Entries[i].Name);
	free(State->Entries);
	free(State);
}

void ReportEntry(const FFindEntry& Entry, char16_t* Name, int NameChars, bool* IsDirectory)
{
	CopyUtf8Out(Entry.Name, Name, NameChars);
	if (IsDirectory)
		*IsDirectory = Entry.IsDirectory;
}
} // namespace

PlatFind PlatFindFirst(const char16_t* Pattern, char16_t* Name, int NameChars, bool* IsDirectory)
{
	if (Name && NameChars > 0)
		Name[0] = 0;
	FSysPath P(Pattern);
	if (!P.Valid())
		return nullptr;

	const char* Full = P.Get();
	const char* Slash = strrchr(Full, '/');
	const char* Mask = Slash ? Slash + 1 : Full;
	size_t DirLen = Slash ? size_t(Slash - Full) : 0;
	// Two spare bytes leave room for "." or "/" and its terminator when DirLen is 0. "/a*" gives
	// "/" and mask "a*"; "b/c*" gives "b" and "c*".
	char* Dir = static_cast<char*>(malloc(DirLen + 2));
	if (!Dir)
	{
		SetError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
		return nullptr;
	}
	if (!Slash)
		strcpy(Dir, ".");
	else if (DirLen == 0)
		strcpy(Dir, "/");
	else
	{
		memcpy(Dir, Full, DirLen);
		Dir[DirLen] = 0;
	}

	DIR* Listing = opendir(Dir);
	if (!Listing)
	{
		// A missing directory on the way is "path not found", never "file not found".
		SetError(errno == ENOENT || errno == ENOTDIR ? PLAT_ERROR_PATH_NOT_FOUND : MapErrno(errno));
		free(Dir);
		return nullptr;
	}
	FFindState* State = static_cast<FFindState*>(calloc(1, sizeof(FFindState)));
	int Capacity = 0;
	bool Ok = State != nullptr;
	// An empty mask, from a pattern ending in a slash, reads nothing and ends as "file not found".
	while (Ok && *Mask)
	{
		errno = 0;
		struct dirent* Entry = readdir(Listing);
		if (!Entry)
			break;
		if (!DosMatch(Mask, Entry->d_name))
			continue;
		if (State->Count == Capacity)
		{
			Capacity = Capacity ? Capacity * 2 : 16;
			// Kept apart from State->Entries, since a failed realloc leaves the old block alive
			// for FreeFind to release.
			FFindEntry* Bigger = static_cast<FFindEntry*>(
			    realloc(State->Entries, sizeof(FFindEntry) * size_t(Capacity)));
			if (!Bigger)
			{
				Ok = false;
				break;
			}
			State->Entries = Bigger;
		}
		bool EntryIsDir;
#if defined(_DIRENT_HAVE_D_TYPE) || defined(__APPLE__)
		// Links and unknown types need the stat below, which follows links: a link to a directory
		// counts as a directory, a dangling one does not.
		if (Entry->d_type != DT_UNKNOWN && Entry->d_type != DT_LNK)
			EntryIsDir = Entry->d_type == DT_DIR;
		else
#endif
		{
			struct stat St;
			EntryIsDir = fstatat(dirfd(Listing), Entry->d_name, &St, 0) == 0 && S_ISDIR(St.st_mode);
		}
		// The name in a dirent may be overwritten by the next readdir, so the entry needs its own
		// copy.
		char* Copy = strdup(Entry->d_name);
		if (!Copy)
		{
			Ok = false;
			break;
		}
		State->Entries[State->Count++] = FFindEntry{ Copy, EntryIsDir };
	}
	closedir(Listing);
	free(Dir);
	if (!Ok)
	{
		if (State)
			FreeFind(State);
		SetError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
		return nullptr;
	}
	if (State->Count == 0)
	{
		FreeFind(State);
		SetError(PLAT_ERROR_FILE_NOT_FOUND);
		return nullptr;
	}
	std::sort(State->Entries, State->Entries + State->Count,
	          [](const FFindEntry& A, const FFindEntry& B)
	          {
		          const int RankA = FindRank(A.Name), RankB = FindRank(B.Name);
		          return RankA != RankB ? RankA < RankB : strcmp(A.Name, B.Name) < 0;
	          });
	ReportEntry(State->Entries[0], Name, NameChars, IsDirectory);
	// Entry 0 has just been reported, so PlatFindNext goes on from 1.
	State->Next = 1;
	return State;
}

bool PlatFindNext(PlatFind Find, char16_t* Name, int NameChars, bool* IsDirectory)
{
	FFindState* State = static_cast<FFindState*>(Find);
	if (!State)
	{
		SetError(PLAT_ERROR_INVALID_HANDLE);
		return false;
	}
	if (State->Next >= State->Count)
	{
		SetError(PLAT_ERROR_NO_MORE_FILES);
		return false;
	}
	ReportEntry(State->Entries[State->Next++], Name, NameChars, IsDirectory);
	return true;
}

void PlatFindClose(PlatFind Find)
{
	if (Find)
		FreeFind(static_cast<FFindState*>(Find));
}

bool PlatSetCurrentDirectory(const char16_t* Path)
{
	FSysPath P(Path);
	if (!P.Valid())
		return false;
	if (chdir(P.Get()) != 0)
	{
		if (errno == ENOTDIR)
			SetError(PLAT_ERROR_DIRECTORY);
		else
			SetPathError(errno, P.Get());
		return false;
	}
	return true;
}

int PlatGetCurrentDirectory(char16_t* Out, int OutChars)
{
	char Path[PATH_MAX + 1];
	if (!getcwd(Path, sizeof(Path)))
	{
		SetError(MapErrno(errno));
		return 0;
	}
	// A null output only counts the UTF-16 units. "/tmp" takes 4, so OutChars must be at least 5
	// with the terminator; a negative OutChars counts as 0 rather than wrapping to a huge size_t.
	const size_t Units = Utf8ToWide(Path, strlen(Path), nullptr);
	if (!Out || Units + 1 > size_t(OutChars > 0 ? OutChars : 0))
	{
		SetError(PLAT_ERROR_FILENAME_EXCED_RANGE);
		return 0;
	}
	return CopyUtf8Out(Path, Out, OutChars);
}
