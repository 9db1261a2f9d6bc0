// The global name table: 4096 hash chains over entries that never move, so
// pointers to an entry and its text stay valid until StaticExit.
#include "Core.h"

#include <map>

// Turns text into small integer indices and back, so that names can be compared and stored as
// numbers, with texts differing only in case sharing one index. NameEntries maps an index to its
// entry, while the hash chains in NameBuckets, backed by a search tree for overlong chains, map a
// text to the same entry. StaticInit must run first: it registers the predefined names at their
// fixed indices. After that the constructor finds a text or appends it, and operator* reads the
// text back. StaticExit frees the entries and leaves the table ready for another StaticInit.
UBOOL FName::Initialized = 0;
// Indexed by FName::Index, with null in the gaps. This array owns the entries: StaticExit frees
// them through it, while chains and tree only point at them.
TArray<FNameEntry*> FName::NameEntries;
// Chain heads, newest entry first, linked through HashNext. The size has to stay a power of two,
// because NameBucket masks the hash instead of dividing it.
FNameEntry* FName::NameBuckets[4096];

namespace
{
// One row of the predefined list. Both the index and the text must be unique: Hardcode stops on a
// repeated index, StaticInit on a repeated text.
struct FPredefinedName
{
	// Given explicitly rather than taken from the row's position, so rows can be skipped without
	// shifting the later ones.
	INT Index;
	// Copied into the entry; names added later by the constructor get 0 here instead.
	DWORD Flags;
	// A literal that AllocateNameEntry copies, so the table never points at or frees it.
	const TCHAR* Text;
};

// Indices are fixed by the package format and by code that refers to names by
// number; the gaps between groups stay empty for the whole run.
const FPredefinedName GPredefinedNames[] = {
	// The empty name.
	{ 0, RF_NameIntrinsic, TEXT("None") },
	// Property types.
	{ 1, RF_NameNative, TEXT("ByteProperty") },
	{ 2, RF_NameNative, TEXT("IntProperty") },
	{ 3, RF_NameNative, TEXT("BoolProperty") },
	{ 4, RF_NameNative, TEXT("FloatProperty") },
	{ 5, RF_NameNative, TEXT("ObjectProperty") },
	{ 6, RF_NameNative, TEXT("NameProperty") },
	{ 7, RF_NameNative, TEXT("DelegateProperty") },
	{ 8, RF_NameNative, TEXT("ClassProperty") },
	{ 9, RF_NameNative, TEXT("ArrayProperty") },
	{ 10, RF_NameNative, TEXT("StructProperty") },
	{ 11, RF_NameNative, TEXT("VectorProperty") },
	{ 12, RF_NameNative, TEXT("RotatorProperty") },
	{ 13, RF_NameNative, TEXT("StrProperty") },
	{ 14, RF_NameNative, TEXT("MapProperty") },
	{ 15, RF_NameNative, TEXT("FixedArrayProperty") },
	// Packages.
	{ 20, RF_NameNative, TEXT("Core") },
	{ 21, RF_NameNative, TEXT("Engine") },
	{ 22, RF_NameNative, TEXT("Editor") },
	{ 23, RF_NameNative, TEXT("Gameplay") },
	// Built-in type names.
	{ 80, RF_NameIntrinsic, TEXT("Byte") },
	{ 81, RF_NameIntrinsic, TEXT("Int") },
	{ 82, RF_NameIntrinsic, TEXT("Bool") },
	{ 83, RF_NameIntrinsic, TEXT("Float") },
	{ 84, RF_NameIntrinsic, TEXT("Name") },
	{ 85, RF_NameIntrinsic, TEXT("String") },
	{ 86, RF_NameIntrinsic, TEXT("Struct") },
	{ 87, RF_NameIntrinsic, TEXT("Vector") },
	{ 88, RF_NameIntrinsic, TEXT("Rotator") },
	{ 90, RF_NameIntrinsic, TEXT("Color") },
	{ 91, RF_NameIntrinsic, TEXT("Plane") },
	{ 92, RF_NameIntrinsic, TEXT("Button") },
	{ 93, RF_NameIntrinsic, TEXT("CompressedPosition") },
	{ 94, RF_NameIntrinsic, TEXT("Matrix") },
	{ 95, RF_NameIntrinsic, TEXT("LinearColor") },
	// Script words.
	{ 100, RF_NameNative, TEXT("Begin") },
	{ 102, RF_NameIntrinsic, TEXT("State") },
	{ 103, RF_NameIntrinsic, TEXT("Function") },
	{ 104, RF_NameIntrinsic, TEXT("Self") },
	{ 105, RF_NameIntrinsic, TEXT("True") },
	{ 106, RF_NameIntrinsic, TEXT("False") },
	{ 107, RF_NameIntrinsic, TEXT("Transient") },
	{ 117, RF_NameIntrinsic, TEXT("Enum") },
	{ 119, RF_NameIntrinsic, TEXT("Replication") },
	{ 120, RF_NameIntrinsic, TEXT("Reliable") },
	{ 121, RF_NameIntrinsic, TEXT("Unreliable") },
	{ 122, RF_NameIntrinsic, TEXT("Always") },
	// Core classes.
	{ 150, RF_NameNative, TEXT("Field") },
	{ 151, RF_NameNative, TEXT("Object") },
	{ 152, RF_NameNative, TEXT("TextBuffer") },
	{ 153, RF_NameNative, TEXT("Linker") },
	{ 154, RF_NameNative, TEXT("LinkerLoad") },
	{ 155, RF_NameNative, TEXT("LinkerSave") },
	{ 156, RF_NameNative, TEXT("Subsystem") },
	{ 157, RF_NameNative, TEXT("Factory") },
	{ 158, RF_NameNative, TEXT("TextBufferFactory") },
	{ 159, RF_NameNative, TEXT("Exporter") },
	{ 160, RF_NameNative, TEXT("StackNode") },
	{ 161, RF_NameNative, TEXT("Property") },
	{ 162, RF_NameNative, TEXT("Camera") },
	{ 163, RF_NameNative, TEXT("PlayerInput") },
	{ 164, RF_NameNative, TEXT("Actor") },
	// Object events.
	{ 300, RF_NameNative, TEXT("Spawned") },
	{ 301, RF_NameNative, TEXT("Destroyed") },
	{ 302, RF_NameNative, TEXT("GainedChild") },
	{ 303, RF_NameNative, TEXT("LostChild") },
	{ 304, RF_NameNative, TEXT("Probe4") },
	{ 305, RF_NameNative, TEXT("Probe5") },
	{ 306, RF_NameNative, TEXT("Trigger") },
	{ 307, RF_NameNative, TEXT("UnTrigger") },
	{ 308, RF_NameNative, TEXT("Timer") },
	{ 309, RF_NameNative, TEXT("HitWall") },
	{ 310, RF_NameNative, TEXT("Falling") },
	{ 311, RF_NameNative, TEXT("Landed") },
	{ 312, RF_NameNative, TEXT("PhysicsVolumeChange") },
	{ 313, RF_NameNative, TEXT("Touch") },
	{ 314, RF_NameNative, TEXT("UnTouch") },
	{ 315, RF_NameNative, TEXT("Bump") },
	{ 316, RF_NameNative, TEXT("BeginState") },
	{ 317, RF_NameNative, TEXT("EndState") },
	{ 318, RF_NameNative, TEXT("BaseChange") },
	{ 319, RF_NameNative, TEXT("Attach") },
	{ 320, RF_NameNative, TEXT("Detach") },
	{ 321, RF_NameNative, TEXT("ActorEntered") },
	{ 322, RF_NameNative, TEXT("ActorLeaving") },
	{ 323, RF_NameNative, TEXT("ZoneChange") },
	{ 324, RF_NameNative, TEXT("AnimEnd") },
	{ 325, RF_NameNative, TEXT("EndedRotation") },
	{ 326, RF_NameNative, TEXT("InterpolateEnd") },
	{ 327, RF_NameNative, TEXT("EncroachingOn") },
	{ 328, RF_NameNative, TEXT("EncroachedBy") },
	{ 329, RF_NameNative, TEXT("PoppedState") },
	{ 330, RF_NameNative, TEXT("HeadVolumeChange") },
	{ 331, RF_NameNative, TEXT("PostTouch") },
	{ 332, RF_NameNative, TEXT("PawnEnteredVolume") },
	{ 333, RF_NameNative, TEXT("MayFall") },
	{ 334, RF_NameNative, TEXT("PushedState") },
	{ 335, RF_NameNative, TEXT("PawnLeavingVolume") },
	{ 336, RF_NameNative, TEXT("Tick") },
	{ 337, RF_NameNative, TEXT("PlayerTick") },
	{ 338, RF_NameNative, TEXT("ModifyVelocity") },
	{ 339, RF_NameNative, TEXT("CheckMovementTransition") },
	{ 340, RF_NameNative, TEXT("SeePlayer") },
	{ 341, RF_NameNative, TEXT("EnemyNotVisible") },
	{ 342, RF_NameNative, TEXT("HearNoise") },
	{ 343, RF_NameNative, TEXT("UpdateEyeHeight") },
	{ 344, RF_NameNative, TEXT("SeeMonster") },
	{ 346, RF_NameNative, TEXT("SpecialHandling") },
	{ 347, RF_NameNative, TEXT("BotDesireability") },
	{ 348, RF_NameNative, TEXT("NotifyBump") },
	{ 349, RF_NameNative, TEXT("NotifyPhysicsVolumeChange") },
	{ 350, RF_NameNative, TEXT("AIHearSound") },
	{ 351, RF_NameNative, TEXT("NotifyHeadVolumeChange") },
	{ 352, RF_NameNative, TEXT("NotifyLanded") },
	{ 353, RF_NameNative, TEXT("NotifyHitWall") },
	{ 354, RF_NameNative, TEXT("PostNetReceive") },
	{ 355, RF_NameNative, TEXT("PreBeginPlay") },
	{ 356, RF_NameNative, TEXT("BeginPlay") },
	{ 357, RF_NameNative, TEXT("PostBeginPlay") },
	{ 358, RF_NameNative, TEXT("Probe58") },
	{ 359, RF_NameNative, TEXT("PhysicsChangedFor") },
	{ 360, RF_NameNative, TEXT("ActorEnteredVolume") },
	{ 361, RF_NameNative, TEXT("ActorLeavingVolume") },
	{ 362, RF_NameNative, TEXT("PrepareForMove") },
	{ 363, RF_NameNative, TEXT("All") },
	// Script keywords and specifiers.
	{ 600, RF_NameIntrinsic, TEXT("Vect") },
	{ 601, RF_NameIntrinsic, TEXT("Rot") },
	{ 605, RF_NameIntrinsic, TEXT("ArrayCount") },
	{ 606, RF_NameIntrinsic, TEXT("EnumCount") },
	{ 607, RF_NameIntrinsic, TEXT("Rng") },
	{ 620, RF_NameIntrinsic, TEXT("Else") },
	{ 621, RF_NameIntrinsic, TEXT("If") },
	{ 622, RF_NameIntrinsic, TEXT("Goto") },
	{ 623, RF_NameIntrinsic, TEXT("Stop") },
	{ 625, RF_NameIntrinsic, TEXT("Until") },
	{ 626, RF_NameIntrinsic, TEXT("While") },
	{ 627, RF_NameIntrinsic, TEXT("Do") },
	{ 628, RF_NameIntrinsic, TEXT("Break") },
	{ 629, RF_NameIntrinsic, TEXT("For") },
	{ 630, RF_NameIntrinsic, TEXT("ForEach") },
	{ 631, RF_NameIntrinsic, TEXT("Assert") },
	{ 632, RF_NameIntrinsic, TEXT("Switch") },
	{ 633, RF_NameIntrinsic, TEXT("Case") },
	{ 634, RF_NameIntrinsic, TEXT("Default") },
	{ 635, RF_NameIntrinsic, TEXT("Continue") },
	{ 640, RF_NameIntrinsic, TEXT("Private") },
	{ 641, RF_NameIntrinsic, TEXT("Const") },
	{ 642, RF_NameIntrinsic, TEXT("Out") },
	{ 643, RF_NameIntrinsic, TEXT("Export") },
	{ 644, RF_NameIntrinsic, TEXT("EdFindable") },
	{ 646, RF_NameIntrinsic, TEXT("Skip") },
	{ 647, RF_NameIntrinsic, TEXT("Coerce") },
	{ 648, RF_NameIntrinsic, TEXT("Optional") },
	{ 649, RF_NameIntrinsic, TEXT("Input") },
	{ 650, RF_NameIntrinsic, TEXT("Config") },
	{ 652, RF_NameIntrinsic, TEXT("Travel") },
	{ 653, RF_NameIntrinsic, TEXT("EditConst") },
	{ 654, RF_NameIntrinsic, TEXT("Localized") },
	{ 655, RF_NameIntrinsic, TEXT("GlobalConfig") },
	{ 656, RF_NameIntrinsic, TEXT("SafeReplace") },
	{ 657, RF_NameIntrinsic, TEXT("New") },
	{ 658, RF_NameIntrinsic, TEXT("Protected") },
	{ 659, RF_NameIntrinsic, TEXT("Public") },
	{ 660, RF_NameIntrinsic, TEXT("EditInline") },
	{ 661, RF_NameIntrinsic, TEXT("EditInlineUse") },
	{ 662, RF_NameIntrinsic, TEXT("Deprecated") },
	{ 663, RF_NameIntrinsic, TEXT("EditConstArray") },
	{ 664, RF_NameIntrinsic, TEXT("EditInlineNotify") },
	{ 665, RF_NameIntrinsic, TEXT("Automated") },
	{ 666, RF_NameIntrinsic, TEXT("RepNotify") },
	{ 667, RF_NameIntrinsic, TEXT("Interp") },
	{ 668, RF_NameIntrinsic, TEXT("NoClear") },
	{ 669, RF_NameIntrinsic, TEXT("NonTransactional") },
	{ 671, RF_NameIntrinsic, TEXT("Intrinsic") },
	{ 672, RF_NameIntrinsic, TEXT("Within") },
	{ 673, RF_NameIntrinsic, TEXT("Abstract") },
	{ 674, RF_NameIntrinsic, TEXT("Package") },
	{ 675, RF_NameIntrinsic, TEXT("Guid") },
	{ 676, RF_NameIntrinsic, TEXT("Parent") },
	{ 677, RF_NameIntrinsic, TEXT("Class") },
	{ 678, RF_NameIntrinsic, TEXT("Extends") },
	{ 679, RF_NameIntrinsic, TEXT("NoExport") },
	{ 680, RF_NameIntrinsic, TEXT("Placeable") },
	{ 681, RF_NameIntrinsic, TEXT("PerObjectConfig") },
	{ 682, RF_NameIntrinsic, TEXT("NativeReplication") },
	{ 683, RF_NameIntrinsic, TEXT("NotPlaceable") },
	{ 684, RF_NameIntrinsic, TEXT("EditInlineNew") },
	{ 685, RF_NameIntrinsic, TEXT("NotEditInlineNew") },
	{ 686, RF_NameIntrinsic, TEXT("HideCategories") },
	{ 687, RF_NameIntrinsic, TEXT("ShowCategories") },
	{ 688, RF_NameIntrinsic, TEXT("CollapseCategories") },
	{ 689, RF_NameIntrinsic, TEXT("DontCollapseCategories") },
	{ 690, RF_NameIntrinsic, TEXT("Auto") },
	{ 691, RF_NameIntrinsic, TEXT("Ignores") },
	{ 692, RF_NameIntrinsic, TEXT("Instanced") },
	{ 693, RF_NameIntrinsic, TEXT("Component") },
	{ 695, RF_NameIntrinsic, TEXT("Global") },
	{ 696, RF_NameIntrinsic, TEXT("Super") },
	{ 697, RF_NameIntrinsic, TEXT("Outer") },
	{ 698, RF_NameIntrinsic, TEXT("DependsOn") },
	{ 699, RF_NameIntrinsic, TEXT("HideDropDown") },
	{ 700, RF_NameIntrinsic, TEXT("Operator") },
	{ 701, RF_NameIntrinsic, TEXT("PreOperator") },
	{ 702, RF_NameIntrinsic, TEXT("PostOperator") },
	{ 703, RF_NameIntrinsic, TEXT("Final") },
	{ 704, RF_NameIntrinsic, TEXT("Iterator") },
	{ 705, RF_NameIntrinsic, TEXT("Latent") },
	{ 706, RF_NameIntrinsic, TEXT("Return") },
	{ 707, RF_NameIntrinsic, TEXT("Singular") },
	{ 708, RF_NameIntrinsic, TEXT("Simulated") },
	{ 709, RF_NameIntrinsic, TEXT("Exec") },
	{ 710, RF_NameIntrinsic, TEXT("Event") },
	{ 711, RF_NameIntrinsic, TEXT("Static") },
	{ 712, RF_NameIntrinsic, TEXT("Native") },
	{ 713, RF_NameIntrinsic, TEXT("Invariant") },
	{ 714, RF_NameIntrinsic, TEXT("Delegate") },
	{ 720, RF_NameIntrinsic, TEXT("Var") },
	{ 721, RF_NameIntrinsic, TEXT("Local") },
	{ 722, RF_NameIntrinsic, TEXT("Import") },
	{ 723, RF_NameIntrinsic, TEXT("From") },
	{ 730, RF_NameIntrinsic, TEXT("Spawn") },
	{ 731, RF_NameIntrinsic, TEXT("Array") },
	{ 732, RF_NameIntrinsic, TEXT("Map") },
	{ 733, RF_NameIntrinsic, TEXT("AutoExpandCategories") },
	// Object properties.
	{ 740, RF_NameNative, TEXT("Tag") },
	{ 742, RF_NameNative, TEXT("Role") },
	{ 743, RF_NameNative, TEXT("RemoteRole") },
	{ 744, RF_NameNative, TEXT("System") },
	{ 745, RF_NameNative, TEXT("User") },
	// Log events.
	{ 760, RF_NameNative, TEXT("Log") },
	{ 761, RF_NameNative, TEXT("Critical") },
	{ 762, RF_NameNative, TEXT("Init") },
	{ 763, RF_NameNative, TEXT("Exit") },
	{ 764, RF_NameNative, TEXT("Cmd") },
	{ 765, RF_NameNative, TEXT("Play") },
	{ 766, RF_NameNative, TEXT("Console") },
	{ 767, RF_NameNative, TEXT("Warning") },
	{ 768, RF_NameNative, TEXT("ExecWarning") },
	{ 769, RF_NameNative, TEXT("ScriptWarning") },
	{ 770, RF_NameNative, TEXT("ScriptLog") },
	{ 771, RF_NameNative, TEXT("Dev") },
	{ 772, RF_NameNative, TEXT("DevNet") },
	{ 773, RF_NameNative, TEXT("DevPath") },
	{ 774, RF_NameNative, TEXT("DevNetTraffic") },
	{ 775, RF_NameNative, TEXT("DevAudio") },
	{ 776, RF_NameNative, TEXT("DevLoad") },
	{ 777, RF_NameNative, TEXT("DevSave") },
	{ 778, RF_NameNative, TEXT("DevGarbage") },
	{ 779, RF_NameNative, TEXT("DevKill") },
	{ 780, RF_NameNative, TEXT("DevReplace") },
	{ 781, RF_NameNative, TEXT("DevMusic") },
	{ 782, RF_NameNative, TEXT("DevSound") },
	{ 783, RF_NameNative, TEXT("DevCompile") },
	{ 784, RF_NameNative, TEXT("DevBind") },
	{ 785, RF_NameNative, TEXT("Localization") },
	{ 786, RF_NameNative, TEXT("Compatibility") },
	{ 787, RF_NameNative, TEXT("NetComeGo") },
	{ 788, RF_NameNative, TEXT("Title") },
	{ 789, RF_NameNative, TEXT("Error") },
	{ 790, RF_NameNative, TEXT("Heading") },
	{ 791, RF_NameNative, TEXT("SubHeading") },
	{ 792, RF_NameNative, TEXT("FriendlyError") },
	{ 793, RF_NameNative, TEXT("Progress") },
	{ 794, RF_NameNative, TEXT("UserPrompt") },
	// Colours.
	{ 800, RF_NameNative, TEXT("White") },
	{ 801, RF_NameNative, TEXT("Black") },
	{ 802, RF_NameNative, TEXT("Red") },
	{ 803, RF_NameNative, TEXT("Green") },
	{ 804, RF_NameNative, TEXT("Blue") },
	{ 805, RF_NameNative, TEXT("Cyan") },
	{ 806, RF_NameNative, TEXT("Magenta") },
	{ 807, RF_NameNative, TEXT("Yellow") },
	{ 808, RF_NameNative, TEXT("DefaultColor") },
	// Other.
	{ 820, RF_NameNative, TEXT("KeyType") },
	{ 821, RF_NameNative, TEXT("KeyEvent") },
	{ 822, RF_NameNative, TEXT("Write") },
	{ 823, RF_NameNative, TEXT("Message") },
	{ 824, RF_NameNative, TEXT("InitialState") },
	{ 825, RF_NameNative, TEXT("Texture") },
	{ 826, RF_NameNative, TEXT("Sound") },
	{ 827, RF_NameNative, TEXT("FireTexture") },
	{ 828, RF_NameNative, TEXT("IceTexture") },
	{ 829, RF_NameNative, TEXT("WaterTexture") },
	{ 830, RF_NameNative, TEXT("WaveTexture") },
	{ 831, RF_NameNative, TEXT("WetTexture") },
	{ 832, RF_NameNative, TEXT("Main") },
	{ 833, RF_NameNative, TEXT("NotifyLevelChange") },
	{ 834, RF_NameNative, TEXT("VideoChange") },
	{ 835, RF_NameNative, TEXT("SendText") },
	{ 836, RF_NameNative, TEXT("SendBinary") },
	{ 837, RF_NameNative, TEXT("ConnectFailure") },
	{ 838, RF_NameNative, TEXT("Length") },
	{ 839, RF_NameNative, TEXT("Insert") },
	{ 840, RF_NameNative, TEXT("Remove") },
	{ 841, RF_NameNative, TEXT("Game") },
	{ 842, RF_NameNative, TEXT("SequenceObjects") },
	{ 843, RF_NameNative, TEXT("PausedState") },
	{ 844, RF_NameNative, TEXT("ContinuedState") },
};

/*-----------------------------------------------------------------------------
	Chains that grow past their bound. The hash is linear over GF(2), so a
	package can steer any number of names into one chain with a short suffix
	each, and every lookup would walk all of them. A chain longer than chance
	explains (a few times the mean length, plus a margin) stays a chain, so
	that the table reads as before, but its lookups go to a search tree over
	the names' folded texts, which holds the entries of every such chain.
-----------------------------------------------------------------------------*/

struct FFoldedLess
{
	// Equality in the tree means that neither text sorts before the other, which is appStricmp
	// giving 0, the same test the chain walk uses. Both must keep using one comparison, or moving
	// a chain into the tree would change which names match.
	bool operator()(const TCHAR* A, const TCHAR* B) const { return appStricmp(A, B) < 0; }
};
// The keys are pointers to the entries' own Text, not copies, so an entry must neither move nor
// change its text while the tree is in use.
typedef std::map<const TCHAR*, FNameEntry*, FFoldedLess> FNameTree;

// Null until some chain first passes its bound. A single tree serves all such chains, so a set
// GChainInTree flag implies that this is not null.
FNameTree* GNameTree = nullptr;
// Entries counted per chain while lookups still walk it. Once the chain is in the tree the count
// is no longer updated.
INT GChainLength[ARRAY_COUNT(FName::NameBuckets)];
// Set means that every entry of the chain is in the tree as well. It stays set until ResetChains,
// even if the bound later rises above the chain's length.
bool GChainInTree[ARRAY_COUNT(FName::NameBuckets)];

// Longest chain still searched by walking; it rises as the table fills.
INT ChainBound()
{
	// The division is integral, so the bound stays at 32 below 4096 slots. With 10000 slots the
	// mean counts as 2 and the bound is 40. Empty gap slots are included in Num().
	return 32 + 4 * (FName::NameEntries.Num() / (INT)ARRAY_COUNT(FName::NameBuckets));
}

// Drops the tree and the counts, but neither the entries nor the bucket heads; callers deal with
// those themselves.
void ResetChains()
{
	delete GNameTree;
	GNameTree = nullptr;
	for (INT i = 0; i < (INT)ARRAY_COUNT(GChainLength); i++)
	{
		GChainLength[i] = 0;
		GChainInTree[i] = 0;
	}
}

// Called once an entry is at the head of its chain.
void CountChainEntry(INT Bucket)
{
	// The new entry is read back from the bucket head, so calling this before linking would count
	// the wrong entry, or dereference null for an empty chain that is already flagged.
	FNameEntry* const Head = FName::NameBuckets[Bucket];
	if (GChainInTree[Bucket])
	{
		// The older entries are in the tree already, so only the head is added. For a text already
		// present emplace keeps the first entry; the duplicate still sits in the chain, where
		// StaticInit's scan finds it.
		GNameTree->emplace(Head->Text, Head);
		return;
	}
	// With a bound of 32, the 32nd entry still leaves a plain chain and the 33rd moves it to the
	// tree.
	if (++GChainLength[Bucket] <= ChainBound())
		return;
	// The tree may exist already because another chain overflowed earlier; its entries must be
	// kept.
	if (!GNameTree)
		GNameTree = new FNameTree;
	// Starts at the head, so the entry just linked goes in with the older ones. The HashNext links
	// are left as they are, which keeps the chain complete for StaticInit's scan.
	for (FNameEntry* Entry = Head; Entry; Entry = Entry->HashNext)
		GNameTree->emplace(Entry->Text, Entry);
	// Set only after the whole chain has been inserted, since from here on the constructor asks
	// the tree alone for this bucket.
	GChainInTree[Bucket] = 1;
}

// The hash reads GCrc32Table, so appInitCrc32Table must have run before the first name is
// registered. Filling the table later would send lookups to other buckets than the ones the
// entries were linked into.
inline INT NameBucket(const TCHAR* Text)
{
	// Keeps the low 12 bits: a hash of 0x12345678 gives 0x678, bucket 1656.
	return (INT)(appStrHashNoCase(Text) & (ARRAY_COUNT(FName::NameBuckets) - 1));
}

// Room for exactly Length characters and the terminator.
FNameEntry* AllocateNameEntry(INT Index, DWORD Flags, const TCHAR* Text, INT Length)
{
	// Text is the variable-length end of the entry, so the size is counted from its offset and not
	// from sizeof(FNameEntry). "Core" takes the offset plus five TCHARs. Copying an entry by its
	// declared size would not follow its real length.
	const size_t Bytes = offsetof(FNameEntry, Text) + (size_t)(Length + 1) * sizeof(TCHAR);
	// Raw memory on which no constructor runs, hence the field-by-field assignment below.
	// StaticExit releases it with the matching appFree.
	FNameEntry* Entry = (FNameEntry*)appMalloc((DWORD)Bytes);
	Entry->Index = Index;
	Entry->Flags = Flags;
	// The entry is not in any chain yet; linking it and storing it in NameEntries is left to the
	// caller.
	Entry->HashNext = nullptr;
	Entry->Length = Length;
	// The terminator is copied from the source, so Text[Length] must already be zero; passing a
	// piece of a longer string would leave the entry unterminated.
	appMemcpy(Entry->Text, Text, (Length + 1) * (INT)sizeof(TCHAR));
	return Entry;
}
} // namespace

