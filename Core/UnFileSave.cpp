#include "UnFileSave.h"

#include <atomic>
#include <cstdlib>

namespace
{
// Bytes gather here before they go out, so that small writes cost no system
// call each; a piece at least this large goes out directly.
constexpr INT BufferBytes = 1 << 16;
// The largest single platform write.
constexpr SQWORD MaxWriteBytes = 1 << 30;
// Names tried past the taken ones before the save gives up: far more
// leftovers than any folder collects, and still an end on a file system that
// reports every name as taken.
constexpr DWORD MaxTakenNames = 1 << 20;

TCHAR* CopyPath(const TCHAR* Path, INT Len)
{
	TCHAR* Copy = (TCHAR*)malloc(((size_t)Len + 1) * sizeof(TCHAR));
	if (Copy)
	{
		memcpy(Copy, Path, (size_t)Len * sizeof(TCHAR));
		Copy[Len] = 0;
	}
	return Copy;
}

UBOOL IsTaken(DWORD Code)
{
	return Code == PLAT_ERROR_FILE_EXISTS || Code == PLAT_ERROR_ALREADY_EXISTS;
}
} // namespace

// Sixteen at a time through unaliased pointers, which the compiler turns into
// a few vector instructions: an OBJ text runs to millions of characters.
void appTextToBytes(const TCHAR* Text, BYTE* Out, INT Count)
{
	auto ToBytes16 = [](const TCHAR* __restrict From, BYTE* __restrict To)
	{
		for (INT k = 0; k < 16; k++)
			To[k] = appTextByte(From[k]);
	};
	INT i = 0;
	for (; i + 16 <= Count; i += 16)
		ToBytes16(Text + i, Out + i);
	for (; i < Count; i++)
		Out[i] = appTextByte(Text[i]);
}

// The name holds this process's id and a counter shared by every thread, so
// another run's leftovers never take the names this run tries, and two saves
// of this run never try the same one. A leftover of an earlier process with
// the same id is passed over, and the shared counter keeps later saves past
// it. The name is short so that a target near the path length limit still
// has room for it.
INT appNextTempName(TCHAR* Out)
{
	static std::atomic<DWORD> Counter{ 0 };
	const DWORD Number = Counter.fetch_add(1);
	TCHAR* At = Out;
	for (const char* C = "~meshtool"; *C; C++)
		*At++ = (TCHAR)*C;
	At += appDecimalDigits((QWORD)PlatProcessId());
	appDecimalBackward(At, (QWORD)PlatProcessId());
	*At++ = '-';
	At += appDecimalDigits((QWORD)Number);
	appDecimalBackward(At, (QWORD)Number);
	for (const char* C = ".tmp"; *C; C++)
		*At++ = (TCHAR)*C;
	*At = 0;
	return (INT)(At - Out);
}

FFileSave::FFileSave(const TCHAR* InTarget)
{
	TCHAR Resolved[4096];
	const int Len = InTarget ? PlatSaveTarget(InTarget, Resolved, ARRAY_COUNT(Resolved)) : 0;
	if (Len > 0)
		Target = CopyPath(Resolved, Len);
	if (!Target)
		Fail();
}

FFileSave::FFileSave(FFileSave&& Other) noexcept
    : Target(Other.Target), TempName(Other.TempName), Buffer(Other.Buffer),
      Buffered(Other.Buffered), File(Other.File), Unnamed(Other.Unnamed), Slot(Other.Slot),
      Failed(Other.Failed), Committed(Other.Committed), Ended(Other.Ended), Written(Other.Written)
{
	Other.Target = nullptr;
	Other.TempName = nullptr;
	Other.Buffer = nullptr;
	Other.Buffered = 0;
	Other.File = nullptr;
	Other.Unnamed = 0;
	Other.Slot = -1;
	Other.Ended = 1;
}

FFileSave::~FFileSave()
{
	Abandon();
	free(Target);
}

