// The serialisation stream. One transfer operation serves both directions: a
// loading archive fills the caller's variables, a saving archive takes them.
// The base supplies the mode flags, the version numbers record readers branch
// on, and a do-nothing default for every operation.
#pragma once

class FArchive
{
public:
	FArchive()
	    : FileVersion(0), LicenseeVersion(0), IsLoading(0), IsSaving(0), IsPersistent(0), IsError(0)
	{
	}
	// Slot order is fixed.
	virtual ~FArchive() {}
	virtual void Serialize(void* /*Data*/, INT /*Length*/) {}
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

	INT FileVersion;
	INT LicenseeVersion;
	UBOOL IsLoading;
	UBOOL IsSaving;
	UBOOL IsPersistent;
	UBOOL IsError;
};

// The 1-to-5-byte signed integer of packages. Reads when the archive loads,
// writes when it saves, otherwise passes 4 raw bytes.
FArchive& SerializeCompactIndex(FArchive& Ar, INT& Value);

// True when a loading archive cannot hold Count more elements: a negative
// count, a buffer beyond 32 bits, or more elements than the bytes left when the
// archive knows its size (every element takes at least one byte).
inline UBOOL appArrayCountIsBad(FArchive& Ar, INT Count, INT ElementSize)
{
	if (Count < 0 || (SQWORD)Count * ElementSize > 0x7FFFFFFF)
		return 1;
	const INT Total = Ar.TotalSize();
	const INT Pos = Ar.Tell();
	return Total >= 0 && Pos >= 0 && Pos <= Total && Count > Total - Pos;
}

// Array transfer: the count as a compact index, then each element by its own
// transfer. Loading replaces the contents with exactly the stored elements. A
// count that damaged data made impossible leaves the array empty and sets the
// archive's IsError instead of sizing a buffer for it.
template <class T>
FArchive& operator<<(FArchive& Ar, TArray<T>& A)
{
	Ar.NoteArrayBytes((INT)((SQWORD)A.Num() * (INT)sizeof(T)),
	                  (INT)((SQWORD)A.GetMax() * (INT)sizeof(T)));
	if (Ar.IsLoading)
	{
		INT NewNum = 0;
		SerializeCompactIndex(Ar, NewNum);
		if (appArrayCountIsBad(Ar, NewNum, (INT)sizeof(T)))
		{
			Ar.IsError = 1;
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