// Finds the text or adds it, so constructing a name from new text always grows the table. The
// first spelling registered is the one kept: "core" finds the predefined "Core", gets index 20 and
// prints as "Core".
FName::FName(const TCHAR* Name)
{
	checkAt(Name, "Core\\UnName", 65);
	// Without this stop, a name built too early, for instance by a static object, would take slot
	// 0, and StaticInit would then find the slot of "None" occupied.
	if (!Initialized)
		appErrorf(TEXT("FName constructed before FName::StaticInit"));

	// The empty text is "None" and never enters the table.
	if (!*Name)
	{
		Index = NAME_None;
		return;
	}

	// Kept for the insertion below, so a new text is hashed only once.
	const INT Bucket = NameBucket(Name);
	// Either branch alone settles whether the text exists, because a flagged chain has all its
	// entries in the tree. A miss in the tree therefore needs no walk of the chain.
	if (GChainInTree[Bucket])
	{
		// Name serves only for comparison here; the tree does not keep the caller's pointer.
		const auto Found = GNameTree->find(Name);
		if (Found != GNameTree->end())
		{
			Index = Found->second->Index;
			return;
		}
	}
	else
	{
		// Walks from the newest entry to the oldest. The number of steps is limited by ChainBound,
		// as longer chains take the other branch.
		for (FNameEntry* Entry = NameBuckets[Bucket]; Entry; Entry = Entry->HashNext)
		{
			// Different texts can share a bucket, so the text itself decides.
			if (appStricmp(Entry->Text, Name) == 0)
			{
				Index = Entry->Index;
				return;
			}
		}
	}

	// New names go after the highest slot in use, never into a gap.
	Index = NameEntries.Add(1);
	// The highest predefined index is 844, so the first name added after StaticInit gets 845. The
	// text is copied, so the caller's buffer may go away afterwards.
	FNameEntry* Entry = AllocateNameEntry(Index, 0, Name, appStrlen(Name));
	// The old head must be saved in HashNext before the bucket is overwritten, or the rest of the
	// chain would be lost.
	Entry->HashNext = NameBuckets[Bucket];
	NameBuckets[Bucket] = Entry;
	NameEntries[Index] = Entry;
	// Comes last because it reads the bucket head. The array has already grown, so the bound takes
	// the new name into account.
	CountChainEntry(Bucket);
}

