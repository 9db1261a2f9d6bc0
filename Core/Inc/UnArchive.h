// The serialisation stream. One transfer operation serves both directions: a
// loading archive fills the caller's variables, a saving archive takes them.
// The base supplies the mode flags, the version numbers record readers branch
// on, and a do-nothing default for every operation.
#pragma once

class FArchive
{
public:
	// Slot order is fixed.
	virtual ~FArchive() {}
	virtual void Serialize(void* /*Data*/, INT /*Length*/) {}
	// A large block that nothing looks at while the archive reads on: a
	// loader may leave it to be read later, by whoever needs it first.
	virtual void SerializeBulk(void* Data, INT Length) { Serialize(Data, Length); }
	virtual FSerObjectBase* ReadObject() { return nullptr; }
	virtual void NoteArrayBytes(INT /*UsedBytes*/, INT /*AllocatedBytes*/) {}
	virtual FArchive& SerializeObject(FSerObjectBase*& /*Object*/) { return *this; }
	virtual FArchive& SerializeName(FName& /*Name*/) { return *this; }
	virtual INT Tell() { return -1; }
	virtual INT TotalSize() { return -1; }
	virtual void Skip(INT Count) { Seek((INT)((SQWORD)Tell() + Count)); }
	virtual void Seek(INT /*Position*/) {}
	virtual void Prefetch(INT /*Count*/) {}
	virtual void Flush() {}
	virtual UBOOL Close() { return !IsError; }

	// Primitive values travel as their own little-endian bytes.
	friend FArchive& operator<<(FArchive& Ar, BYTE& V)
	{
		Ar.Serialize(&V, 1);
		return Ar;
	}
	friend FArchive& operator<<(FArchive& Ar, ANSICHAR& V)
	{
		Ar.Serialize(&V, 1);
		return Ar;
	}
	friend FArchive& operator<<(FArchive& Ar, _WORD& V)
	{
		Ar.Serialize(&V, 2);
		return Ar;
	}
	friend FArchive& operator<<(FArchive& Ar, SWORD& V)
	{
		Ar.Serialize(&V, 2);
		return Ar;
	}
	friend FArchive& operator<<(FArchive& Ar, DWORD& V)
	{
		Ar.Serialize(&V, 4);
		return Ar;
	}
	friend FArchive& operator<<(FArchive& Ar, INT& V)
	{
		Ar.Serialize(&V, 4);
		return Ar;
	}
	friend FArchive& operator<<(FArchive& Ar, FLOAT& V)
	{
		Ar.Serialize(&V, 4);
		return Ar;
	}
	friend FArchive& operator<<(FArchive& Ar, QWORD& V)
	{
		Ar.Serialize(&V, 8);
		return Ar;
	}
	friend FArchive& operator<<(FArchive& Ar, SQWORD& V)
	{
		Ar.Serialize(&V, 8);
		return Ar;
	}
	friend FArchive& operator<<(FArchive& Ar, FName& N) { return Ar.SerializeName(N); }

	INT FileVersion = 0;
	INT LicenseeVersion = 0;
	UBOOL IsLoading = 0;
	UBOOL IsSaving = 0;
	UBOOL IsPersistent = 0;
	UBOOL IsError = 0;
};

// The 1-to-5-byte signed integer of packages. Reads when the archive loads,
// writes when it saves, otherwise passes 4 raw bytes.
FArchive& SerializeCompactIndex(FArchive& Ar, INT& Value);

/*-----------------------------------------------------------------------------
	Bounded reading.
-----------------------------------------------------------------------------*/

// A loading archive over untrusted bytes: the package loader, the tools'
// memory reader and the test and fuzz archives derive from it. Every read and
// seek stays inside a window [WindowStart, WindowEnd] of the source beneath;
// one that would leave it fails the read instead of reaching the source.
//
// A failed read is sticky: IsError is set, the first reason is kept in
// ReadError, every later read yields zeros (so callers see defined values and
// loops driven by what they read come to an end) and no seek moves. All
// damaged input arrives at FailRead, the one place to stop in a debugger.
class FBoundedReader : public FArchive
{
public:
	FBoundedReader() { IsLoading = 1; }

	void Serialize(void* Data, INT Length) override { Read(Data, Length, 0); }
	void SerializeBulk(void* Data, INT Length) override { Read(Data, Length, 1); }
	void Seek(INT Position) override;
	INT Tell() override { return SourceTell(); }

	// Bytes from the current position to the window's end; 0 after a failure.
	INT BytesLeft();
	// Marks the read as failed; the first reason given is the one kept.
	void FailRead(const TCHAR* Reason);

	const TCHAR* ReadError = nullptr;

protected:
	// PastEndReason is what a read beyond End fails with.
	void SetWindow(INT Start, INT End, const TCHAR* PastEndReason);
	// A fresh start after a failure: the flag and its reason are cleared.
	void ClearFailure();

	// The source the window lies over: its position, and reads and seeks
	// that the window has already allowed.
	virtual INT SourceTell() = 0;
	virtual void SourceRead(void* Data, INT Length) = 0;
	virtual void SourceSeek(INT Position) = 0;
	// A bulk read the window has allowed; read at once unless the source
	// has a way of its own.
	virtual void SourceReadBulk(void* Data, INT Length) { SourceRead(Data, Length); }

private:
	void Read(void* Data, INT Length, UBOOL Bulk);

	INT WindowStart = 0;
	INT WindowEnd = 0;
	const TCHAR* PastEnd = TEXT("reading runs past the end of its data");
};

// The rules below take any archive: a bounded reader applies its window and
// keeps the reason; any other archive is bounded by its size when it knows it
// (else not at all) and only sets IsError.

// What is left of the data Ar is reading: the reader's window, else the
// archive's size minus its position, else "unknown" (0x7FFFFFFF).
INT appBytesLeft(FArchive& Ar);
// Fails the read: FailRead on a bounded reader, else IsError.
void appFailRead(FArchive& Ar, const TCHAR* Reason);
// The count rule. Reads an element count (compact index) and checks it: not
// negative, no more elements than the data left could hold at MinElementBytes
// each, and no buffer of ElementSize bytes each beyond 32 bits. A count that
// fails the check fails the read and comes back as 0, as does any count read
// after a failure. Returns whether the count may be used.
UBOOL appReadCount(FArchive& Ar, INT& Count, INT MinElementBytes, INT ElementSize = 1);

// Array transfer: the count as a compact index, then each element by its own
// transfer. Loading replaces the contents with exactly the stored elements. A
// count that damaged data made impossible (the count rule above) leaves the
// array empty and fails the read instead of sizing a buffer for it.
template <class T>
FArchive& operator<<(FArchive& Ar, TArray<T>& A)
{
	Ar.NoteArrayBytes((INT)((SQWORD)A.Num() * (INT)sizeof(T)),
	                  (INT)((SQWORD)A.GetMax() * (INT)sizeof(T)));
	if (Ar.IsLoading)
	{
		// Every element takes at least one byte of the data.
		INT NewNum = 0;
		if (!appReadCount(Ar, NewNum, 1, (INT)sizeof(T)))
		{
			A.Empty();
			return Ar;
		}
		A.Empty(NewNum);
		for (INT i = 0; i < NewNum; i++)
			Ar << A(A.Add(1));
	}
	else
	{
		INT Num = A.Num();
		SerializeCompactIndex(Ar, Num);
		for (INT i = 0; i < A.Num(); i++)
			Ar << A[i];
	}
	return Ar;
}
