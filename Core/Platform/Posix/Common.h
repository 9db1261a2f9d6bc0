// What the units of the POSIX backend share: the last error, UTF-8 and UTF-16,
// paths as the system takes them, errno as Windows error codes.
//
// How this backend differs from the Windows one, in what every unit does:
// - Text. Every path, name, argument and console text is UTF-8; there is no
//   narrow form of any call, so GWideApi changes nothing here. A '\\' in a
//   path is a '/'. A byte of the system's text that is no UTF-8 comes in as
//   its escape (PlatEscapedByte) and goes back to the system as that byte;
//   every other unpaired surrogate becomes U+FFFD on the way out, and the
//   console is given U+FFFD for the escapes too, never a byte that is no
//   UTF-8.
// - Errors. errno becomes the code the same Windows call reports (MapErrno):
//   ENOENT is 2 (file not found) when the directory that should hold the
//   entry exists and 3 (path not found) when it does not; EEXIST is 80 for
//   files and 183 for directories and moves; ENOTEMPTY is 145; ENOSPC 112;
//   EFBIG (a file size limit) 223;
//   EACCES, EPERM, EROFS and EISDIR are 5; errno values Windows has no
//   counterpart for become 1. Each code in the header has a message text.
// - No unit of this backend uses operator new: the runtime sends it to its own
//   allocator, which start-up brings up after its first calls into the
//   backend. Scratch space is the stack or malloc.
#pragma once

#include "UnPlatform.h"
#include "UnText.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#if !defined(__unix__) && !defined(__APPLE__)
#error "Core/Platform/Posix is the backend for POSIX systems only"
#endif

namespace PlatPosix
{

extern thread_local uint32_t GLastError;

inline void SetError(uint32_t Code)
{
	GLastError = Code;
}

// The system's page, the unit of every mapping.
inline size_t PageBytes()
{
	static const size_t Page = size_t(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
	return Page;
}

/*-----------------------------------------------------------------------------
	UTF-8 and UTF-16.
-----------------------------------------------------------------------------*/

constexpr uint32_t ReplacementChar = 0xFFFD;

inline size_t WideLen(const char16_t* Text)
{
	size_t Len = 0;
	if (Text)
		while (Text[Len])
			Len++;
	return Len;
}

// One code point from UTF-16; an unpaired surrogate gives U+FFFD.
inline uint32_t NextUtf16(const char16_t*& P, const char16_t* End)
{
	uint32_t C = *P++;
	if (C >= 0xD800 && C <= 0xDBFF)
	{
		if (P < End && *P >= 0xDC00 && *P <= 0xDFFF)
			return 0x10000 + ((C - 0xD800) << 10) + (*P++ - 0xDC00);
		return ReplacementChar;
	}
	if (C >= 0xDC00 && C <= 0xDFFF)
		return ReplacementChar;
	return C;
}

// One code point from UTF-8; a malformed, overlong or truncated sequence
// consumes one byte and gives that byte's escape.
inline uint32_t NextUtf8(const unsigned char*& P, const unsigned char* End)
{
	const uint32_t Lead = *P++;
	if (Lead < 0x80)
		return Lead;
	const uint32_t Escape = 0xDC00 + Lead;
	int More;
	uint32_t Cp, Min;
	if ((Lead & 0xE0) == 0xC0)
	{
		More = 1;
		Cp = Lead & 0x1F;
		Min = 0x80;
	}
	else if ((Lead & 0xF0) == 0xE0)
	{
		More = 2;
		Cp = Lead & 0x0F;
		Min = 0x800;
	}
	else if ((Lead & 0xF8) == 0xF0)
	{
		More = 3;
		Cp = Lead & 0x07;
		Min = 0x10000;
	}
	else
		return Escape;
	if (End - P < More)
		return Escape;
	for (int i = 0; i < More; i++)
		if ((P[i] & 0xC0) != 0x80)
			return Escape;
	for (int i = 0; i < More; i++)
		Cp = (Cp << 6) | (P[i] & 0x3F);
	if (Cp < Min || Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF))
		return Escape;
	P += More;
	return Cp;
}

inline int EncodeUtf8(uint32_t Cp, char* Out)
{
	return appEncodeUtf8(Cp, Out);
}

// Bytes for the system for Len units of UTF-16 (UTF-8, and the bytes the
// escapes stand for), written to Out when it is not null.
inline size_t WideToUtf8(const char16_t* In, size_t Len, char* Out)
{
	size_t Bytes = 0;
	char Tmp[4];
	for (const char16_t *P = In, *End = In + Len; P < End;)
	{
		const int Byte = PlatEscapedByte(*P);
		if (Byte >= 0)
		{
			if (Out)
				Out[Bytes] = char(Byte);
			Bytes++;
			P++;
			continue;
		}
		const int N = EncodeUtf8(NextUtf16(P, End), Out ? Out + Bytes : Tmp);
		Bytes += size_t(N);
	}
	return Bytes;
}

// Units of UTF-16 for Len bytes of UTF-8, written to Out when it is not null.
inline size_t Utf8ToWide(const char* In, size_t Len, char16_t* Out)
{
	size_t Units = 0;
	const unsigned char* P = reinterpret_cast<const unsigned char*>(In);
	for (const unsigned char* End = P + Len; P < End;)
	{
		const uint32_t Cp = NextUtf8(P, End);
		if (Cp >= 0x10000)
		{
			if (Out)
			{
				Out[Units] = char16_t(0xD800 + ((Cp - 0x10000) >> 10));
				Out[Units + 1] = char16_t(0xDC00 + (Cp & 0x3FF));
			}
			Units += 2;
		}
		else
		{
			if (Out)
				Out[Units] = char16_t(Cp);
			Units++;
		}
	}
	return Units;
}

// Builds a terminated UTF-16 text in a caller's buffer, dropping what does not
// fit without splitting a surrogate pair.
struct FWideWriter
{
	char16_t* Out;
	int Cap;
	int Len = 0;
	// Every unit put, also those that found no room: what a whole copy takes.
	size_t Needed = 0;