// Returns a pointer into the entry, not a copy: callers must not free it, nor keep it past
// StaticExit. The cast to DWORD makes one comparison reject both ends, since -1 becomes
// 4294967295. An index in a gap, such as 16, also gives the empty text, as does any index once
// StaticExit has emptied the array.
const TCHAR* FName::operator*() const
{
	// Only a fatal error raised while StaticInit is still registering can ask
	// for an event whose entry is not there yet; its line must still be written.
	if ((DWORD)Index >= (DWORD)NameEntries.Num() || !NameEntries[Index])
		return TEXT("");
	return NameEntries[Index]->Text;
}

// Links a ready-made entry at the index it carries and takes ownership of it. Rows may come in any
// order: with 16 slots in use, index 20 adds null slots 16 to 20 and fills the last, while a lower
// index goes into a slot that already exists. Texts are not compared here.
void FName::Hardcode(FNameEntry* Entry)
{
	const INT Bucket = NameBucket(Entry->Text);
	Entry->HashNext = NameBuckets[Bucket];
	NameBuckets[Bucket] = Entry;
	CountChainEntry(Bucket);

	// One slot at a time, so the array's capacity follows the ordinary growth rule.
	while (NameEntries.Num() <= Entry->Index)
		NameEntries[NameEntries.Add(1)] = nullptr;

	// The loop above has made the index valid and new slots are null, so a non-null slot means an
	// earlier row claimed the same index.
	if (NameEntries[Entry->Index])
		appErrorf(TEXT("Hardcoded name %i was duplicated"), Entry->Index);
	NameEntries[Entry->Index] = Entry;
}

