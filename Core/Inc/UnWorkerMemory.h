// Memory for the threads that write meshes, which must not touch the
// runtime's allocator: the C library heap, in two shapes.
// - FMemScope: blocks that all go together when the scope ends.
// - TCHeapArray: one array that grows.
// Both fail softly: running out is sticky (every later request fails too
// and Failed() says so), so a caller checks once, at the end of its work,
// and a mesh that could not be had in memory is a clean result, never a crash.
#pragma once

#include "Core.h"

#include <cstdlib>
#include <type_traits>

class FMemScope
{
public:
	FMemScope() = default;
	~FMemScope();
	FMemScope(const FMemScope&) = delete;
	FMemScope& operator=(const FMemScope&) = delete;

	// Bytes of memory, aligned as malloc aligns, or null (and Failed from then
	// on) when the heap has none or an earlier request failed.
	void* Alloc(size_t Bytes);
	// Count elements of T, uninitialised; T must be trivial. Null as above,
	// also when Count * sizeof(T) does not fit in memory.
	template <class T>
	T* Alloc(SQWORD Count)
	{
		static_assert(std::is_trivially_copyable<T>::value
		                  && std::is_trivially_destructible<T>::value,
		              "a scope frees its blocks without destroying what they hold");
		if (Count < 0 || (QWORD)Count > (QWORD)(SIZE_MAX / sizeof(T)))
		{
			IsFailed = 1;
			return nullptr;
		}
		return static_cast<T*>(Alloc(size_t(Count) * sizeof(T)));
	}
	// Every block given back at once; the scope may be used again.
	void FreeAll();

	UBOOL Failed() const { return IsFailed; }

private:
	struct FBlock;
	FBlock* Blocks = nullptr;
	UBOOL IsFailed = 0;
};

// A growable array of trivially copyable elements on the C library heap.
template <class T>
class TCHeapArray
{
	static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
	              "elements are moved with realloc and never destroyed");

public:
	TCHeapArray() = default;
	~TCHeapArray() { free(Items); }
	TCHeapArray(const TCHeapArray&) = delete;
	TCHeapArray& operator=(const TCHeapArray&) = delete;

	// Room for Count elements in all; false (and Failed) when it cannot be had.
	UBOOL Reserve(SQWORD Count)
	{
		if (IsFailed)
			return 0;
		if (Count <= Max)
			return 1;
		SQWORD NewMax = Max ? Max : 16;
		while (NewMax < Count)
			NewMax = NewMax > (SQWORD(1) << 61) / SQWORD(sizeof(T)) ? Count : NewMax * 2;
		if ((QWORD)NewMax > (QWORD)(SIZE_MAX / sizeof(T)))
		{
			IsFailed = 1;
			return 0;
		}
		T* const Grown = static_cast<T*>(realloc(Items, size_t(NewMax) * sizeof(T)));
		if (!Grown)
		{
			IsFailed = 1;
			return 0;
		}
		Items = Grown;
		Max = NewMax;
		return 1;
	}
	// One more element; false (and Failed) when there is no room for it.
	UBOOL Add(const T& Item)
	{
		if (!Reserve(Count + 1))
			return 0;
		Items[Count++] = Item;
		return 1;
	}
	// Count more elements, uninitialised; null when there is no room.
	T* AddUninitialized(SQWORD More)
	{
		if (More < 0 || !Reserve(Count + More))
			return nullptr;
		T* const First = Items + Count;
		Count += More;
		return First;
	}
	// Elements from Index on are dropped; the memory stays.
	void Truncate(SQWORD Index)
	{
		if (Index < Count)
			Count = Index < 0 ? 0 : Index;
	}

	SQWORD Num() const { return Count; }
	T* Data() { return Items; }
	const T* Data() const { return Items; }
	T& operator[](SQWORD i) { return Items[i]; }
	const T& operator[](SQWORD i) const { return Items[i]; }
	UBOOL Failed() const { return IsFailed; }

	// Hands the elements over (the caller frees them with free()); the array
	// is empty afterwards. Null when it held none or had failed.
	T* Take(SQWORD& OutCount)
	{
		if (IsFailed)
			return nullptr;
		T* const Result = Items;
		OutCount = Count;
		Items = nullptr;
		Count = Max = 0;
		return Result;
	}

private:
	T* Items = nullptr;
	SQWORD Count = 0;
	SQWORD Max = 0;
	UBOOL IsFailed = 0;
};