	FWideWriter(char16_t* InOut, int InCap) : Out(InOut), Cap(InCap)
	{
		if (Out && Cap > 0)
			Out[0] = 0;
	}
	bool Room(int Units) const { return Out && Len + Units < Cap; }
	void Put(uint32_t Cp)
	{
		Needed += Cp >= 0x10000 ? 2 : 1;
		if (Cp >= 0x10000)
		{
			if (!Room(2))
			{
				Cap = Len; // nothing after a dropped character
				return;
			}
			Out[Len++] = char16_t(0xD800 + ((Cp - 0x10000) >> 10));
			Out[Len++] = char16_t(0xDC00 + (Cp & 0x3FF));
		}
		else
		{
			if (!Room(1))
			{
				Cap = Len;
				return;
			}
			Out[Len++] = char16_t(Cp);
		}
		Out[Len] = 0;
	}
	void PutUtf8(const char* Text, size_t Bytes)
	{
		const unsigned char* P = reinterpret_cast<const unsigned char*>(Text);
		for (const unsigned char* End = P + Bytes; P < End;)
			Put(NextUtf8(P, End));
	}
	void PutUtf8(const char* Text) { PutUtf8(Text, strlen(Text)); }
};

inline int CopyUtf8Out(const char* Text, char16_t* Out, int OutChars)
{
	FWideWriter W(Out, OutChars);
	W.PutUtf8(Text);
	return W.Len;
}

// A path handed to the system: UTF-8, '\\' turned into '/'. Short paths stay
// on the stack.
class FSysPath
{
public:
	explicit FSysPath(const char16_t* Path)
	{
		const size_t Len = WideLen(Path);
		const size_t Bytes = WideToUtf8(Path, Len, nullptr);
		Data = Bytes < sizeof(Inline) ? Inline : static_cast<char*>(malloc(Bytes + 1));
		if (!Data)
			return;
		WideToUtf8(Path, Len, Data);
		Data[Bytes] = 0;
		for (char* C = Data; *C; C++)
			if (*C == '\\')
				*C = '/';
	}
	~FSysPath()
	{
		if (Data != Inline)
			free(Data);
	}
	FSysPath(const FSysPath&) = delete;
	FSysPath& operator=(const FSysPath&) = delete;

	// False (with the error set) when the path cannot be handed to the system.
	// An empty path names nothing; Windows calls report it as path not found.
	bool Valid() const
	{
		if (!Data)
			SetError(PLAT_ERROR_NOT_ENOUGH_MEMORY);
		else if (!*Data)
			SetError(PLAT_ERROR_PATH_NOT_FOUND);
		return Data && *Data;
	}
	const char* Get() const { return Data; }

private:
	char Inline[512];
	char* Data;
};

/*-----------------------------------------------------------------------------
	errno to Windows error codes.
-----------------------------------------------------------------------------*/

uint32_t MapErrno(int Err);
bool IsDirectory(const char* Path);
// Windows tells a missing entry (2) from a missing directory on the way to it
// (3); ENOENT covers both, so this looks at the directory that should hold the entry.
void SetPathError(int Err, const char* Path);
// Writes everything, retrying after interruptions; Written receives what got through.
bool WriteAll(int Fd, const char* Data, size_t Length, size_t* Written);
// PlatNameUnnamedFile without the bracket of files in flight.
bool NameUnnamedFile(PlatFile File, const char16_t* Path);

// The processors a CPU quota of the process's cgroup allows, rounded up: the
// tightest of cgroup v2's cpu.max and v1's cpu.cfs_quota_us over
// cpu.cfs_period_us, in its own cgroup and those above it. 0 where no quota
// is set or none can be read (no cgroups, another system). Every path it
// reads lies below Root ("" for the system's own), so that a test can hand
// it a tree of its own.
uint32_t CgroupCpuLimit(const char* Root);

} // namespace PlatPosix
