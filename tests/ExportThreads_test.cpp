// The export on several threads: the thread layer of the platform interface,
// the -threads switch, and runs of the tool with one and with eight threads
// that must not differ in a byte of any file, console line, log line or exit
// code, on good packages, damaged ones and packages made to collide, fail and
// leave faces out. Last, a fatal error raised on the main thread while the
// workers write, one raised on a worker, and one in a package's load after
// a failed save has ended the workers: the process ends with the sequential
// run's files (or a prefix of them), no temporary file and no folder that
// run did not make.
#include "TestSupport.h"
#include "PackageWriter.h"
#include "DamageTable.h"
#include "UnExport.h"
#include "UnExportThreads.h"
#include "UnExportRun.h"
#include "UnJobPool.h"
#include "UnMeshExport.h"
#include "UnLinker.h"
#include "UnPackageRun.h"
#include "UnReadAhead.h"
#include "UnPlatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace
{
/*-----------------------------------------------------------------------------
	Threads, locks and conditions.
-----------------------------------------------------------------------------*/

// Counts under the lock, and hands a token round the threads in turn through
// the condition: a lost wake hangs, a missing lock loses counts.
struct FRing
{
	PlatMutex Lock = PlatCreateMutex();
	PlatCondition Turn = PlatCreateCondition();
	INT Threads = 0;
	INT Rounds = 0;
	INT Token = 0;   // whose turn, under Lock
	INT Counted = 0; // under Lock
	std::vector<INT> Order;
	~FRing()
	{
		PlatDestroyCondition(Turn);
		PlatDestroyMutex(Lock);
	}
};

struct FRingMember
{
	FRing* Ring;
	INT Index;
};

void RingMain(void* Arg)
{
	FRingMember& Me = *static_cast<FRingMember*>(Arg);
	FRing& Ring = *Me.Ring;
	for (INT Round = 0; Round < Ring.Rounds; Round++)
	{
		PlatLockMutex(Ring.Lock);
		while (Ring.Token % Ring.Threads != Me.Index)
			PlatWaitCondition(Ring.Turn, Ring.Lock);
		Ring.Order.push_back(Me.Index);
		Ring.Token++;
		PlatWakeAll(Ring.Turn);
		PlatUnlockMutex(Ring.Lock);
		for (INT k = 0; k < 100; k++)
		{
			PlatLockMutex(Ring.Lock);
			Ring.Counted++;
			PlatUnlockMutex(Ring.Lock);
		}
	}
}

TEST(ExportThreads, ThreadsTakeTurnsThroughTheConditionAndCountUnderTheLock)
{
	FRing Ring;
	ASSERT_TRUE(Ring.Lock && Ring.Turn);
	Ring.Threads = 6;
	Ring.Rounds = 50;
	std::vector<FRingMember> Members;
	for (INT i = 0; i < Ring.Threads; i++)
		Members.push_back({ &Ring, i });
	std::vector<PlatThread> Threads;
	for (FRingMember& Member : Members)
		Threads.push_back(PlatStartThread(RingMain, &Member));
	for (PlatThread Thread : Threads)
	{
		EXPECT_NE(Thread, nullptr);
		PlatJoinThread(Thread);
	}
	EXPECT_EQ(Ring.Counted, Ring.Threads * Ring.Rounds * 100);
	ASSERT_EQ(Ring.Order.size(), (size_t)(Ring.Threads * Ring.Rounds));
	for (size_t i = 0; i < Ring.Order.size(); i++)
		EXPECT_EQ(Ring.Order[i], (INT)(i % Ring.Threads)) << "turn " << i;
}

// An open pool: jobs come in batches while it runs and its workers grow with
// them; every job runs once, never more than the window ahead of the last one
// reported, and the workers end once the pool is closed and empty.
struct FBatchRunner final : FJobRunner
{
	std::atomic<int> Runs[600] = {};
	std::atomic<int> Reported{ 0 };
	std::atomic<int> AheadOfWindow{ 0 };
	void RunJob(INT Index, INT Worker) override
	{
		if (Index >= Reported.load() + 8)
			AheadOfWindow++;
		if (Worker < 0 || Worker >= 6)
			AheadOfWindow += 1000;
		Runs[Index]++;
	}
};

TEST(ExportThreads, AnOpenPoolTakesJobsInBatchesWhileItRuns)
{
	FBatchRunner Runner;
	FJobPool Pool(Runner, 0, 8, EJobPoolJobs::Open);
	INT Added = 0;
	for (INT Batch = 0; Batch < 20; Batch++)
	{
		const INT Count = Batch % 4 == 3 ? 0 : 10 + Batch;
		ASSERT_TRUE(Pool.Add(Count));
		// Workers as jobs come: one, then up to six.
		EXPECT_GE(Pool.Start(Batch < 2 ? 1 : 6, 6), 1);
		for (INT j = Added; j < Added + Count; j++)
		{
			Pool.Wait(j);
			Runner.Reported = j + 1;
			Pool.MarkReported(j);
		}
		Added += Count;
	}
	Pool.Close();
	EXPECT_FALSE(Pool.Add(1));
	Pool.Stop();
	ASSERT_LE(Added, 600);
	for (INT j = 0; j < Added; j++)
		EXPECT_EQ(Runner.Runs[j].load(), 1) << "job " << j;
	EXPECT_EQ(Runner.Runs[Added].load(), 0);
	EXPECT_EQ(Runner.AheadOfWindow.load(), 0);
}

// Pools one after another run on the same threads, kept between them; a pool
// started from a job never takes the thread that runs the job; once the kept
// threads are ended, a pool makes new ones. A thread is known by a mark of
// its own, given by the first job it runs (an identifier of the system may
// come back for a new thread).
thread_local int GThreadMark = 0;
std::atomic<int> GThreadMarks{ 0 };

// A set of marks that never allocates: the jobs fill it on the workers, where
// global new (the runtime's allocator, which takes no locks) must not be used.
struct FMarkSet
{
	static constexpr int Most = 1024;
	bool Has[Most] = {};
	size_t Count = 0;
	void insert(int Mark)
	{
		if (Mark > 0 && Mark < Most && !Has[Mark])
		{
			Has[Mark] = true;
			Count++;
		}
	}
	bool count(int Mark) const { return Mark > 0 && Mark < Most && Has[Mark]; }
	bool empty() const { return Count == 0; }
	size_t size() const { return Count; }
	// On the main thread only.
	std::vector<int> List() const
	{
		std::vector<int> Marks;
		for (int Mark = 1; Mark < Most; Mark++)
			if (Has[Mark])
				Marks.push_back(Mark);
		return Marks;
	}
};

struct FThreadMarkRunner final : FJobRunner
{
	std::mutex Lock;
	FMarkSet Found;  // the marks the jobs ran under
	FMarkSet Before; // of those, the marks set before this runner's first job
	std::atomic<int> Runs{ 0 };
	FThreadMarkRunner* Inner = nullptr; // for a pool started from each job
	std::atomic<int> InnerOnOuterThread{ 0 };
	FMarkSet Marked;
	int AllThreads = 0; // jobs wait until this many threads have each run one
	void RunJob(INT, INT) override
	{
		{
			std::lock_guard<std::mutex> Hold(Lock);
			if (!GThreadMark)
				Marked.insert(GThreadMark = ++GThreadMarks);
			else if (!Marked.count(GThreadMark))
				Before.insert(GThreadMark);
			Found.insert(GThreadMark);
		}
		for (int Tries = 0; Tries < 10000; Tries++)
		{
			{
				std::lock_guard<std::mutex> Hold(Lock);
				if ((int)Found.size() >= AllThreads)
					break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		Runs++;
		if (Inner)
		{
			FThreadMarkRunner Own;
			FJobPool Pool(Own, 16, 16);
			if (Pool.Start(2) < 1)
				return;
			Pool.Wait(15);
			Pool.Stop();
			Inner->Runs += Own.Runs.load();
			if (Own.Found.count(GThreadMark))
				InnerOnOuterThread++;
		}
	}
};

void RunPool(FThreadMarkRunner& Runner, INT Jobs, INT Threads)
{
	FJobPool Pool(Runner, Jobs, Jobs);
	EXPECT_EQ(Pool.Start(Threads), Threads);
	for (INT j = 0; j < Jobs; j++)
	{
		Pool.Wait(j);
		Pool.MarkReported(j);
	}
	Pool.Stop();
	EXPECT_EQ(Runner.Runs.load(), Jobs);
}

TEST(ExportThreads, PoolsOneAfterAnotherShareTheirThreads)
{
	appEndIdleThreads();
	FThreadMarkRunner First, Second;
	First.AllThreads = 4;
	RunPool(First, 200, 4);
	RunPool(Second, 200, 4);
	EXPECT_TRUE(First.Before.empty());
	EXPECT_TRUE(Second.Marked.empty());
	EXPECT_EQ(Second.Before.List(), Second.Found.List());
	for (const int Mark : Second.Found.List())
		EXPECT_TRUE(First.Found.count(Mark));

	FThreadMarkRunner Outer, Inner;
	Outer.Inner = &Inner;
	RunPool(Outer, 8, 3);
	EXPECT_EQ(Inner.Runs.load(), 8 * 16);
	EXPECT_EQ(Outer.InnerOnOuterThread.load(), 0);

	appEndIdleThreads();
	FThreadMarkRunner Third;
	RunPool(Third, 50, 2);
	EXPECT_TRUE(Third.Before.empty());
	EXPECT_FALSE(Third.Marked.empty());
}

/*-----------------------------------------------------------------------------
	Packages.
-----------------------------------------------------------------------------*/

// A grid of N x N vertices in two sections, large enough that its text goes
// to its file in several pieces.
FMeshDesc MakeGridMesh(const TCHAR* Name, INT N, INT Seed)
{
	FMeshDesc Mesh = MakeCubeMesh(Name);
	Mesh.VertexStream.Vertices.Empty();
	Mesh.UVStreams(0).UVs.Empty();
	Mesh.IndexBuffer.Indices.Empty();
	for (INT y = 0; y < N; y++)
		for (INT x = 0; x < N; x++)
		{
			FMeshVertex Vertex =
			    Mesh.VertexStream.Vertices.Num() ? Mesh.VertexStream.Vertices(0) : FMeshVertex{};
			Vertex.Position = { x * 0.37f + Seed, y * -1.25f, (x ^ y) * 1e-3f * Seed };
			Mesh.VertexStream.Vertices.AddItem(Vertex);
			Mesh.UVStreams(0).UVs.AddItem(FMeshUV{ x / (FLOAT)N, y * 0.3f });
		}
	for (INT y = 0; y + 1 < N; y++)
		for (INT x = 0; x + 1 < N; x++)
		{
			const _WORD A = (_WORD)(y * N + x), B = (_WORD)(A + 1), C = (_WORD)(A + N),
			            D = (_WORD)(C + 1);
			for (const _WORD I : { A, C, B, B, C, D })
				Mesh.IndexBuffer.Indices.AddItem(I);
		}
	const INT Faces = Mesh.IndexBuffer.Indices.Num() / 3;
	FSectionDesc Second = Mesh.Sections(0);
	Mesh.Sections(0).NumTriangles = (_WORD)(Faces / 2);
	Second.FirstIndex = (_WORD)(3 * (Faces / 2));
	Second.NumTriangles = (_WORD)(Faces - Faces / 2);
	Mesh.Sections.AddItem(Second);
	return Mesh;
}

// A few hundred meshes, some large, with every case the run must report the
// same way: names that collide (by case, with a suffix another mesh has, a
// device name), meshes without vertices or faces, faces outside the buffers,
// a section cut short, and the names Locked and Folder, whose targets the
// test makes unwritable (and Crowd010, whose target is an old file).
FPackageImage BuildCrowdPackage()
{
	FPackageWriter Writer;
	const INT Textures = Writer.AddImport(TEXT("Core"), TEXT("Package"), 0, TEXT("CrowdTextures"));
	const INT Rough = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Textures, TEXT("Rough"));
	const INT Smooth = Writer.AddImport(TEXT("Engine"), TEXT("Texture"), Textures, TEXT("Smooth"));
	for (INT i = 0; i < 320; i++)
	{
		FString Name = FString::Printf(TEXT("Crowd%03i"), i);
		switch (i % 16)
		{
		case 3:
			Name = TEXT("Rock");
			break;
		case 5:
			Name = TEXT("ROCK");
			break;
		case 7:
			Name = TEXT("Rock_2");
			break;
		case 9:
			Name = FString::Printf(TEXT("Co:lon%i"), i % 3);
			break;
		case 11:
			Name = TEXT("con");
			break;
		}
		if (i == 100)
			Name = TEXT("Locked");
		if (i == 200)
			Name = TEXT("Folder");
		FMeshDesc Mesh = i % 10 == 0  ? MakeGridMesh(*Name, 40 + i % 30, i)
		                 : i % 3 == 0 ? MakeTwoSectionMesh(*Name)
		                              : MakeCubeMesh(*Name);
		Mesh.Materials.Empty();
		for (INT s = 0; s < Mesh.Sections.Num(); s++)
			Mesh.Materials.AddItem(FMaterialDesc(s % 2 ? Rough : Smooth));
		if (i % 23 == 4)
			Mesh.VertexStream.Vertices.Empty(); // no vertices
		if (i % 29 == 6)
			Mesh.IndexBuffer.Indices.Empty(); // no faces
		if (i % 17 == 8 && Mesh.IndexBuffer.Indices.Num())
			Mesh.IndexBuffer.Indices(1) = 60000; // a corner outside the vertices
		if (i % 19 == 2)
			Mesh.Sections(0).FirstIndex =
			    (_WORD)(Mesh.IndexBuffer.Indices.Num() - 3); // past the end
		if (i % 13 == 1)
			Mesh.Sections.AddItem(Mesh.Sections(0)); // the same faces again: cut short
		Writer.AddMesh(Mesh);
	}
	return Writer.Build();
}

TArray<BYTE> Bytes(const FPackageImage& Image)
{
	return Image.Bytes;
}

// A package of samples/, by name.
TArray<BYTE> SamplePackage(const char* Name)
{
	std::string Content;
	EXPECT_TRUE(ReadFileBytes(SourceDir() + "/samples/" + Name + ".pkg", Content)) << Name;
	TArray<BYTE> Package;
	for (const char C : Content)
		Package.AddItem((BYTE)C);
	return Package;
}

/*-----------------------------------------------------------------------------
	Runs.
-----------------------------------------------------------------------------*/

struct FRun
{
	int ExitCode = -1;
	std::string Console;
	std::string Log;
	std::map<std::string, std::string> Files; // below the run's folder, by relative path
};

void ReadTree(const std::string& Dir, const std::string& Prefix,
              std::map<std::string, std::string>& Out)
{
	TArray<FString> Files, Folders;
	const FString Pattern = ToF(Dir + Prefix) + TEXT("*");
	GFileManager->FindFiles(Files, *Pattern, 1, 0);
	GFileManager->FindFiles(Folders, *Pattern, 0, 1);
	for (const FString& File : Files)
	{
		std::string Content;
		ReadFileBytes(Dir + Prefix + ToStd(File), Content);
		Out[Prefix + ToStd(File)] = Content;
	}
	for (const FString& Folder : Folders)
	{
		Out[Prefix + ToStd(Folder) + "/"] = "";
		ReadTree(Dir, Prefix + ToStd(Folder) + "/", Out);
	}
}

// What may differ between two runs: the time stamps, the measured processor
// speed and the thread switch as the log repeats the command line.
std::string Comparable(const std::string& Text)
{
	static const std::regex Time("[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
	static const std::regex Speed("CPU Speed=[^\r\n]*");
	static const std::regex Switch("-threads=[0-9]+");
	std::string Result = std::regex_replace(Text, Time, "<time>");
	Result = std::regex_replace(Result, Speed, "CPU Speed=<speed>");
	return std::regex_replace(Result, Switch, "-threads=<n>");
}

class ExportThreadsRun : public ::testing::Test
{
protected:
	// Prepare makes the unwritable targets in a run's folder before it runs.
	using FPrepare = void (*)(const std::string& RunDir);
	// Further switches for both runs, such as -gallery, or further items:
	// "{dir}" in one stands for the run's folder.
	static inline std::vector<std::string> ExtraSwitches;
	void TearDown() override { ExtraSwitches.clear(); }

	// The tool in a folder of its own on Packages (written there first) with
	// -threads=Threads; everything the folder holds afterwards is the result.
	// With FileLimit (POSIX only) no file of the run may grow past that many
	// bytes: the writes beyond fail as on a full disk.
	static FRun RunTool(const std::vector<std::pair<std::string, TArray<BYTE>>>& Packages,
	                    INT Threads, FPrepare Prepare, INT FileLimit = 0)
	{
		FRun Result;
		const std::string Dir = MakeTempDir("threads-run");
		EXPECT_FALSE(Dir.empty());
		const std::string Exe = CopyMeshtool(Dir);
		std::vector<std::string> Args;
		// For a second package of the same name.
		EXPECT_TRUE(PlatCreateDirectory(*ToF(Dir + "Sub")));
		for (const auto& Package : Packages)
		{
			const std::string Path = Dir + Package.first + ".pkg";
			EXPECT_TRUE(WriteFileBytes(Path, std::string((const char*)Package.second.GetTypedData(),
			                                             Package.second.Num())));
			Args.push_back(Path);
		}
		Args.push_back("-threads=" + std::to_string(Threads));
		for (std::string Extra : ExtraSwitches)
		{
			for (size_t At; (At = Extra.find("{dir}")) != std::string::npos;)
				Extra.replace(At, 5, Dir);
			Args.push_back(Extra);
		}
		if (Prepare)
			Prepare(Dir);
		if (FileLimit)
		{
			// The shell's limit counts blocks of 512 bytes; the signal of a
			// write past it is ignored, so the write fails instead.
			Args.insert(Args.begin(), { "-c",
			                            "trap '' XFSZ; ulimit -f " + std::to_string(FileLimit / 512)
			                                + "; exec \"$0\" \"$@\"",
			                            Exe });
			Result.ExitCode = RunProgram("/bin/sh", Args, &Result.Console, true);
		}
		else
			Result.ExitCode = RunProgram(Exe, Args, &Result.Console, true);
		ReadFileBytes(Dir + "meshtool.log", Result.Log);
		// The two runs have folders of their own.
		std::string Other = Dir;
		for (char& C : Other)
			C = C == '/' ? '\\' : C == '\\' ? '/' : C;
		for (std::string* Text : { &Result.Console, &Result.Log })
			for (const std::string& Form : { Dir, Other })
				for (size_t At; (At = Text->find(Form)) != std::string::npos;)
					Text->replace(At, Form.size(), "<dir>/");
		ReadTree(Dir, "", Result.Files);
		// The catalogue names the packages as the command line did.
		if (Result.Files.count("index.html"))
		{
			std::string& Page = Result.Files.at("index.html");
			for (const std::string& Form : { Dir, Other })
				for (size_t At; (At = Page.find(Form)) != std::string::npos;)
					Page.replace(At, Form.size(), "<dir>/");
		}
		Result.Files.erase("meshtool.log");
		Result.Files.erase(Exe.substr(Dir.size()));
		// Read-only files go back to writable so the folder can be removed.
		for (const auto& File : Result.Files)
			PlatClearAttributes(*ToF(Dir + File.first));
		GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
		return Result;
	}

	// Both runs, compared in every byte.
	static void ExpectSame(const std::string& Case,
	                       const std::vector<std::pair<std::string, TArray<BYTE>>>& Packages,
	                       FPrepare Prepare = nullptr, INT FileLimit = 0)
	{
		const FRun One = RunTool(Packages, 1, Prepare, FileLimit);
		const FRun Eight = RunTool(Packages, 8, Prepare, FileLimit);
		EXPECT_EQ(One.ExitCode, Eight.ExitCode) << Case;
		EXPECT_EQ(Comparable(One.Console), Comparable(Eight.Console)) << Case;
		EXPECT_EQ(Comparable(One.Log), Comparable(Eight.Log)) << Case;
		std::vector<std::string> OneNames, EightNames;
		for (const auto& File : One.Files)
			OneNames.push_back(File.first);
		for (const auto& File : Eight.Files)
			EightNames.push_back(File.first);
		ASSERT_EQ(OneNames, EightNames) << Case;
		for (const auto& File : One.Files)
			EXPECT_TRUE(File.second == Eight.Files.at(File.first))
			    << Case << ": " << File.first << " differs";
	}
};

TEST_F(ExportThreadsRun, SamplesAreTheSame)
{
	for (const char* Name : { "Sample", "Legacy" })
	{
		ExpectSame(Name, { { Name, SamplePackage(Name) } });
	}
}

void MakeTargetsUnwritable(const std::string& Dir)
{
	ASSERT_TRUE(PlatCreateDirectory(*ToF(Dir + "Crowd")));
	ASSERT_TRUE(WriteFileBytes(Dir + "Crowd/Locked.obj", "kept"));
	ASSERT_TRUE(PlatMakeReadOnly(*ToF(Dir + "Crowd/Locked.obj")));
	ASSERT_TRUE(PlatCreateDirectory(*ToF(Dir + "Crowd/Folder.obj")));
	// And one old file that the run replaces.
	ASSERT_TRUE(WriteFileBytes(Dir + "Crowd/Crowd010.obj", "old"));
	// Links, to a file outside and to nowhere: each is replaced by the mesh's
	// file, never written through. (Wine's links are not the host's, so
	// natively only.)
	if (!WindowsBuild())
	{
		ASSERT_TRUE(WriteFileBytes(Dir + "Linked.obj", "old"));
		ASSERT_TRUE(MakeSymbolicLink(Dir + "Crowd", "Crowd012.obj", "../Linked.obj"));
		ASSERT_TRUE(MakeSymbolicLink(Dir + "Crowd", "Crowd013.obj", "../Nowhere.obj"));
	}
}

TEST_F(ExportThreadsRun, CollisionsEmptyMeshesLostFacesAndUnwritableFilesAreTheSame)
{
	const FRun Probe =
	    RunTool({ { "Crowd", Bytes(BuildCrowdPackage()) } }, 8, MakeTargetsUnwritable);
	// The package holds what it is meant to: every kind of report is there.
	for (const char* Text :
	     { "saved as Rock_3.obj: its file name was taken", "has no vertices or surfs!",
	       "has faces outside its buffers", "is cut short", "Couldn't save file: " })
		EXPECT_NE(Probe.Console.find(Text), std::string::npos) << Text;
	EXPECT_EQ(Probe.ExitCode, 2);
	EXPECT_EQ(Probe.Files.at("Crowd/Locked.obj"), "kept");
	EXPECT_NE(Probe.Files.at("Crowd/Crowd010.obj"), "old");
	if (!WindowsBuild())
	{
		EXPECT_EQ(Probe.Files.at("Linked.obj"), "old");
		EXPECT_EQ(Probe.Files.count("Nowhere.obj"), 0u);
		for (const char* Name : { "Crowd/Crowd012.obj", "Crowd/Crowd013.obj" })
		{
			EXPECT_EQ(Probe.Files.at(Name).rfind("# Generated", 0), 0u) << Name;
			EXPECT_EQ(Probe.Console.find(Name + 6), std::string::npos) << Name;
		}
	}
	for (const auto& File : Probe.Files)
		EXPECT_EQ(File.first.find(".tmp"), std::string::npos) << File.first;

	ExpectSame("crowd", { { "Crowd", Bytes(BuildCrowdPackage()) } }, MakeTargetsUnwritable);
	ExpectSame("crowd, twice in one run", { { "Crowd", Bytes(BuildCrowdPackage()) },
	                                        { "Sub/Crowd", Bytes(BuildCrowdPackage()) } });
}

void MakeFolderAFile(const std::string& Dir)
{
	ASSERT_TRUE(WriteFileBytes(Dir + "Crowd", "not a folder"));
}

TEST_F(ExportThreadsRun, AFolderThatCannotBeMadeIsTheSame)
{
	// Every save fails on a worker: the run goes on as the sequential one.
	ExpectSame("folder is a file", { { "Crowd", Bytes(BuildCrowdPackage()) } }, MakeFolderAFile);
}

TEST_F(ExportThreadsRun, FilesThatCannotBeWrittenWholeAreTheSame)
{
	const std::string Exe = MeshtoolExe();
	if ((Exe.size() > 4 && Exe.compare(Exe.size() - 4, 4, ".exe") == 0) || !FileExists("/bin/sh"))
		GTEST_SKIP() << "the file size limit is set through a POSIX shell";
	// The large meshes' texts are past the limit, the small ones within it:
	// a worker's save fails part way and the rest of the run must still be
	// the sequential one.
	const INT Limit = 64 * 1024;
	const FRun Probe = RunTool({ { "Crowd", Bytes(BuildCrowdPackage()) } }, 8, nullptr, Limit);
	EXPECT_NE(Probe.Console.find("Couldn't save file: "), std::string::npos);
	EXPECT_NE(Probe.Files.count("Crowd/Crowd001.obj"), 0u);
	EXPECT_EQ(Probe.Files.count("Crowd/Crowd000.obj"), 0u);
	for (const auto& File : Probe.Files)
		EXPECT_EQ(File.first.find(".tmp"), std::string::npos) << File.first;
	ExpectSame("file size limit", { { "Crowd", Bytes(BuildCrowdPackage()) } }, nullptr, Limit);
}

// Meshes large enough to be formatted in parts on helper threads, two of
// them at once on two workers, beside small ones; one has faces outside its
// buffers and keeps its one thread.
FPackageImage BuildHugePackage()
{
	FPackageWriter Writer;
	Writer.AddMesh(MakeGridMesh(TEXT("HugeA"), 140, 1));
	Writer.AddMesh(MakeCubeMesh(TEXT("Small")));
	Writer.AddMesh(MakeGridMesh(TEXT("HugeB"), 131, 2));
	FMeshDesc LeftOut = MakeGridMesh(TEXT("HugeLeftOut"), 120, 3);
	LeftOut.IndexBuffer.Indices(4000) = 60000;
	Writer.AddMesh(LeftOut);
	return Writer.Build();
}

TEST_F(ExportThreadsRun, HugeMeshesInPartsAreTheSame)
{
	const FRun Probe = RunTool({ { "Huge", Bytes(BuildHugePackage()) } }, 8, nullptr);
	ASSERT_GT(Probe.Files.at("Huge/HugeA.obj").size(), 2000000u);
	ExpectSame("huge meshes", { { "Huge", Bytes(BuildHugePackage()) } });
	const std::string Exe = MeshtoolExe();
	if ((Exe.size() > 4 && Exe.compare(Exe.size() - 4, 4, ".exe") == 0) || !FileExists("/bin/sh"))
		return; // the file size limit is set through a POSIX shell
	// The huge files fail part way, between two of their parts.
	ExpectSame("huge meshes, file size limit", { { "Huge", Bytes(BuildHugePackage()) } }, nullptr,
	           1000 * 1024);
}

TEST_F(ExportThreadsRun, DamagedPackagesAreTheSame)
{
	const TArray<BYTE> Whole = Bytes(BuildCrowdPackage());
	// Cut short at points through the tables and the meshes' data.
	for (INT Cut : { 40, 300, Whole.Num() / 3, Whole.Num() / 2, Whole.Num() - 7 })
	{
		TArray<BYTE> Short;
		for (INT i = 0; i < Cut; i++)
			Short.AddItem(Whole(i));
		ExpectSame("cut at " + std::to_string(Cut), { { "Crowd", Short } });
	}
	// A fatal error in a late mesh's data, while the workers already write
	// the meshes before it (their names all their own): its files and its
	// folder go again, as the run on one thread made none.
	FBenchOptions Options;
	Options.NumMeshes = 300;
	Options.MaxVertices = 2000;
	FPackageImage Late = BuildBenchPackage(Options);
	Late.Patch8(Late.Offset(TEXT("Bench00250/None")), 0x81);
	ExpectSame("fatal in a late mesh", { { "Late", Bytes(Late) } });
	// Mesh data overwritten in the middle.
	TArray<BYTE> Patched = Whole;
	for (INT i = Whole.Num() / 2; i < Whole.Num() / 2 + 64; i++)
		Patched(i) = 0xFF;
	ExpectSame("patched", { { "Crowd", Patched } });
}

// Several packages in one run: on several threads the next package is read
// while the workers still write the one before, and everything shown and left
// must be what the packages taken in turn give, whatever goes wrong where.
TEST_F(ExportThreadsRun, SeveralPackagesAreTheSame)
{
	const TArray<BYTE> Crowd = Bytes(BuildCrowdPackage());
	TArray<BYTE> Short;
	for (INT i = 0; i < Crowd.Num() / 2; i++)
		Short.AddItem(Crowd(i));
	// A bad name reference, the fatal error of a run of one package, in the
	// tables and in a mesh's data (after its lines were logged).
	std::vector<const FDamageRow*> FatalRows;
	for (const FDamageRow& Row : DamageTable())
		if (Row.Outcome == OUT_Fatal
		    && (FatalRows.empty() || Row.Edit.What.find("Alpha/") != std::string::npos))
			FatalRows.push_back(&Row);
	ASSERT_GE(FatalRows.size(), 2u);
	FatalRows.resize(2);
	const std::vector<std::pair<std::string, TArray<BYTE>>> Run = {
		{ "Crowd", Crowd },
		{ "Sample", SamplePackage("Sample") },
		{ "Sub/Crowd", Crowd },
		{ "Short", Short },
		{ "Empty", TArray<BYTE>() },
		{ "Legacy", SamplePackage("Legacy") },
		{ "Huge", Bytes(BuildHugePackage()) },
	};
	ExpectSame("packages in turn", Run, MakeTargetsUnwritable);

	// Among several it fails only its own package: read while the package
	// before is still written, and with the next one read while its own
	// meshes are written.
	for (const FDamageRow* Row : FatalRows)
	{
		const std::vector<std::pair<std::string, TArray<BYTE>>> Packages = {
			{ "Crowd", Crowd },
			{ "Bad", Bytes(BuildDamageFixture(*Row)) },
			{ "Sample", SamplePackage("Sample") },
		};
		const FRun Probe = RunTool(Packages, 8, nullptr);
		EXPECT_EQ(Probe.ExitCode, 2) << Row->Name();
		EXPECT_NE(Probe.Console.find(Row->Reason), std::string::npos) << Row->Name();
		EXPECT_EQ(Probe.Log.find("Critical: "), std::string::npos) << Row->Name();
		EXPECT_NE(Probe.Files.count("Crowd/Crowd001.obj"), 0u) << Row->Name();
		EXPECT_NE(Probe.Files.count("Sample/Cube.obj"), 0u) << Row->Name();
		ExpectSame("a bad name in the second, " + Row->Name(), Packages);
	}

	// Items that only exist once the package before is written, or never;
	// the page and two formats.
	ExtraSwitches = { "{dir}Crowd/Crowd001.obj", "{dir}Missing.pkg", "{dir}Crowd/index.html",
		              "-gallery", "-format=obj,glb" };
	ExpectSame("files the run writes, named as packages", { { "Crowd", Crowd } });
	// Read ahead on several threads: a folder named as a package (it cannot
	// be read), one that is gone, and good ones after them, one named twice.
	ExtraSwitches = { "{dir}Folder.pkg", "{dir}Gone.pkg", "{dir}Sample.pkg", "{dir}Crowd.pkg" };
	ExpectSame("packages that cannot be read among good ones",
	           { { "Crowd", Crowd }, { "Sample", SamplePackage("Sample") } },
	           [](const std::string& Dir)
	           { ASSERT_TRUE(PlatCreateDirectory(*ToF(Dir + "Folder.pkg"))); });
	ExtraSwitches.clear();

	const std::string Exe = MeshtoolExe();
	if ((Exe.size() > 4 && Exe.compare(Exe.size() - 4, 4, ".exe") == 0) || !FileExists("/bin/sh"))
		return; // the file size limit is set through a POSIX shell
	ExpectSame("several packages, file size limit", Run, nullptr, 64 * 1024);
	// Once a save has failed the workers are gone, and the packages begun
	// after that (here the eleventh) are loaded without them.
	std::vector<std::pair<std::string, TArray<BYTE>>> Long = { { "Crowd", Crowd } };
	for (INT i = 0; i < PACKAGES_AHEAD_MAX + 1; i++)
		Long.push_back({ "Sample" + std::to_string(i), SamplePackage("Sample") });
	Long.push_back({ "Bad", Bytes(BuildDamageFixture(*FatalRows[1])) });
	ExpectSame("a bad name after a failed save", Long, nullptr, 64 * 1024);
}

/*-----------------------------------------------------------------------------
	The next packages read into the system's cache on helpers.
-----------------------------------------------------------------------------*/

// The helpers only read, whatever became of a file since its size was taken:
// the loader reads it after them, as ever, and finds out for itself.
TEST(ReadAhead, ReadsWhatIsLeftOfEachFileAndNothingElse)
{
	const std::string Dir = MakeTempDir("read-ahead");
	ASSERT_FALSE(Dir.empty());
	struct FCase
	{
		const char* Name;
		INT OnDisk; // -1: none, -2: a folder
		SQWORD Given;
	};
	const INT Piece = FReadAhead::PieceBytes;
	const FCase Cases[] = {
		{ "Whole.pkg", 2 * Piece + 5, 2 * Piece + 5 }, // three pieces, read side by side
		{ "Small.pkg", 1000, 1000 },
		{ "Shrunk.pkg", 100000, Piece + 100000 },
		{ "Gone.pkg", -1, 1 << 20 },
		{ "Folder.pkg", -2, 4096 },
		{ "Skipped.pkg", 1 << 20, 0 }, // a size of 0: not read ahead
	};
	TArray<FString> Paths;
	TArray<SQWORD> Sizes;
	SQWORD Expected = 0;
	for (const FCase& Case : Cases)
	{
		const std::string Path = Dir + Case.Name;
		if (Case.OnDisk == -2)
		{
			ASSERT_TRUE(PlatCreateDirectory(*ToF(Path)));
		}
		else if (Case.OnDisk >= 0)
		{
			ASSERT_TRUE(WriteFileBytes(Path, std::string((size_t)Case.OnDisk, 'x')));
		}
		Paths.AddItem(ToF(Path));
		Sizes.AddItem(Case.Given);
		if (Case.OnDisk >= 0 && Case.Given > 0)
			Expected += Case.OnDisk < Case.Given ? Case.OnDisk : Case.Given;
	}
	FReadAhead Ahead(Paths, Sizes, SQWORD(64) << 20);
	ASSERT_TRUE(Ahead.Start(4));
	Ahead.Passed(Paths.Num());
	Ahead.WaitForAll();
	EXPECT_EQ(Ahead.BytesRead(), Expected);
	Ahead.Stop();
	EXPECT_EQ(Ahead.BytesRead(), Expected);

	// Nothing to read: no helper starts, and the run reads as it always did.
	TArray<SQWORD> None;
	None.AddZeroFilled(Paths.Num());
	FReadAhead Idle(Paths, None, SQWORD(64) << 20);
	EXPECT_FALSE(Idle.Start(4));
}

// The window is the bound on what is read past the package being loaded.
TEST(ReadAhead, TheWindowHoldsTheReadersBackUntilTheLoaderPasses)
{
	const std::string Dir = MakeTempDir("read-ahead-window");
	ASSERT_FALSE(Dir.empty());
	const INT Piece = FReadAhead::PieceBytes;
	TArray<FString> Paths;
	TArray<SQWORD> Sizes;
	for (INT i = 0; i < 3; i++)
	{
		const std::string Path = Dir + "P" + std::to_string(i) + ".pkg";
		ASSERT_TRUE(WriteFileBytes(Path, std::string((size_t)Piece, char('a' + i))));
		Paths.AddItem(ToF(Path));
		Sizes.AddItem(Piece);
	}
	FReadAhead Ahead(Paths, Sizes, Piece);
	ASSERT_TRUE(Ahead.Start(4));
	const auto Reaches = [&](SQWORD Bytes)
	{
		for (INT Tries = 0; Tries < 1000 && Ahead.BytesRead() < Bytes; Tries++)
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		// Readers let past the window would have gone on by now.
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		return Ahead.BytesRead();
	};
	EXPECT_EQ(Reaches(Piece), Piece);
	Ahead.Passed(1);
	EXPECT_EQ(Reaches(2 * Piece), 2 * Piece);
	Ahead.Passed(3);
	Ahead.WaitForAll();
	EXPECT_EQ(Ahead.BytesRead(), 3 * Piece);
}

// A fatal error on the main thread while the helpers read ends the process
// as it always did: the helpers hold nothing the exit waits for.
TEST(ReadAhead, AFatalErrorWhileTheHelpersReadEndsTheRun)
{
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	const std::string Dir = "ReadAheadFatal/";
	PlatCreateDirectory(*ToF(Dir));
	TArray<FString> Paths;
	TArray<SQWORD> Sizes;
	for (INT i = 0; i < 4; i++)
	{
		const std::string Path = Dir + "P" + std::to_string(i) + ".pkg";
		ASSERT_TRUE(WriteFileBytes(Path, std::string((size_t)3 * FReadAhead::PieceBytes, 'x')));
		Paths.AddItem(ToF(Path));
		Sizes.AddItem(3 * FReadAhead::PieceBytes);
	}
	const auto Run = [&]()
	{
		EchoLogToStderr();
		FReadAhead* Ahead = new FReadAhead(Paths, Sizes, SQWORD(64) << 20);
		if (!Ahead->Start(4))
			appErrorf(TEXT("No helper started"));
		appErrorf(TEXT("Fatal error while packages are read ahead"));
	};
	EXPECT_EXIT(Run(), ::testing::ExitedWithCode(1), "Fatal error while packages are read ahead");
	GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
}

/*-----------------------------------------------------------------------------
	A fatal error on the main thread while the workers write.
-----------------------------------------------------------------------------*/

// An object of the export table whose export is a fatal error.
class FFatalObject : public FSerObjectBase
{
public:
	FFatalObject() : FSerObjectBase(FName(TEXT("Class")), FName(TEXT("M_100a")), 0) {}
	void Export(const FString&, const TCHAR*) override
	{
		appErrorf(TEXT("Fatal error in the middle of the export"));
	}
};

// Dir + "Fatal.pkg": 240 meshes M_000 to M_239, cubes and larger grids.
bool SaveFatalPackage(const std::string& Dir)
{
	PlatCreateDirectory(*ToF(Dir));
	FPackageWriter Writer;
	for (INT i = 0; i < 240; i++)
		Writer.AddMesh(i % 4 ? MakeCubeMesh(*FString::Printf(TEXT("M_%03i"), i))
		                     : MakeGridMesh(*FString::Printf(TEXT("M_%03i"), i), 60, i));
	return Writer.Build().Save(*ToF(Dir + "Fatal.pkg"));
}

TEST(ExportThreadsFatal, WorkersStopAndTheFilesAreThoseOfTheSequentialRun)
{
	// The child that runs a death test starts the test over (always so on
	// Windows): the folder must be the same one there, and every step before
	// a death test may run again.
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	const std::string Dir = "ExportThreadsFatal/";
	ASSERT_TRUE(SaveFatalPackage(Dir));

	std::map<std::string, std::string> Sequential, Parallel;
	for (INT Threads : { 1, 8 })
	{
		const std::string Out = Dir + "Out" + std::to_string(Threads);
		GFileManager->DeleteDirectory(*ToF(Out), 0, 1);
		EXPECT_EXIT(
		    {
			    EchoLogToStderr();
			    FLinkerLoad* Linker = new FLinkerLoad(*ToF(Dir + "Fatal.pkg"));
			    FExportEntry Entry;
			    Entry.ObjectName = FName(TEXT("M_100a"));
			    Entry.Object = new FFatalObject;
			    Linker->ExportTable.AddItem(Entry);
			    FExportOptions Options;
			    Options.Threads = Threads;
			    appExportRun(Linker->ExportTable, ToF(Out), TEXT("Fatal"), Options);
		    },
		    ::testing::ExitedWithCode(1), "Fatal error in the middle of the export");
		ReadTree(Out + "/", "", Threads == 1 ? Sequential : Parallel);
	}
	// M_000 to M_100 were written before the fatal error; nothing after it,
	// no temporary file, no partial file.
	std::vector<std::string> SequentialNames, ParallelNames;
	for (const auto& File : Sequential)
		SequentialNames.push_back(File.first);
	for (const auto& File : Parallel)
		ParallelNames.push_back(File.first);
	EXPECT_EQ(SequentialNames.size(), 101u);
	ASSERT_EQ(SequentialNames, ParallelNames);
	for (const auto& File : Sequential)
		EXPECT_TRUE(File.second == Parallel.at(File.first)) << File.first << " differs";
	GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
}

/*-----------------------------------------------------------------------------
	A fatal error on a worker.
-----------------------------------------------------------------------------*/

// A second format beside OBJ whose writer, on mesh FatalMesh, raises a fatal
// error: on a worker thread in a run with workers. Every write also notes
// whether the fatal-exit hook was in place by then.
class FFatalFormat final : public FOutputFormat
{
public:
	const TCHAR* Name() const override { return TEXT("fatal"); }
	const TCHAR* Extension() const override { return TEXT(".fatal"); }
	UBOOL Write(const FStaticMesh& Mesh, const FMeshFacts&, FOutputSink& Sink,
	            FFormatRoom&) const override
	{
		if (!GBeforeFatalExit)
			HookMissing = 1;
		if (FatalMesh && Mesh.Name == FName(FatalMesh))
			appErrorf(TEXT("Fatal error on a worker"));
		return Sink.Write("x", 1);
	}
	const TCHAR* FatalMesh = nullptr;
	mutable std::atomic<int> HookMissing{ 0 };
};

// A second format whose writer, on mesh FatalMesh, runs its work on helpers
// as a huge mesh's formats do, and one helper raises a fatal error there
// while the worker waits for it.
class FHelperFatalFormat final : public FOutputFormat, FJobRunner
{
public:
	const TCHAR* Name() const override { return TEXT("helperfatal"); }
	const TCHAR* Extension() const override { return TEXT(".hfatal"); }
	UBOOL Write(const FStaticMesh& Mesh, const FMeshFacts&, FOutputSink& Sink,
	            FFormatRoom&) const override
	{
		if (Mesh.Name == FName(TEXT("M_100")))
			appRunJobs(*const_cast<FHelperFatalFormat*>(this), 16, 4);
		return Sink.Write("x", 1);
	}
	void RunJob(INT Index, INT) override
	{
		if (Index == 5)
			appErrorf(TEXT("Fatal error on a helper"));
	}
};

// Stands for whatever a worker's job may stop the pool with: a worker that
// stops it must not wait for itself (a hang on Windows, EDEADLK on Linux).
struct FStopFromWorker final : FJobRunner
{
	FJobPool* Pool = nullptr;
	std::atomic<int> Ran{ 0 };
	void RunJob(INT Index, INT) override
	{
		Ran++;
		if (Index == 0)
			Pool->Stop();
	}
};

struct FSelf
{
	std::atomic<PlatThread> Handle{ nullptr };
	std::atomic<int> Itself{ -1 };
};

void SelfMain(void* Arg)
{
	FSelf& Self = *static_cast<FSelf*>(Arg);
	while (!Self.Handle.load())
		;
	Self.Itself = PlatIsCurrentThread(Self.Handle.load()) ? 1 : 0;
}

TEST(ExportThreadsFatal, AThreadKnowsItself)
{
	FSelf Self;
	const PlatThread Thread = PlatStartThread(SelfMain, &Self);
	ASSERT_NE(Thread, nullptr);
	EXPECT_FALSE(PlatIsCurrentThread(Thread));
	Self.Handle = Thread;
	PlatJoinThread(Thread);
	EXPECT_EQ(Self.Itself.load(), 1);
}

TEST(ExportThreadsFatal, AWorkerThatStopsThePoolDoesNotJoinItself)
{
	FStopFromWorker Runner;
	FJobPool Pool(Runner, 1000, 4000);
	Runner.Pool = &Pool;
	ASSERT_EQ(Pool.Start(4), 4);
	Pool.Wait(0);
	Pool.Stop();
	EXPECT_GE(Runner.Ran.load(), 1);
	EXPECT_LT(Runner.Ran.load(), 1000);
}

TEST(ExportThreadsFatal, TheHookIsSetBeforeAnyWorkerWrites)
{
	const std::string Dir = MakeTempDir("hook");
	TArray<FExportEntry> Exports;
	TArray<FStaticMesh*> Meshes;
	for (INT i = 0; i < 64; i++)
	{
		FStaticMesh* Mesh = new FStaticMesh(FName(TEXT("StaticMesh")),
		                                    FName(*FString::Printf(TEXT("M_%03i"), i)), 0);
		Mesh->VertexStream.Vertices.AddZeroFilled(3);
		Mesh->IndexBuffer.Indices.AddZeroFilled(3);
		Meshes.AddItem(Mesh);
		FExportEntry Entry;
		Entry.ObjectName = Mesh->Name;
		Entry.Object = Mesh;
		Exports.AddItem(Entry);
	}
	FFatalFormat Format;
	const FOutputFormat* Formats[] = { &Format };
	{
		FExportRun Run(Formats, 1);
		Run.ReserveFileNames(Exports);
		appExportOnThreads(Exports, ToF(Dir + "/"), TEXT("Hook"), Run, 8);
		EXPECT_EQ(Run.FilesWritten[0], 64);
	}
	EXPECT_EQ(Format.HookMissing.load(), 0);
	EXPECT_EQ(GBeforeFatalExit.load(), nullptr);
	for (FStaticMesh* Mesh : Meshes)
		delete Mesh;
}

/*-----------------------------------------------------------------------------
	Arrays near 2 GiB.
-----------------------------------------------------------------------------*/

std::string CompactIndex(INT Value)
{
	FBufferWriter Writer;
	SerializeCompactIndex(Writer, Value);
	return std::string((const char*)Writer.Bytes.GetData(), Writer.Bytes.Num());
}

// A cube whose index buffer holds IndexBytes bytes, nearly all of them a
// hole in the file: the package costs a few KB of disk. The count and the
// export's size are five-byte compact numbers before and after the patch,
// so nothing else moves.
bool SaveSparsePackage(const std::string& Path, INT IndexBytes)
{
	FPackageWriter Writer;
	FMeshDesc Mesh = MakeCubeMesh(TEXT("Sparse"));
	Mesh.IndexBuffer.Indices.Empty();
	Mesh.CountOverrides.AddItem(FCountOverride{ TEXT("Indices.Count"), IndexBytes / 2 });
	const INT Export = Writer.AddMesh(Mesh) - 1;
	Writer.Exports[Export].OverrideSerialSize = 1;
	Writer.Exports[Export].SerialSize = 0x10000000;
	FPackageImage Image = Writer.Build();
	const FFieldMark& Count = *Image.Find(TEXT("Sparse/Indices.Count"));
	const std::string Bytes((const char*)Image.Bytes.GetData(), Image.Bytes.Num());
	if (Bytes.substr(Count.Offset, Count.Size) != CompactIndex(IndexBytes / 2))
		return false;
	const std::string Size = CompactIndex(Image.ExportDataSizes(Export) + IndexBytes);
	const INT SizeAt = Image.Offset(*FString::Printf(TEXT("Export[%i].SerialSize"), Export));
	if (Size.size() != 5 || CompactIndex(0x10000000).size() != 5)
		return false;
	std::string Head = Bytes.substr(0, Count.Offset + Count.Size);
	Head.replace(SizeAt, 5, Size);
	FILE* const File = fopen(Path.c_str(), "wb");
	if (!File)
		return false;
	bool Whole = fwrite(Head.data(), 1, Head.size(), File) == Head.size()
	             && fseek(File, (long)(Head.size() + IndexBytes), SEEK_SET) == 0;
	const std::string Tail = Bytes.substr(Head.size());
	Whole = Whole && fwrite(Tail.data(), 1, Tail.size(), File) == Tail.size();
	return fclose(File) == 0 && Whole;
}

// An index buffer of 2,144,000,000 bytes, read in pieces on the helpers: its
// length rounded up to a piece passes 2^31 - 1, and counted in 32 bits the
// pieces ran past the buffer. Every thread count writes what one thread does.
TEST(ExportThreadsLarge, AnArrayNear2GiBIsReadInPiecesAsOnOneThread)
{
	if (WindowsBuild())
		GTEST_SKIP() << "a 32-bit process has no room for an array of 2 GiB";
	const std::string Dir = MakeTempDir("sparse");
	const std::string Path = Dir + "Sparse.pkg";
	ASSERT_TRUE(SaveSparsePackage(Path, 2144000000));
	const std::string Exe = CopyMeshtool(Dir);
	std::string Obj[2], Console[2];
	INT Exit[2] = { -1, -1 };
	for (INT i = 0; i < 2; i++)
	{
		Exit[i] = RunProgram(Exe, { Path, i ? "-threads=4" : "-threads=1", "-nopause" },
		                     &Console[i], true);
		ASSERT_TRUE(ReadFileBytes(Dir + "Sparse/Sparse.obj", Obj[i])) << Console[i];
		PlatDeleteFile(*ToF(Dir + "Sparse/Sparse.obj"));
	}
	EXPECT_EQ(Exit[0], 0) << Console[0];
	EXPECT_EQ(Exit[1], 0) << Console[1];
	EXPECT_EQ(Console[0], Console[1]);
	EXPECT_NE(Obj[0].find("\r\nf "), std::string::npos);
	EXPECT_TRUE(Obj[0] == Obj[1]);
	PlatDeleteFile(*ToF(Path));
}

/*-----------------------------------------------------------------------------
	Saves in flight.
-----------------------------------------------------------------------------*/

// A re-run on 16 threads in both formats: the cubes after a huge mesh are
// written while the finish waits for it, and each cube's two files wait as
// temporary files, as their targets are there from the run before. The
// workers never hold more of them than the interruption handler knows, and
// an interruption while they wait removes every one.
TEST(ExportThreadsInFlight, AReRunHoldsNoMoreTemporaryFilesThanAnInterruptionRemoves)
{
	if (WindowsBuild())
		GTEST_SKIP() << "interrupted through a POSIX shell";
	FPackageWriter Writer;
	Writer.AddMesh(MakeGridMesh(TEXT("A_Huge"), 900, 1));
	for (INT i = 0; i < 6000; i++)
		Writer.AddMesh(MakeCubeMesh(*FString::Printf(TEXT("M_%05i"), i)));
	const std::string Dir = MakeTempDir("inflight");
	const std::string Path = Dir + "Many.pkg";
	ASSERT_TRUE(Writer.Build().Save(*ToF(Path)));
	const std::string Exe = CopyMeshtool(Dir);
	std::string Console;
	ASSERT_EQ(
	    RunProgram(Exe, { Path, "-nopause", "-threads=16", "-format=obj,glb" }, &Console, true), 0)
	    << Console;
	// The count of temporary files as often as it can be had, its largest
	// kept; with a threshold ($3), the interruption once the count reaches it.
	const std::string Script =
	    "count() { ls \"$2\" | grep -c '^~meshtool.*\\.tmp$'; }; "
	    "\"$0\" \"$1\" -nopause -threads=16 -format=obj,glb >/dev/null 2>&1 & pid=$!; "
	    "most=0; while kill -0 $pid 2>/dev/null; do n=$(count \"$@\"); "
	    "[ $n -gt $most ] && most=$n; [ $3 -gt 0 ] && [ $n -ge $3 ] && break; done; "
	    "kill -INT $pid 2>/dev/null; wait $pid; "
	    "echo \"status $? most $most left $(count \"$@\")\"";
	for (const char* Threshold : { "0", "3500" })
	{
		std::string Report;
		EXPECT_EQ(RunProgram("/bin/sh", { "-c", Script, Exe, Path, Dir + "Many", Threshold },
		                     &Report, true),
		          0);
		INT Status = -1, Most = -1, Left = -1;
		ASSERT_EQ(sscanf(Report.c_str(), "status %d most %d left %d", &Status, &Most, &Left), 3)
		    << Report;
		// Without an interruption the run ends whole; with one, it may have
		// ended before the count came so far.
		EXPECT_TRUE(Status == 0 || (Threshold[0] != '0' && Status == 130)) << Report;
		EXPECT_LE(Most, PLAT_FILES_IN_FLIGHT) << Report;
		EXPECT_EQ(Left, 0) << Report;
	}
}

// One mesh of more than FETCH_SPLIT_LEAST bytes in the file: its vertex and
// coordinate arrays are a view of the file as it is written.
bool SaveViewedMeshPackage(const std::string& Path)
{
	FBenchOptions Options;
	Options.NumMeshes = 1;
	Options.MinVertices = Options.MaxVertices = 800000;
	Options.Seed = 9;
	return BuildBenchPackage(Options).Save(*ToF(Path));
}

// A first format that cuts the package short under a huge mesh's view, as
// another program might while the mesh is written; the formats after it
// read the view.
class FCutFormat final : public FOutputFormat
{
public:
	const TCHAR* Name() const override { return TEXT("cut"); }
	const TCHAR* Extension() const override { return TEXT(".cut"); }
	UBOOL Write(const FStaticMesh& Mesh, const FMeshFacts&, FOutputSink& Sink,
	            FFormatRoom&) const override
	{
		Viewed = Mesh.View.Base != nullptr;
		std::error_code Error;
		std::filesystem::resize_file(Path, 100000, Error);
		Cut = !Error;
		return Sink.Write("x", 1);
	}
	std::string Path;
	mutable bool Viewed = false, Cut = false;
};

// The package cut short after the huge mesh's view was made and before the
// OBJ writer reads it: the mesh could not be read, as when the cut comes
// before the read (the one-thread outcome), and none of its files stays.
// Windows refuses the cut while the view is open: the files are written.
TEST(ExportThreadsView, APackageCutShortUnderAViewFailsItsMeshAsARead)
{
	const std::string Dir = MakeTempDir("cut");
	const std::string Path = Dir + "Huge.pkg";
	ASSERT_TRUE(SaveViewedMeshPackage(Path));
	FCutFormat Cut;
	Cut.Path = Path;
	std::vector<std::string> Files;
	FLogCapture Log;
	{
		FLinkerLoad Linker(*ToF(Path), 1);
		appSortExportTable(Linker.ExportTable);
		const FOutputFormat* Formats[] = { &Cut, appDefaultOutputFormat() };
		FExportRun Run(Formats, 2);
		Run.ReserveFileNames(Linker.ExportTable);
		FFeedbackContext* OldWarn = GWarn;
		GWarn = &GQuietWarn;
		appExportOnThreads(Linker.ExportTable, ToF(Dir), TEXT("Huge"), Run, 2);
		GWarn = OldWarn;
		ASSERT_TRUE(Cut.Viewed);
		EXPECT_EQ(Run.ReadFailed, Cut.Cut ? 1u : 0u);
		EXPECT_EQ(Run.FilesWritten[1], Cut.Cut ? 0 : 1);
	}
	ListTree(Dir, "", Files, true);
	const bool Warned =
	    Log.Joined().find(" could not be read: the file could not be read") != std::string::npos;
	if (Cut.Cut)
	{
		EXPECT_TRUE(Warned) << Log.Joined();
		EXPECT_EQ(Files, std::vector<std::string>{ "Huge.pkg" });
	}
	else
	{
		EXPECT_TRUE(OnWindows());
		EXPECT_FALSE(Warned);
		EXPECT_EQ(Files.size(), 3u) << Joined(Files);
	}
}

// A worker that finds no memory for a huge mesh's picture draws none, and
// its card says so: the finish draws nothing itself, as the mesh's arrays
// were a view of the file that is given back by then.
TEST(ExportThreadsView, APictureWithoutMemoryIsNoneAndItsCardSaysSo)
{
	const std::string Dir = MakeTempDir("nopicture");
	const std::string Path = Dir + "Huge.pkg";
	ASSERT_TRUE(SaveViewedMeshPackage(Path));
	FLinkerLoad Linker(*ToF(Path), 1);
	const FStaticMesh* Mesh = nullptr;
	for (const FExportEntry& Entry : Linker.ExportTable)
		if (const FStaticMesh* Found = dynamic_cast<const FStaticMesh*>(Entry.Object))
			Mesh = Found;
	ASSERT_TRUE(Mesh);
	ASSERT_GE(appFetchBytes(*Mesh), FETCH_SPLIT_LEAST);
	for (const bool Fails : { false, true })
	{
		FGallery Gallery;
		FExportRun Run(nullptr, 0, &Gallery);
		FMeshRoom Room;
		if (Fails)
			Room.Malloc = [](size_t) -> void* { return nullptr; };
		FMeshExport Job;
		FFeedbackContext* OldWarn = GWarn;
		GWarn = &GQuietWarn;
		appDecideMeshExport(Run, *Mesh, ToF(Dir + "Out" + (Fails ? "1/" : "0/")), Job);
		PlatCreateDirectory(*ToF(Dir + "Out" + (Fails ? "1" : "0")));
		appWriteMeshExport(Run, Job, Room);
		EXPECT_FALSE(Mesh->View.Base) << "the view is given back with the job";
		appFinishMeshExport(Run, Job);
		GWarn = OldWarn;
		EXPECT_EQ(Run.FilesWritten[0], 1);
		const std::string Page = ToStd(Gallery.PageText(TEXT("Huge")));
		EXPECT_EQ(Page.find("data:image/png") == std::string::npos, Fails) << Fails;
		EXPECT_EQ(Page.find("No picture: there was no memory to draw it") != std::string::npos,
		          Fails);
	}
}

// Count meshes of one triangle, Prefix000 on, as entries of an export table.
TArray<FExportEntry> TriangleEntries(const TCHAR* Prefix, INT Count)
{
	TArray<FExportEntry> Exports;
	for (INT i = 0; i < Count; i++)
	{
		FStaticMesh* Mesh = new FStaticMesh(FName(TEXT("StaticMesh")),
		                                    FName(*FString::Printf(TEXT("%s%03i"), Prefix, i)), 0);
		Mesh->VertexStream.Vertices.AddZeroFilled(3);
		Mesh->IndexBuffer.Indices.AddZeroFilled(3);
		FExportEntry Entry;
		Entry.ObjectName = Mesh->Name;
		Entry.Object = Mesh;
		Exports.AddItem(Entry);
	}
	return Exports;
}

// After a failed save the workers end and the main thread writes the rest of
// the run. A package begun after that makes its folder while it loads, as
// before; a fatal error in its load (only a fault reaches one) must take the
// folder back, as the run on one thread never made it.
TEST(ExportThreadsFatal, AFatalErrorInALoadAfterAFailedSaveLeavesNoFolder)
{
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	const std::string Dir = "ExportThreadsLoadFatal/";
	PlatCreateDirectory(*ToF(Dir));
	// A file where the first package's folder would go: every save fails.
	ASSERT_TRUE(WriteFileBytes(Dir + "First", "not a folder"));
	const auto Run = [&]()
	{
		EchoLogToStderr();
		TArray<FExportEntry>* First = new TArray<FExportEntry>(TriangleEntries(TEXT("A"), 16));
		TArray<FExportEntry>* Second = new TArray<FExportEntry>(TriangleEntries(TEXT("B"), 16));
		FExportWorkers* Workers = new FExportWorkers(8, EPackages::Several);
		FExportOptions Options;
		Options.Threads = 8;
		FPackageExport(*First, ToF(Dir + "First"), TEXT("First"), Options, Workers).Finish();
		FPackageExport::BeginLoading(*Second, ToF(Dir + "Second"), TEXT("Second"), Options,
		                             Workers);
		uint32_t Attributes = 0;
		if (!PlatGetAttributes(*ToF(Dir + "Second"), &Attributes))
			appErrorf(TEXT("The folder was not made while the package loads"));
		appErrorf(TEXT("Fatal error while the package loads"));
	};
	EXPECT_EXIT(Run(), ::testing::ExitedWithCode(1), "Fatal error while the package loads");
	uint32_t Attributes = 0;
	EXPECT_FALSE(PlatGetAttributes(*ToF(Dir + "Second"), &Attributes));
	GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
}

// The fatal package exported on 8 threads in OBJ and then Second, whose
// writer raises the fatal error Message on M_100: the meshes finished before
// the error are there, whole, both files each; nothing of a mesh after them,
// no temporary file.
void ExpectFatalRunWithoutTemporaryFiles(const std::string& Dir, const FOutputFormat& Second,
                                         const char* Message)
{
	::testing::FLAGS_gtest_death_test_style = "threadsafe";
	ASSERT_TRUE(SaveFatalPackage(Dir));
	const std::string Out = Dir + "Out";
	GFileManager->DeleteDirectory(*ToF(Out), 0, 1);
	const auto Export = [&]()
	{
		EchoLogToStderr();
		FLinkerLoad* Linker = new FLinkerLoad(*ToF(Dir + "Fatal.pkg"));
		appSortExportTable(Linker->ExportTable);
		PlatCreateDirectory(*ToF(Out));
		const FOutputFormat* Formats[] = { appDefaultOutputFormat(), &Second };
		FExportRun Run(Formats, 2);
		Run.ReserveFileNames(Linker->ExportTable);
		appExportOnThreads(Linker->ExportTable, ToF(Out + "/"), TEXT("Fatal"), Run, 8);
	};
	EXPECT_EXIT(Export(), ::testing::ExitedWithCode(1), Message);
	std::map<std::string, std::string> Files;
	ReadTree(Out + "/", "", Files);
	INT Next = 0;
	for (const auto& File : Files)
	{
		const std::string Stem = File.first.substr(0, File.first.find('.'));
		char Expected[16];
		snprintf(Expected, sizeof(Expected), "M_%03d", Next / 2);
		ASSERT_EQ(Stem, Expected) << File.first;
		Next++;
	}
	EXPECT_EQ(Next % 2, 0);
	EXPECT_LE(Next, 200);
	GFileManager->DeleteDirectory(*ToF(Dir), 0, 1);
}

TEST(ExportThreadsFatal, AFatalErrorOnAWorkerEndsTheRunWithoutTemporaryFiles)
{
	static FFatalFormat Format;
	Format.FatalMesh = TEXT("M_100");
	ExpectFatalRunWithoutTemporaryFiles("ExportThreadsWorkerFatal/", Format,
	                                    "Fatal error on a worker");
}

// The same through a helper of a worker's job: the worker that waits for
// the helper is held, not joined, and the run ends as from a worker.
TEST(ExportThreadsFatal, AFatalErrorOnAHelperEndsTheRunWithoutTemporaryFiles)
{
	static FHelperFatalFormat Format;
	ExpectFatalRunWithoutTemporaryFiles("ExportThreadsHelperFatal/", Format,
	                                    "Fatal error on a helper");
}
} // namespace

// The gallery's pictures are drawn on the workers, the cards added in export
// order: the page is the same in every byte.
TEST_F(ExportThreadsRun, TheGalleryIsTheSame)
{
	ExtraSwitches = { "-gallery" };
	const FRun Probe =
	    RunTool({ { "Crowd", Bytes(BuildCrowdPackage()) } }, 8, MakeTargetsUnwritable);
	ASSERT_TRUE(Probe.Files.count("Crowd/index.html"));
	EXPECT_NE(Probe.Files.at("Crowd/index.html").find("data:image/png;base64,"), std::string::npos);
	ExpectSame("crowd with its gallery", { { "Crowd", Bytes(BuildCrowdPackage()) } },
	           MakeTargetsUnwritable);
}

// Both formats of every mesh, written side by side on the workers: the same
// files, lines and exit code as on one thread, a GLB file wherever an OBJ
// file is, and the page's cards linking to both.
TEST_F(ExportThreadsRun, BothFormatsAreTheSame)
{
	ExtraSwitches = { "-format=obj,glb", "-gallery" };
	const FRun Probe =
	    RunTool({ { "Crowd", Bytes(BuildCrowdPackage()) } }, 8, MakeTargetsUnwritable);
	EXPECT_EQ(Probe.ExitCode, 2);
	INT Glb = 0;
	for (const auto& File : Probe.Files)
	{
		const std::string& Name = File.first;
		if (Name.compare(0, 6, "Crowd/") || Name.size() < 4
		    || Name.compare(Name.size() - 4, 4, ".obj"))
			continue;
		const std::string Partner = Name.substr(0, Name.size() - 4) + ".glb";
		const auto Found = Probe.Files.find(Partner);
		ASSERT_TRUE(Found != Probe.Files.end()) << Partner;
		EXPECT_EQ(Found->second.compare(0, 4, "glTF"), 0) << Partner;
		Glb++;
	}
	EXPECT_GT(Glb, 10);
	// The folder where Folder.obj should go takes nothing from its GLB file.
	EXPECT_TRUE(Probe.Files.count("Crowd/Folder.glb"));
	EXPECT_NE(Probe.Console.find("Couldn't save file: "), std::string::npos);
	const std::string& Page = Probe.Files.at("Crowd/index.html");
	EXPECT_NE(Page.find("href=\"Rock_3.obj\""), std::string::npos);
	EXPECT_NE(Page.find("href=\"Rock_3.glb\""), std::string::npos);

	ExpectSame("crowd in both formats", { { "Crowd", Bytes(BuildCrowdPackage()) } },
	           MakeTargetsUnwritable);
	ExpectSame("crowd twice in both formats", { { "Crowd", Bytes(BuildCrowdPackage()) },
	                                            { "Sub/Crowd", Bytes(BuildCrowdPackage()) } });
	const TArray<BYTE> Whole = Bytes(BuildCrowdPackage());
	TArray<BYTE> Patched = Whole;
	for (INT i = Whole.Num() / 2; i < Whole.Num() / 2 + 64; i++)
		Patched(i) = 0xFF;
	ExpectSame("patched, in both formats", { { "Crowd", Patched } });
	ExtraSwitches = { "-format=glb" };
	for (const char* Name : { "Sample", "Legacy" })
	{
		ExpectSame(std::string(Name) + " as GLB", { { Name, SamplePackage(Name) } });
	}
}
