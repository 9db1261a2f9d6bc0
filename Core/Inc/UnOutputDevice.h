// Output devices: everything the system reports is a piece of wide text with an
// event (a name index saying what kind of line it is).
#pragma once

// A line a person reads stays one line. Texts from a package (names of
// meshes, materials, paths) reach messages as arguments and may hold any
// character; on every device a person reads (the log file, the console, the
// debugger, the console title) characters below U+0020 and U+007F are shown
// as '_', so that no such text can start a line of its own (a forged
// "Critical:" line in the log) or control the terminal. The system's own
// texts hold none of them, so they stay as they are; devices that collect
// text for a program (an OBJ file's text, a test's capture) get it unchanged.
inline TCHAR appShownChar(TCHAR C)
{
	return C < 0x20 || C == 0x7F ? (TCHAR)'_' : C;
}
// A byte of a POSIX name that is no UTF-8 (PlatEscapedByte) is shown as
// the four characters \xHH, as a shell writes it: as it came it would be
// no character at all, and U+FFFD would not tell two such names apart.
// Writes them to Out (room for 4) and returns 4; 0 for any other character.
INT appShownEscape(TCHAR C, TCHAR* Out);
// Copies Text into Dest as a person is shown it (appShownChar, and
// appShownEscape), at most DestChars - 1 characters and never part of an
// escape's four, and terminates; returns the number written, and in
// *Taken (when given) the number of Text's characters they show.
INT appShownCopy(TCHAR* Dest, const TCHAR* Text, INT DestChars, INT* Taken = nullptr);

class FOutputDevice
{
public:
	// Slot order is fixed. No virtual destructor: devices are static objects or
	// are destroyed through their concrete type.
	virtual void Serialize(const TCHAR* Text, EName Event) = 0;
	virtual void Flush() {}
	virtual void TearDown() {}

	// printf-style formatting on wide text ("%s" and "%ls" take wide text).
	// Texts of any length are delivered whole; lines whose event carries the
	// name flag RF_NameSuppress are dropped before anything is formatted.
	void Logf(EName Event, const TCHAR* Fmt, ...);
	void Logf(const TCHAR* Fmt, ...);
	void LogfV(EName Event, const TCHAR* Fmt, va_list Args);
};

class FOutputDeviceRedirectorBase : public FOutputDevice
{
public:
	virtual void AddOutputDevice(FOutputDevice* Device) = 0;
	virtual void RemoveOutputDevice(FOutputDevice* Device) = 0;
	virtual UBOOL IsRedirectingTo(FOutputDevice* Device) = 0;
};

// Fans every line out to its devices in registration order.
class FOutputDeviceRedirector : public FOutputDeviceRedirectorBase
{
public:
	constexpr FOutputDeviceRedirector() : Devices() {}
	void Serialize(const TCHAR* Text, EName Event) override;
	void Flush() override;
	void TearDown() override;
	void AddOutputDevice(FOutputDevice* Device) override;
	void RemoveOutputDevice(FOutputDevice* Device) override;
	UBOOL IsRedirectingTo(FOutputDevice* Device) override;

	TArray<FOutputDevice*> Devices;
};

class FNullOut : public FOutputDevice
{
public:
	void Serialize(const TCHAR*, EName) override {}
};

// A string that is also a device: collects every piece, no separators.
class FStringOutputDevice : public FString, public FOutputDevice
{
public:
	FStringOutputDevice(const TCHAR* InStr = TEXT("")) : FString(InStr) {}
	void Serialize(const TCHAR* Text, EName) override { Append(Text); }
};

// The log file beside the executable ("<exe dir><exe name>.log"), created by
// the first line it receives and flushed after every line. A file that cannot
// be created leaves the device silent for good.
class FOutputDeviceFile : public FOutputDevice
{
public:
	// InFilename replaces the name beside the executable (tests point a device
	// at a scratch file); null or empty keeps the usual name.
	explicit FOutputDeviceFile(const TCHAR* InFilename = nullptr);
	void Serialize(const TCHAR* Text, EName Event) override;
	void Flush() override;
	void TearDown() override;
	// The file the log is (or will be) written to.
	FString Path() const;

	FArchive* Writer;
	UBOOL WasOpened;
	UBOOL OpenFailed;
	UBOOL ForwardToDebugger;
	// Set, a log that another process is writing is waited for, with a line
	// on the console: the tool's own log, whose run owns the folders beside
	// the executable until it ends.
	UBOOL WaitWhileInUse = 0;
	TCHAR Filename[1024];
};
extern FOutputDeviceFile GLogFile;

class FOutputDeviceError : public FOutputDevice
{
public:
	virtual void HandleError() = 0;
};

// The fatal error device: records the error in the log, closes it and ends the process.
class FOutputDeviceWindowsError : public FOutputDeviceError
{
public:
	[[noreturn]] void Serialize(const TCHAR* Text, EName Event) override;
	void HandleError() override;
};

// Throws the text pointer (const TCHAR*) as an exception.
class FThrowOut : public FOutputDevice
{
public:
	void Serialize(const TCHAR* Text, EName Event) override;
};

class FContextSource
{
public:
	virtual FString GetContextText() = 0;
};

class FFeedbackContext : public FOutputDevice
{
public:
	virtual UBOOL AskYesNo(const TCHAR* Fmt, ...) = 0;
};

// The console: prints each line on standard output and hands it on to GLog.
class FFeedbackContextAnsi : public FFeedbackContext
{
public:
	constexpr FFeedbackContextAnsi()
	    : NumWarnings(0), NumErrors(0), WarningsAsErrors(0), ContextSource(nullptr),
	      EchoDevice(nullptr)
	{
	}
	void Serialize(const TCHAR* Text, EName Event) override;
	// Answers yes without asking unless console prompting is enabled.
	UBOOL AskYesNo(const TCHAR* Fmt, ...) override;

	INT NumWarnings;
	INT NumErrors;
	UBOOL WarningsAsErrors;
	FContextSource* ContextSource;
	FOutputDevice* EchoDevice;
};

// A line that stands below the console's own (a progress line): the console
// erases it before each line it writes and lets it stand again after.
class FConsoleOverlay
{
public:
	virtual void Erase() = 0;
	virtual void AfterLine() = 0;

protected:
	~FConsoleOverlay() = default;
};
extern FConsoleOverlay* GConsoleOverlay;

// The single static instances behind the global pointers.
extern FOutputDeviceRedirector GLogRedirector;
extern FNullOut GNullOut;
extern FOutputDeviceWindowsError GErrorDevice;
extern FFeedbackContextAnsi GWarnConsole;
extern FThrowOut GThrowOut;

// Console prompting: AskYesNo only asks when one of these is set, and the
// program sets neither.
extern UBOOL GConsolePrompts;
extern UBOOL GConsoleInteractive;

// Fatal error with a formatted message (GError->Logf); never returns. Before
// start-up has set GError the message goes to standard error instead, and the
// process still ends with exit code 1.
[[noreturn]] void appErrorf(const TCHAR* Fmt, ...);
