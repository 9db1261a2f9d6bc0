// Hash maps with case-insensitive FString keys (TMapBase, TMap).
//
// The pairs live in one TArray in insertion order. A bucket array of pair
// indices (HashSlots heads, a power of two, 8 in a new map) chains the pairs
// through their HashNext fields, each chain from the highest index down, so
// that among pairs with equal keys the one added last is found first.
//
// Contracts a caller can rely on:
// - Add never searches: a map may hold several pairs with equal keys.
// - The bucket array is built lazily by the first Find, Add, Set or Dump, and
//   HashSlots doubles when 2*HashSlots+8 < Num() after an Add; it shrinks only
//   through Remove.
// - Iteration visits the pairs in index order. A pair's Value may be changed
//   while iterating; its Key must not (the pair would sit in the wrong bucket).
// - A map holds no pointer into itself, so maps may be elements of a TArray
//   (which moves its elements as bytes) and may nest.
// - Pointers returned by Find stay valid until the next Add, Set or Remove.
#pragma once

template <class TK, class TI>
class TMapBase
{
public:
	class TPair
	{
	public:
		TPair(const TK& InKey, const TI& InValue) : HashNext(INDEX_NONE), Key(InKey), Value(InValue)
		{
		}

		// Part of the lookup index, rebuilt by the (logically const) Rehash.
		mutable INT HashNext;
		TK Key;
		TI Value;
	};

	TMapBase() : Pairs(), Hash(nullptr), HashSlots(8) {}
	TMapBase(const TMapBase& Other) : Pairs(Other.Pairs), Hash(nullptr), HashSlots(Other.HashSlots)
	{
		Rehash();
	}
	~TMapBase()
	{
		if (Hash)
			appFree(Hash);
		Hash = nullptr;
	}
	TMapBase& operator=(const TMapBase& Other)
	{
		if (this != &Other)
		{
			// Exact-capacity copy of the pairs; the buckets are our own.
			Pairs = Other.Pairs;
			HashSlots = Other.HashSlots;
			Rehash();
		}
		return *this;
	}

	// The value of the last added pair whose key equals Key, or null.
	TI* Find(const TK& Key) { return Find(KeyText(Key)); }
	TI* Find(const TCHAR* Key)
	{
		const INT i = FindIndex(Key);
		return i == INDEX_NONE ? nullptr : &Pairs[i].Value;
	}
	const TI* Find(const TK& Key) const { return Find(KeyText(Key)); }
	const TI* Find(const TCHAR* Key) const
	{
		const INT i = FindIndex(Key);
		return i == INDEX_NONE ? nullptr : &Pairs[i].Value;
	}
	// A copy of the found value, or a default-constructed one.
	TI FindRef(const TK& Key) const { return FindRef(KeyText(Key)); }
	TI FindRef(const TCHAR* Key) const
	{
		const TI* Value = Find(Key);
		return Value ? TI(*Value) : TI();
	}

	// Appends a pair without looking for an existing key.
	TI& Add(const TK& Key, const TI& Value)
	{
		// Growing Pairs would move an argument that lives inside it.
		if (PointsIntoPairs(&Key) || PointsIntoPairs(&Value))
		{
			const TK KeyCopy(Key);
			const TI ValueCopy(Value);
			return Add(KeyCopy, ValueCopy);
		}
		if (!Hash)
			Rehash();
		const INT Index = Pairs.FArray::Add(1, sizeof(TPair));
		TPair* Pair = new (&Pairs[Index]) TPair(Key, Value);
		INT& Head = Hash[Bucket(KeyText(Key))];
		Pair->HashNext = Head;
		Head = Index;
		if (2 * HashSlots + 8 < Pairs.Num())
		{
			HashSlots *= 2;
			Rehash();
		}
		return Pairs[Index].Value;
	}
	// Replaces the value of the pair Find would return (keeping its key text),
	// or adds a pair.
	TI& Set(const TK& Key, const TI& Value)
	{
		if (TI* Existing = Find(Key))
		{
			*Existing = Value;
			return *Existing;
		}
		return Add(Key, Value);
	}
	// Removes every pair whose key equals Key; returns how many there were.
	INT Remove(const TK& Key) { return Remove(KeyText(Key)); }
	INT Remove(const TCHAR* Key)
	{
		// Key may be the text of a pair about to be destroyed.
		const TK KeyCopy(Key ? Key : TEXT(""));
		INT Removed = 0;
		for (INT i = Pairs.Num() - 1; i >= 0; i--)
		{
			if (appStricmp(KeyText(Pairs[i].Key), KeyText(KeyCopy)) == 0)
			{
				Pairs.Remove(i, 1);
				Removed++;
			}
		}
		if (Removed)
			ShrinkHash();
		return Removed;
	}
	// No pairs, no bucket array, 8 slots: a new map.
	void Empty()
	{
		Pairs.Empty();
		if (Hash)
			appFree(Hash);
		Hash = nullptr;
		HashSlots = 8;
	}

