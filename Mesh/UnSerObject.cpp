// The object base and its tagged property stream.
#include "UnSerObject.h"

UBOOL GCreatePlaceholders = 0;

/*-----------------------------------------------------------------------------
	The tagged property stream.
-----------------------------------------------------------------------------*/

// Size codes 0x00 to 0x40 stand for these sizes; 0x50 to 0x70 store the size
// in 1, 2 or 4 bytes after the header's fixed part.
static const INT GFixedPropertySizes[5] = { 1, 2, 4, 12, 16 };

static INT ReadPropertySize(FArchive& Ar, BYTE Info)
{
	const INT Code = (Info & 0x70) >> 4;
	if (Code < 5)
		return GFixedPropertySizes[Code];
	if (Code == 5)
	{
		BYTE Size = 0;
		Ar << Size;
		return Size;
	}
	if (Code == 6)
	{
		_WORD Size = 0;
		Ar << Size;
		return Size;
	}
	INT Size = 0;
	Ar << Size;
	return Size;
}

// After the first byte the remaining bytes are most significant first.
static INT ReadArrayIndex(FArchive& Ar)
{
	BYTE B[4] = { 0, 0, 0, 0 };
	Ar << B[0];
	if (B[0] < 0x80)
		return B[0];
	if (B[0] < 0xC0)
	{
		Ar << B[1];
		return ((INT)(B[0] & 0x3F) << 8) + B[1];
	}
	Ar << B[1] << B[2] << B[3];
	return ((INT)(B[0] & 0x3F) << 24) + ((INT)B[1] << 16) + ((INT)B[2] << 8) + B[3];
}

void FSerObjectBase::Serialize(FArchive& Ar)
{
	if (ClassName == NAME_Class)
		return;

	if (ObjectFlags & RF_HasStreamHeader)
	{
		INT First = 0, Second = 0;
		SerializeCompactIndex(Ar, First);
		SerializeCompactIndex(Ar, Second);
		BYTE Dropped[12];
		Ar.Serialize(Dropped, 8);
		Ar.Serialize(Dropped + 8, 4);
		if (First != 0)
		{
			INT Third = 0;
			SerializeCompactIndex(Ar, Third);
		}
	}

	// Every pass consumes at least the name and the info byte and never moves
	// backwards, and the archive bounds the reads, so the loop ends even when
	// the closing None is missing.
	while (!Ar.IsError)
	{
		FTaggedPropertyHeader Tag;
		Tag.Name = NAME_None;
		Ar << Tag.Name;
		if (Ar.IsError || Tag.Name == NAME_None)
			break;

		BYTE Info = 0;
		Ar << Info;
		Tag.Info = Info;
		Tag.Type = Info & 0x0F;
		Tag.StructName = NAME_None;
		if (Tag.Type == NAME_StructProperty)
			Ar << Tag.StructName;
		Tag.Size = ReadPropertySize(Ar, Info);
		// For booleans bit 7 is the value itself, not an index marker.
		Tag.ArrayIndex = ((Info & 0x80) && Tag.Type != NAME_BoolProperty) ? ReadArrayIndex(Ar) : 0;
		if (Ar.IsError)
			break;

		if (Tag.Size < 0)
		{
			appFailRead(Ar, TEXT("a property size is negative"));
			break;
		}
		if (Tag.Size > appBytesLeft(Ar))
		{
			appFailRead(Ar, TEXT("a property runs past the end of its data"));
			break;
		}

		const INT Start = Ar.Tell();
		const INT End = (INT)((SQWORD)Start + Tag.Size);
		if (SerializeProperty(Tag, Ar))
		{
			if (Ar.IsError)
				break;
			if (Ar.Tell() != End)
			{
				GWarn->Logf(
				    NAME_Warning,
				    TEXT("SerializeProperty '%ls' size mismatch (got %i expected %i bytes)"),
				    *Tag.Name, Ar.Tell() - Start, Tag.Size);
				Ar.Seek(End);
			}
		}
		else
		{
			Ar.Skip(Tag.Size);
		}
	}
}

INT FSerObjectBase::SerializeProperty(const FTaggedPropertyHeader&, FArchive&)
{
	return 0;
}

void FSerObjectBase::Export(const FString&, const TCHAR*) {}
