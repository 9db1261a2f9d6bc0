// The one bounded formatter behind appSprintf, FString::Printf and Logf.
// It follows the wide conventions the whole system is written in: "%s" and
// "%ls" take wide text, "%i"/"%d" 32-bit integers, "%f" a double; numbers come
// out exactly as glibc's printf prints them, on every target.
//
// Conversions: %d %i %u %x %X %o, %f %F %e %E %g %G, %s %ls (wide text, null
// prints "(null)"), %hs (narrow text, one character per byte), %c (a TCHAR
// passed as int), %p, %%. Flags - + space 0 #, width and precision as digits
// or '*'. Length modifiers hh h l ll q z t j L, and I64 / I32 / I; ll, q and
// I64 take 64-bit integers, l takes the host's long. Anything else is copied
// to the output as written, taking no argument.
#pragma once

// Writes at most MaxChars characters to Dest. Returns the number of characters
// of the whole text when it fit in MaxChars (a terminator is added when there
// is room for it), or -1 when it did not fit, in which case Dest holds the
// first MaxChars characters of the text, unterminated.
INT appFormatV(TCHAR* Dest, INT MaxChars, const TCHAR* Fmt, va_list Args);
INT appFormat(TCHAR* Dest, INT MaxChars, const TCHAR* Fmt, ...);