namespace
{
// A name ~meshtool<pid>-<n>.tmp beside Target that Make could take (Make
// returns false with the system's error when it could not), on the C heap;
// null when none could be had.
template <class TMake>
TCHAR* TakeTempName(const TCHAR* Target, TMake Make)
{
	INT DirLen = 0;
	for (INT i = 0; Target[i]; i++)
		if (Target[i] == '\\' || Target[i] == '/')
			DirLen = i + 1;
	TCHAR* const Name = (TCHAR*)malloc(((size_t)DirLen + TEMP_NAME_CHARS) * sizeof(TCHAR));
	if (!Name)
		return nullptr;
	memcpy(Name, Target, (size_t)DirLen * sizeof(TCHAR));
	for (DWORD Taken = 0; Taken < MaxTakenNames; Taken++)
	{
		appNextTempName(Name + DirLen);
		if (Make(Name))
			return Name;
		// Only a name that is taken is worth another try.
		if (!IsTaken(PlatGetLastError()))
			break;
	}
	free(Name);
	return nullptr;
}

// Every byte of From, from its start, onto the end of To.
UBOOL CopyBytes(PlatFile From, PlatFile To)
{
	BYTE* const Piece = (BYTE*)malloc(BufferBytes);
	UBOOL Copied = Piece && PlatSeek(From, 0, 0, nullptr);
	for (int32_t Read = 1; Copied && Read > 0;)
	{
		int32_t Written = 0;
		Copied = PlatRead(From, Piece, BufferBytes, &Read)
		         && (Read == 0 || (PlatWrite(To, Piece, Read, &Written) && Written == Read));
	}
	free(Piece);
	return Copied;
}
} // namespace

// The file the bytes go to: one without a name where the system has them,
// else a temporary file made in flight, the creation itself bracketed against
// an interruption, so there is no moment at which the file exists and the
// handler would not know it.
UBOOL FFileSave::Open()
{
	Buffer = (BYTE*)malloc(BufferBytes);
	if (!Buffer)
		return 0;
	File = PlatCreateUnnamedFile(Target);
	if (File)
	{
		Unnamed = 1;
		return 1;
	}
	return CreateTemporary();
}

UBOOL FFileSave::CreateTemporary()
{
	TempName = TakeTempName(Target,
	                        [&](const TCHAR* Name)
	                        {
		                        File = PlatCreateFileInFlight(Name, &Slot);
		                        return File != nullptr;
	                        });
	return TempName != nullptr;
}

UBOOL FFileSave::NameTemporary()
{
	const PlatFile Bytes = File;
	File = nullptr;
	Unnamed = 0;
	TempName = TakeTempName(Target, [&](const TCHAR* Name)
	                        { return PlatNameUnnamedFile(Bytes, Name, &Slot); });
	UBOOL Named = TempName != nullptr;
	if (!Named)
	{
		// The system would not name the file: its bytes go to a temporary
		// file made the usual way.
		Named = CreateTemporary() && CopyBytes(Bytes, File);
		if (File && !PlatClose(File))
			Named = 0;
		File = nullptr;
	}
	PlatClose(Bytes);
	return Named;
}

UBOOL FFileSave::Flush()
{
	for (INT Done = 0; Done < Buffered;)
	{
		int32_t Written = 0;
		// A short write (a full disk) fails the save: no use making the rest.
		if (!PlatWrite(File, Buffer + Done, Buffered - Done, &Written) || Written <= 0)
			return 0;
		Done += Written;
	}
	Buffered = 0;
	return 1;
}

void FFileSave::Fail()
{
	Abandon();
	Failed = 1;
}

UBOOL FFileSave::Write(const void* Bytes, SQWORD Len)
{
	if (Ended || Len < 0)
	{
		if (!Ended)
			Fail();
		return 0;
	}
	if (Len == 0)
		return 1;
	if ((Unnamed && !Buffer) || (!File && !Open()))
	{
		Fail();
		return 0;
	}
	Written += Len;
	const BYTE* From = (const BYTE*)Bytes;
	if (Len < BufferBytes - Buffered)
	{
		memcpy(Buffer + Buffered, From, (size_t)Len);
		Buffered += (INT)Len;
		return 1;
	}
	if (!Flush())
	{
		Fail();
		return 0;
	}
	while (Len > 0)
	{
		const int32_t Piece = (int32_t)(Len < MaxWriteBytes ? Len : MaxWriteBytes);
		int32_t Written = 0;
		if (!PlatWrite(File, From, Piece, &Written) || Written <= 0)
		{
			Fail();
			return 0;
		}
		From += Written;
		Len -= Written;
	}
	return 1;
}

