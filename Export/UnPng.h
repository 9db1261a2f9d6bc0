// The gallery's pictures as PNG files.
#pragma once

#include "UnMeshPicture.h"

// The picture as an indexed-colour PNG file (zlib data with fixed codes).
TArray<BYTE> appEncodePicturePng(const FGalleryPicture& Picture);
// The same into Out, which has room for GPictureMaxPngBytes; returns the
// file's length. Any thread may call it.
enum
{
	GPictureMaxPngBytes =
	    8 + 5 * 12 + 13 + 48 + 1 + 2 + (GPictureSize / 2 + 1) * GPictureSize * 9 / 8 + 16
};
INT appEncodePicturePngInto(const FGalleryPicture& Picture, BYTE* Out);
