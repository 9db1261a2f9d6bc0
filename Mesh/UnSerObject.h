// The base of every object made from a package entry, and the tagged property
// stream with which the data of every exported object begins.
//
// Package data is untrusted. A reader never sizes an array from a count before
// checking it against the bytes that are left (appReadCount), and it stops as
// soon as its archive reports an error; archives over package data are
// bounded readers (UnArchive.h), so that "what is left" means the current
// object's data, not the whole file.
#pragma once

#include "Core.h"

// Set by the mesh reader around each material reference: while it is set, the
// package loader's ReadObject makes a placeholder for an entry that has no
// object yet.
extern UBOOL GCreatePlaceholders;

/*-----------------------------------------------------------------------------
	Objects.
-----------------------------------------------------------------------------*/

// One property header as decoded from the stream.
struct FTaggedPropertyHeader
{
	BYTE Type; // low four bits of Info: a predefined property-type name index
	BYTE Info; // the info byte as stored
	FName Name;
	FName StructName; // None unless Type is StructProperty
	INT Size;         // value bytes after the header
	INT ArrayIndex;   // 0 when the header carries none
};

// Object flag that announces a small header before the property stream.
enum : DWORD
{
	RF_HasStreamHeader = 0x02000000
};

class FSerObjectBase
{
public:
	FSerObjectBase(FName InClassName, FName InName, DWORD InObjectFlags)
	    : ClassName(InClassName), Name(InName), ObjectFlags(InObjectFlags)
	{
	}

	// Reads the object's data from the archive's current position. The base
	// reads the tagged property stream; objects of class Class read nothing.
	virtual void Serialize(FArchive& Ar);
	// Offered one property with Ar at the first byte of its value; returns
	// nonzero if it consumed the value. The loop checks how much was consumed.
	virtual INT SerializeProperty(const FTaggedPropertyHeader& Tag, FArchive& Ar);
	// Writes the object's output file into Folder (which ends in a separator).
	virtual void Export(const FString& Folder, const TCHAR* PackageName);
	// The loader owns its objects and destroys each through its own class.
	virtual ~FSerObjectBase() {}

	FName ClassName;
	FName Name;
	DWORD ObjectFlags;
};

// Stands for a material reference, so that a mesh can name its materials
// without any material being loaded. Reads nothing and writes nothing.
class FTextureObjectAbstract : public FSerObjectBase
{
public:
	FTextureObjectAbstract(FName InClassName, FName InName, DWORD InObjectFlags,
	                       const FString& InPathName)
	    : FSerObjectBase(InClassName, InName, InObjectFlags), PathName(InPathName)
	{
	}
	void Serialize(FArchive&) override {}
	INT SerializeProperty(const FTaggedPropertyHeader&, FArchive&) override { return 0; }
	void Export(const FString&, const TCHAR*) override {}

	// Outer names first, joined by '.', as in Package.Group.Name.
	FString PathName;
};
