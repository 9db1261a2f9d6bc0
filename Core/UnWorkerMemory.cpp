#include "UnWorkerMemory.h"

#include <cstddef>

// A block's link sits in front of what the caller gets, padded to the
// fundamental alignment, so that the caller's part is aligned as the heap
// aligns what it hands out.
struct FMemScope::FBlock
{
	FBlock* Next;
	alignas(std::max_align_t) unsigned char Data[1];
};

FMemScope::~FMemScope()
{
	FreeAll();
}

void* FMemScope::Alloc(size_t Bytes)
{
	if (IsFailed)
		return nullptr;
	const size_t Head = offsetof(FBlock, Data);
	if (Bytes > SIZE_MAX - Head)
	{
		IsFailed = 1;
		return nullptr;
	}
	FBlock* const Block = static_cast<FBlock*>(malloc(Head + (Bytes ? Bytes : 1)));
	if (!Block)
	{
		IsFailed = 1;
		return nullptr;
	}
	Block->Next = Blocks;
	Blocks = Block;
	return Block->Data;
}

void FMemScope::FreeAll()
{
	while (Blocks)
	{
		FBlock* const Next = Blocks->Next;
		free(Blocks);
		Blocks = Next;
	}
	IsFailed = 0;
}
