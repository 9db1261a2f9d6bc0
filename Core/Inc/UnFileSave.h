// The safe save of one file, for any thread: the bytes go to a temporary file
// beside the target, and only a complete, closed file takes the target's
// place, so a failed or interrupted save never destroys the old file.
//
// - Where the system has files without a name (Linux), the bytes go to one
//   in the target's folder, which takes the target's name at the commit when
//   no file stands there (one step of the folder's instead of two, and
//   nothing to clean up: an unnamed file goes with its process); when a file
//   stands there, or the system has none, the bytes go to a temporary file.
// - The temporary file is named ~meshtool<pid>-<counter>.tmp, in the folder
//   the target is in, and created without replacing anything; a name that is
//   taken (a leftover of an earlier process with the same id) is skipped.
// - It is a file in flight from before it exists until it is renamed or
//   removed: an interruption removes it, also one that comes while it is being
//   made.
// - The target is the file a link at the given path leads to, so the link
//   stays; a folder, device or pipe there is refused before anything is
//   written. The new file takes the old one's permissions; a read-only target
//   is refused at the commit.
// - On every failure, and when a save is dropped without a commit, the
//   temporary file goes: nothing is left beside the target.
// - C library heap and platform calls only: no runtime allocator, no log, no
//   GWarn. The caller reports. One save is used by one thread at a time, but
//   it may change hands: a worker writes and closes it, the main thread
//   commits it.
#pragma once

#include "Core.h"
#include "UnPlatform.h"

class FFileSave
{
public:
	// Target is where the file goes; the save keeps its own copy.
	explicit FFileSave(const TCHAR* Target);
	// Abandons what was not committed.
	~FFileSave();
	FFileSave(const FFileSave&) = delete;
	FFileSave& operator=(const FFileSave&) = delete;
	// The save changes owner whole; Other is left as one that has nothing.
	FFileSave(FFileSave&& Other) noexcept;
	FFileSave& operator=(FFileSave&&) = delete;

	// Appends Len bytes (the temporary file is made with the first of them,
	// so that an empty save never reaches the disk); false once the save has
	// failed, which has already removed the temporary file.
	UBOOL Write(const void* Bytes, SQWORD Len);
	// Appends Len characters the way the system's text files hold them: one
	// byte each, 0x7F for a character above U+00FF.
	UBOOL WriteText(const TCHAR* Text, INT Len);
	// The buffer's free part, to be filled in place and then counted with
	// Filled, so that a writer that makes its bytes there copies them no
	// more: at least MinBytes (at most 4 KiB; what is buffered goes out
	// first when less is free), Bytes its length. It makes the temporary file
	// as Write does; null once the save has failed.
	BYTE* Room(INT MinBytes, INT& Bytes);
	// The first Bytes of the last Room hold the file's next bytes.
	void Filled(INT Bytes);
	// Ends the writing: every byte goes to the temporary file, which is
	// closed, so that only the rename is left for Commit. True when the file
	// holds them all; false when the save failed or nothing was written.
	UBOOL Close();

	enum ECommit
	{
		COMMIT_Always,    // replaces whatever file stands at the target
		COMMIT_IfNoTarget // only where no file stands there yet
	};
	// Closes the temporary file (when Close has not) and puts it in place.
	// False when nothing was written or a step failed: the save has then
	// failed and left nothing behind. With COMMIT_IfNoTarget, false where a
	// file stands at the target or the rename is refused: the save stays
	// pending, whole, for a later Commit(COMMIT_Always) or Abandon.
	UBOOL Commit(ECommit Mode = COMMIT_Always);
	// Removes the temporary file; the target stays as it was.
	void Abandon();

	UBOOL IsCommitted() const { return Committed; }
	// The bytes handed to the save so far: the file's size once it is committed.
	SQWORD BytesWritten() const { return Written; }
	UBOOL HasFailed() const { return Failed; }
	// Bytes in a temporary or unnamed file that is not yet in place.
	UBOOL IsPending() const { return TempName != nullptr || Unnamed; }
	// The file the commit replaces; null when the target was refused.
	const TCHAR* GetTarget() const { return Target; }

private:
	UBOOL Open();
	UBOOL Flush();
	void Fail();
	// A new temporary file beside the target, in flight: File and TempName.
	UBOOL CreateTemporary();
	// The unnamed file's bytes under a temporary name, closed: the save goes
	// on as one that made that name.
	UBOOL NameTemporary();

	// All on the C library heap.
	TCHAR* Target = nullptr;
	TCHAR* TempName = nullptr;
	BYTE* Buffer = nullptr;
	INT Buffered = 0;
	PlatFile File = nullptr;
	// File has no name (TempName stays null); it stays open until it has one.
	UBOOL Unnamed = 0;
	int Slot = -1;
	UBOOL Failed = 0;
	UBOOL Committed = 0;
	UBOOL Ended = 0; // committed, failed or abandoned: no more bytes
	SQWORD Written = 0;
};

// Text as the system's text files hold it: one byte per character, 0x7F for
// every character beyond Latin-1. Any thread may call it.
inline BYTE appTextByte(TCHAR C)
{
	return C < 256 ? (BYTE)C : (BYTE)0x7F;
}
void appTextToBytes(const TCHAR* Text, BYTE* Out, INT Count);

// The file name (no folder) of the next temporary file a save of this process
// makes beside its target, into Out; returns its length. Any thread may call
// it.
constexpr INT TEMP_NAME_CHARS = 40;
INT appNextTempName(TCHAR* Out);