// Needs the allocator, the CRC table and GLog to be up, as it allocates entries, hashes their
// texts and logs a line at the end.
void FName::StaticInit()
{
	// A second call is allowed only after StaticExit. On a live table it would clear the bucket
	// heads and so cut every existing name off from lookup.
	checkText(Initialized == 0, "Initialized==0", "Core\\UnName", 180);

	// Set before registering, so that a fatal error during registration is
	// logged as a running system's line, not as one from before start-up.
	Initialized = 1;
	// Matters when starting again after a StaticExit, which leaves the heads pointing at freed
	// entries.
	for (INT i = 0; i < (INT)ARRAY_COUNT(NameBuckets); i++)
		NameBuckets[i] = nullptr;
	// The counts must start from zero together with the chains, before Hardcode begins counting.
	ResetChains();

	// Hardcode links entries without lookups; the scan below catches a list
	// that names the same text twice.
	for (const FPredefinedName& Predefined : GPredefinedNames)
		Hardcode(AllocateNameEntry(Predefined.Index, Predefined.Flags, Predefined.Text,
		                           appStrlen(Predefined.Text)));

	// Equal texts hash to the same bucket, so comparing within each chain is enough. Each pair is
	// compared once: a chain of three takes three comparisons. Chains that moved to the tree are
	// covered too, as their links remain.
	for (INT Bucket = 0; Bucket < (INT)ARRAY_COUNT(NameBuckets); Bucket++)
		for (FNameEntry* Entry = NameBuckets[Bucket]; Entry; Entry = Entry->HashNext)
			for (FNameEntry* Other = Entry->HashNext; Other; Other = Other->HashNext)
				if (appStricmp(Entry->Text, Other->Text) == 0)
					appErrorf(TEXT("Name '%s' was duplicated"), Entry->Text);

	// Logged after registration, so the text of the event name can already be looked up.
	GLog->Logf(NAME_Init, TEXT("Name subsystem initialized"));
}

// Every pointer obtained from operator* dangles after this call. FName values that are still held
// keep their number but read as empty text.
void FName::StaticExit()
{
	checkAt(Initialized, "Core\\UnName", 210);

	// Each entry occupies exactly one slot, so going through the array frees each one once;
	// walking chains or tree is not needed.
	for (INT i = 0; i < NameEntries.Num(); i++)
		if (NameEntries[i])
			appFree(NameEntries[i]);
	// Leaves no index in range, so operator* cannot reach a freed entry, and the next StaticInit
	// finds no slot taken.
	NameEntries.Empty();
	// The tree's keys point into entries that are already freed. That is harmless here because
	// destroying a map does not compare its keys; a lookup or insertion at this point would read
	// freed memory.
	ResetChains();

	// Cleared before the line is logged: the log then treats it like a line
	// written before start-up. The bucket heads are stale from here on and are
	// reset by the next StaticInit.
	Initialized = 0;
	// The table is empty by now, so asking for the text of NAME_Exit through operator* yields the
	// empty string.
	GLog->Logf(NAME_Exit, TEXT("Name subsystem shut down"));
}
