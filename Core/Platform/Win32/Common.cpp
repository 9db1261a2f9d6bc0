// The Windows backend's shared pieces, its errors and its code-page conversion.
#include "Common.h"

namespace PlatWin32
{

// Shared last step of CopyAnsiOut and PlatErrorText: cuts text to the caller's buffer, always
// terminates it, and returns the units kept without the terminator. A null buffer or one with no
// room gives 0 and is not written.
int CopyWideOut(const wchar_t* In, size_t Len, char16_t* Out, int OutChars)
{
	if (!Out || OutChars <= 0)
		return 0;
	// One unit is held back for the terminator: with OutChars 4 and Len 10, Keep is 3.
	size_t Keep = Len < size_t(OutChars - 1) ? Len : size_t(OutChars - 1);
	// When text is cut, a high surrogate left at the end would have lost its other half, so it is
	// dropped too.
	if (Keep < Len && Keep > 0 && In[Keep - 1] >= 0xD800 && In[Keep - 1] <= 0xDBFF)
		Keep--;
	memcpy(Out, In, Keep * sizeof(wchar_t));
	Out[Keep] = 0;
	return int(Keep);
}

// Text from an A call, converted from the ANSI code page into a caller's buffer.
int CopyAnsiOut(const char* In, char16_t* Out, int OutChars)
{
	if (!Out || OutChars <= 0)
		return 0;
	Out[0] = 0;
	// The -1 length makes the count include the terminator, so 1 means empty text and 0 means
	// failure; both leave Out empty.
	const int Units = MultiByteToWideChar(CP_ACP, 0, In, -1, nullptr, 0);
	if (Units <= 1)
		return 0;
	wchar_t Small[1024];
	wchar_t* Buf =
	    Units <= 1024 ? Small : static_cast<wchar_t*>(malloc(size_t(Units) * sizeof(wchar_t)));
	if (!Buf)
		return 0;
	MultiByteToWideChar(CP_ACP, 0, In, -1, Buf, Units);
	const int Kept = CopyWideOut(Buf, size_t(Units - 1), Out, OutChars);
	if (Buf != Small)
		free(Buf);
	return Kept;
}

} // namespace PlatWin32

using namespace PlatWin32;

/*-----------------------------------------------------------------------------
	Errors.
-----------------------------------------------------------------------------*/

uint32_t PlatGetLastError()
{
	return GetLastError();
}
void PlatSetLastError(uint32_t Code)
{
	SetLastError(Code);
}

int PlatErrorText(uint32_t Code, char16_t* Out, int OutChars)
{
	if (!Out || OutChars <= 0)
		return 0;
	Out[0] = 0;
	// The calls below can overwrite the thread's last error, so it is put back before returning.
	const DWORD Saved = GetLastError();
	const DWORD Flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
	const DWORD Language = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT); // the user's default language
	wchar_t Text[2048];
	DWORD Len = 0;
	if (UseWideApi())
		Len = FormatMessageW(Flags, nullptr, Code, Language, Text, ARRAYSIZE(Text), nullptr);
	else
	{
		char Ansi[2048];
		if (FormatMessageA(Flags, nullptr, Code, Language, Ansi, sizeof(Ansi), nullptr) != 0)
			Len = DWORD(MultiByteToWideChar(CP_ACP, 0, Ansi, -1, Text, ARRAYSIZE(Text)));
		// Unlike FormatMessageW, this count includes the terminator. The test keeps a failed 0
		// from wrapping round.
		Len = Len > 0 ? Len - 1 : 0;
	}
	Text[Len < ARRAYSIZE(Text) ? Len : ARRAYSIZE(Text) - 1] = 0;
	// System messages end in CR LF; keep the first line.
	for (wchar_t* C = Text; *C; C++)
		if (*C == L'\r')
		{
			*C = 0;
			break;
		}
	for (wchar_t* C = Text; *C; C++)
		if (*C == L'\n')
		{
			*C = 0;
			break;
		}
	const int Kept = CopyWideOut(Text, wcslen(Text), Out, OutChars);
	SetLastError(Saved);
	return Kept;
}

/*-----------------------------------------------------------------------------
	Code-page conversion.
-----------------------------------------------------------------------------*/

int PlatWideToAnsi(const char16_t* In, char* Out, int OutBytes)
{
	const wchar_t* Text = In ? W(In) : L"";
	// Returns the size needed, terminator included, so a caller can pass a null Out first to
	// measure. "abc" needs 4; with OutBytes 3 nothing is written and 4 still comes back.
	const int Needed = WideCharToMultiByte(CP_ACP, 0, Text, -1, nullptr, 0, nullptr, nullptr);
	if (Out && Needed > 0 && OutBytes >= Needed)
		WideCharToMultiByte(CP_ACP, 0, Text, -1, Out, OutBytes, nullptr, nullptr);
	return Needed;
}

// Same contract as PlatWideToAnsi, counted in UTF-16 units. Unlike CopyAnsiOut, it never
// truncates.
int PlatAnsiToWide(const char* In, char16_t* Out, int OutChars)
{
	const char* Text = In ? In : "";
	const int Needed = MultiByteToWideChar(CP_ACP, 0, Text, -1, nullptr, 0);
	if (Out && Needed > 0 && OutChars >= Needed)
		MultiByteToWideChar(CP_ACP, 0, Text, -1, W(Out), OutChars);
	return Needed;
}