	INT Num() const { return Pairs.Num(); }
	INT GetHashSlots() const { return HashSlots; }
	UBOOL HasHash() const { return Hash != nullptr; }

	// Pairs in index order.
	TPair* begin() { return Pairs.begin(); }
	TPair* end() { return Pairs.end(); }
	const TPair* begin() const { return Pairs.begin(); }
	const TPair* end() const { return Pairs.end(); }
	TPair& GetPair(INT i) { return Pairs(i); }
	const TPair& GetPair(INT i) const { return Pairs(i); }

	// Bucket statistics: a summary line, then the chain length of every bucket.
	// A template so that this header does not need the output devices.
	template <class TDevice>
	void Dump(TDevice& Ar) const
	{
		if (!Hash)
			Rehash();
		Ar.Logf(TEXT("TMapBase: %i items, %i hash slots"), Pairs.Num(), HashSlots);
		for (INT i = 0; i < HashSlots; i++)
		{
			INT Count = 0;
			for (INT j = Hash[i]; j != INDEX_NONE; j = Pairs[j].HashNext)
				Count++;
			Ar.Logf(TEXT("   Hash[%i] = %i"), i, Count);
		}
	}

	// Rebuilds the bucket array for the current HashSlots. Ascending insertion
	// at the chain heads leaves each chain in descending index order.
	void Rehash() const
	{
		INT* NewHash = (INT*)appMalloc((DWORD)HashSlots * sizeof(INT));
		for (INT i = 0; i < HashSlots; i++)
			NewHash[i] = INDEX_NONE;
		for (INT i = 0; i < Pairs.Num(); i++)
		{
			INT& Head = NewHash[Bucket(KeyText(Pairs[i].Key))];
			Pairs[i].HashNext = Head;
			Head = i;
		}
		if (Hash)
			appFree(Hash);
		Hash = NewHash;
	}
	// After removals: halve HashSlots while it exceeds 2*Num()+8, then rehash.
	void ShrinkHash()
	{
		while (HashSlots > 2 * Pairs.Num() + 8)
			HashSlots /= 2;
		Rehash();
	}

protected:
	static const TCHAR* KeyText(const TK& Key) { return *Key; }
	INT Bucket(const TCHAR* Text) const
	{
		return (INT)(appStrHashNoCase(Text) & (DWORD)(HashSlots - 1));
	}
	UBOOL PointsIntoPairs(const void* Ptr) const
	{
		return Ptr >= (const void*)Pairs.begin() && Ptr < (const void*)Pairs.end();
	}
	INT FindIndex(const TCHAR* Key) const
	{
		Key = Key ? Key : TEXT("");
		if (!Hash)
			Rehash();
		for (INT i = Hash[Bucket(Key)]; i != INDEX_NONE; i = Pairs[i].HashNext)
			if (appStricmp(KeyText(Pairs[i].Key), Key) == 0)
				return i;
		return INDEX_NONE;
	}

	TArray<TPair> Pairs;
	// The lookup index is built on demand, also by const lookups.
	mutable INT* Hash;
	INT HashSlots;
};

template <class TK, class TI>
class TMap : public TMapBase<TK, TI>
{
public:
	TMap() : TMapBase<TK, TI>() {}
	TMap(const TMap& Other) : TMapBase<TK, TI>(Other) {}
	TMap& operator=(const TMap& Other)
	{
		TMapBase<TK, TI>::operator=(Other);
		return *this;
	}
};
