// The platform-neutral half of the file manager: operations built only out of
// the other operations, so that every concrete manager shares them.
#pragma once

#include "Core.h"

class FFileManagerGeneric : public FFileManager
{
public:
	// Tree form only: creates every missing directory along Path, outermost
	// first. Drives, "\", "\\", server and share roots are never created.
	// False when Path is 256 characters or longer (the working buffer holds 255
	// and a terminator), when any step fails, or when nothing was created.
	UBOOL MakeDirectory(const TCHAR* Path, UBOOL Tree = 0) override;
	// Tree form only: deletes the plain files (even read-only ones), then the
	// subdirectories by the same tree form, then Path itself. A concrete
	// manager removes a link to a directory as a link before it gets here, so
	// the walk never leaves the tree.
	UBOOL DeleteDirectory(const TCHAR* Path, UBOOL RequireExists = 0, UBOOL Tree = 0) override;
	// The copy through a reader and a writer, used when a progress observer or a
	// compress mode is given. A failure after the destination was created
	// removes it again, so no partial file is left.
	DWORD Copy(const TCHAR* Dest, const TCHAR* Src, UBOOL Replace = 1, UBOOL EvenIfReadOnly = 0,
	           UBOOL Attributes = 0, DWORD Compress = 0,
	           FCopyObserver* Progress = nullptr) override;
};
