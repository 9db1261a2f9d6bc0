// The one bounded formatter behind appSprintf, FString::Printf and Logf.
// It follows the wide conventions the whole system is written in: "%s" and
// "%ls" take wide text, "%i"/"%d" 32-bit integers, "%f" a double; numbers come
// out exactly as the C library prints them.
#pragma once

// Writes at most MaxChars characters to Dest. Returns the number of characters
// of the whole text when it fit in MaxChars (a terminator is added when there
// is room for it), or -1 when it did not fit.
INT appFormatV(TCHAR* Dest, INT MaxChars, const TCHAR* Fmt, va_list Args);
INT appFormat(TCHAR* Dest, INT MaxChars, const TCHAR* Fmt, ...);