BYTE* FFileSave::Room(INT MinBytes, INT& Bytes)
{
	Bytes = 0;
	if (Ended || MinBytes < 0 || MinBytes > BufferBytes / 16)
	{
		if (!Ended)
			Fail();
		return nullptr;
	}
	if ((Unnamed && !Buffer) || (!File && !Open())
	    || (BufferBytes - Buffered < MinBytes && !Flush()))
	{
		Fail();
		return nullptr;
	}
	Bytes = BufferBytes - Buffered;
	return Buffer + Buffered;
}

void FFileSave::Filled(INT Bytes)
{
	if (!Ended && Buffer && Bytes > 0 && Bytes <= BufferBytes - Buffered)
		Buffered += Bytes;
}

UBOOL FFileSave::WriteText(const TCHAR* Text, INT Len)
{
	if (Ended)
		return 0;
	if (Len <= 0)
		return 1;
	if ((Unnamed && !Buffer) || (!File && !Open()))
	{
		Fail();
		return 0;
	}
	Written += Len;
	// Converted straight into the buffer, a buffer at a time.
	while (Len > 0)
	{
		if (Buffered == BufferBytes && !Flush())
		{
			Fail();
			return 0;
		}
		const INT Count = Len < BufferBytes - Buffered ? Len : BufferBytes - Buffered;
		appTextToBytes(Text, Buffer + Buffered, Count);
		Buffered += Count;
		Text += Count;
		Len -= Count;
	}
	return 1;
}

UBOOL FFileSave::Close()
{
	if (Ended || (!TempName && !Unnamed))
		return 0;
	if (Unnamed)
	{
		// Written out, but open: closed without a name it would be gone.
		if (Buffer)
		{
			const UBOOL Flushed = Flush();
			free(Buffer);
			Buffer = nullptr;
			if (!Flushed)
			{
				Fail();
				return 0;
			}
		}
		return 1;
	}
	if (File)
	{
		const UBOOL Flushed = Flush();
		const UBOOL Closed = PlatClose(File);
		File = nullptr;
		free(Buffer);
		Buffer = nullptr;
		if (!Flushed || !Closed)
		{
			Fail();
			return 0;
		}
	}
	return 1;
}

UBOOL FFileSave::Commit(ECommit Mode)
{
	if (Ended)
		return 0;
	if (!TempName && !Unnamed)
	{
		// Nothing was written: an empty file never replaces anything.
		Fail();
		return 0;
	}
	if (!Close())
		return 0;
	if (Unnamed)
	{
		// Where nothing stands, the file takes the target's name in one
		// step; else its bytes get a temporary name and replace the file
		// standing there (or wait, pending) as any other save's.
		if (PlatNameUnnamedFile(File, Target, nullptr))
		{
			const UBOOL Closed = PlatClose(File);
			File = nullptr;
			Unnamed = 0;
			Committed = 1;
			Ended = 1;
			// Its bytes are all in place; a failed close says nothing more.
			(void)Closed;
			return 1;
		}
		if (!NameTemporary())
		{
			Fail();
			return 0;
		}
	}
	if (Mode == COMMIT_IfNoTarget)
	{
		uint32_t Attributes = 0;
		if (PlatGetAttributes(Target, &Attributes) || !PlatReplaceFile(Target, TempName))
			return 0;
	}
	else if (!PlatReplaceFile(Target, TempName))
	{
		Fail();
		return 0;
	}
	free(TempName);
	TempName = nullptr;
	PlatDropFileInFlight(Slot);
	Slot = -1;
	Committed = 1;
	Ended = 1;
	return 1;
}

void FFileSave::Abandon()
{
	if (File)
	{
		// An unnamed file goes with its handle.
		PlatClose(File);
		File = nullptr;
	}
	Unnamed = 0;
	free(Buffer);
	Buffer = nullptr;
	Buffered = 0;
	if (TempName)
	{
		PlatDeleteFile(TempName);
		free(TempName);
		TempName = nullptr;
	}
	PlatDropFileInFlight(Slot);
	Slot = -1;
	Ended = 1;
}
